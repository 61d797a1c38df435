// The files of a run as one set: outputs that would be one file, suffixes
// that lead elsewhere, a root that holds the output folder, what --state
// trusts, and names that could forge a line.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/Links.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Builds the server configuration text that most runs read. `game` and `includes` are pasted in as
// raw JSON, so the caller passes an object and an array. The fixed id 1 and server "T" make it a
// configuration that can be emerged.
std::string Metin2Server(const std::string& game, const std::string& includes) {
    return R"({"client": {"game": "Metin2", "use-utf8": true}, "id": 1, "server": "T", "game": )" +
           game + R"(, "includes": )" + includes + "}";
}

// The game section shared by most cases has both suffixes set and cryptation 2; a case that needs
// other suffixes passes its own text instead.
const std::string Game = R"({"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2})";

// Every file below `root` with its bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
    // Keys are paths relative to `root`, so two snapshots of one tree compare equal as maps, and
    // any difference names the file that changed.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders are not recorded, so a run that only makes an empty folder still compares equal;
        // files that are added, removed or rewritten do not.
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).string()] =
                TestSupport::Detail::ReadWholeFile(entry.path());
        }
    }
    return files;
}

TestSupport::ProgramRun Pack(const TestSupport::TempDir& dir, std::vector<std::string> extra) {
    // The program runs with the temporary directory as its working directory, so server.json, out/
    // and any relative name in `extra` resolve inside it.
    std::vector<std::string> arguments = {"-s", "server.json", "-o", "out/"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return TestSupport::RunProgram(KORVATH_PACKER_EXE, arguments, dir.Path());
}

TEST(RunFilesTest, OutputsThatAreOneFileRefuseTheRunBeforeAnythingIsWritten) {
    // `line` is searched for as a substring of standard output, so a case may give only the end of
    // a message and leave its start unchecked.
    struct Case {
        const char* what;
        std::string game;
        std::string packList;
        std::vector<std::string> extra;
        std::string line;
    };
    // The second case is a collision made only by suffixes: pack a's data is "a" + ".epk" and pack
    // a.epk's index is "a.epk" + "", so both are out/a.epk. The state case spells one file two
    // ways, r.json and ./r.json, so the check must go by the file and not by the text.
    const Case cases[] = {
        {"a pack named Index without a data suffix",
         R"({"eix-ext": ".eix", "epk-ext": "", "eix-cryptation": 2})",
         R"({"Index": {"path": ["client"]}})",
         {},
         "--> ERROR: out/Index (an output of pack Index) and out/Index (the game's pack list "
         "file) are one file\n"},
        {"packs a and a.epk without an index suffix",
         R"({"eix-ext": "", "epk-ext": ".epk", "eix-cryptation": 2})",
         R"({"a": {"path": ["client"]}, "a.epk": {"path": ["client"]}})",
         {},
         "are one file\n"},
        {"a report over the server configuration",
         Game,
         R"({"a": {"path": ["client"]}})",
         {"--report", "server.json"},
         "--> ERROR: server.json (the report) and server.json (the server configuration) are one "
         "file\n"},
        {"a state file that is the report",
         Game,
         R"({"a": {"path": ["client"]}})",
         {"--report", "r.json", "--state", "./r.json"},
         "--> ERROR: r.json (the report) and ./r.json (the state file) are one file\n"},
        {"a state file that is an output",
         Game,
         R"({"a": {"path": ["client"]}})",
         {"--state", "out/a.epk"},
         "--> ERROR: out/a.epk (an output of pack a) and out/a.epk (the state file) are one "
         "file\n"},
        {"a suffix that leads out of the output folder",
         R"({"eix-ext": "/../../escaped", "epk-ext": ".epk", "eix-cryptation": 2})",
         R"({"a": {"path": ["client"]}})",
         {},
         "invalid value for 'eix-ext': a suffix may not hold a \"/\"\n"},
        {"a suffix holding a control character",
         R"({"eix-ext": ".e\r\nx", "epk-ext": ".epk", "eix-cryptation": 2})",
         R"({"a": {"path": ["client"]}})",
         {},
         "invalid value for 'eix-ext': a suffix may not hold a control character\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir dir;
        dir.WriteFile("client/x.txt", "x");
        dir.MakeDir("out");
        // Every case includes the same three names, and the case's own pack list decides which of
        // them are packs.
        dir.WriteFile("server.json", Metin2Server(c.game, R"(["a", "a.epk", "Index"])"));
        dir.WriteFile("emerge.json", c.packList);
        // The snapshot is taken after every file of the case is in place, so any later difference
        // can only come from the run.
        const std::map<std::string, std::string> before = Files(dir.Path());
        const TestSupport::ProgramRun run = Pack(dir, c.extra);
        EXPECT_EQ(run.exitCode, 1) << run.standardOutput;
        EXPECT_NE(run.standardOutput.find(c.line), std::string::npos) << run.standardOutput;
        // Equal maps mean the refusal came before any output, report or state file was written or
        // changed.
        EXPECT_EQ(Files(dir.Path()), before);
        // With eix-ext "/../../escaped", pack a's index would be out/a/../../escaped, which
        // resolves to this path in the temporary directory.
        EXPECT_FALSE(fs::exists(dir / "escaped"));
    }
}

// Cryptation 0 is used in the test whose check of p's index size counts records.
const std::string PlainIndex = R"({"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 0})";

// The walk never takes in an output folder, by whatever path it reaches one:
// a pack that did would hold the packs and grow every run.
TEST(RunFilesTest, AnOutputFolderReachedInTheWalkIsLeftOutAndThePacksStayTheSame) {
    struct Case {
        const char* what;
        const char* outputDir;
        // Links made in the tree: where, and what they lead to.
        std::vector<std::pair<std::string, std::string>> links;
        std::string line;
        // The folder whose outputs are compared run to run.
        std::string outputFolder;
        // The expected number of records in p's index is 2 when both client/a.txt and
        // client/sub/b.txt are packed.
        size_t records;              // in p
        const char* exclude = "[]";  // the pack's "exclude"
    };
    // In the "./" case the link client/up leads to the temporary directory, which holds both the
    // root and the output folder, so the link is left out. Where client/ is the output folder,
    // client/sub is the folder of pack sub/q and is also left out, so client/a.txt is the one
    // record. The last case prints no line because the pack's own exclude already drops out/.
    const Case cases[] = {
        {"a root that holds the output folder",
         "client/out/",
         {},
         "--> WARNING: client/out is left out: it is an output folder of the run\n",
         "client/out",
         2},
        {"a link in a root to the output folder",
         "out2/",
         {{"client/o", "../out2"}},
         "--> WARNING: client/o is left out: it is an output folder of the run\n",
         "out2",
         2},
        {"a link in a root to the folder a pack name leads into",
         "out2/",
         {{"client/s", "../out2/sub"}},
         "--> WARNING: client/s is left out: it is an output folder of the run\n",
         "out2",
         2},
        {"a link to a folder above that holds the root and the output folder",
         "./",
         {{"client/up", ".."}},
         "--> WARNING: client/up is left out: it is an output folder of the run\n",
         ".",
         2},
        {"a root that is the output folder",
         "client/",
         {},
         "--> WARNING: the root client holds the output folder ",
         "client",
         1},  // client/sub is the folder of sub/q
        {"an output folder the pack's patterns leave out",
         "client/out/",
         {},
         "",  // no line
         "client/out",
         2,
         R"(["out/"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir dir;
        dir.WriteFile("client/a.txt", "a");
        dir.WriteFile("client/sub/b.txt", "b");
        dir.MakeDir(c.outputDir);
        // What an earlier run of every pack left.
        dir.WriteFile(std::string(c.outputDir) + "sub/q.eix", "an earlier pack");
        // Once one link fails, no further link is tried. The case is then skipped with a printed
        // note rather than failed.
        bool linked = true;
        std::string why;
        for (const auto& [link, target] : c.links) {
            linked = linked && TestSupport::MakeSymbolicLink(target, dir / link, why, true);
        }
        if (!linked) {
            std::printf("%s: skipped, cannot make a symbolic link: %s\n", c.what, why.c_str());
            continue;
        }
        dir.WriteFile("server.json", Metin2Server(PlainIndex, R"(["p", "sub/q"])"));
        // "sub/q" is not packed (-f p), yet its folder is an output folder.
        dir.WriteFile("emerge.json", std::string(R"({"p": {"path": ["client"], "exclude": )") +
                                         c.exclude + R"(}, "sub/q": {"path": ["client/sub"]}})");
        // The report and the state file are kept in the output folder. In the cases where that
        // folder lies under client/, the walk meets them and must leave them out.
        const std::string output = c.outputDir;
        const std::string state = output + "state.json";
        std::map<std::string, std::string> first;
        // Three runs go over the same tree. The first run's index, data and pack list file are the
        // reference, and each later run must give the same bytes; a walk that took in the output
        // folder would find more files each run and change them.
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            const TestSupport::ProgramRun packed = TestSupport::RunProgram(
                KORVATH_PACKER_EXE,
                {"-s", "server.json", "-o", output, "-f", "p", "--reproducible", "--report",
                 output + "report.json", "--state", state},
                dir.Path());
            ASSERT_EQ(packed.exitCode, 0) << packed.standardOutput;
            EXPECT_NE(packed.standardOutput.find("-> Emerging p (no earlier state)\n"),
                      std::string::npos)
                << packed.standardOutput;
            if (c.line.empty()) {
                EXPECT_EQ(packed.standardOutput.find("output folder"), std::string::npos)
                    << packed.standardOutput;
            } else {
                EXPECT_NE(packed.standardOutput.find(c.line), std::string::npos)
                    << packed.standardOutput;
            }
            std::map<std::string, std::string> packs;
            // Index is read as well, since it is the game's pack list file written beside the
            // packs.
            for (const char* name : {"p.eix", "p.epk", "Index"}) {
                packs[name] = TestSupport::Detail::ReadWholeFile(dir / c.outputFolder / name);
            }
            if (run == 0) {
                first = packs;
            } else {
                EXPECT_EQ(packs, first) << "the pack took in the run's own files";
            }
            // Rebuild every time: the state would otherwise find it up to date.
            fs::remove(dir / state);
        }
        // The index is 12 bytes plus 192 per record: 396 bytes for two records and 204 for one.
        EXPECT_EQ(first["p.eix"].size(), 12 + c.records * 192) << "records of the index";

        // What the walk leaves out does not count as input to --state either.
        const std::vector<std::string> stateRun = {"-s", "server.json", "-o",      output,
                                                   "-f", "p",           "--state", state};
        ASSERT_EQ(TestSupport::RunProgram(KORVATH_PACKER_EXE, stateRun, dir.Path()).exitCode, 0);
        const TestSupport::ProgramRun again =
            TestSupport::RunProgram(KORVATH_PACKER_EXE, stateRun, dir.Path());
        EXPECT_NE(again.standardOutput.find("-> Up to date: p\n"), std::string::npos)
            << again.standardOutput;
    }
}

// Two files go into the pack, one of them empty. The lines below expect the build to have had
// exactly 1 file problem and the state to keep that count for later runs.
TEST(RunFilesTest, StateRemembersTheFileProblemsOfABuild) {
    TestSupport::TempDir dir;
    dir.WriteFile("client/a.txt", "a");
    dir.WriteFile("client/empty.txt", "");
    dir.MakeDir("out");
    dir.WriteFile("server.json", Metin2Server(Game, R"(["p"])"));
    dir.WriteFile("emerge.json", R"({"p": {"path": ["client"]}})");
    const TestSupport::ProgramRun first = Pack(dir, {"--state", "state.json"});
    ASSERT_EQ(first.exitCode, 0) << first.standardOutput;

    // Without --strict the pack is up to date, and the line says what its
    // build left out.
    const TestSupport::ProgramRun again = Pack(dir, {"--state", "state.json"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_NE(again.standardOutput.find("-> Up to date: p (its build had 1 file problem)\n"),
              std::string::npos)
        << again.standardOutput;

    // Under --strict such a build is never up to date: the pack is built
    // again, and fails.
    const TestSupport::ProgramRun strict = Pack(dir, {"--state", "state.json", "--strict"});
    EXPECT_EQ(strict.exitCode, 2) << strict.standardOutput;
    EXPECT_NE(strict.standardOutput.find("-> Emerging p (its build had 1 file problem)\n"),
              std::string::npos)
        << strict.standardOutput;
}

TEST(RunFilesTest, NamesFromOutsideCannotForgeALine) {
    TestSupport::TempDir dir;
    dir.MakeDir("client");
    // The name holds CR LF and then text shaped like the program's closing line. Opening the
    // stream creates the file, and a system that refuses such a name skips the test.
    if (!std::ofstream(dir / "client/a\r\nSuccess! Emerged in 0.1s", std::ios::binary)) {
        GTEST_SKIP() << "this system refuses a line break in a file name";
    }
    dir.MakeDir("out");
    // The server name carries CR LF too, so a name from the configuration is checked as well as a
    // name from the tree.
    dir.WriteFile("server.json", R"({"client": {"game": "Metin2", "use-utf8": true}, "id": 1,)"
                                 R"( "server": "T\r\nSuccess!", "game": )" +
                                     Game + R"(, "includes": ["p"]})");
    dir.WriteFile("emerge.json", R"({"p": {"path": ["client"]}})");
    const TestSupport::ProgramRun run = Pack(dir, {});
    // The file that cannot be read is a file problem and not a failure, so without --strict the
    // run still ends with 0.
    EXPECT_EQ(run.exitCode, 0);
    // Each control character is printed as \x and two hex digits, so CR LF shows as \x0d\x0a and
    // the text stays on one line.
    EXPECT_NE(run.standardOutput.find("Processing server T\\x0d\\x0aSuccess!\n"), std::string::npos)
        << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("--> ERROR: cannot get file client/a\\x0d\\x0aSuccess! "
                                      "Emerged in 0.1s\n"),
              std::string::npos)
        << run.standardOutput;
    // One closing line only.
    size_t closing = 0;
    // Only a real line break before "Success!" is counted. The escaped names hold none, so the one
    // match must be the program's own closing line.
    for (size_t at = run.standardOutput.find("\nSuccess!"); at != std::string::npos;
         at = run.standardOutput.find("\nSuccess!", at + 1)) {
        ++closing;
    }
    EXPECT_EQ(closing, 1u) << run.standardOutput;
}

}  // namespace
