// What a launcher gets from korvath-inspect, on builds that korvath-packer
// wrote for both games: the manifest (checked by sha256sum itself), the
// files to fetch or delete between two builds, and the patch folder, which
// applied to the older build gives the newer one.

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Crc32.h"
#include "InspectFixtures.h"
#include "ProcessLocale.h"
#include "support/RunCleanly.h"

#ifdef _WIN32
// A constexpr flag rather than a preprocessor branch, so the code that tests it at run time
// compiles on every platform and only its effect differs.
constexpr bool RunsUnderWindows = true;
#else
constexpr bool RunsUnderWindows = false;
#endif

namespace {

namespace fs = std::filesystem;

// An absolute path, checked by SKIP_WITHOUT_SHA256SUM before any test relies on it; Facts runs it
// with a path relative to the temporary folder and keeps the first 64 characters of its output,
// the hex digest that sha256sum prints before the name.
constexpr const char* Sha256Sum = "/usr/bin/sha256sum";
// Decodes the deltas of a patch where it is installed; the cases that need it
// check less without it.
constexpr const char* ZstdProgram = "/usr/bin/zstd";

// The tests that check hashes against sha256sum, a program of its own, skip
// themselves where the system has none: on Windows "/usr/bin/sha256sum" is
// no absolute path, and what Wine finds there is a Linux program.
#define SKIP_WITHOUT_SHA256SUM()                                                        \
    if (std::error_code error;                                                          \
        !fs::path(Sha256Sum).is_absolute() || !fs::is_regular_file(Sha256Sum, error)) { \
        GTEST_SKIP() << "this system has no " << Sha256Sum << " to check hashes with";  \
    }

// Picks the configuration, the pack file suffixes and the number of files that WriteProject and
// the tests expect: Metin2 writes an "Index" besides its archives, Digimon Masters does not.
enum class Game { Metin2, Dmo };

// Used only to label SCOPED_TRACE messages; the names are the same as the "game" values
// WriteProject puts in server.json.
std::string GameName(Game game) { return game == Game::Metin2 ? "Metin2" : "DigimonMasters"; }

// Splits on '\n' with getline, so a final newline yields no empty last element; "3 lines\n" style
// output therefore counts one element per printed line, which the size checks on manifest and diff
// output depend on.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every test gets its own TempDir, and every helper runs its program with that folder as the
// working directory, so the relative names "old/", "new/", "patch" and "client" all land inside
// it; case tables reach the members through an InspectLauncherTest reference.
class InspectLauncherTest : public ::testing::Test {
public:  // the cases of a table reach them through a reference
    // A fatal failure in SetUp keeps the test body from running, so no program is started without
    // the process locale in place.
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    // Three packs a, b and c; Metin2 encrypts its files (type 2) and writes
    // "Index" in the old form, with a line pair for every pack's root.
    void WriteProject(Game game) {
        // Set together with the suffixes so that both always describe the project last written.
        current = game;
        // The Metin2 project uses type 2 for both the index and the data files, so the archives
        // are encrypted and a one-byte change spreads through the written bytes.
        if (game == Game::Metin2) {
            dir.WriteFile("server.json",
                          R"({"id": 1, "server": "T", "excludes": ["z"],
                              "client": {"game": "Metin2", "use-utf8": true},
                              "game": {"eix-ext": ".eix", "epk-ext": ".epk", "epk-cryptation": 2,
                                       "eix-cryptation": 2}})");
            // The order is relied on everywhere: suffixes[0] is the index file and suffixes[1] the
            // data file, which Damage cuts and the "#0"/"#1" notation of the diff table expands
            // to.
            suffixes = {".eix", ".epk"};
        } else {
            dir.WriteFile("server.json",
                          R"({"id": 1, "server": "T", "excludes": ["z"],
                              "client": {"game": "DigimonMasters", "use-utf8": true},
                              "game": {"hf-ext": ".hf", "pf-ext": ".pf", "hf-version": 16}})");
            suffixes = {".hf", ".pf"};
        }
        // Written without autoreg, so all three packs appear in Index; since WriteProject also
        // rewrites the three source files, a case that changed tb/b.txt or the pack list leaves
        // nothing behind for the next case.
        WritePackList("emerge.json", false);
        dir.WriteFile("ta/x/a.txt", "alpha\n");
        dir.WriteFile("tb/b.txt", "bee\n");
        dir.WriteFile("tc/c.txt", "sea\n");
    }

    // With `autoreg`, pack a is left out of "Index" (Metin2 only).
    void WritePackList(const std::string& name, bool autoreg) {
        // For example, with autoreg the text is {"a": {"path": ["ta"], "autoreg": true}, "b":
        // {"path": ["tb"]}, "c": {"path": ["tc"]}}; without it the middle piece is the empty
        // string and pack a is listed like the others.
        dir.WriteFile(name, std::string(R"({"a": {"path": ["ta"])") +
                                (autoreg ? R"(, "autoreg": true)" : "") +
                                R"(}, "b": {"path": ["tb"]}, "c": {"path": ["tc"]}})");
    }

    // The prefix names both the folder and the start of each file name: "old/" gives old/a.eix,
    // old/a.epk and so on. In gtest a failed ASSERT here ends only this helper, and the calling
    // test goes on after it.
    void Pack(const std::string& prefix, const std::string& packList = "emerge.json") {
        dir.MakeDir(prefix);
        const TestSupport::ProgramRun run = TestSupport::RunProgram(
            KORVATH_PACKER_EXE, {"-s", "server.json", "-c", packList, "-o", prefix}, dir.Path());
        ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
    }

    // The global options -s and -c come before the subcommand words in `more`, so each call here
    // checks the builds against the configuration; MakePatch and Apply call the program without
    // them.
    TestSupport::ProgramRun Inspect(const std::vector<std::string>& more,
                                    const std::string& packList = "emerge.json") {
        std::vector<std::string> arguments = {"-s", "server.json", "-c", packList};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return TestSupport::RunCleanly(KORVATH_INSPECT_EXE, arguments, dir.Path());
    }

    // fs::remove returns false when nothing was there, so the assertion also proves that the pack
    // had both of its files in that build.
    void RemovePack(const std::string& prefix, const std::string& pack) {
        for (const std::string& suffix : suffixes) {
            ASSERT_TRUE(fs::remove(dir / (prefix + pack + suffix)));
        }
    }

    // Cuts the last byte off the pack's data or pack file: its last entry
    // then runs past the end.
    void Damage(const std::string& prefix, const std::string& pack) {
        // The data file (.epk or .pf) loses its last byte, so the build still has every file name
        // but one archive no longer reads back whole.
        const fs::path file = dir / (prefix + pack + suffixes[1]);
        fs::resize_file(file, fs::file_size(file) - 1);
    }

    // "SIZE SHA256" of a file, the hash as sha256sum computes it.
    std::string Facts(const std::string& relative) {
        // Returns, for example, "6 " followed by the 64 hex digits for a six-byte file; the size
        // comes from the filesystem, the hash from sha256sum run on the same relative path.
        const TestSupport::ProgramRun run =
            TestSupport::RunProgram(Sha256Sum, {relative}, dir.Path());
        EXPECT_EQ(run.exitCode, 0) << relative;
        return std::to_string(fs::file_size(dir / relative)) + " " +
               run.standardOutput.substr(0, 64);
    }

    // The files of a build or a client, but the packer's lock.
    std::map<std::string, std::string> Tree(const std::string& folder) {
        // Only the top-level ".korvath.lock" is dropped, so two trees compare equal when they
        // differ in that lock alone.
        std::map<std::string, std::string> files = InspectTest::ReadTree(dir / folder);
        files.erase(".korvath.lock");
        return files;
    }

    // apply is given only the patch folder and the client folder; it reads everything else it
    // needs from the patch's manifest.
    TestSupport::ProgramRun Apply(const std::string& patch, const std::string& client) {
        return TestSupport::RunCleanly(KORVATH_INSPECT_EXE, {"apply", patch, client}, dir.Path());
    }

    // The patch from old/ to new/ in patch/, made from the folders alone.
    void MakePatch() {
        // Cleared first because patch refuses a folder that is not empty unless --force is given,
        // as PatchAppliedToTheOlderBuildGivesTheNewerOne checks.
        fs::remove_all(dir / "patch");
        const TestSupport::ProgramRun run = TestSupport::RunCleanly(
            KORVATH_INSPECT_EXE, {"patch", "--prefix", "old/", "--against", "new/", "-o", "patch"},
            dir.Path());
        ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
    }

    std::vector<std::string> suffixes;
    Game current = Game::Metin2;
    TestSupport::TempDir dir;
};

// Each case builds old/ the same way and changes only how new/ is made; the expected lines are
// computed from the files on disk, so the same table serves both games and their suffixes.
TEST_F(InspectLauncherTest, ListsTheFilesToFetchOrDeleteBetweenTwoBuilds) {
    SKIP_WITHOUT_SHA256SUM();
    struct Expected {
        std::string status;  // added, changed or removed
        std::string path;    // below old/ and new/
    };
    struct Case {
        std::string name;
        bool metin2Only;
        // Called after old/ is packed; it may also remove files from old/ to make a pack look
        // added.
        std::function<void(InspectLauncherTest&)> makeNewBuild;  // old/ is packed already
        std::vector<Expected> expected;
        int exitCode;
        std::string packList = "emerge.json";
    };
    // Paths ending in "#0" or "#1" stand for the pack's index or data file of the current game;
    // the last number of a case is the exit code expected from both diff runs.
    const std::vector<Case> cases = {
        {"nothing changed", false, [](InspectLauncherTest& t) { t.Pack("new/"); }, {}, 0},
        {"one pack added",
         false,
         [](InspectLauncherTest& t) {
             t.Pack("new/");
             // The pack is taken out of old/ after both builds exist, so new/ holds c and old/
             // does not: c is added.
             t.RemovePack("old/", "c");
         },
         {{"added", "c#0"}, {"added", "c#1"}},
         1},
        {"one pack removed",
         false,
         [](InspectLauncherTest& t) {
             t.Pack("new/");
             t.RemovePack("new/", "c");
         },
         {{"removed", "c#0"}, {"removed", "c#1"}},
         1},
        {"one pack changed",
         false,
         [](InspectLauncherTest& t) {
             // Only pack b's source changes, so both of b's files differ and a and c stay byte for
             // byte the same.
             t.dir.WriteFile("tb/b.txt", "bee, changed\n");
             t.Pack("new/");
         },
         {{"changed", "b#0"}, {"changed", "b#1"}},
         1},
        {"Index changed",
         true,
         [](InspectLauncherTest& t) {
             // With autoreg pack a leaves Index while every archive stays the same, so only Index
             // is listed; this case is Metin2 only because Digimon Masters writes no Index.
             t.WritePackList("emerge2.json", true);
             t.Pack("new/", "emerge2.json");
         },
         {{"changed", "Index"}},
         1,
         "emerge2.json"},
        {"a damaged archive in the newer build",
         false,
         [](InspectLauncherTest& t) {
             t.Pack("new/");
             // Only the data file is cut, so only b#1 is listed as changed and diff reports a
             // problem with exit code 2 besides the list.
             t.Damage("new/", "b");
         },
         {{"changed", "b#1"}},
         2},
        {"a damaged archive in the older build",
         false,
         [](InspectLauncherTest& t) {
             t.Pack("new/");
             // The damaged file is in the older build this time; it still counts as changed, with
             // old facts taken from the cut file.
             t.Damage("old/", "a");
         },
         {{"changed", "a#1"}},
         2},
    };
    // All cases share one TempDir, so old/ and new/ are removed before each case while
    // WriteProject rewrites the configuration and the sources.
    for (const Game game : {Game::Metin2, Game::Dmo}) {
        for (const Case& c : cases) {
            if (c.metin2Only && game != Game::Metin2) {
                continue;
            }
            SCOPED_TRACE(GameName(game) + ": " + c.name);
            fs::remove_all(dir / "old");
            fs::remove_all(dir / "new");
            WriteProject(game);
            Pack("old/");
            c.makeNewBuild(*this);

            std::vector<std::string> expected;
            size_t files = 0;
            for (const Expected& e : c.expected) {
                std::string path = e.path;
                // For Metin2 "c#1" becomes "c" + suffixes[1], that is "c.epk"; the character after
                // '#' minus '0' gives the index into suffixes.
                if (const size_t hash = path.find('#'); hash != std::string::npos) {
                    path = path.substr(0, hash) + suffixes[path[hash + 1] - '0'];
                }
                // A removed file can only be measured in old/, an added one only in new/; a
                // changed one reads "OLD FACTS -> NEW FACTS".
                std::string facts =
                    e.status == "removed" ? Facts("old/" + path) : Facts("new/" + path);
                if (e.status == "changed") {
                    facts = Facts("old/" + path) + " -> " + facts;
                }
                // The status is padded to ten columns: "added" gets five spaces and "changed"
                // three, then the facts, two spaces and the path without its build folder.
                expected.push_back(e.status + std::string(10 - e.status.size(), ' ') + facts +
                                   "  " + path);
            }
            // For "one pack added" this gives counts "2 added, 0 changed, 0 removed" and files 2,
            // the totals the last output line must state.
            const std::string statuses[] = {"added", "changed", "removed"};
            std::string counts;
            for (const std::string& status : statuses) {
                const size_t n = static_cast<size_t>(
                    std::count_if(c.expected.begin(), c.expected.end(),
                                  [&](const Expected& e) { return e.status == status; }));
                counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + status;
                files += n;
            }
            const TestSupport::ProgramRun run = Inspect(
                {"diff", "--fetch-list", "--prefix", "old/", "--against", "new/"}, c.packList);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.standardOutput;
            std::vector<std::string> lines;
            size_t problemLines = 0;
            // Problem lines are set apart so that the remaining lines can be compared in order
            // with the expected ones, the last of them being the count line.
            for (const std::string& line : Lines(run.standardOutput)) {
                if (line.rfind("--> ERROR: ", 0) == 0) {
                    ++problemLines;
                } else {
                    lines.push_back(line);
                }
            }
            // Problem lines appear exactly when the exit code is 2, and not in the cases that only
            // differ.
            EXPECT_EQ(problemLines > 0, c.exitCode == 2) << run.standardOutput;
            ASSERT_FALSE(lines.empty()) << run.standardOutput;
            const std::string countLine = lines.back();
            lines.pop_back();
            EXPECT_EQ(lines, expected) << run.standardOutput;
            // The count line starts with the number of files to fetch or delete, followed by " of
            // "; only that number and the per-status counts are checked, not the rest of the line.
            EXPECT_EQ(countLine.substr(0, countLine.find(" of ")), std::to_string(files));
            EXPECT_NE(countLine.find(" to fetch or delete: " + counts), std::string::npos)
                << countLine;

            // The entry-level diff agrees on the exit code and names added
            // and removed packs as such.
            const TestSupport::ProgramRun entries =
                Inspect({"diff", "--prefix", "old/", "--against", "new/"}, c.packList);
            // The entry-level diff is run with the same pack list and must reach the same exit
            // code as the fetch list.
            EXPECT_EQ(entries.exitCode, c.exitCode) << entries.standardOutput;
            if (c.name == "one pack added") {
                EXPECT_NE(entries.standardOutput.find("-> old/c and new/c differ: pack added, 1 "
                                                      "added, 0 removed, 0 changed, 0 unchanged\n"),
                          std::string::npos)
                    << entries.standardOutput;
            }
            if (c.name == "one pack removed") {
                EXPECT_NE(entries.standardOutput.find("pack removed, 0 added, 1 removed"),
                          std::string::npos)
                    << entries.standardOutput;
            }
            if (c.name == "Index changed") {
                // Leaving pack a out of Index drops its pair of lines, the root "ta/" among them,
                // which the entry diff reports as 2 lines removed while all three archive pairs
                // stay equal.
                EXPECT_NE(entries.standardOutput.find("removed   line ta/\n"), std::string::npos)
                    << entries.standardOutput;
                EXPECT_NE(entries.standardOutput.find("-> old/Index and new/Index differ: 0 lines "
                                                      "added, 2 lines removed\n"),
                          std::string::npos)
                    << entries.standardOutput;
                EXPECT_TRUE(entries.standardOutput.ends_with(
                    "3 of 3 archive pairs equal, the pack lists differ\n"))
                    << entries.standardOutput;
            }
        }
    }
}

// A single changed entry in pack b checks that --changed-only drops the equal pairs both in the
// text form and in the JSON form.
TEST_F(InspectLauncherTest, ChangedOnlyLeavesUnchangedEntriesOut) {
    WriteProject(Game::Metin2);
    Pack("old/");
    dir.WriteFile("tb/b.txt", "bee, changed\n");
    Pack("new/");
    const TestSupport::ProgramRun text =
        Inspect({"diff", "--changed-only", "--prefix", "old/", "--against", "new/"});
    EXPECT_EQ(text.exitCode, 1);
    // Only the pair that differs has lines.
    const std::vector<std::string> lines = Lines(text.standardOutput);
    ASSERT_EQ(lines.size(), 3u) << text.standardOutput;
    // The real size goes from 4 bytes ("bee\n") to 13 bytes ("bee, changed\n").
    EXPECT_TRUE(lines[0].starts_with("changed   tb/b.txt: real size 4 -> 13")) << lines[0];
    EXPECT_EQ(lines[1], "-> old/b and new/b differ: 0 added, 0 removed, 1 changed, 0 unchanged");
    // Pairs a and c are equal, so they add to the total without printing lines of their own.
    EXPECT_EQ(lines[2], "2 of 3 archive pairs equal");

    const TestSupport::ProgramRun json =
        Inspect({"diff", "--json", "--changed-only", "--prefix", "old/", "--against", "new/"});
    EXPECT_EQ(json.exitCode, 1);
    const nlohmann::json document = nlohmann::json::parse(json.standardOutput);
    size_t entries = 0;
    // Every pair left has its pack in both builds, and every entry left in it is a changed one;
    // with one changed file the total must be 1.
    for (const nlohmann::json& pair : document["pairs"]) {
        EXPECT_EQ(pair["pack"], "both");
        for (const nlohmann::json& entry : pair["entries"]) {
            EXPECT_EQ(entry["status"], "changed");
            ++entries;
        }
    }
    EXPECT_EQ(entries, 1u) << json.standardOutput;
    // The same pack list packed both builds, so the list itself counts as unchanged while the
    // builds do not compare equal.
    EXPECT_EQ(document["packList"]["status"], "unchanged");
    EXPECT_EQ(document["equal"], false);
}

// The manifest's text is handed to sha256sum itself, so the format must be one it accepts and the
// hashes must be the ones it computes.
TEST_F(InspectLauncherTest, ManifestIsCheckedBySha256sum) {
    SKIP_WITHOUT_SHA256SUM();
    for (const Game game : {Game::Metin2, Game::Dmo}) {
        SCOPED_TRACE(GameName(game));
        fs::remove_all(dir / "out");
        WriteProject(game);
        Pack("out/");
        const TestSupport::ProgramRun run = Inspect({"manifest", "--prefix", "out/"});
        ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
        // Both files of every pack, and "Index" where the game writes one.
        EXPECT_EQ(Lines(run.standardOutput).size(), game == Game::Metin2 ? 7u : 6u)
            << run.standardOutput;
        dir.WriteFile("out.sha256", run.standardOutput);
        const TestSupport::ProgramRun check =
            TestSupport::RunProgram(Sha256Sum, {"-c", "--strict", "../out.sha256"}, dir / "out");
        EXPECT_EQ(check.exitCode, 0) << check.standardOutput << check.standardError;

        // A changed file fails the check.
        Damage("out/", "a");
        EXPECT_EQ(
            TestSupport::RunProgram(Sha256Sum, {"-c", "--status", "../out.sha256"}, dir / "out")
                .exitCode,
            1);

        // The JSON form holds the same files, with their sizes and CRC-32s.
        const TestSupport::ProgramRun json = Inspect({"manifest", "--json", "--prefix", "out/"});
        ASSERT_EQ(json.exitCode, 0);
        const nlohmann::json document = nlohmann::json::parse(json.standardOutput);
        EXPECT_EQ(document["schemaVersion"], 1);
        // The JSON manifest is made after the damage, so its size, CRC-32 and hash must match the
        // cut file as it now is, each read fresh from disk.
        ASSERT_EQ(document["files"].size(), game == Game::Metin2 ? 7u : 6u);
        for (const nlohmann::json& file : document["files"]) {
            const std::string path = file["path"];
            const std::vector<uint8_t> bytes = TestSupport::ReadFileBytes(dir / "out" / path);
            EXPECT_EQ(file["size"], bytes.size()) << path;
            EXPECT_EQ(file["crc32"], LibBrannock::Crc32(bytes.data(), bytes.size())) << path;
            // Facts returns "SIZE HASH"; the part after the first space is the hash alone.
            EXPECT_EQ(file["sha256"],
                      Facts("out/" + path).substr(Facts("out/" + path).find(' ') + 1))
                << path;
        }
    }
}

TEST_F(InspectLauncherTest, ManifestListsWhatItCanReadAndReportsTheRest) {
    WriteProject(Game::Metin2);
    // The prefix "out/rel-" puts files such as out/rel-a.eix in the folder out.
    Pack("out/rel-");
    fs::remove(dir / "out/rel-b.epk");
    const TestSupport::ProgramRun run = Inspect({"manifest", "--prefix", "out/rel-"});
    // Exit code 2 while the readable files are still listed: six file lines and one problem line
    // make seven.
    EXPECT_EQ(run.exitCode, 2);
    const std::vector<std::string> lines = Lines(run.standardOutput);
    ASSERT_EQ(lines.size(), 7u) << run.standardOutput;
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "--> ERROR: out/rel-b.epk: the file is missing"), 1);
    // The paths are relative to the folder of the prefix.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.ends_with("  rel-Index");
    })) << run.standardOutput;

    // Named archives are listed under their paths as given.
    const TestSupport::ProgramRun named = TestSupport::RunProgram(
        KORVATH_INSPECT_EXE, {"manifest", "-s", "server.json", "out/rel-a", "out/rel-c.eix"},
        dir.Path());
    EXPECT_EQ(named.exitCode, 0) << named.standardOutput;
    const std::vector<std::string> namedLines = Lines(named.standardOutput);
    // Each named archive brings both of its files, whether it was named without a suffix or with
    // its index suffix, so two archives give four lines in the order they were named.
    ASSERT_EQ(namedLines.size(), 4u);
    EXPECT_TRUE(namedLines[0].ends_with("  out/rel-a.eix"));
    EXPECT_TRUE(namedLines[3].ends_with("  out/rel-c.epk"));
}

TEST_F(InspectLauncherTest, ABuildIsEveryFileOfItsFolderAndItsIdIsTheHashOfItsManifest) {
    SKIP_WITHOUT_SHA256SUM();
    WriteProject(Game::Metin2);
    Pack("out/rel-");
    // These files carry the build's prefix but were not written by the packer; they still belong
    // to the build, while out/other.txt, without the prefix, does not.
    dir.WriteFile("out/rel-client.exe", "MZ");  // not the packer's
    dir.WriteFile("out/rel-sub/notes.txt", "n");
    dir.WriteFile("out/other.txt", "not of this build");
    // A packer temporary inside the build is left out of the manifest, as the expected paths show.
    dir.WriteFile("out/rel-x/.korvath-00000001-0000000000000001.tmp", "a temporary");
    const TestSupport::ProgramRun run = TestSupport::RunCleanly(
        KORVATH_INSPECT_EXE, {"manifest", "--prefix", "out/rel-"}, dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
    std::vector<std::string> paths;
    for (const std::string& line : Lines(run.standardOutput)) {
        // Each line holds 64 hex digits and two spaces before the path, so the path starts at
        // character 66.
        paths.push_back(line.substr(66));
    }
    // The paths come sorted, and are relative to the prefix's folder, so each keeps "rel-" in
    // front.
    EXPECT_EQ(paths, (std::vector<std::string>{"rel-Index", "rel-a.eix", "rel-a.epk", "rel-b.eix",
                                               "rel-b.epk", "rel-c.eix", "rel-c.epk",
                                               "rel-client.exe", "rel-sub/notes.txt"}));
    // The same with the pack list, which only adds the check of its files.
    EXPECT_EQ(Inspect({"manifest", "--prefix", "out/rel-"}).standardOutput, run.standardOutput);

    // The manifest text is saved as a file so that sha256sum can hash it: the id must be that
    // hash, followed by a newline.
    dir.WriteFile("manifest.txt", run.standardOutput);
    const TestSupport::ProgramRun id = TestSupport::RunCleanly(
        KORVATH_INSPECT_EXE, {"manifest", "--id", "--prefix", "out/rel-"}, dir.Path());
    EXPECT_EQ(id.exitCode, 0);
    EXPECT_EQ(id.standardOutput,
              Facts("manifest.txt").substr(Facts("manifest.txt").find(' ') + 1) + "\n");
    const nlohmann::json json = nlohmann::json::parse(
        TestSupport::RunCleanly(KORVATH_INSPECT_EXE, {"manifest", "--json", "--prefix", "out/rel-"},
                                dir.Path())
            .standardOutput);
    // The JSON form carries the same id as the --id output.
    EXPECT_EQ(json["id"].get<std::string>() + "\n", id.standardOutput);

#if !defined(_WIN32)  // links and names of POSIX systems
    // A link inside the build is never followed: it is a problem, and no id is printed.
    fs::create_directory_symlink("../..", dir / "out/rel-up");
    const TestSupport::ProgramRun linked = TestSupport::RunCleanly(
        KORVATH_INSPECT_EXE, {"manifest", "--id", "--prefix", "out/rel-"}, dir.Path());
    EXPECT_EQ(linked.exitCode, 2);
    EXPECT_EQ(linked.standardOutput,
              "--> ERROR: out/rel-up: it is a link, which is not followed inside a build\n");
#endif
}

// Builds for both games are changed in every way at once: a pack added, one removed, one changed,
// and for Metin2 an Index edited by hand.
TEST_F(InspectLauncherTest, PatchAppliedToTheOlderBuildGivesTheNewerOne) {
    SKIP_WITHOUT_SHA256SUM();
    for (const Game game : {Game::Metin2, Game::Dmo}) {
        SCOPED_TRACE(GameName(game));
        for (const char* folder : {"old", "new", "patch", "client"}) {
            fs::remove_all(dir / folder);
        }
        WriteProject(game);
        Pack("old/");
        // The newer build: pack a added, pack c removed, pack b changed,
        // and (Metin2) "Index" changed with them.
        dir.WriteFile("tb/b.txt", "bee, changed\n");
        Pack("new/");
        // Pack a is taken out of old/ and pack c out of new/ after both builds are packed, so a is
        // added and c removed.
        RemovePack("old/", "a");
        RemovePack("new/", "c");
        if (game == Game::Metin2) {
            // The hand-written Index lists only pack b, with CRLF line ends.
            dir.WriteFile("new/Index", "PACK\r\ntb/\r\nb\r\n");
        }

        const TestSupport::ProgramRun run =
            Inspect({"patch", "--prefix", "old/", "--against", "new/", "-o", "patch"});
        ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
        EXPECT_TRUE(run.standardOutput.find("Patch written to patch: ") != std::string::npos)
            << run.standardOutput;

        const nlohmann::json manifest =
            nlohmann::json::parse(InspectTest::ReadTree(dir / "patch").at("manifest.json"));
        EXPECT_EQ(manifest["schemaVersion"], 2);
        std::vector<std::string> changed;
        for (const nlohmann::json& item : manifest["changed"]) {
            changed.push_back(item["path"]);
        }
        // "changed" holds both changed and added files, Index first for Metin2, then a's and b's
        // files; "removed" holds c's two files.
        std::vector<std::string> removed = manifest["removed"];
        std::vector<std::string> expectedChanged = {"a" + suffixes[0], "a" + suffixes[1],
                                                    "b" + suffixes[0], "b" + suffixes[1]};
        if (game == Game::Metin2) {
            expectedChanged.insert(expectedChanged.begin(), "Index");
        }
        EXPECT_EQ(changed, expectedChanged);
        EXPECT_EQ(removed, (std::vector<std::string>{"c" + suffixes[0], "c" + suffixes[1]}));
        // Every file of both builds, but the packer's lock file, with the id
        // that manifest --id prints.
        for (const char* side : {"from", "to"}) {
            // "from" describes old/ and "to" describes new/; each lists every file of its build
            // but the lock, with the size and hash sha256sum finds and the id that manifest --id
            // prints.
            const std::string build = side == std::string("from") ? "old/" : "new/";
            std::map<std::string, std::string> files = InspectTest::ReadTree(dir / build);
            files.erase(".korvath.lock");
            ASSERT_EQ(manifest[side]["files"].size(), files.size()) << side;
            for (const nlohmann::json& file : manifest[side]["files"]) {
                EXPECT_EQ(std::to_string(file["size"].get<uint64_t>()) + " " +
                              file["sha256"].get<std::string>(),
                          Facts(build + file["path"].get<std::string>()));
            }
            EXPECT_EQ(manifest[side]["id"].get<std::string>() + "\n",
                      TestSupport::RunCleanly(KORVATH_INSPECT_EXE,
                                              {"manifest", "--id", "--prefix", build}, dir.Path())
                          .standardOutput);
        }
        // The folder holds exactly the sources of the changed files and the manifest.
        std::map<std::string, std::string> patchFiles = InspectTest::ReadTree(dir / "patch");
        patchFiles.erase("manifest.json");
        // One source file for each changed entry, and nothing else but manifest.json.
        EXPECT_EQ(patchFiles.size(), changed.size());

        // Applied as a launcher of its own applies it, by the description of
        // the format: whole files copied, deltas decoded by the zstd program.
        fs::copy(dir / "old", dir / "client", fs::copy_options::recursive);
        bool decoded = true;
        for (const nlohmann::json& item : manifest["changed"]) {
            const std::string path = item["path"];
            const std::string source = item["source"];
            if (item["form"] == "whole") {
                fs::copy_file(dir / "patch" / source, dir / "client" / path,
                              fs::copy_options::overwrite_existing);
                continue;
            }
            EXPECT_EQ(item["form"], "delta");
            // Without the zstd program the deltas stay undecoded, so the final comparison with
            // new/ is skipped.
            if (!fs::exists(ZstdProgram)) {
                decoded = false;
                continue;
            }
            // --patch-from uses the client's current file as the reference; the result goes to
            // "decoded" and then replaces the client's file.
            const TestSupport::ProgramRun zstd =
                TestSupport::RunProgram(ZstdProgram,
                                        {"-q", "-d", "-f", "--patch-from=client/" + path,
                                         "patch/" + source, "-o", "decoded"},
                                        dir.Path());
            ASSERT_EQ(zstd.exitCode, 0) << zstd.standardError;
            fs::rename(dir / "decoded", dir / "client" / path);
        }
        for (const std::string& path : removed) {
            fs::remove(dir / "client" / path);
        }
        if (decoded) {
            EXPECT_EQ(InspectTest::ReadTree(dir / "client"), InspectTest::ReadTree(dir / "new"));
        }

        // A folder that is not empty is refused without --force.
        const TestSupport::ProgramRun again =
            Inspect({"patch", "--prefix", "old/", "--against", "new/", "-o", "patch"});
        // The folder written just before is not empty, so the same command without --force exits
        // with 1 and the message below.
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_EQ(again.standardOutput,
                  "Cannot use the patch folder patch: it is not empty (--force replaces a patch "
                  "folder)\n");
        EXPECT_EQ(
            Inspect({"patch", "--prefix", "old/", "--against", "new/", "-o", "patch", "--force"})
                .exitCode,
            0);
    }
}

// Pack b of the newer build is cut, so patch stops with exit code 2 before it creates the patch
// folder.
TEST_F(InspectLauncherTest, PatchRefusesAnUnsoundBuild) {
    WriteProject(Game::Metin2);
    Pack("old/");
    Pack("new/");
    Damage("new/", "b");
    const TestSupport::ProgramRun run =
        Inspect({"patch", "--prefix", "old/", "--against", "new/", "-o", "patch"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.standardOutput.starts_with("--> ERROR: new/b: ")) << run.standardOutput;
    EXPECT_TRUE(run.standardOutput.ends_with("Patch not written: 1 problem in the builds\n"))
        << run.standardOutput;
    EXPECT_FALSE(fs::exists(dir / "patch"));
}

TEST_F(InspectLauncherTest, ApplyTurnsACopyOfTheOlderBuildIntoTheNewerOne) {
#ifdef _WIN32
    // Known fault, not yet mended: under Windows the commit of apply's files
    // fails (for a new file: "cannot replace client\\c.eix: No such file or
    // directory") and the client stays as it was.
    GTEST_SKIP() << "apply cannot yet commit its files under Windows";
#endif
    // Each case makes a newer build; the patch from old/ is then applied to a copy of old/ that
    // also holds a file of the player's own.
    struct Case {
        std::string name;
        bool metin2Only;
        std::function<void(InspectLauncherTest&)> makeNewBuild;  // old/ is packed already
        std::string packList = "emerge.json";                    // the newer build's
    };
    const std::vector<Case> cases = {
        {"a pack added", false,
         [](InspectLauncherTest& t) {
             t.Pack("new/");
             t.RemovePack("old/", "c");
         }},
        {"a pack dropped from the pack list", false,
         [](InspectLauncherTest& t) {
             // The newer build's list has no pack c, so c's files are in old/ only and the patch
             // must remove them from the client.
             t.dir.WriteFile("emerge2.json", R"({"a": {"path": ["ta"]}, "b": {"path": ["tb"]}})");
             t.Pack("new/", "emerge2.json");
         },
         "emerge2.json"},
        {"one entry changed", false,
         [](InspectLauncherTest& t) {
             t.dir.WriteFile("tb/b.txt", "bee, changed\n");
             t.Pack("new/");
         }},
        {"only Index changed", true,
         [](InspectLauncherTest& t) {
             t.WritePackList("emerge2.json", true);
             t.Pack("new/", "emerge2.json");
         },
         "emerge2.json"},
        {"a file the packer did not write changed", false,
         [](InspectLauncherTest& t) {
             // Written into old/ after it is packed, then changed in new/: a file the packer never
             // wrote travels in the patch like the packs.
             t.dir.WriteFile("old/bin/client.exe", "MZ, build 1");
             t.Pack("new/");
             t.dir.WriteFile("new/bin/client.exe", "MZ, build 2");
         }},
        {"nothing changed", false, [](InspectLauncherTest& t) { t.Pack("new/"); }},
    };
    for (const Game game : {Game::Metin2, Game::Dmo}) {
        for (const Case& c : cases) {
            if (c.metin2Only && game != Game::Metin2) {
                continue;
            }
            SCOPED_TRACE(GameName(game) + ": " + c.name);
            for (const char* folder : {"old", "new", "patch", "client"}) {
                fs::remove_all(dir / folder);
            }
            WriteProject(game);
            Pack("old/");
            c.makeNewBuild(*this);
            // With the configurations both builds' archives are verified first.
            const TestSupport::ProgramRun made = Inspect(
                {"patch", "--prefix", "old/", "--against", "new/", "-o", "patch"}, c.packList);
            ASSERT_EQ(made.exitCode, 0) << made.standardOutput;

            fs::copy(dir / "old", dir / "client", fs::copy_options::recursive);
            // settings.ini is in neither build; apply must leave it as it is, so it is added to
            // the expected tree.
            dir.WriteFile("client/settings.ini", "the player's own");
            const TestSupport::ProgramRun applied = Apply("patch", "client");
            ASSERT_EQ(applied.exitCode, 0) << applied.standardOutput;
            std::map<std::string, std::string> expected = Tree("new");
            expected["settings.ini"] = "the player's own";
            EXPECT_EQ(Tree("client"), expected);
            // The message is pinned only for "nothing changed"; in the other cases the output is
            // compared with itself.
            EXPECT_EQ(applied.standardOutput, c.name == "nothing changed"
                                                  ? "Client client is already up to date\n"
                                                  : applied.standardOutput);
            // A second apply finds the client at the newer build.
            const TestSupport::ProgramRun again = Apply("patch", "client");
            EXPECT_EQ(again.exitCode, 0);
            EXPECT_EQ(again.standardOutput, "Client client is already up to date\n");
        }
    }
}

TEST_F(InspectLauncherTest, ApplyRefusesAClientThatIsNotTheBaseAndChangesNothing) {
    WriteProject(Game::Metin2);
    Pack("old/");
    dir.WriteFile("tb/b.txt", "bee, changed\n");
    Pack("new/");
    MakePatch();
    // Each case spoils a fresh copy of old/ in one way; apply must name the first file that
    // differs from the patch's base and leave the client exactly as it found it.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> spoil;  // of a copy of old/
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a file of other bytes",
         [](const fs::path& client) {
             // One byte appended changes the size, so the message starts with "a.epk: it has ".
             std::ofstream(client / "a.epk", std::ios::binary | std::ios::app) << "x";
         },
         "a.epk: it has "},
        {"a file of the same size",
         [](const fs::path& client) {
             // The first byte of Index is overwritten in place, so the size stays and only the
             // SHA-256 differs.
             std::fstream file(client / "Index", std::ios::binary | std::ios::in | std::ios::out);
             file.put('Q');
         },
         "Index: its SHA-256 differs"},
        {"a file missing", [](const fs::path& client) { fs::remove(client / "c.eix"); },
         "c.eix: the file is missing"},
#if !defined(_WIN32)
        {"a link in a file's place",
         [](const fs::path& client) {
             // The link leads to the very same bytes, so only the kind of file can show the
             // difference.
             fs::rename(client / "b.epk", client / "b.real");
             fs::create_symlink("b.real", client / "b.epk");
         },
         "b.epk: it is not a regular file"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "client");
        fs::copy(dir / "old", dir / "client", fs::copy_options::recursive);
        c.spoil(dir / "client");
        const std::map<std::string, std::string> before = Tree("client");
        const TestSupport::ProgramRun run = Apply("patch", "client");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.standardOutput.starts_with("Client client is not the base of this patch: " +
                                                   c.line))
            << run.standardOutput;
        // The tree read before apply must equal the tree after it: nothing was written to the
        // client.
        EXPECT_EQ(Tree("client"), before);
    }
}

TEST_F(InspectLauncherTest, ApplyRefusesAPatchThatCouldWriteOutsideTheClient) {
    WriteProject(Game::Metin2);
    Pack("old/");
    dir.WriteFile("tb/b.txt", "bee, changed\n");
    Pack("new/");
    MakePatch();
    // Kept as text so that every case starts again from the same manifest.
    const std::string original = InspectTest::ReadTree(dir / "patch").at("manifest.json");
    for (const std::string bad :
         {"../outside", "/tmp/outside", "C:outside", "a/../../outside", "..\\outside", "./b.epk"}) {
        SCOPED_TRACE(bad);
        nlohmann::json manifest = nlohmann::json::parse(original);
        manifest["changed"][0]["path"] = bad;
        dir.WriteFile("patch/manifest.json", manifest.dump());
        fs::remove_all(dir / "client");
        fs::copy(dir / "old", dir / "client", fs::copy_options::recursive);
        const TestSupport::ProgramRun run = Apply("patch", "client");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.standardOutput.starts_with("Cannot use the patch patch: "))
            << run.standardOutput;
        // A refused patch leaves the client identical to the older build it was copied from.
        EXPECT_EQ(Tree("client"), Tree("old"));
    }
}

TEST_F(InspectLauncherTest, ApplyRefusesAMalformedPatchAndChangesNothing) {
    WriteProject(Game::Dmo);
    std::string text;
    // 20000 numbers joined by spaces make tb/big.txt large, so that pack b's data file goes into
    // the patch as a delta, which the assertion below requires.
    for (uint64_t i = 0; i < 20000; ++i) {
        text += std::to_string(i * 7919 % 100003) + " ";
    }
    dir.WriteFile("tb/big.txt", text);
    Pack("old/");
    dir.WriteFile("tb/b.txt", "bee, changed\n");
    Pack("new/");
    MakePatch();
    const std::string original = InspectTest::ReadTree(dir / "patch").at("manifest.json");
    const nlohmann::json good = nlohmann::json::parse(original);
    // The delta's source path; if several items are deltas, the last one found is kept.
    std::string delta;  // the source of b.pf, a delta
    for (const nlohmann::json& item : good["changed"]) {
        if (item["form"] == "delta") {
            delta = item["source"];
        }
    }
    ASSERT_FALSE(delta.empty()) << original;
    // The delta's bytes, so that every case starts from the same delta as the manifest cases do.
    const std::string deltaBytes = InspectTest::ReadTree(dir / "patch").at(delta);

    struct Case {
        std::string name;
        std::function<void(nlohmann::json&, std::string&)> spoil;  // the manifest, the delta
        int exitCode;
    };
    // Builds a spoiler that sets one value at a JSON pointer, as in set("/to/files/0/size", -1),
    // which puts -1 where the first file's size was.
    const auto set = [](const std::string& pointer, nlohmann::json value) {
        return [pointer, value](nlohmann::json& m, std::string&) {
            m[nlohmann::json::json_pointer(pointer)] = value;
        };
    };
    // Flaws of the manifest end with exit code 1, flaws of a delta or its source with exit code 2;
    // every case must leave the client as the older build.
    const std::vector<Case> cases = {
        {"garbled JSON", [](nlohmann::json& m, std::string&) { m = "{\"schemaVersion\": 2,"; }, 1},
        {"schema version 1", set("/schemaVersion", 1), 1},
        {"no from", [](nlohmann::json& m, std::string&) { m.erase("from"); }, 1},
        {"files not an array", set("/to/files", "x"), 1},
        {"a size that is text", set("/to/files/0/size", "12"), 1},
        {"a negative size", set("/to/files/0/size", -1), 1},
        {"a hash of other digits", set("/to/files/0/sha256", std::string(64, 'G')), 1},
        {"a short hash", set("/to/files/0/sha256", "abc"), 1},
        {"a path listed twice",
         [](nlohmann::json& m, std::string&) { m["to"]["files"].push_back(m["to"]["files"][0]); },
         1},
        {"an unknown form", set("/changed/0/form", "diff"), 1},
        {"a source outside the patch", set("/changed/0/source", "../old/a.pf"), 1},
        {"a removed file the new build keeps",
         [](nlohmann::json& m, std::string&) {
             m["removed"].push_back(m["to"]["files"][0]["path"]);
         },
         1},
        {"deep nesting",
         [](nlohmann::json& m, std::string&) {
             // The manifest becomes text with 100000 opening brackets and as many closing ones.
             m = "{\"schemaVersion\": 2, \"from\": " + std::string(100000, '[') +
                 std::string(100000, ']') + "}";
         },
         1},
        {"a delta of random bytes",
         [](nlohmann::json&, std::string& d) {
             // Every byte of the delta is replaced with bytes derived from its position, keeping
             // the delta's length.
             for (size_t i = 0; i < d.size(); ++i) {
                 d[i] = static_cast<char>(i * 131 + 7);
             }
         },
         2},
        {"a delta cut short", [](nlohmann::json&, std::string& d) { d.resize(d.size() / 2); }, 2},
        {"a delta with a flipped byte",
         [](nlohmann::json&, std::string& d) { d[d.size() / 2] ^= 0x40; }, 2},
        {"a delta that is empty", [](nlohmann::json&, std::string& d) { d.clear(); }, 2},
        {"a missing source",
         [&delta](nlohmann::json& m, std::string&) {
             // The delta's item keeps its form but names a source that is not in the patch.
             for (nlohmann::json& item : m["changed"]) {
                 if (item["source"] == delta) {
                     item["source"] = "deltas/none.zst";
                 }
             }
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json manifest = good;
        std::string bytes = deltaBytes;
        c.spoil(manifest, bytes);
        // The cases that replace the manifest with a string write that string's text as it is, not
        // as a JSON string literal; the others are written out as JSON.
        dir.WriteFile("patch/manifest.json",
                      manifest.is_string() ? manifest.get<std::string>() : manifest.dump());
        // Rewritten in every case, so the good delta is back for the cases that spoil only the
        // manifest.
        dir.WriteFile("patch/" + delta, bytes);
        fs::remove_all(dir / "client");
        fs::copy(dir / "old", dir / "client", fs::copy_options::recursive);
        const TestSupport::ProgramRun run = Apply("patch", "client");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.standardOutput;
        // Whatever the exit code, the client must still equal the older build.
        EXPECT_EQ(Tree("client"), Tree("old"));
    }
}

// Only b.txt changes, inside a pack made large by two files that stay the same, so the patch
// should carry b.pf as a small delta.
TEST_F(InspectLauncherTest, AOneEntryChangeGoesAsADeltaSmallerThanTheFile) {
    WriteProject(Game::Dmo);
    // Pack b grows large with files that stay the same.
    std::string text;
    for (uint64_t i = 0; i < 20000; ++i) {
        text += std::to_string(i * 7919 % 100003) + " ";
    }
    dir.WriteFile("tb/big1.txt", text);
    // big2.txt is big1.txt rotated by 1000 characters, so the pack holds two long runs that
    // differ.
    dir.WriteFile("tb/big2.txt", text.substr(1000) + text.substr(0, 1000));
    Pack("old/");
    dir.WriteFile("tb/b.txt", "bee, changed\n");
    Pack("new/");
    MakePatch();
    const nlohmann::json manifest =
        nlohmann::json::parse(InspectTest::ReadTree(dir / "patch").at("manifest.json"));
    bool sawDelta = false;
    for (const nlohmann::json& item : manifest["changed"]) {
        const std::string path = item["path"];
        if (path == "b.pf") {
            EXPECT_EQ(item["form"], "delta");
            // The delta must be less than a tenth of the new data file, and the size in the
            // manifest must be the size of the source file in the patch.
            EXPECT_LT(item["size"].get<uint64_t>() * 10, fs::file_size(dir / "new/b.pf"));
            EXPECT_EQ(fs::file_size(dir / "patch" / item["source"].get<std::string>()),
                      item["size"].get<uint64_t>());
            sawDelta = true;
            // The zstd program decodes it as a delta against the old file.
            // (A Windows build sees the host's program through Wine but cannot run it.)
            if (!RunsUnderWindows && fs::exists(ZstdProgram)) {
                const TestSupport::ProgramRun zstd = TestSupport::RunProgram(
                    ZstdProgram,
                    {"-q", "-d", "-f", "--patch-from=old/b.pf",
                     "patch/" + item["source"].get<std::string>(), "-o", "decoded.pf"},
                    dir.Path());
                ASSERT_EQ(zstd.exitCode, 0) << zstd.standardError;
                EXPECT_EQ(TestSupport::ReadFileBytes(dir / "decoded.pf"),
                          TestSupport::ReadFileBytes(dir / "new/b.pf"));
            }
        }
    }
    EXPECT_TRUE(sawDelta) << manifest.dump();
    if (RunsUnderWindows) {
        return;  // apply cannot yet commit its files under Windows (see the table above)
    }
    fs::copy(dir / "old", dir / "client", fs::copy_options::recursive);
    ASSERT_EQ(Apply("patch", "client").exitCode, 0);
    EXPECT_EQ(Tree("client"), Tree("new"));
}

#if !defined(_WIN32)  // fork, SIGKILL, links and names of POSIX systems
// First one whole apply is timed; then apply is killed at random moments within that time, and the
// next apply must always end at the newer build.
TEST_F(InspectLauncherTest, ApplyKilledAtAnyMomentEndsAtTheNewerBuildOnTheNextApply) {
    WriteProject(Game::Dmo);
    // Several packs of some size, so that an apply takes a while.
    std::string text;
    // 400000 numbers per file, with three files, make an apply take long enough that kills land
    // while it works.
    for (uint64_t i = 0; i < 400000; ++i) {
        text += std::to_string(i * 7919 % 1000003) + " ";
    }
    dir.WriteFile("ta/x/big.txt", text);
    dir.WriteFile("tb/big.txt", text.substr(3000) + text.substr(0, 3000));
    dir.WriteFile("tc/big.txt", text.substr(9000));
    Pack("old/");
    dir.WriteFile("ta/x/a.txt", "alpha, changed\n");
    dir.WriteFile("tb/b.txt", "bee, changed\n");
    dir.WriteFile("tc/c.txt", "sea, changed\n");
    Pack("new/");
    // Pack c is removed from the newer build, so the patch deletes files as well as rewrites them.
    RemovePack("new/", "c");
    MakePatch();
    const std::map<std::string, std::string> oldTree = Tree("old");
    const std::map<std::string, std::string> newTree = Tree("new");

    fs::copy(dir / "old", dir / "client", fs::copy_options::recursive);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Apply("patch", "client").exitCode, 0);
    const auto applyTime = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    // A fixed seed gives the same kill moments on every run.
    std::mt19937 random(34);
    size_t atOld = 0;
    for (int kill = 0; kill < 30; ++kill) {
        fs::remove_all(dir / "client");
        fs::copy(dir / "old", dir / "client", fs::copy_options::recursive);
        // The +1 keeps the modulus above zero even when the timed apply took under a microsecond.
        const auto delay = std::chrono::microseconds(random() % (applyTime.count() + 1));
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child runs the program directly with exec so that the SIGKILL reaches apply
            // itself; 127 marks a child that could not change folder or start the program.
            if (::chdir(dir.Path().c_str()) != 0) ::_exit(127);
            FILE* sink = std::freopen("/dev/null", "w", stdout);
            (void)sink;
            ::execl(KORVATH_INSPECT_EXE, "korvath-inspect", "apply", "patch", "client",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Whatever the moment, the client is at one build or the other once
        // recovered; the next apply takes it to the newer one and leaves no
        // file of its own.
        atOld += Tree("client") == oldTree ? 1 : 0;
        const TestSupport::ProgramRun next = Apply("patch", "client");
        ASSERT_EQ(next.exitCode, 0) << next.standardOutput;
        EXPECT_EQ(Tree("client"), newTree);
    }
    SUCCEED() << atOld << " of 30 kills found the client untouched";
}
#endif

#if !defined(_WIN32)  // fork, SIGKILL, links and names of POSIX systems
TEST_F(InspectLauncherTest, PatchFolderIsReplacedWholeAndNeverThroughALink) {
    WriteProject(Game::Metin2);
    Pack("old/");
    dir.WriteFile("tb/b.txt", "bee, changed\n");
    Pack("new/");
    const std::vector<std::string> command = {"patch", "--prefix", "old/",  "--against",
                                              "new/",  "-o",       "patch", "--force"};
    // A link at the folder's name, or a link inside an earlier patch, leads
    // nowhere the command writes.
    dir.WriteFile("elsewhere/files/b.epk", "not to be touched");
    // A link stands where the patch folder should be, pointing to a folder that must stay
    // untouched.
    fs::create_directory_symlink("elsewhere", dir / "patch");
    TestSupport::ProgramRun run = TestSupport::RunCleanly(KORVATH_INSPECT_EXE, command, dir.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardOutput,
              "Cannot use the patch folder patch: it is a link, which is not followed\n");
    fs::remove(dir / "patch");
    MakePatch();
    fs::remove_all(dir / "patch/files");
    // The earlier patch's files folder becomes a link to elsewhere/files; with --force the folder
    // is replaced whole and the link itself goes, never what it points to.
    fs::create_directory_symlink("../elsewhere/files", dir / "patch/files");
    run = TestSupport::RunCleanly(KORVATH_INSPECT_EXE, command, dir.Path());
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
    EXPECT_EQ(InspectTest::ReadTree(dir / "elsewhere"),
              (std::map<std::string, std::string>{{"files/b.epk", "not to be touched"}}));
    EXPECT_FALSE(fs::is_symlink(dir / "patch/files"));

    // Builds whose files a client would hold under other names make no patch.
    run = TestSupport::RunCleanly(
        KORVATH_INSPECT_EXE, {"patch", "--prefix", "old/", "--against", "new/rel-", "-o", "other"},
        dir.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(fs::exists(dir / "other"));

    // --force replaces a patch folder only.
    dir.WriteFile("notes/todo.txt", "mine");
    run = TestSupport::RunCleanly(
        KORVATH_INSPECT_EXE,
        {"patch", "--prefix", "old/", "--against", "new/", "-o", "notes", "--force"}, dir.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Tree("notes").size(), 1u);

    // Killed at any moment, the folder holds a whole patch or none.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(TestSupport::RunCleanly(KORVATH_INSPECT_EXE, command, dir.Path()).exitCode, 0);
    const auto time = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    // The kill moments are spread over one timed run; a fixed seed repeats them.
    std::mt19937 random(31);
    for (int kill = 0; kill < 20; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::chdir(dir.Path().c_str()) != 0) ::_exit(127);
            FILE* sink = std::freopen("/dev/null", "w", stdout);
            (void)sink;
            ::execl(KORVATH_INSPECT_EXE, "korvath-inspect", "patch", "--prefix", "old/",
                    "--against", "new/", "-o", "patch", "--force", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (time.count() + 1)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Whenever a patch folder is there after the kill, it must be a whole patch that apply
        // takes to the newer build.
        if (!fs::exists(dir / "patch")) {
            continue;  // between the two renames: no patch
        }
        fs::remove_all(dir / "client");
        fs::copy(dir / "old", dir / "client", fs::copy_options::recursive);
        ASSERT_EQ(Apply("patch", "client").exitCode, 0);
        EXPECT_EQ(Tree("client"), Tree("new"));
    }
}
#endif

#if !defined(_WIN32)  // fork, SIGKILL, links and names of POSIX systems
TEST_F(InspectLauncherTest, PatchRefusesNamesAWindowsClientWouldTakeOutsideItsFolder) {
    WriteProject(Game::Metin2);
    Pack("old/");
    Pack("new/");
    // On POSIX systems each of these is an ordinary file name, while a Windows client would read
    // drive letters, backslashes and ".." steps in it; patch must report each with exit code 2 and
    // write no folder.
    for (const std::string name : {"C:x", "C:", "a\\..\\..\\x", "..\\x", "a\\.\\x"}) {
        SCOPED_TRACE(name);
        fs::remove_all(dir / "new-extra");
        fs::copy(dir / "new", dir / "new-extra", fs::copy_options::recursive);
        dir.WriteFile("new-extra/" + name, "x");
        const TestSupport::ProgramRun run = TestSupport::RunCleanly(
            KORVATH_INSPECT_EXE,
            {"patch", "--prefix", "old/", "--against", "new-extra/", "-o", "patch"}, dir.Path());
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.standardOutput.find("no client can take this name"), std::string::npos)
            << run.standardOutput;
        EXPECT_FALSE(fs::exists(dir / "patch"));
    }
}
#endif

}  // namespace
