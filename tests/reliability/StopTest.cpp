// Runs that stop or fail over a good earlier output: whatever happens, the
// files at the output names stay byte for byte as they were and nothing new
// is left beside them (a process killed outright leaves hidden temporaries,
// which the next run removes).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProcessLocale.h"
#include "ReliabilityTools.h"

namespace {

using Reliability::TreeFile;
namespace fs = std::filesystem;

const Reliability::Key IndexKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const Reliability::Key DataKey = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

struct Game {
    const char* name;
    nlohmann::json settings;  // a pack of these settings is written
    nlohmann::json failing;   // a pack of these cannot be saved
};

std::vector<Game> Games() {
    const nlohmann::json metin2 = {{"eix-ext", ".eix"},
                                   {"epk-ext", ".epk"},
                                   {"eix-cryptation", 2},
                                   {"epk-cryptation", 2},
                                   {"eix-keys", Reliability::KeyText(IndexKey)},
                                   {"epk-keys", Reliability::KeyText(DataKey)}};
    nlohmann::json metin2Failing = metin2;
    metin2Failing["epk-cryptation"] = 99;
    const nlohmann::json dmo = {{"hf-ext", ".hf"}, {"pf-ext", ".pf"}, {"hf-version", 17}};
    nlohmann::json dmoFailing = dmo;
    dmoFailing["hf-version"] = 19;
    return {{"Metin2", metin2, metin2Failing}, {"DigimonMasters", dmo, dmoFailing}};
}

// Every file of `dir` (names and bytes).
std::map<std::string, std::string> Contents(const fs::path& dir) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(dir)) {
        contents[entry.path().filename().string()] = Reliability::ReadWholeFile(entry.path());
    }
    return contents;
}

std::vector<TreeFile> Incompressible(size_t count, size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<TreeFile> files;
    for (size_t i = 0; i < count; ++i) {
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(random() & 0xFF);
        files.push_back({"f" + std::to_string(i) + ".bin", data});
    }
    return files;
}

class StopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InstallProcessLocale());
        Reliability::WriteTree(workDir / "A", {{"a.txt", "earlier"}, {"sub/b.txt", "bytes"}});
        Reliability::WriteTree(workDir / "B", {{"a.txt", "newer and longer"}, {"c.txt", "c"}});
    }

    // Packs "p" from folder A: the good earlier output.
    std::map<std::string, std::string> WriteEarlierOutput(const Game& game) {
        const TestSupport::ProgramRun run = Reliability::RunPacker(
            workDir.Path(), Reliability::ServerConfig(game.name, true, game.settings, {"p"}),
            {{"p", {{"path", {"A"}}}}});
        EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
        return Contents(workDir / "out");
    }

    TestSupport::TempDir workDir;
};

TEST_F(StopTest, StoppedOrFailedRunsLeaveTheEarlierOutputByteForByte) {
    Reliability::WriteTree(workDir / "C", {{"a.txt", "c"}, {"locked/x.txt", "x"}});
    Reliability::WriteTree(workDir / "back\\slash", {{"a.txt", "b"}});
    struct Case {
        const char* what;
        nlohmann::json pack;
        bool failingSettings;
        int exitCode;
        const char* line;
        bool needsUnreadableFolder;
    };
    const Case cases[] = {
        {"missing root",
         {{"path", {"B", "missing"}}},
         false,
         1,
         "--> ERROR: file emerge.json: the root missing of pack p does not exist\n",
         false},
        {"unreadable subfolder",
         {{"path", {"C"}}},
         false,
         1,
         "--> ERROR: cannot read directory C/locked",
         true},
        {"backslash root with basic",
         {{"path", {"back\\slash"}}, {"basic", "x"}},
         false,
         1,
         "--> ERROR: strange path?\n",
         false},
        {"pack that cannot be saved",
         {{"path", {"A"}}},
         true,
         1,
         "Refused: 1 mistake that would fail the run; nothing was written\n",
         false},
    };
    for (const Game& game : Games()) {
        const std::map<std::string, std::string> earlier = WriteEarlierOutput(game);
        ASSERT_GE(earlier.size(), 2u);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(game.name) + ": " + c.what);
            if (c.needsUnreadableFolder) {
                ::chmod((workDir / "C/locked").c_str(), 0);
                if (::access((workDir / "C/locked").c_str(), R_OK) == 0) {
                    ::chmod((workDir / "C/locked").c_str(), 0755);
                    continue;  // root reads every folder: no stop to test
                }
            }
            const TestSupport::ProgramRun run = Reliability::RunPacker(
                workDir.Path(),
                Reliability::ServerConfig(game.name, true,
                                          c.failingSettings ? game.failing : game.settings, {"p"}),
                {{"p", c.pack}});
            ::chmod((workDir / "C/locked").c_str(), 0755);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.standardOutput;
            EXPECT_NE(run.standardOutput.find(c.line), std::string::npos) << run.standardOutput;
            EXPECT_EQ(run.standardOutput.find("Success!"), std::string::npos);
            EXPECT_EQ(Contents(workDir / "out"), earlier);
        }
    }
}

// The seed of the moments at which runs are killed: KORVATH_STOP_SEED when
// it gives a number, else a fresh one. The test prints it, and each delay, so
// that a failure can be replayed.
uint32_t StopSeed() {
    if (const char* text = std::getenv("KORVATH_STOP_SEED"); text != nullptr && *text) {
        return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    }
    return std::random_device{}();
}

// The packer is killed at a random moment while it writes a large pack.
// SIGTERM removes the temporaries and second names before the process ends;
// after SIGKILL they stay hidden. Either way the next run removes or
// completes what is left.
TEST_F(StopTest, KilledRunLeavesTheEarlierOutputAndNoVisibleFile) {
    fs::remove_all(workDir / "B");
    Reliability::WriteTree(workDir / "B", Incompressible(24, 1 << 20, 77));
    const uint32_t seed = StopSeed();
    std::printf("KORVATH_STOP_SEED=%u replays the delays of this test\n", seed);
    std::fflush(stdout);  // not again from the children's copy of the buffer
    std::mt19937 random(seed);
    for (const Game& game : Games()) {
        for (const int signalNumber : {SIGTERM, SIGKILL}) {
            SCOPED_TRACE(std::string(game.name) + " signal " + std::to_string(signalNumber));
            const std::map<std::string, std::string> earlier = WriteEarlierOutput(game);
            std::ofstream(workDir / "emerge.json") << nlohmann::json{{"p", {{"path", {"B"}}}}};

            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (::chdir(workDir.Path().c_str()) != 0) ::_exit(127);
                FILE* sink = std::freopen("/dev/null", "w", stdout);
                (void)sink;
                ::execl(KORVATH_PACKER_EXE, "korvath-packer", "-s", "server.json", "-c",
                        "emerge.json", "-o", "out/", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            // Waits for the first temporary (the pack has begun), however
            // slow the machine, then lets it write a random while.
            bool begun = false;
            for (int i = 0; i < 2000 && !begun; ++i) {
                for (const auto& [name, bytes] : Contents(workDir / "out")) {
                    begun = begun || name.find(".korvath-") != std::string::npos;
                }
                if (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const unsigned delay = random() % 200;
            std::printf("%s, signal %d: killed %u ms after the pack had begun (seed %u)\n",
                        game.name, signalNumber, delay, seed);
            std::fflush(stdout);
            SCOPED_TRACE("killed " + std::to_string(delay) + " ms after the pack had begun, " +
                         "KORVATH_STOP_SEED=" + std::to_string(seed));
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            ::kill(child, signalNumber);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);

            std::map<std::string, std::string> visible;
            size_t temporaries = 0;
            std::string leftovers;  // the hidden names
            bool journal = false;
            for (const auto& [name, bytes] : Contents(workDir / "out")) {
                if (name.front() == '.' && name.find(".korvath-") != std::string::npos) {
                    ++temporaries;
                    journal = journal || name.ends_with(".jnl");
                    leftovers += name + " ";
                } else {
                    visible[name] = bytes;
                }
            }
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), signalNumber);
                if (signalNumber == SIGTERM) {
                    EXPECT_EQ(temporaries, 0u) << leftovers;
                    EXPECT_FALSE(journal);
                }
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_EQ(temporaries, 0u);
            }
            // Before the pack was saved, the earlier output is untouched;
            // once it was saved (the kill may come while "Index" is
            // written, or after the end), the pack is the new one, whole.
            if (visible != earlier) {
                const std::vector<TreeFile> big = Incompressible(24, 1 << 20, 77);
                if (std::string(game.name) == "Metin2") {
                    LibBrannock::AlgorithmProvider provider;
                    Reliability::ExpectMetin2ArchiveHolds(workDir / "out/p.eix",
                                                          workDir / "out/p.epk", IndexKey, DataKey,
                                                          "B/", big, provider);
                } else {
                    const Reliability::DmoPackContents contents =
                        Reliability::ReadDmoPack(workDir / "out/p.hf", workDir / "out/p.pf");
                    EXPECT_TRUE(contents.readable);
                    EXPECT_EQ(contents.recordCount, big.size());
                }
            }

            // The next run removes what the killed one left.
            const TestSupport::ProgramRun run = Reliability::RunPacker(
                workDir.Path(), Reliability::ServerConfig(game.name, true, game.settings, {"p"}),
                {{"p", {{"path", {"A"}}}}});
            EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
            // Names only: a scrambled hash file has a new random key each run.
            std::vector<std::string> names;
            std::vector<std::string> earlierNames;
            for (const auto& [name, bytes] : Contents(workDir / "out")) names.push_back(name);
            for (const auto& [name, bytes] : earlier) earlierNames.push_back(name);
            EXPECT_EQ(names, earlierNames);
        }
    }
}

// The names in `dir`, without reading the files.
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(dir, error), end; !error && entry != end;
         entry.increment(error)) {
        names.insert(entry->path().filename().string());
    }
    return names;
}

ino_t InodeOf(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Where a handled stop is aimed: a random moment of the pack, the moment the
// old files get their hidden second names (just before the replacement), or
// the moment the first final name holds its new file (in the replacement).
enum class Moment { Random, SecondNames, Replacing };

// Every handled stop (SIGINT, SIGTERM, SIGHUP, SIGPIPE), aimed at a random
// moment and at the replacement, leaves each pack whole and no file that was
// not there before: no temporary, no second name, no journal. None of these
// cases needs root.
TEST_F(StopTest, HandledStopsLeaveNothingNew) {
    fs::remove_all(workDir / "B");
    const std::vector<TreeFile> big = Incompressible(12, 1 << 20, 78);
    Reliability::WriteTree(workDir / "B", big);
    const uint32_t seed = StopSeed();
    std::printf("KORVATH_STOP_SEED=%u replays the delays of this test\n", seed);
    std::fflush(stdout);
    std::mt19937 random(seed);
    struct Signal {
        int number;
        const char* name;
    };
    const Signal signals[] = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"}};
    // Two random moments each, one when KORVATH_RELIABILITY_CASES asks for
    // fewer cases (the sanitizer builds).
    std::vector<Moment> moments = {Moment::Random, Moment::SecondNames, Moment::Replacing};
    if (Reliability::CaseSeeds().size() > 1) {
        moments.push_back(Moment::Random);
    }
    size_t stops = 0;
    size_t stopsLeavingFiles = 0;
    for (const Game& game : Games()) {
        const bool metin2 = std::string(game.name) == "Metin2";
        const fs::path firstOutput = workDir / (metin2 ? "out/p.eix" : "out/p.hf");
        for (const Signal& signal : signals) {
            for (const Moment moment : moments) {
                SCOPED_TRACE(std::string(game.name) + " " + signal.name + " moment " +
                             std::to_string(static_cast<int>(moment)));
                const std::map<std::string, std::string> earlier = WriteEarlierOutput(game);
                const std::set<std::string> earlierNames = Names(workDir / "out");
                const ino_t earlierInode = InodeOf(firstOutput);
                std::ofstream(workDir / "emerge.json") << nlohmann::json{{"p", {{"path", {"B"}}}}};

                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    if (::chdir(workDir.Path().c_str()) != 0) ::_exit(127);
                    FILE* sink = std::freopen("/dev/null", "w", stdout);
                    (void)sink;
                    ::execl(KORVATH_PACKER_EXE, "korvath-packer", "-s", "server.json", "-c",
                            "emerge.json", "-o", "out/", static_cast<char*>(nullptr));
                    ::_exit(127);
                }
                // Watches the output folder until the moment comes or the run
                // ends by itself.
                int status = 0;
                bool ended = false;
                const auto momentCame = [&] {
                    const std::set<std::string> names = Names(workDir / "out");
                    switch (moment) {
                        case Moment::Random:
                            return std::any_of(names.begin(), names.end(), [](const auto& name) {
                                return name.find(".korvath-") != std::string::npos;
                            });
                        case Moment::SecondNames:
                            return std::any_of(names.begin(), names.end(), [](const auto& name) {
                                return name.ends_with(".old");
                            });
                        case Moment::Replacing:
                            return InodeOf(firstOutput) != earlierInode;
                    }
                    return false;
                };
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!momentCame() && std::chrono::steady_clock::now() < deadline) {
                    if (::waitpid(child, &status, WNOHANG) == child) {
                        ended = true;
                        break;
                    }
                }
                if (!ended) {
                    if (moment == Moment::Random) {
                        const unsigned delay = random() % 250;
                        SCOPED_TRACE("stopped " + std::to_string(delay) +
                                     " ms after the pack had begun, KORVATH_STOP_SEED=" +
                                     std::to_string(seed));
                        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    }
                    ::kill(child, signal.number);
                    ASSERT_EQ(::waitpid(child, &status, 0), child);
                }
                ++stops;
                if (WIFSIGNALED(status)) {
                    EXPECT_EQ(WTERMSIG(status), signal.number);
                } else {
                    EXPECT_EQ(WEXITSTATUS(status), 0);  // it ended before the stop
                }

                std::string newNames;
                for (const std::string& name : Names(workDir / "out")) {
                    if (!earlierNames.contains(name)) newNames += name + " ";
                }
                EXPECT_EQ(newNames, "");
                stopsLeavingFiles += newNames.empty() ? 0 : 1;
                // The old pack, or the new one whole.
                if (Contents(workDir / "out") != earlier) {
                    if (metin2) {
                        LibBrannock::AlgorithmProvider provider;
                        Reliability::ExpectMetin2ArchiveHolds(workDir / "out/p.eix",
                                                              workDir / "out/p.epk", IndexKey,
                                                              DataKey, "B/", big, provider);
                    } else {
                        const Reliability::DmoPackContents contents =
                            Reliability::ReadDmoPack(workDir / "out/p.hf", workDir / "out/p.pf");
                        EXPECT_TRUE(contents.readable);
                        EXPECT_EQ(contents.recordCount, big.size());
                    }
                }
                // The next run finds nothing to finish.
                const TestSupport::ProgramRun run = Reliability::RunPacker(
                    workDir.Path(),
                    Reliability::ServerConfig(game.name, true, game.settings, {"p"}),
                    {{"p", {{"path", {"A"}}}}});
                EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
                EXPECT_EQ(run.standardOutput.find("interrupted replacement"), std::string::npos)
                    << run.standardOutput;
                EXPECT_EQ(Names(workDir / "out"), earlierNames);
            }
        }
    }
    std::printf("%zu handled stops, %zu of them left a file behind\n", stops, stopsLeavingFiles);
}

TEST_F(StopTest, UnsafePackNamesAreRefusedAndTheOthersGoOn) {
    nlohmann::json settings = Games()[0].settings;
    settings["new-index-format"] = true;
    const nlohmann::json packs = {{"ok", {{"path", {"A"}}}},
                                  {"../esc", {{"path", {"A"}}}},
                                  {"", {{"path", {"A"}}}},
                                  {"a\r\nforged", {{"path", {"A"}}}},
                                  {"back\\slash", {{"path", {"A"}}}},
                                  {"/abs", {{"path", {"A"}}}},
                                  {"C:x", {{"path", {"A"}}}}};
    std::vector<std::string> names;
    for (const auto& [name, pack] : packs.items()) names.push_back(name);
    fs::create_directories(workDir / "work");
    Reliability::WriteTree(workDir / "work/A", {{"a.txt", "x"}});
    const TestSupport::ProgramRun run = Reliability::RunPacker(
        workDir / "work", Reliability::ServerConfig("Metin2", true, settings, names), packs);
    EXPECT_EQ(run.exitCode, 2) << run.standardOutput;
    for (const char* line :
         {"--> ERROR: Cannot use pack name \"../esc\": the name holds a \"..\" level\n",
          "--> ERROR: Cannot use pack name \"\": the name is empty\n",
          "--> ERROR: Cannot use pack name \"a\\x0d\\x0aforged\": the name holds a control "
          "character\n",
          // A backslash shows doubled, so that it cannot pass for an escape.
          "--> ERROR: Cannot use pack name \"back\\\\slash\": the name holds a backslash\n",
          "--> ERROR: Cannot use pack name \"/abs\": the name is an absolute path\n",
          "--> ERROR: Cannot use pack name \"C:x\": the name starts with a drive\n",
          "--> ERROR: 6 of 7 packs failed; emerged in "}) {
        EXPECT_NE(run.standardOutput.find(line), std::string::npos) << line << run.standardOutput;
    }
    const std::map<std::string, std::string> written = Contents(workDir / "work/out");
    std::vector<std::string> writtenNames;
    for (const auto& [name, bytes] : written) writtenNames.push_back(name);
    EXPECT_EQ(writtenNames,
              (std::vector<std::string>{".korvath.lock", "Index", "ok.eix", "ok.epk"}));
    EXPECT_EQ(written.at("Index"), "PACK\r\nok\r\n");
    EXPECT_FALSE(fs::exists(workDir / "work/esc.eix"));
    EXPECT_FALSE(fs::exists(workDir / "esc.epk"));
}

// 0: every pack written; 1: refused configuration or a stopped run; 2: a pack
// or the pack list could not be written.
TEST_F(StopTest, ExitCodes) {
    const Game metin2 = Games()[0];
    nlohmann::json unknownIndexType = metin2.settings;
    unknownIndexType["eix-cryptation"] = 99;
    fs::create_directories(workDir / "out");
    struct Case {
        const char* what;
        nlohmann::json settings;
        nlohmann::json packs;
        const char* outputDir;
        int exitCode;
        const char* line;
    };
    const Case cases[] = {
        {"written", metin2.settings, {{"p", {{"path", {"A"}}}}}, "out/", 0, "Success! Emerged in "},
        {"stopped",
         metin2.settings,
         {{"p", {{"path", {"missing"}}}}},
         "out/",
         1,
         "--> ERROR: file emerge.json: the root missing of pack p does not exist\n"},
        {"unknown eix-cryptation",
         unknownIndexType,
         {{"p", {{"path", {"A"}}}}},
         "out/",
         1,
         "--> ERROR: file server.json: \"eix-cryptation\" is 99, an algorithm type this packer "
         "does not know\n"},
        {"missing output folder",
         metin2.settings,
         {{"p", {{"path", {"A"}}}}},
         "nowhere/",
         1,
         "--> ERROR: output folder nowhere (of -o nowhere/) does not exist\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(workDir / "server.json")
            << Reliability::ServerConfig("Metin2", true, c.settings, {"p"});
        std::ofstream(workDir / "emerge.json") << c.packs.dump();
        const TestSupport::ProgramRun run = TestSupport::RunProgram(
            KORVATH_PACKER_EXE, {"-s", "server.json", "-c", "emerge.json", "-o", c.outputDir},
            workDir.Path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.standardOutput;
        EXPECT_NE(run.standardOutput.find(c.line), std::string::npos) << run.standardOutput;
    }
    // -s and -c that are no regular files are refused before they are opened.
    ASSERT_EQ(::mkfifo((workDir / "fifo").c_str(), 0600), 0);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-s", "fifo", "-c", "emerge.json", "-o", "out/"},
          std::vector<std::string>{"-s", "server.json", "-c", "fifo", "-o", "out/"},
          std::vector<std::string>{"-s", "server.json", "-c", "/dev/zero", "-o", "out/"}}) {
        const TestSupport::ProgramRun run =
            TestSupport::RunProgram(KORVATH_PACKER_EXE, arguments, workDir.Path());
        EXPECT_EQ(run.exitCode, 1) << run.standardOutput;
        EXPECT_NE(run.standardOutput.find(": not a regular file"), std::string::npos)
            << run.standardOutput;
    }
}

}  // namespace
