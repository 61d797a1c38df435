// A packer killed outright (SIGKILL: the OOM killer, a cancelled CI job) at
// a random moment while it replaces a good earlier output. After the next run
// into the same place, the release is whole: every pack the old pair or every
// pack the new pair, byte for byte, never one file of each nor some packs of
// each build, and korvath-inspect verifies them.
//
// The kills land at random moments; the seed is printed, and
// KORVATH_RELIABILITY_SEED=<seed> replays a failure.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ReliabilityTools.h"

namespace {

using Reliability::TreeFile;
namespace fs = std::filesystem;

// Checks that a packer killed with SIGKILL while it replaces an earlier output leaves a whole
// release behind. For each game, size and job count, the old trees are packed into out/ and the
// new trees into fresh/, and the fresh run is timed. Each kill round first puts the old bytes back
// in out/. It then forks a packer that writes the new trees into out/ and kills it after a random
// delay, and then runs a packer that writes only pack z into out/. Afterwards every pack p, q and
// r must equal its old or its new files, all three from one build, with no ".korvath-" leftovers
// and a passing korvath-inspect verify. Every delay comes from one mt19937_64 seeded by Seed(),
// which is printed and traced so the same kills can be replayed.
const Reliability::Key IndexKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const Reliability::Key DataKey = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

struct Game {
    const char* name;
    nlohmann::json settings;
    std::vector<std::string> suffixes;
};

// Each game's suffixes name the two files of a pack; the checks read suffixes[0] and suffixes[1],
// so each list needs at least two entries. The Metin2 keys reach the packer as hex text through
// KeyText.
std::vector<Game> Games() {
    return {{"Metin2",
             {{"eix-ext", ".eix"},
              {"epk-ext", ".epk"},
              {"eix-cryptation", 2},
              {"epk-cryptation", 2},
              {"eix-keys", Reliability::KeyText(IndexKey)},
              {"epk-keys", Reliability::KeyText(DataKey)}},
             {".eix", ".epk"}},
            {"DigimonMasters",
             {{"hf-ext", ".hf"}, {"pf-ext", ".pf"}, {"hf-version", 17}},
             {".hf", ".pf"}}};
}

struct Size {
    const char* name;
    size_t files;
    size_t bytes;
};

// Files per pack and base size in bytes; RandomFiles adds 0 to 99 bytes to each, so a "large" file
// is 1048576 to 1048675 bytes.
const Size Sizes[] = {{"small", 3, 2000}, {"medium", 8, 128 << 10}, {"large", 6, 1 << 20}};

// The contents depend only on `seed`, never on the test seed, so every run builds the same trees;
// the six trees get seeds 1 to 6, which keeps old and new apart.
std::vector<TreeFile> RandomFiles(size_t count, size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<TreeFile> files;
    for (size_t i = 0; i < count; ++i) {
        std::string data(size + random() % 100, '\0');
        for (char& c : data) c = static_cast<char>(random() & 0xFF);
        files.push_back({"f" + std::to_string(i) + ".bin", data});
    }
    return files;
}

// Any other text goes through strtoull in base 10, so a value with no digits gives seed 0. An
// unset or empty variable, or "random", joins two random_device draws into one 64-bit seed.
uint64_t Seed() {
    if (const char* text = std::getenv("KORVATH_RELIABILITY_SEED");
        text != nullptr && *text && std::string(text) != "random") {
        return std::strtoull(text, nullptr, 10);
    }
    return (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
}

size_t KillsPerCase() {
    // The sanitizer builds limit the random cases; one kill each there.
    const char* text = std::getenv("KORVATH_RELIABILITY_CASES");
    // Any non-empty value, "0" included, gives one kill per case.
    return text != nullptr && *text ? 1 : 3;
}

// The paths are relative to `dir`. The byte comparisons need two runs over the same trees to give
// the same bytes, which --reproducible asks for.
TestSupport::ProgramRun Pack(const fs::path& dir, const char* server, const std::string& prefix,
                             unsigned jobs) {
    return TestSupport::RunProgram(KORVATH_PACKER_EXE,
                                   {"-s", server, "-c", "emerge.json", "-o", prefix,
                                    "--reproducible", "-j", std::to_string(jobs)},
                                   dir);
}

// z is left out on purpose: only the follow-up run writes it, and the checks cover just these
// three.
const char* const Packs[] = {"p", "q", "r"};

// The two files of each of the packs p, q and r under `prefix`.
std::map<std::string, std::string> PackFiles(const fs::path& dir, const std::string& prefix,
                                             const Game& game) {
    // Keys are pack plus suffix without the prefix, e.g. "p.eix". A file that cannot be opened
    // reads as an empty string, so it fails the comparison rather than throwing.
    std::map<std::string, std::string> files;
    for (const char* pack : Packs) {
        for (const std::string& suffix : game.suffixes) {
            const std::string name = pack + suffix;
            files[name] = Reliability::ReadWholeFile(dir / (prefix + name));
        }
    }
    return files;
}

TEST(CrashConsistencyTest, AKilledRunLeavesEveryPackOldOrNewByteForByte) {
    const uint64_t seed = Seed();
    std::printf("KORVATH_RELIABILITY_SEED=%llu\n", static_cast<unsigned long long>(seed));
    SCOPED_TRACE("KORVATH_RELIABILITY_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    for (const Game& game : Games()) {
        for (const Size& size : Sizes) {
            // 2 games times 3 sizes times 2 job counts gives 12 cases, each with KillsPerCase()
            // kills.
            for (const unsigned jobs : {1u, 2u}) {
                SCOPED_TRACE(std::string(game.name) + ", " + size.name + ", -j " +
                             std::to_string(jobs));
                TestSupport::TempDir dir;
                Reliability::WriteTree(dir / "old/p", RandomFiles(size.files, size.bytes, 1));
                Reliability::WriteTree(dir / "old/q", RandomFiles(size.files, size.bytes, 2));
                Reliability::WriteTree(dir / "new/p", RandomFiles(size.files, size.bytes, 3));
                Reliability::WriteTree(dir / "new/q", RandomFiles(size.files, size.bytes, 4));
                Reliability::WriteTree(dir / "old/r", RandomFiles(size.files, size.bytes, 5));
                Reliability::WriteTree(dir / "new/r", RandomFiles(size.files, size.bytes, 6));
                // A separate pack, so the follow-up run has real work to do in out/ without
                // touching p, q or r.
                Reliability::WriteTree(dir / "z", {{"z.txt", "the next run's own pack"}});
                fs::create_directories(dir / "out");
                fs::create_directories(dir / "fresh");
                const auto write = [&](const char* name, const std::string& text) {
                    std::ofstream(dir / name, std::ios::binary) << text;
                };
                write("server.json",
                      Reliability::ServerConfig(game.name, true, game.settings, {"p", "q", "r"}));
                write("next.json",
                      Reliability::ServerConfig(game.name, true, game.settings, {"z"}));
                // Only the source folder of p, q and r changes between the old and new lists; z
                // always comes from z.
                const auto packList = [&](const char* from) {
                    return nlohmann::json{
                        {"p", {{"path", {std::string(from) + "/p"}}}},
                        {"q", {{"path", {std::string(from) + "/q"}}}},
                        {"r", {{"path", {std::string(from) + "/r"}}}},
                        {"z", {{"path", {"z"}}}},
                    }
                        .dump();
                };

                // The old output in out/, the new one in fresh/ (for its bytes and the time a
                // whole run takes).
                write("emerge.json", packList("old"));
                ASSERT_EQ(Pack(dir.Path(), "server.json", "out/", jobs).exitCode, 0);
                const std::map<std::string, std::string> oldFiles =
                    PackFiles(dir.Path(), "out/", game);
                write("emerge.json", packList("new"));
                // Only the fresh run is timed; its length scales the kill delays below.
                const auto start = std::chrono::steady_clock::now();
                ASSERT_EQ(Pack(dir.Path(), "server.json", "fresh/", jobs).exitCode, 0);
                const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - start);
                const std::map<std::string, std::string> newFiles =
                    PackFiles(dir.Path(), "fresh/", game);

                for (size_t kill = 0; kill < KillsPerCase(); ++kill) {
                    // Puts out/ back to the old release, whatever the previous kill and follow-up
                    // run left there.
                    for (const auto& [name, bytes] : oldFiles) {
                        fs::remove(dir / "out" / name);
                        std::ofstream(dir / "out" / name, std::ios::binary) << bytes;
                    }
                    // The delay is drawn from 0 to 5/4 of a whole run, so some kills come after
                    // the packer has already finished. For example, a 40000 us run gives a modulus
                    // of 50001 and delays up to 50000 us. The +1 keeps the modulus nonzero when
                    // the run took 0 us.
                    const auto delay =
                        std::chrono::microseconds(random() % (runTime.count() * 5 / 4 + 1));
                    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us of a " +
                                 std::to_string(runTime.count()) + " us run");
                    // The child is forked directly, not started through RunProgram, so the parent
                    // holds its pid to kill.
                    const pid_t child = ::fork();
                    ASSERT_GE(child, 0);
                    if (child == 0) {
                        // _exit skips the atexit handlers and static destructors that the child
                        // inherited from the test process.
                        if (::chdir(dir.Path().c_str()) != 0) ::_exit(127);
                        FILE* sink = std::freopen("/dev/null", "w", stdout);
                        (void)sink;
                        const std::string jobText = std::to_string(jobs);
                        ::execl(KORVATH_PACKER_EXE, "korvath-packer", "-s", "server.json", "-c",
                                "emerge.json", "-o", "out/", "--reproducible", "-j",
                                jobText.c_str(), static_cast<char*>(nullptr));
                        ::_exit(127);
                    }
                    // A child that has already exited stays unreaped until waitpid, so its pid
                    // cannot be reused before the kill.
                    std::this_thread::sleep_for(delay);
                    ::kill(child, SIGKILL);
                    int status = 0;
                    // The status is not checked: a kill and a normal finish are both valid
                    // outcomes.
                    ASSERT_EQ(::waitpid(child, &status, 0), child);

                    // The next run into the same place writes only its own pack.
                    const TestSupport::ProgramRun next =
                        Pack(dir.Path(), "next.json", "out/", jobs);
                    // next.json includes only z, so p, q and r are whatever the killed run left
                    // after this run has worked in out/.
                    ASSERT_EQ(next.exitCode, 0) << next.standardOutput;
                    const std::map<std::string, std::string> now =
                        PackFiles(dir.Path(), "out/", game);
                    std::string builds;  // "o" or "n" per pack
                    for (const char* pack : Packs) {
                        const std::string first = pack + game.suffixes[0];
                        const std::string second = pack + game.suffixes[1];
                        // A pack counts as old only when both of its files match the old bytes,
                        // and likewise for new.
                        const bool isOld = now.at(first) == oldFiles.at(first) &&
                                           now.at(second) == oldFiles.at(second);
                        const bool isNew = now.at(first) == newFiles.at(first) &&
                                           now.at(second) == newFiles.at(second);
                        EXPECT_TRUE(isOld || isNew) << "pack " << pack << " is mixed";
                        builds += isOld ? "o" : "n";
                    }
                    // All three packs must come from one build: "oon" fails even though each pack
                    // on its own is whole.
                    EXPECT_TRUE(builds == "ooo" || builds == "nnn")
                        << "packs p, q, r of the builds " << builds;
                    for (const auto& entry : fs::directory_iterator(dir / "out")) {
                        const std::string name = entry.path().filename().string();
                        // Any entry in out/ whose name contains ".korvath-" is an intermediate
                        // file the runs failed to clean up.
                        EXPECT_EQ(name.find(".korvath-"), std::string::npos) << name << " is left";
                    }
                    // emerge.json still lists the new trees here; verify checks only out/p, out/q
                    // and out/r.
                    const TestSupport::ProgramRun verify =
                        TestSupport::RunProgram(KORVATH_INSPECT_EXE,
                                                {"-s", "server.json", "-c", "emerge.json",
                                                 "--prefix", "out/", "-f", "p,q,r", "verify"},
                                                dir.Path());
                    EXPECT_EQ(verify.exitCode, 0) << verify.standardOutput;
                }
            }
        }
    }
}

}  // namespace
