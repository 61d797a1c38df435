// Runs that meet other runs or end early: two runs into one output place
// take turns (or the second refuses with --no-wait), a pack name as long as
// the system allows packs, and a run ended by SIGPIPE or SIGTERM removes its
// temporaries and leaves no earlier report that could pass for its own.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ProcessLocale.h"
#include "ReliabilityTools.h"
#include "output/OutputLock.h"
#include "output/Replacement.h"

namespace {

using Reliability::TreeFile;
namespace fs = std::filesystem;

const nlohmann::json DmoSettings = {{"hf-ext", ".hf"}, {"pf-ext", ".pf"}, {"hf-version", 16}};

#ifndef _WIN32
// A packer started in the background, its standard output on a pipe.
struct BackgroundRun {
    pid_t pid = -1;
    int output = -1;  // read end of the pipe

    // Reads standard output until `text` has come (true) or it ended.
    bool ReadUntil(const std::string& text, std::string& seen) const {
        char buffer[4096];
        while (seen.find(text) == std::string::npos) {
            const ssize_t got = ::read(output, buffer, sizeof buffer);
            if (got <= 0) return false;
            seen.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }

    // Reads the rest and waits for the end. Returns the wait status.
    int Finish(std::string& seen) {
        ReadUntil(std::string(1, '\0'), seen);
        ::close(output);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
};

BackgroundRun StartPacker(const fs::path& dir, const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    EXPECT_EQ(::pipe(pipeEnds), 0);
    BackgroundRun run;
    run.pid = ::fork();
    if (run.pid == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>("korvath-packer")};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(KORVATH_PACKER_EXE, argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    run.output = pipeEnds[0];
    return run;
}
#endif

std::vector<std::string> HiddenFilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".korvath-")) names.push_back(name);
    }
    return names;
}

class ConcurrentRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InstallProcessLocale());
        Reliability::WriteTree(dir / "a", {{"one.txt", "first pack"}});
        Reliability::WriteTree(dir / "b", {{"two.txt", "second pack"}});
        fs::create_directories(dir / "out");
        Write("server-a.json",
              Reliability::ServerConfig("DigimonMasters", true, DmoSettings, {"a"}));
        Write("server-b.json",
              Reliability::ServerConfig("DigimonMasters", true, DmoSettings, {"b"}));
        Write("server-ab.json",
              Reliability::ServerConfig("DigimonMasters", true, DmoSettings, {"a", "b"}));
        Write("emerge.json",
              nlohmann::json{{"a", {{"path", {"a"}}}}, {"b", {{"path", {"b"}}}}}.dump());
    }

    void Write(const char* name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }

    std::vector<std::string> Arguments(const char* server) const {
        return {"-s", server, "-c", "emerge.json", "-o", "out/"};
    }

    TestSupport::TempDir dir;
};

// Two runs started while a third holds the lock wait for it, say so, and then
// write their packs one after the other; both verify.
TEST_F(ConcurrentRunTest, RunsIntoOnePlaceTakeTurns) {
#ifdef _WIN32
    GTEST_SKIP() << "reads the output of runs still going, which needs fork and a pipe";
#else
    auto holder = std::make_unique<LibBrannock::OutputLock>();
    ASSERT_EQ(holder->Lock((dir / "out/").string(), LibBrannock::OutputLock::Mode::Exclusive, false,
                           nullptr, nullptr),
              LibBrannock::OutputLock::Result::Locked);
    BackgroundRun first = StartPacker(dir.Path(), Arguments("server-a.json"));
    BackgroundRun second = StartPacker(dir.Path(), Arguments("server-b.json"));
    const std::string waitLine =
        "--> WARNING: another run is writing these outputs (it holds out/.korvath.lock); waiting "
        "for it to end\n";
    std::string firstSeen;
    std::string secondSeen;
    EXPECT_TRUE(first.ReadUntil(waitLine, firstSeen)) << firstSeen;
    EXPECT_TRUE(second.ReadUntil(waitLine, secondSeen)) << secondSeen;
    EXPECT_FALSE(fs::exists(dir / "out/a.pf"));
    EXPECT_FALSE(fs::exists(dir / "out/b.pf"));
    holder.reset();
    const int firstStatus = first.Finish(firstSeen);
    const int secondStatus = second.Finish(secondSeen);
    EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << firstSeen;
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << secondSeen;
    EXPECT_NE(firstSeen.find("Success! Emerged in "), std::string::npos) << firstSeen;
    const TestSupport::ProgramRun verify = TestSupport::RunProgram(
        KORVATH_INSPECT_EXE,
        {"-s", "server-ab.json", "-c", "emerge.json", "--prefix", "out/", "verify"}, dir.Path());
    EXPECT_EQ(verify.exitCode, 0) << verify.standardOutput;
    EXPECT_TRUE(HiddenFilesIn(dir / "out").empty());
#endif
}

// The lock held by this process through the platform layer: a whole run of
// the packer, another process, waits for it, says so, and packs once it is
// released. (The run is given a few seconds to reach the lock before the
// release; what it printed shows whether it did.)
TEST_F(ConcurrentRunTest, ARunWaitsForTheLockOfAnotherProcess) {
    auto holder = std::make_unique<LibBrannock::OutputLock>();
    ASSERT_EQ(holder->Lock((dir / "out/").string(), LibBrannock::OutputLock::Mode::Exclusive, false,
                           nullptr, nullptr),
              LibBrannock::OutputLock::Result::Locked);
    TestSupport::ProgramRun run;
    std::thread runner([&] {
        run = TestSupport::RunProgram(KORVATH_PACKER_EXE, Arguments("server-a.json"), dir.Path());
    });
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(dir / "out/a.pf"));
    EXPECT_FALSE(fs::exists(dir / "out/a.hf"));
    holder.reset();
    runner.join();
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("--> WARNING: another run is writing these outputs (it holds "
                                      "out/.korvath.lock); waiting for it to end\n"),
              std::string::npos)
        << run.standardOutput;
    EXPECT_TRUE(fs::is_regular_file(dir / "out/a.pf"));
    EXPECT_TRUE(fs::is_regular_file(dir / "out/a.hf"));
    EXPECT_TRUE(HiddenFilesIn(dir / "out").empty());
}

// A file in a root named as the packer names its hidden files is left out
// with a warning, not in silence.
TEST_F(ConcurrentRunTest, AHiddenNameOfThePackerInARootIsAWarning) {
    Write("a/.korvath-00000000-0123456789abcdef.tmp", "not the packer's");
    const TestSupport::ProgramRun run =
        TestSupport::RunProgram(KORVATH_PACKER_EXE, Arguments("server-a.json"), dir.Path());
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("--> WARNING: a/.korvath-00000000-0123456789abcdef.tmp is "
                                      "left out: its name is of the packer's own hidden files\n"),
              std::string::npos)
        << run.standardOutput;
}

// The report and the state file are never inputs: inside a root, or at the
// lock's name, they are refused before anything is written.
TEST_F(ConcurrentRunTest, TheReportOrStateInsideARootIsRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--report", "a/one.txt"},
        {"--state", "a/one.txt"},
        {"--report", "out/.korvath.lock"},
    };
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra[0] + " " + extra[1]);
        std::vector<std::string> arguments = Arguments("server-a.json");
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const TestSupport::ProgramRun run =
            TestSupport::RunProgram(KORVATH_PACKER_EXE, arguments, dir.Path());
        EXPECT_EQ(run.exitCode, 1) << run.standardOutput;
        EXPECT_NE(run.standardOutput.find("--> ERROR: " + extra[1] + " (the "), std::string::npos)
            << run.standardOutput;
        EXPECT_EQ(Reliability::ReadWholeFile(dir / "a/one.txt"), "first pack");
        EXPECT_FALSE(fs::exists(dir / "out/a.pf"));
    }
}

// --no-wait says who holds the lock, and the refusal's report lists it.
TEST_F(ConcurrentRunTest, NoWaitSaysAReaderHoldsTheLock) {
    {
        // A reader locks only a lock file that is there.
        LibBrannock::OutputLock writer;
        ASSERT_EQ(writer.Lock((dir / "out/").string(), LibBrannock::OutputLock::Mode::Exclusive,
                              false, nullptr, nullptr),
                  LibBrannock::OutputLock::Result::Locked);
    }
    LibBrannock::OutputLock reader;
    ASSERT_EQ(reader.Lock((dir / "out/").string(), LibBrannock::OutputLock::Mode::Shared, false,
                          nullptr, nullptr),
              LibBrannock::OutputLock::Result::Locked);
    std::vector<std::string> arguments = Arguments("server-a.json");
    arguments.insert(arguments.end(), {"--no-wait", "--report", "report.json"});
    const TestSupport::ProgramRun run =
        TestSupport::RunProgram(KORVATH_PACKER_EXE, arguments, dir.Path());
    EXPECT_EQ(run.exitCode, 1);
    const std::string line =
        "A reader (korvath-inspect) is reading these outputs (it holds out/.korvath.lock); not "
        "waiting (--no-wait)";
    EXPECT_NE(run.standardOutput.find(line + "\n"), std::string::npos) << run.standardOutput;
    const nlohmann::json report =
        nlohmann::json::parse(Reliability::ReadWholeFile(dir / "report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(report["problems"].size(), 1u) << report.dump();
    EXPECT_EQ(report["problems"][0]["code"], "output-lock");
    EXPECT_EQ(report["problems"][0]["message"], line);
}

TEST_F(ConcurrentRunTest, NoWaitRefusesWhileAnotherRunWrites) {
    LibBrannock::OutputLock holder;
    ASSERT_EQ(holder.Lock((dir / "out/").string(), LibBrannock::OutputLock::Mode::Exclusive, false,
                          nullptr, nullptr),
              LibBrannock::OutputLock::Result::Locked);
    std::vector<std::string> arguments = Arguments("server-a.json");
    arguments.push_back("--no-wait");
    const TestSupport::ProgramRun run =
        TestSupport::RunProgram(KORVATH_PACKER_EXE, arguments, dir.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.standardOutput.find("Another run is writing these outputs (it holds "
                                      "out/.korvath.lock); not waiting (--no-wait)\n"),
              std::string::npos)
        << run.standardOutput;
    EXPECT_FALSE(fs::exists(dir / "out/a.pf"));
    EXPECT_FALSE(fs::exists(dir / "out/a.hf"));
}

// The temporary's name does not grow with the pack's: a name that leaves
// just room for the suffix packs.
TEST_F(ConcurrentRunTest, APackNameAsLongAsTheSystemAllowsPacks) {
    const std::string longName(250, 'n');
    Write("server.json",
          Reliability::ServerConfig("DigimonMasters", true, DmoSettings, {longName}));
    Write("emerge.json", nlohmann::json{{longName, {{"path", {"a"}}}}}.dump());
    const TestSupport::ProgramRun run =
        TestSupport::RunProgram(KORVATH_PACKER_EXE, Arguments("server.json"), dir.Path());
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / (longName + ".pf")));
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / (longName + ".hf")));
    EXPECT_TRUE(HiddenFilesIn(dir / "out").empty());
}

// Ended by SIGPIPE (its standard output closed, as by `| head`) or SIGTERM
// while it writes a pack: the temporaries go, the earlier packs stay, and
// the earlier run's report is removed rather than left to pass for this one.
TEST_F(ConcurrentRunTest, AStoppedRunLeavesNoTemporaryAndNoEarlierReport) {
#ifdef _WIN32
    GTEST_SKIP() << "ends runs with SIGPIPE and SIGTERM, which Windows has not";
#else
    std::vector<TreeFile> big;
    for (int i = 0; i < 12; ++i)
        big.push_back({"f" + std::to_string(i) + ".bin", std::string(1 << 20, char('a' + i))});
    big.push_back({"m-empty.bin", ""});  // a warning line while the pack is written
    for (int i = 0; i < 12; ++i)
        big.push_back({"z" + std::to_string(i) + ".bin", std::string(1 << 20, char('A' + i))});
    Reliability::WriteTree(dir / "big", big);
    Write("server.json", Reliability::ServerConfig("DigimonMasters", true, DmoSettings, {"a"}));
    ASSERT_EQ(
        TestSupport::RunProgram(KORVATH_PACKER_EXE, Arguments("server.json"), dir.Path()).exitCode,
        0);
    const std::string earlierPack = Reliability::ReadWholeFile(dir / "out/a.pf");
    Write("emerge.json", nlohmann::json{{"a", {{"path", {"big"}}}}}.dump());

    for (const int signalNumber : {SIGPIPE, SIGTERM}) {
        SCOPED_TRACE("signal " + std::to_string(signalNumber));
        Write("report.json", "{\"exitCode\": 0}\n");
        std::vector<std::string> arguments = Arguments("server.json");
        arguments.insert(arguments.end(), {"--reproducible", "-j", "1", "--report", "report.json"});
        BackgroundRun run = StartPacker(dir.Path(), arguments);
        std::string seen;
        ASSERT_TRUE(run.ReadUntil("-> Emerging a\n", seen)) << seen;
        if (signalNumber == SIGPIPE) {
            ::close(run.output);  // the warning line of the empty file meets a closed pipe
            run.output = ::open("/dev/null", O_RDONLY);
        } else {
            ::kill(run.pid, SIGTERM);
        }
        const int status = run.Finish(seen);
        ASSERT_TRUE(WIFSIGNALED(status)) << seen;
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        EXPECT_TRUE(HiddenFilesIn(dir / "out").empty());
        EXPECT_EQ(Reliability::ReadWholeFile(dir / "out/a.pf"), earlierPack);
        EXPECT_FALSE(fs::exists(dir / "report.json"));
    }
#endif
}

}  // namespace

namespace {

// The hidden names of the lock of out/, as a run holding it makes them.
struct OwnNames {
    std::string owner;
    std::string Name(const char* token, const char* suffix) const {
        return ".korvath-" + owner + "-" + token + suffix;
    }
};

OwnNames OwnNamesOf(const fs::path& dir) {
    const uint32_t owner = LibBrannock::OutputLock::OwnerOf(
        LibBrannock::OutputLock::LockPathFor((dir / "out/").string()));
    char ownerText[9];
    std::snprintf(ownerText, sizeof ownerText, "%08x", owner);
    return {ownerText};
}

std::string JournalField(const std::string& name) {
    return std::to_string(name.size()) + ":" + name + "\n";
}

std::string JournalText(const char* state, const std::string& finalName,
                        const std::string& temporary, const std::string& secondName) {
    return std::string("KORVATH-JOURNAL 1\n") + state + "\n1\n" + JournalField(finalName) +
           JournalField(temporary) + JournalField(secondName) + "end\n";
}

// A journal left by a killed run: korvath-inspect tells of it, and the next
// run into the place completes the replacement before it writes anything.
TEST_F(ConcurrentRunTest, AnInterruptedReplacementIsToldAndCompleted) {
    ASSERT_EQ(TestSupport::RunProgram(KORVATH_PACKER_EXE, Arguments("server-a.json"), dir.Path())
                  .exitCode,
              0);
    const OwnNames names = OwnNamesOf(dir.Path());
    const std::string temporary = names.Name("0123456789abcdef", ".tmp");
    const std::string secondName = names.Name("00112233445566ff", ".old");
    const std::string journal = names.Name("fedcba9876543210", ".jnl");
    Write(("out/" + temporary).c_str(), "the new pack file");
    fs::create_hard_link(dir / "out/a.pf", dir / "out" / secondName);
    Write(("out/" + journal).c_str(), JournalText("replace", "a.pf", temporary, secondName));

    const TestSupport::ProgramRun verify = TestSupport::RunProgram(
        KORVATH_INSPECT_EXE,
        {"-s", "server-a.json", "-c", "emerge.json", "--prefix", "out/", "verify"}, dir.Path());
    EXPECT_NE(verify.standardOutput.find("--> WARNING: an interrupted replacement of a.pf (out/" +
                                         journal + "), to be completed by the next run\n"),
              std::string::npos)
        << verify.standardOutput;
    // Not sound while pending, in lines and in JSON.
    EXPECT_EQ(verify.exitCode, 2) << verify.standardOutput;
    EXPECT_NE(
        verify.standardOutput.find("a replacement of its files is pending (out/" + journal + ")"),
        std::string::npos)
        << verify.standardOutput;
    const TestSupport::ProgramRun list = TestSupport::RunProgram(
        KORVATH_INSPECT_EXE,
        {"-s", "server-a.json", "-c", "emerge.json", "--prefix", "out/", "list", "--json"},
        dir.Path());
    EXPECT_EQ(list.exitCode, 2) << list.standardOutput;
    const nlohmann::json listed = nlohmann::json::parse(list.standardOutput, nullptr, false);
    EXPECT_EQ(listed.value("sound", true), false) << list.standardOutput;

    const TestSupport::ProgramRun next =
        TestSupport::RunProgram(KORVATH_PACKER_EXE, Arguments("server-b.json"), dir.Path());
    EXPECT_EQ(next.exitCode, 0) << next.standardOutput;
    EXPECT_NE(
        next.standardOutput.find("--> WARNING: completed the interrupted replacement of a.pf\n"),
        std::string::npos)
        << next.standardOutput;
    EXPECT_EQ(Reliability::ReadWholeFile(dir / "out/a.pf"), "the new pack file");
    EXPECT_TRUE(HiddenFilesIn(dir / "out").empty());
}

// A final name given another file since the run was cut short (an operator
// copied a release back) is left alone: the replacement is not completed,
// the run writes nothing and says which file changed.
TEST_F(ConcurrentRunTest, ARecoveryLeavesAFinalNameThatChangedSince) {
    ASSERT_EQ(TestSupport::RunProgram(KORVATH_PACKER_EXE, Arguments("server-a.json"), dir.Path())
                  .exitCode,
              0);
    const OwnNames names = OwnNamesOf(dir.Path());
    const std::string temporary = names.Name("0123456789abcdef", ".tmp");
    const std::string secondName = names.Name("00112233445566ff", ".old");
    const std::string journal = names.Name("fedcba9876543210", ".jnl");
    Write(("out/" + temporary).c_str(), "the new pack file");
    fs::create_hard_link(dir / "out/a.pf", dir / "out" / secondName);
    Write(("out/" + journal).c_str(), JournalText("replace", "a.pf", temporary, secondName));
    fs::remove(dir / "out/a.pf");
    Write("out/a.pf", "copied back by hand");

    const TestSupport::ProgramRun next =
        TestSupport::RunProgram(KORVATH_PACKER_EXE, Arguments("server-b.json"), dir.Path());
    EXPECT_EQ(next.exitCode, 1) << next.standardOutput;
    EXPECT_NE(next.standardOutput.find("--> ERROR: the interrupted replacement of a.pf (out/" +
                                       journal + ") is not completed: a.pf changed since"),
              std::string::npos)
        << next.standardOutput;
    EXPECT_EQ(Reliability::ReadWholeFile(dir / "out/a.pf"), "copied back by hand");
    EXPECT_FALSE(fs::exists(dir / "out/b.pf"));
    EXPECT_TRUE(fs::exists(dir / "out" / journal));
}

// Whatever is planted at a journal's name, nothing outside the output folder
// changes, nothing hangs, and the run refuses (exit 1) with a line naming the
// journal. The planted journals would, if obeyed, delete or replace files of
// a folder beside the output folder.
TEST_F(ConcurrentRunTest, APlantedJournalIsNeverActedOn) {
#ifdef _WIN32
    GTEST_SKIP() << "plants pipes, links and another user's files";
#else
    ASSERT_EQ(TestSupport::RunProgram(KORVATH_PACKER_EXE, Arguments("server-a.json"), dir.Path())
                  .exitCode,
              0);
    const OwnNames names = OwnNamesOf(dir.Path());
    const std::string temporary = names.Name("0123456789abcdef", ".tmp");
    const std::string journal = names.Name("fedcba9876543210", ".jnl");
    const fs::path victim = dir / "victim";
    const std::string absolute = (victim / "keep.txt").string();
    const bool root = ::geteuid() == 0;
    enum class Plant { Text, Fifo, LinkToJournal, LinkToZero, OtherUsers };
    struct Case {
        const char* what;
        Plant plant;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"an absolute final name", Plant::Text, JournalText("roll back", absolute, temporary, "")},
        {"a final name with ..", Plant::Text,
         JournalText("roll back", "../victim/keep.txt", temporary, "")},
        {"a temporary with ..", Plant::Text,
         JournalText("replace", "a.pf", "../victim/attacker.txt", "")},
        {"a final name with a folder", Plant::Text,
         JournalText("roll back", "sub/a.pf", temporary, "")},
        {"a drive", Plant::Text, JournalText("roll back", "C:a.pf", temporary, "")},
        {"a backslash", Plant::Text, JournalText("roll back", "..\\a.pf", temporary, "")},
        {"a foreign temporary", Plant::Text, JournalText("replace", "a.pf", "a.hf", "")},
        {"a foreign second name", Plant::Text, JournalText("roll back", "a.pf", temporary, "a.hf")},
        {"garbled", Plant::Text, "KORVATH-JOURNAL 1\nreplace\n7\n"},
        {"oversize", Plant::Text, std::string(LibBrannock::MaxJournalSize + 1, 'x')},
        {"a named pipe", Plant::Fifo, ""},
        {"a link to a journal", Plant::LinkToJournal,
         JournalText("roll back", "a.pf", temporary, "")},
        {"a link to /dev/zero", Plant::LinkToZero, ""},
        {"another user's", Plant::OtherUsers, JournalText("roll back", "a.pf", temporary, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.plant == Plant::OtherUsers && !root) {
            continue;  // needs root to give a file to another user
        }
        fs::remove_all(victim);
        Reliability::WriteTree(victim, {{"keep.txt", "keep"}, {"target.txt", "target"}});
        Write("victim/attacker.txt", "attacker");
        const std::string pack = Reliability::ReadWholeFile(dir / "out/a.pf");
        const fs::path planted = dir / "out" / journal;
        switch (c.plant) {
            case Plant::Text:
                Write(("out/" + journal).c_str(), c.text);
                break;
            case Plant::OtherUsers:
                Write(("out/" + journal).c_str(), c.text);
                ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
                break;
            case Plant::Fifo:
                ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
                break;
            case Plant::LinkToJournal:
                Write("elsewhere.jnl", c.text);
                fs::create_symlink(dir / "elsewhere.jnl", planted);
                break;
            case Plant::LinkToZero:
                fs::create_symlink("/dev/zero", planted);
                break;
        }
        const TestSupport::ProgramRun run =
            TestSupport::RunProgram(KORVATH_PACKER_EXE, Arguments("server-b.json"), dir.Path());
        EXPECT_EQ(run.exitCode, 1) << run.standardOutput;
        EXPECT_NE(run.standardOutput.find("--> ERROR: the replacement journal out/" + journal +
                                          " is not acted on: "),
                  std::string::npos)
            << run.standardOutput;
        EXPECT_EQ(Reliability::ReadWholeFile(victim / "keep.txt"), "keep");
        EXPECT_EQ(Reliability::ReadWholeFile(victim / "target.txt"), "target");
        EXPECT_EQ(Reliability::ReadWholeFile(victim / "attacker.txt"), "attacker");
        EXPECT_EQ(Reliability::ReadWholeFile(dir / "out/a.pf"), pack);
        EXPECT_FALSE(fs::exists(dir / "out/b.pf"));
        // korvath-inspect neither blocks on it nor follows it.
        const TestSupport::ProgramRun verify = TestSupport::RunProgram(
            KORVATH_INSPECT_EXE,
            {"-s", "server-a.json", "-c", "emerge.json", "--prefix", "out/", "verify"}, dir.Path());
        EXPECT_NE(verify.standardOutput.find(journal), std::string::npos) << verify.standardOutput;
        fs::remove(planted);
    }
#endif
}

// A lock that cannot be taken refuses the run: a link, a folder or another
// user's file at the lock's name.
TEST_F(ConcurrentRunTest, ALockThatCannotBeTakenRefusesTheRun) {
#ifdef _WIN32
    GTEST_SKIP() << "plants links and another user's files";
#else
    const fs::path lock = dir / "out/.korvath.lock";
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        const char* cause;
        bool needsRoot;
    };
    const Case cases[] = {
        {"a link", "it is a link", false},
        {"a folder", "it is a folder", false},
        {"a named pipe", "it is not a regular file", false},
        {"another user's", "it belongs to another user", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            continue;
        }
        fs::remove_all(lock);
        const std::string what = c.what;
        if (what == "a link") {
            Write("elsewhere.lock", "");
            fs::create_symlink(dir / "elsewhere.lock", lock);
        } else if (what == "a folder") {
            fs::create_directory(lock);
        } else if (what == "a named pipe") {
            ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
        } else {
            Write("out/.korvath.lock", "");
            ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
        }
        const TestSupport::ProgramRun run =
            TestSupport::RunProgram(KORVATH_PACKER_EXE, Arguments("server-a.json"), dir.Path());
        EXPECT_EQ(run.exitCode, 1) << run.standardOutput;
        EXPECT_NE(run.standardOutput.find("--> ERROR: cannot lock out/.korvath.lock: " +
                                          std::string(c.cause) + "; not writing\n"),
                  std::string::npos)
            << run.standardOutput;
        EXPECT_FALSE(fs::exists(dir / "out/a.pf"));
    }
    fs::remove_all(lock);
#endif
}

}  // namespace
