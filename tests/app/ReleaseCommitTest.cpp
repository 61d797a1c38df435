// Whole runs seen as releases: a run replaces the files of the output folder
// together at its end, or, under --strict when a part of it failed, leaves
// the previous build as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "output/OutputLock.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Describes one game: the members of its "game" object, and the suffixes its two per-pack output
// files get. Looped tests run once per entry of Games.
struct Game {
    const char* name;
    const char* settings;  // the members of the "game" object
    const char* dataSuffix;
    const char* indexSuffix;
};

// Other tests pick an entry by index: Games[0] is Metin2 and Games[1] is DigimonMasters.
// Reordering the entries changes which game those tests cover.
const Game Games[] = {
    {"Metin2", R"("eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2)", ".epk", ".eix"},
    {"DigimonMasters", R"("pf-ext": ".pf", "hf-ext": ".hf", "hf-version": 16)", ".pf", ".hf"},
};

// Builds server.json text with the game's settings and includes a, b and c. `extra` is pasted just
// before the final brace, so it must start with a comma, for example `, "excludes": ["c"]` gives
// `..."includes": ["a", "b", "c"], "excludes": ["c"]}`.
std::string Server(const Game& game, const std::string& extra = "") {
    return std::string(R"({"client": {"game": ")") + game.name +
           R"(", "use-utf8": true}, "id": 1, "server": "T", "game": {)" + game.settings + "}" +
           R"(, "includes": ["a", "b", "c"])" + extra + "}";
}

// Every file below `folder` (hidden ones too) with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    // Keys are paths relative to `folder`, so two snapshots of one folder compare entry by entry.
    // A map compare then fails on any added, removed or changed file.
    std::map<std::string, std::string> files;
    // A missing folder gives an empty map instead of reaching the iterator, which would throw on a
    // nonexistent path.
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // A folder is recorded under its name with a trailing "/" and no bytes. A folder left
        // standing, like out/b.epk/ in the first test, therefore shows up in comparisons and in
        // the expected name lists.
        if (entry.is_directory()) {
            files[name + "/"] = "";
            continue;
        }
        const std::vector<uint8_t> bytes = TestSupport::ReadFileBytes(entry.path());
        files[name] = std::string(bytes.begin(), bytes.end());
    }
    return files;
}

class ReleaseCommitTest : public ::testing::Test {
protected:
    // Runs the packer with the temp folder as working directory, so relative arguments such as
    // server.json and out/ resolve inside it.
    TestSupport::ProgramRun Run(std::vector<std::string> arguments) {
        return TestSupport::RunProgram(KORVATH_PACKER_EXE, arguments, dir.Path());
    }

    // Three packs a, b, c, one root each, in `version` ("old" or "new").
    void WriteTree(const std::string& version) {
        // Each pack gets one file, client/<pack>/f.txt, holding the version and the pack name,
        // such as "new a". An archive built from "new" therefore differs in bytes from one built
        // from "old".
        for (const char* pack : {"a", "b", "c"}) {
            dir.WriteFile(std::string("client/") + pack + "/f.txt", version + " " + pack);
        }
    }

    // Each TEST_F gets a fresh fixture and so its own temp folder. Tests that loop clear "out"
    // themselves between iterations.
    TestSupport::TempDir dir;
};

// A pack that cannot be saved (a folder stands at its data file's name):
// under --strict nothing of the run replaces the previous build, byte for
// byte, "Index" included; without it the other packs and "Index" are
// replaced together.
TEST_F(ReleaseCommitTest, AFailedPackUnderStrictKeepsThePreviousBuild) {
    // Every game is tried with and without --strict. The output folder is rebuilt from nothing
    // each iteration, so no archive from an earlier iteration is counted as "before".
    for (const Game& game : Games) {
        for (const bool strict : {true, false}) {
            SCOPED_TRACE(std::string(game.name) + (strict ? ", --strict" : ""));
            fs::remove_all(dir / "out");
            dir.WriteFile("server.json", Server(game));
            dir.WriteFile("emerge.json", R"({"a": {"path": ["client/a"]},)"
                                         R"( "b": {"path": ["client/b"]},)"
                                         R"( "c": {"path": ["client/c"]}})");
            WriteTree("old");
            dir.MakeDir("out");
            // A folder at pack b's data-file name makes saving b fail in both runs, while a and c
            // can still be written.
            dir.MakeDir(std::string("out/b") + game.dataSuffix);
            const std::vector<std::string> arguments = {"-s",          "server.json", "-c",
                                                        "emerge.json", "-o",          "out/"};
            const TestSupport::ProgramRun first = Run(arguments);
            // The first run has no --strict, so it fails with exit 2 on b yet still writes a and
            // c. That gives a previous build to compare against, as the next check on a's data
            // file confirms.
            ASSERT_EQ(first.exitCode, 2) << first.standardOutput;  // b failed
            const std::map<std::string, std::string> before = Snapshot(dir / "out");
            ASSERT_TRUE(before.count(std::string("a") + game.dataSuffix));

            // Switching the sources to "new" means a run that commits must change the bytes of a
            // and c. An unchanged snapshot under --strict then proves nothing was replaced.
            WriteTree("new");
            std::vector<std::string> second = arguments;
            if (strict) second.push_back("--strict");
            const TestSupport::ProgramRun run = Run(second);
            EXPECT_EQ(run.exitCode, 2) << run.standardOutput;
            const std::map<std::string, std::string> after = Snapshot(dir / "out");
            if (strict) {
                // The whole snapshot must match, lock file and any "Index" included, not just the
                // archives.
                EXPECT_EQ(after, before);
                // The message counts 1 failed part, matching the single blocked pack b.
                EXPECT_NE(run.standardOutput.find("--> ERROR: Nothing is replaced under --strict: "
                                                  "1 part of the run failed, the previous build "
                                                  "is kept\n"),
                          std::string::npos)
                    << run.standardOutput;
                continue;
            }
            // Without --strict the good packs are committed. Their data files must differ from the
            // "old" build, which shows they were really rewritten.
            for (const char* pack : {"a", "c"}) {
                const std::string name = std::string(pack) + game.dataSuffix;
                EXPECT_NE(after.at(name), before.at(name)) << name << " was not replaced";
            }
            // std::map iterates keys in sorted order, so `names` comes out sorted. `expected` is
            // sorted below to compare as a plain vector.
            std::vector<std::string> names;
            for (const auto& [name, bytes] : after) names.push_back(name);
            // b keeps only its blocking folder (with the trailing "/") and has no index file,
            // while a and c have both files. The list also holds the lock file the run leaves in
            // the folder.
            std::vector<std::string> expected = {".korvath.lock",
                                                 std::string("a") + game.dataSuffix,
                                                 std::string("a") + game.indexSuffix,
                                                 std::string("b") + game.dataSuffix + "/",
                                                 std::string("c") + game.dataSuffix,
                                                 std::string("c") + game.indexSuffix};
            // Only Metin2 output includes the "Index" file, so only its expected list names it.
            if (std::string(game.name) == "Metin2") expected.push_back("Index");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names, expected);
        }
    }
}

// The mistakes that would fail a run are refused before anything is
// written: exit 1, the line naming the cause, the previous build untouched
// byte for byte, with or without --dry-run.
TEST_F(ReleaseCommitTest, MistakesThatWouldFailTheRunAreRefusedBeforeWriting) {
    // The pack "docs" has client/d as its root, so the pack name and the folder differ. The -f
    // case relies on "docs" being the known name nearest to "doc".
    const std::string fivePacks = R"({"a": {"path": ["client/a"]}, "b": {"path": ["client/b"]},)"
                                  R"( "c": {"path": ["client/c"]}, "docs": {"path": ["client/d"]},)"
                                  R"( "e": {"path": ["client/e"]}})";
    // An empty `server` or `packList` keeps the good file written at the start of the iteration.
    // `selection` holds extra arguments appended to the base ones, and `line` is the error text
    // expected in the output.
    struct Case {
        const char* what;
        const Game& game;
        std::string server;    // empty: the game's good one
        std::string packList;  // empty: fivePacks
        std::vector<std::string> selection;
        std::string line;
    };
    const Game& metin2 = Games[0];
    const Game& dmo = Games[1];
    // All five packs are included, so each one is checked, the fourth included.
    const std::string packs = R"(, "includes": ["a", "b", "c", "docs", "e"])";
    // Each case holds exactly one mistake, which matches the "1 mistake" summary checked for every
    // case.
    const Case cases[] = {
        {"a root typo in the fourth of five packs",
         metin2,
         "",
         R"({"a": {"path": ["client/a"]}, "b": {"path": ["client/b"]},)"
         R"( "c": {"path": ["client/c"]}, "docs": {"path": ["client/dd"]},)"
         R"( "e": {"path": ["client/e"]}})",
         {},
         "--> ERROR: file emerge.json: the root client/dd of pack docs does not exist\n"},
        {"a root that is a file",
         dmo,
         "",
         R"({"a": {"path": ["client/a"]}, "b": {"path": ["client/b/f.txt"]},)"
         R"( "c": {"path": ["client/c"]}, "docs": {"path": ["client/d"]},)"
         R"( "e": {"path": ["client/e"]}})",
         {},
         "--> ERROR: file emerge.json: the root client/b/f.txt of pack b is not a folder\n"},
        {"an unknown -f name",
         metin2,
         "",
         "",
         {"-f", "a", "-f", "doc"},
         "--> ERROR: -f names the pack doc, which the pack list lacks (did you mean "
         "\"docs\")\n"},
        {"an unknown type in the game object",
         metin2,
         std::string(
             R"({"client": {"game": "Metin2", "use-utf8": true}, "id": 1, "server": "T",)") +
             R"( "game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2,)" +
             R"( "epk-cryptation": 3})" + packs + "}",
         "",
         {},
         "--> ERROR: file server.json: \"epk-cryptation\" is 3, an algorithm type this packer "
         "does not know\n"},
        {"one name for both Digimon Masters files",
         dmo,
         std::string(R"({"client": {"game": "DigimonMasters", "use-utf8": true}, "id": 1,)") +
             R"( "server": "T", "game": {"pf-ext": ".x", "hf-ext": ".x", "hf-version": 16})" +
             packs + "}",
         "",
         {},
         "--> ERROR: file server.json: the hash file out/a.x of pack a would overwrite the pack "
         "file; give \"hf-ext\" and \"pf-ext\" different values\n"},
        {"the default hash-file version",
         dmo,
         std::string(R"({"client": {"game": "DigimonMasters", "use-utf8": true}, "id": 1,)") +
             R"( "server": "T", "game": {"pf-ext": ".pf", "hf-ext": ".hf"})" + packs + "}",
         "",
         {},
         "--> ERROR: file server.json: \"hf-version\" is 19 (the default): hash files can be "
         "written in versions 16, 17 and 18 only\n"},
    };
    // Sources exist for client/a through client/e only. So client/dd in the typo case does not
    // exist, and client/b/f.txt in the next case is a file.
    for (const char* pack : {"a", "b", "c", "d", "e"}) {
        dir.WriteFile(std::string("client/") + pack + "/f.txt", pack);
    }
    for (const Case& c : cases) {
        for (const bool dryRun : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (dryRun ? ", --dry-run" : ""));
            // The previous build, made with the game's good settings.
            fs::remove_all(dir / "out");
            dir.MakeDir("out");
            dir.WriteFile("server.json", std::string(R"({"client": {"game": ")") + c.game.name +
                                             R"(", "use-utf8": true}, "id": 1, "server": "T",)" +
                                             R"( "game": {)" + c.game.settings + "}" + packs + "}");
            dir.WriteFile("emerge.json", fivePacks);
            const std::vector<std::string> base = {"-s",          "server.json", "-c",
                                                   "emerge.json", "-o",          "out/"};
            ASSERT_EQ(Run(base).exitCode, 0);
            const std::map<std::string, std::string> before = Snapshot(dir / "out");

            if (!c.server.empty()) dir.WriteFile("server.json", c.server);
            if (!c.packList.empty()) dir.WriteFile("emerge.json", c.packList);
            std::vector<std::string> arguments = base;
            // Extra arguments go after the base ones, e.g. the -f case runs "... -o out/ -f a -f
            // doc".
            arguments.insert(arguments.end(), c.selection.begin(), c.selection.end());
            if (dryRun) arguments.push_back("--dry-run");
            const TestSupport::ProgramRun run = Run(arguments);
            // Exit 1 marks a refusal before writing, apart from exit 2, which the first test gets
            // when a pack fails while the run is underway.
            EXPECT_EQ(run.exitCode, 1) << run.standardOutput;
            EXPECT_NE(run.standardOutput.find(c.line), std::string::npos) << run.standardOutput;
            EXPECT_NE(run.standardOutput.find(
                          "Refused: 1 mistake that would fail the run; nothing was written\n"),
                      std::string::npos)
                << run.standardOutput;
            // No "-> Emerging" line means no pack was started, with or without --dry-run.
            EXPECT_EQ(run.standardOutput.find("-> Emerging"), std::string::npos);
            // The build made at the top of this iteration must remain exactly as it was.
            EXPECT_EQ(Snapshot(dir / "out"), before);
        }
    }
}

// A pack dropped from the pack list leaves its archives behind: a warning
// names each, and --prune removes them in the run's own commit; "Index"
// never lists the pack, and the report tells what became of them.
TEST_F(ReleaseCommitTest, ADroppedPackIsWarnedOfAndPruned) {
    for (const Game& game : Games) {
        SCOPED_TRACE(game.name);
        fs::remove_all(dir / "out");
        dir.MakeDir("out");
        WriteTree("old");
        dir.WriteFile("server.json", Server(game));
        dir.WriteFile("emerge.json", R"({"a": {"path": ["client/a"]},)"
                                     R"( "b": {"path": ["client/b"]},)"
                                     R"( "c": {"path": ["client/c"]}})");
        // The same arguments, with --report, serve every run below. Variants add a single flag, so
        // each run differs from the warned one in only that flag.
        const std::vector<std::string> arguments = {"-s", "server.json", "-c",       "emerge.json",
                                                    "-o", "out/",        "--report", "report.json"};
        ASSERT_EQ(Run(arguments).exitCode, 0);
        // Dropping b from the pack list leaves out/b's two files behind from the first run.
        dir.WriteFile("emerge.json",
                      R"({"a": {"path": ["client/a"]}, "c": {"path": ["client/c"]}})");
        const std::string data = std::string("out/b") + game.dataSuffix;
        const std::string index = std::string("out/b") + game.indexSuffix;

        // Stale archives alone only warn: the run still exits 0 and leaves both files in place.
        const TestSupport::ProgramRun warned = Run(arguments);
        EXPECT_EQ(warned.exitCode, 0) << warned.standardOutput;
        // One warning is expected for each of b's two files, naming its path relative to the
        // working folder.
        for (const std::string& path : {data, index}) {
            EXPECT_NE(warned.standardOutput.find(
                          "--> WARNING: " + path +
                          " is a stale archive (the pack b is not in the pack list): game "
                          "clients still load it; --prune removes it\n"),
                      std::string::npos)
                << warned.standardOutput;
            EXPECT_TRUE(fs::exists(dir / path));
        }
        std::vector<std::string> strict = arguments;
        strict.push_back("--strict");
        // With --strict the same stale files make the run exit 1.
        EXPECT_EQ(Run(strict).exitCode, 1);

        std::vector<std::string> prune = arguments;
        prune.push_back("--prune");
        const TestSupport::ProgramRun pruned = Run(prune);
        EXPECT_EQ(pruned.exitCode, 0) << pruned.standardOutput;
        // With --prune the stale files are removed instead of warned of, so no warning text
        // appears.
        EXPECT_EQ(pruned.standardOutput.find("stale archive"), std::string::npos);
        for (const std::string& path : {data, index}) {
            EXPECT_NE(pruned.standardOutput.find("-> Pruned " + path +
                                                 " (the pack b is not in the pack list)\n"),
                      std::string::npos)
                << pruned.standardOutput;
            EXPECT_FALSE(fs::exists(dir / path));
        }
        // The summary reads " 1 pruned; " even though both files of pack b were removed.
        EXPECT_NE(pruned.standardOutput.find(" 1 pruned; "), std::string::npos);
        if (std::string(game.name) == "Metin2") {
            const std::vector<uint8_t> list = TestSupport::ReadFileBytes(dir / "out/Index");
            // "\nb\r" finds b only as a whole line ending in a carriage return, so a pack name
            // that merely contains b does not match.
            EXPECT_EQ(std::string(list.begin(), list.end()).find("\nb\r"), std::string::npos);
        }
        nlohmann::json report;
        {
            std::ifstream in(dir / "report.json");
            report = nlohmann::json::parse(in);
        }
        EXPECT_EQ(report["commitMode"], "run");
        // There are two entries, the data file and the index file of pack b, and each must name
        // pack b and be marked pruned.
        ASSERT_EQ(report["staleFiles"].size(), 2u);
        for (const nlohmann::json& file : report["staleFiles"]) {
            EXPECT_EQ(file["pack"], "b");
            EXPECT_EQ(file["pruned"], true);
        }
        // Nothing stale is left to warn of.
        const TestSupport::ProgramRun after = Run(arguments);
        EXPECT_EQ(after.standardOutput.find("stale archive"), std::string::npos);

        // A pack the server configuration leaves out is stale as well: pruned,
        // its files are gone, so the pack list must not name it either.
        dir.WriteFile("server.json", Server(game, R"(, "excludes": ["c"])"));
        const std::string left = std::string("out/c") + game.dataSuffix;
        const TestSupport::ProgramRun leftOut = Run(prune);
        EXPECT_EQ(leftOut.exitCode, 0) << leftOut.standardOutput;
        EXPECT_NE(
            leftOut.standardOutput.find("-> Pruned " + left +
                                        " (the pack c is left out by the server configuration)\n"),
            std::string::npos)
            << leftOut.standardOutput;
        EXPECT_FALSE(fs::exists(dir / left));
        // After pruning c, "Index" must not name c, yet still name a. This shows the list is
        // rewritten, not emptied.
        if (std::string(game.name) == "Metin2") {
            const std::vector<uint8_t> list = TestSupport::ReadFileBytes(dir / "out/Index");
            const std::string text(list.begin(), list.end());
            EXPECT_EQ(text.find("\nc\r"), std::string::npos) << text;
            EXPECT_NE(text.find("\na\r"), std::string::npos) << text;
        }
    }
}

// Two packs that store one in-pack name: the client loads one copy. A
// warning names both packs, the count and one name; under --strict the run
// replaces nothing.
TEST_F(ReleaseCommitTest, TwoPacksStoringOneNameAreWarnedOf) {
    const Game& game = Games[0];
    // same.txt and other.txt exist in both x and y, and own.txt only in y. With both packs given
    // "basic": "d", the warning expects names such as d/..., with 2 of them shared.
    dir.WriteFile("client/x/same.txt", "x");
    dir.WriteFile("client/x/other.txt", "x");
    dir.WriteFile("client/y/same.txt", "y");
    dir.WriteFile("client/y/other.txt", "y");
    dir.WriteFile("client/y/own.txt", "y");
    dir.WriteFile("server.json",
                  std::string(R"({"client": {"game": "Metin2", "use-utf8": true},)") +
                      R"( "id": 1, "server": "T", "game": {)" + game.settings +
                      R"(}, "includes": ["x", "y"]})");
    dir.WriteFile("emerge.json", R"({"x": {"path": ["client/x"], "basic": "d"},)"
                                 R"( "y": {"path": ["client/y"], "basic": "d"}})");
    dir.MakeDir("out");
    const std::vector<std::string> arguments = {"-s",   "server.json",   "-c", "emerge.json", "-o",
                                                "out/", "--reproducible"};
    const TestSupport::ProgramRun run = Run(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
    // The test does not fix the order of the two pack names. It takes the order from the output
    // and reuses it for the --strict error line.
    const std::string packs =
        run.standardOutput.find("the packs x and y") != std::string::npos ? "x and y" : "y and x";
    EXPECT_NE(run.standardOutput.find("--> WARNING: the packs " + packs +
                                      " both store 2 in-pack names, such as d/"),
              std::string::npos)
        << run.standardOutput;

    const std::map<std::string, std::string> before = Snapshot(dir / "out");
    // Changing a file that only y holds means a committed --strict run would change y's archive,
    // so an equal snapshot proves nothing was replaced.
    dir.WriteFile("client/y/own.txt", "changed");
    std::vector<std::string> strict = arguments;
    strict.push_back("--strict");
    const TestSupport::ProgramRun refused = Run(strict);
    // Under --strict the same overlap fails the run with exit 2, where the plain run gave 0.
    EXPECT_EQ(refused.exitCode, 2) << refused.standardOutput;
    EXPECT_NE(refused.standardOutput.find("--> ERROR: the packs " + packs), std::string::npos);
    EXPECT_EQ(Snapshot(dir / "out"), before);
}

// A rule or exclude pattern that matches no file of its pack (for the
// game's "exclude", of any pack walked) is a warning naming the pattern and
// its place; under --strict the run replaces nothing. Patterns that match
// something say nothing.
TEST_F(ReleaseCommitTest, PatternsThatMatchNothingAreWarnedOf) {
    // Sources are client/x/a.mgm, client/x/sub/b.tmp, client/x/c.tmp and client/y/d.png, so each
    // pattern's match can be checked against these four files.
    struct Case {
        const char* what;
        const char* gameExclude;  // the "exclude" of the "game" object
        const char* packs;        // the pack list
        std::string line;         // printed after "--> WARNING: "; empty: no such line
    };
    // "*.png" matches y's d.png but is x's exclude, so it still counts as matching nothing. For
    // the game exclude, "*.tmp" matches in x and only "*.bak", at index 1, is reported.
    const std::vector<Case> cases = {
        {"a rule for a typo", "[]",
         R"({"x": {"path": ["client/x"], "rules": [{"match": ["*.mgn", "*.mgm"],)"
         R"( "epk-cryptation": 0}]}, "y": {"path": ["client/y"]}})",
         "file emerge.json: the pattern \"*.mgn\" at /x/rules/0/match/0 matches no file of "
         "pack x\n"},
        {"a pack exclude for a typo", "[]",
         R"({"x": {"path": ["client/x"], "exclude": ["*.tpm"]},)"
         R"( "y": {"path": ["client/y"]}})",
         "file emerge.json: the pattern \"*.tpm\" at /x/exclude/0 matches no file of pack x\n"},
        {"a pack exclude matching a file of the other pack only", "[]",
         R"({"x": {"path": ["client/x"], "exclude": ["*.png"]},)"
         R"( "y": {"path": ["client/y"]}})",
         "file emerge.json: the pattern \"*.png\" at /x/exclude/0 matches no file of pack x\n"},
        {"a game exclude for a typo", R"(["*.tmp", "*.bak"])",
         R"({"x": {"path": ["client/x"]}, "y": {"path": ["client/y"]}})",
         "file server.json: the pattern \"*.bak\" at /game/exclude/1 matches no file of the "
         "packs walked\n"},
        {"a game exclude matching in one pack, a folder pattern, a rule matching", R"(["sub/"])",
         R"({"x": {"path": ["client/x"], "exclude": ["*.tmp"], "rules": [{"match": ["*.mgm"],)"
         R"( "epk-cryptation": 0}]}, "y": {"path": ["client/y"]}})",
         ""},
    };
    dir.WriteFile("client/x/a.mgm", "a");
    dir.WriteFile("client/x/sub/b.tmp", "b");
    dir.WriteFile("client/x/c.tmp", "c");
    dir.WriteFile("client/y/d.png", "d");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "out");
        dir.MakeDir("out");
        // `gameExclude` is pasted raw as the JSON value of "exclude" inside the game object, so
        // each case gives a JSON array.
        dir.WriteFile("server.json",
                      std::string(R"({"client": {"game": "Metin2", "use-utf8": true},)") +
                          R"( "id": 1, "server": "T", "game": {)" + Games[0].settings +
                          R"(, "exclude": )" + c.gameExclude + R"(}, "includes": ["x", "y"]})");
        dir.WriteFile("emerge.json", c.packs);
        const std::vector<std::string> arguments = {
            "-s", "server.json", "-c", "emerge.json", "-o", "out/", "--reproducible"};
        const TestSupport::ProgramRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
        // A case with no expected line must print no "matches no file" at all, and it skips the
        // --strict part.
        if (c.line.empty()) {
            EXPECT_EQ(run.standardOutput.find("matches no file"), std::string::npos)
                << run.standardOutput;
            continue;
        }
        EXPECT_NE(run.standardOutput.find("--> WARNING: " + c.line), std::string::npos)
            << run.standardOutput;

        const std::map<std::string, std::string> before = Snapshot(dir / "out");
        // Changing y's source makes a committed --strict run visible in the snapshot. The file is
        // restored right after so later cases start from the same tree.
        dir.WriteFile("client/y/d.png", "changed");
        std::vector<std::string> strict = arguments;
        strict.push_back("--strict");
        const TestSupport::ProgramRun refused = Run(strict);
        dir.WriteFile("client/y/d.png", "d");
        // Under --strict the warning text reappears after "--> ERROR: " and the run exits 2 with
        // the output unchanged.
        EXPECT_EQ(refused.exitCode, 2) << refused.standardOutput;
        EXPECT_NE(refused.standardOutput.find("--> ERROR: " + c.line), std::string::npos)
            << refused.standardOutput;
        EXPECT_EQ(Snapshot(dir / "out"), before);
    }
}

// Two runs that could write one file exclude each other whatever their
// prefixes: while a run into the place on the left holds its lock, the run
// on the right is refused under --no-wait, and writes nothing.
TEST_F(ReleaseCommitTest, RunsThatCanWriteOneFileExcludeEachOther) {
    const Game& game = Games[1];
    struct Case {
        const char* what;
        const char* heldPrefix;  // the -o of the run holding its lock
        const char* prefix;      // the -o of the run that must wait
        const char* pack;        // its pack, the same files as the holder's
        const char* written;     // the file both would write
    };
    // The prefixes differ but the paths meet: "out/" + "a-ui" + ".pf" and "out/a-" + "ui" + ".pf"
    // both give out/a-ui.pf. Likewise "out/sub/" + "ui" and "out/" + "sub/ui" both give
    // out/sub/ui.pf.
    const Case cases[] = {
        {"-o out/ with a-ui against -o out/a- with ui", "out/", "out/a-", "ui", "out/a-ui.pf"},
        {"-o out/sub/ with ui against -o out/ with sub/ui", "out/sub/", "out/", "sub/ui",
         "out/sub/ui.pf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "out");
        // Making out/sub also makes out, so both held prefixes name folders that exist.
        dir.MakeDir("out/sub");
        dir.WriteFile("client/ui/f.txt", "ui");
        dir.WriteFile("server.json", std::string(R"({"client": {"game": "DigimonMasters"},)") +
                                         R"( "id": 1, "server": "T", "game": {)" + game.settings +
                                         R"(}, "includes": [")" + c.pack + R"("]})");

        // The one pack takes its name from the case and its files from client/ui.
        dir.WriteFile("emerge.json",
                      std::string(R"({")") + c.pack + R"(": {"path": ["client/ui"]}})");
        // The test process takes the lock itself in exclusive mode on the left-hand prefix. That
        // prefix is not the one the run is given.
        LibBrannock::OutputLock holder;
        ASSERT_EQ(holder.Lock((dir / c.heldPrefix).string(),
                              LibBrannock::OutputLock::Mode::Exclusive, false, nullptr, nullptr),
                  LibBrannock::OutputLock::Result::Locked);
        // --no-wait makes the run refuse at once on finding the lock held, instead of blocking the
        // test.
        const TestSupport::ProgramRun run =
            Run({"-s", "server.json", "-c", "emerge.json", "-o", c.prefix, "--no-wait"});
        EXPECT_EQ(run.exitCode, 1) << run.standardOutput;
        EXPECT_NE(run.standardOutput.find("not waiting (--no-wait)"), std::string::npos)
            << run.standardOutput;
        // The shared file must not exist, which shows the refused run wrote nothing there.
        EXPECT_FALSE(fs::exists(dir / c.written));
    }
}

}  // namespace
