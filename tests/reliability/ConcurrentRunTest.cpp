// Runs that meet other runs or end early: two runs into one output place
// take turns (or the second refuses with --no-wait), a pack name as long as
// the system allows packs, and a run ended by SIGPIPE or SIGTERM removes its
// temporaries and leaves no earlier report that could pass for its own.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "OutputLock.h"
#include "ProcessLocale.h"
#include "ReliabilityTools.h"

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

// A journal left by a killed run: korvath-inspect tells of it, and the next
// run into the place completes the replacement before it writes anything.
TEST_F(ConcurrentRunTest, AnInterruptedReplacementIsToldAndCompleted) {
    ASSERT_EQ(TestSupport::RunProgram(KORVATH_PACKER_EXE, Arguments("server-a.json"), dir.Path())
                  .exitCode,
              0);
    const uint32_t owner = LibBrannock::OutputLock::OwnerOf(
        LibBrannock::OutputLock::LockPathFor((dir / "out/").string()));
    char ownerText[9];
    std::snprintf(ownerText, sizeof ownerText, "%08x", owner);
    const std::string temporary = ".korvath-" + std::string(ownerText) + "-0123456789abcdef.tmp";
    const std::string journal = ".korvath-" + std::string(ownerText) + "-fedcba9876543210.jnl";
    Write(("out/" + temporary).c_str(), "the new pack file");
    Write(("out/" + journal).c_str(),
          "KORVATH-JOURNAL 1\nreplace\n1\n4:a.pf\n38:" + temporary + "\n0:\nend\n");

    const TestSupport::ProgramRun verify = TestSupport::RunProgram(
        KORVATH_INSPECT_EXE,
        {"-s", "server-a.json", "-c", "emerge.json", "--prefix", "out/", "verify"}, dir.Path());
    EXPECT_NE(verify.standardOutput.find("--> WARNING: an interrupted replacement of a.pf (out/" +
                                         journal + "), to be completed by the next run\n"),
              std::string::npos)
        << verify.standardOutput;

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

}  // namespace
