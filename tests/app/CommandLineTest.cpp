// The command line and the messages of whole runs: the report on standard
// output, -C, quiet runs, the summary, why a pack is rebuilt, and the cause
// named on every refusal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string Banner = "Korvath Game Packer (Copyright 2026 Korvath contributors)\n";

// A Metin2 configuration that packs `includes` with readable index types;
// `game` adds members to the "game" object.
std::string Metin2Server(const std::string& includes = R"(["ui"])", const std::string& game = "") {
    // Builds the server configuration by string concatenation. `game` is spliced right after the
    // last member of the "game" object, so it must start with a comma. `includes` is raw JSON
    // placed after "includes", so more top-level members can follow it: Metin2Server(R"(["ui"],
    // "extra": 1)") ends in `"includes": ["ui"], "extra": 1}`.
    return R"({"client": {"game": "Metin2", "use-utf8": true}, "id": 1, "server": "T",)"
           R"( "game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2,)"
           R"( "epk-cryptation": 2)" +
           game + R"(}, "includes": )" + includes + "}";
}

// Takes "client" and "game" as raw JSON text, so a case can leave out members or give them the
// wrong types. Pack selection is always ["ui"], which matches PackList.
std::string Server(const std::string& client, const std::string& game) {
    return R"({"client": )" + client + R"(, "id": 1, "server": "T", "game": )" + game +
           R"(, "includes": ["ui"]})";
}

// One pack, ui, read from client/ui. There each case writes a.txt (5 bytes) and b.txt (6 bytes),
// which are the "2 files, 11 bytes in" of Summary1.
const std::string PackList = R"({"ui": {"path": ["client/ui"]}})";

// One run of the packer: its configuration texts, its extra arguments, and what must and must not
// show on each stream.
struct CommandLineCase {
    // Becomes the test's name through the lambda closing INSTANTIATE_TEST_SUITE_P, so it must be
    // unique and hold only letters, digits and underscores.
    const char* name;
    std::string server;
    std::string packList;
    std::vector<std::string> arguments;  // after -s server.json -c emerge.json
    // Compared to the process exit code. The cases use 0 for success, 1 for a refused run and 2
    // for a run that printed a problem.
    int exitCode;
    std::vector<std::string> standardOutput;  // lines found there
    std::vector<std::string> standardError;   // lines found there
    std::vector<std::string> nowhere;         // texts found on neither stream
};

// Each instance runs the packer once, in a fresh temporary folder that TempDir owns.
class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

// Writes the project, runs the packer with the case's arguments first and the fixed ones after,
// then checks the exit code and each expected text. Lines are matched as substrings, so a case may
// give only the start of a line.
TEST_P(CommandLineTest, GivesItsLinesStreamsAndExitCode) {
    const CommandLineCase& c = GetParam();
    TestSupport::TempDir dir;
    // The project lives in "project"; the run starts in the folder above it
    // when the case changes to it with -C.
    const bool changesFolder =
        !c.arguments.empty() &&
        (c.arguments.front() == "-C" || c.arguments.front().starts_with("--directory"));
    // Under -C the project moves one level down and the program starts in dir.Path(), so
    // server.json is found only if the folder change happens first.
    // "--directory=project/client/.." must resolve to the same project folder.
    const fs::path project = changesFolder ? dir / "project" : dir.Path();
    dir.WriteFile(project / "server.json", c.server);
    dir.WriteFile(project / "emerge.json", c.packList);
    dir.WriteFile(project / "client/ui/a.txt", "alpha");
    dir.WriteFile(project / "client/ui/b.txt", "bravo!");
    // The output folder must already exist; every case passes -o out/ and no case creates it.
    fs::create_directories(project / "out");
    std::vector<std::string> arguments = c.arguments;
    // Appended after the case's own arguments, so -C or --directory comes first. The relative
    // paths that follow then resolve inside the project.
    for (const char* word : {"-s", "server.json", "-c", "emerge.json", "-o", "out/"}) {
        arguments.emplace_back(word);
    }
    // The working directory is the temporary root, not the project, which is what makes the -C
    // cases meaningful.
    const TestSupport::ProgramRun run =
        TestSupport::RunProgram(KORVATH_PACKER_EXE, arguments, dir.Path());
    // Both streams go into the failure message, so a wrong exit code shows what the run printed.
    EXPECT_EQ(run.exitCode, c.exitCode) << run.standardOutput << run.standardError;
    for (const std::string& line : c.standardOutput) {
        EXPECT_NE(run.standardOutput.find(line), std::string::npos)
            << "wanted on standard output: " << line << "\nout:\n"
            << run.standardOutput << "\nerr:\n"
            << run.standardError;
    }
    for (const std::string& line : c.standardError) {
        EXPECT_NE(run.standardError.find(line), std::string::npos)
            << "wanted on standard error: " << line << "\nout:\n"
            << run.standardOutput << "\nerr:\n"
            << run.standardError;
    }
    for (const std::string& text : c.nowhere) {
        // Searches both streams at once, for texts that must show on neither of them, such as the
        // banner in quiet runs.
        EXPECT_EQ((run.standardOutput + run.standardError).find(text), std::string::npos)
            << "not wanted: " << text << "\nout:\n"
            << run.standardOutput << "\nerr:\n"
            << run.standardError;
    }
    // A case with no expected standard-error lines requires that stream to be empty, not merely
    // free of the listed lines.
    if (c.standardError.empty()) {
        EXPECT_EQ(run.standardError, "");
    }
    // A report on standard output is all that is there.
    const auto report = std::find(c.arguments.begin(), c.arguments.end(), "--report");
    // The report goes to standard output only when the value after --report is "-". Checking
    // report + 1 first keeps a trailing --report from being read past the end.
    if (report != c.arguments.end() && report + 1 != c.arguments.end() && report[1] == "-") {
        // Parsing with exceptions off returns a discarded value on bad JSON. is_object then fails
        // the assertion instead of throwing out of the test.
        const nlohmann::json document = nlohmann::json::parse(run.standardOutput, nullptr, false);
        ASSERT_TRUE(document.is_object()) << run.standardOutput;
        // The report records the same exit code the process returned.
        EXPECT_EQ(document["exitCode"], c.exitCode);
    }
}

// Stops at "bytes in, " because the bytes-out count depends on the encoded pack sizes, which these
// cases do not pin.
const std::string Summary1 =
    "Summary: 1 pack written, 0 up to date, 0 failed, 0 pruned; 2 files, 11 bytes in, ";

// The cases cover --report -, -C and --directory, -q and --quiet, the "game" object's validation
// and suggestions, pack names a file system may refuse (a space and a colon warn; --strict turns
// the warning into a refusal), and a hash file that would overwrite its pack file. The device-name
// case expects exit code 2, so a warned name can still fail the run.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    ::testing::Values(
        // --report -: the report alone on standard output, the lines on
        // standard error.
        CommandLineCase{"ReportToStandardOutput",
                        Metin2Server(),
                        PackList,
                        {"--report", "-"},
                        0,
                        {"{\n  \"commandLine\": ["},
                        {Banner, "-> Emerging ui\n", Summary1, "Success! Emerged in "},
                        {}},
        CommandLineCase{"RefusedRunReportsToStandardOutput",
                        Server(R"({"game": "Metin2"})", R"({"eix-keys": 7})"),
                        PackList,
                        {"--report", "-"},
                        1,
                        {"\"exitCode\": 1"},
                        {"Unable to load server configuration file server.json\n"},
                        {}},
        // -C: every path taken from the folder.
        CommandLineCase{"ChangesFolder",
                        Metin2Server(),
                        PackList,
                        {"-C", "project"},
                        0,
                        {Banner, "-> Emerging ui\n", Summary1, "Success! Emerged in "},
                        {},
                        {}},
        CommandLineCase{"ChangesFolderWithLongName",
                        Metin2Server(),
                        PackList,
                        {"--directory=project/client/.."},
                        0,
                        {"-> Emerging ui\n"},
                        {},
                        {}},
        CommandLineCase{"RefusesFolderItCannotEnter",
                        Metin2Server(),
                        PackList,
                        {"-C", "missing"},
                        1,
                        {Banner, "--> ERROR: cannot change to the folder missing (of -C): "},
                        {},
                        {"Processing server"}},
        // -q: problems, the summary and the closing line.
        CommandLineCase{"QuietShowsSummaryAndClosingLine",
                        Metin2Server(),
                        PackList,
                        {"-q"},
                        0,
                        {Summary1, "Success! Emerged in "},
                        {},
                        {"Korvath Game Packer", "Processing server", "-> "}},
        CommandLineCase{
            "QuietShowsWarnings",
            Metin2Server(R"(["ui"], "extra": 1)"),
            PackList,
            {"--quiet"},
            0,
            {"--> WARNING: file server.json: unknown key /extra\n", "; 1 warning, 0 errors\n"},
            {},
            {"-> Emerging"}},
        CommandLineCase{"QuietShowsConfigurationFailure",
                        Server(R"({"game": "metin2"})", "{}"),
                        PackList,
                        {"-q"},
                        1,
                        {"Unable to load server configuration file server.json: "},
                        {},
                        {"Korvath Game Packer"}},
        // The "game" object: the member, the value and what it must be.
        CommandLineCase{
            "UnknownGameSuggestsCase",
            Server(R"({"game": "metin2"})", "{}"),
            PackList,
            {},
            1,
            {"Unable to load server configuration file server.json: \"client\".\"game\" "
             "is \"metin2\", no game this packer knows; it must be \"Metin2\" or "
             "\"DigimonMasters\" (did you mean \"Metin2\"?)\n"},
            {},
            {"game value must be before game-info"}},
        CommandLineCase{"UnknownGameSuggestsWithinTwoEdits",
                        Server(R"({"game": "DigimonMaster"})", "{}"),
                        PackList,
                        {},
                        1,
                        {"(did you mean \"DigimonMasters\"?)\n"},
                        {},
                        {}},
        CommandLineCase{"FarGameSuggestsNothing",
                        Server(R"({"game": "Tetris"})", "{}"),
                        PackList,
                        {},
                        1,
                        {"is \"Tetris\", no game this packer knows; it must be \"Metin2\" or "
                         "\"DigimonMasters\"\n"},
                        {},
                        {"did you mean"}},
        CommandLineCase{"NoGameNamesTheGames",
                        Server("{}", "{}"),
                        PackList,
                        {},
                        1,
                        {"game value must be before game-info\nUnable to load server "
                         "configuration file server.json: \"client\" names no \"game\"; it must "
                         "be \"Metin2\" or \"DigimonMasters\"\n"},
                        {},
                        {}},
        CommandLineCase{
            "ShortKeyNamesLengthNotText",
            Server(R"({"game": "Metin2"})", R"({"eix-keys": "0123456789ABCDEF0123456789ABCDE"})"),
            PackList,
            {},
            1,
            {"invalid value for 'eix-keys': a string of 31 characters; it must be a "
             "string of 32 hexadecimal digits\nUnable to load server configuration "
             "file server.json\n"},
            {},
            {"0123456789ABCDEF"}},
        CommandLineCase{"TypeAsText",
                        Server(R"({"game": "Metin2"})", R"({"epk-cryptation": "2"})"),
                        PackList,
                        {},
                        1,
                        {"invalid value for 'epk-cryptation': \"2\" (a string); it must be an "
                         "algorithm type, a whole number such as 2 or 6\n"},
                        {},
                        {}},
        CommandLineCase{"FlagAsNumber",
                        Server(R"({"game": "Metin2"})", R"({"generate-index": 1})"),
                        PackList,
                        {},
                        1,
                        {"invalid value for 'generate-index': 1; it must be true or false\n"},
                        {},
                        {}},
        CommandLineCase{"SuffixAsNumber",
                        Server(R"({"game": "DigimonMasters"})", R"({"hf-ext": 7})"),
                        PackList,
                        {},
                        1,
                        {"invalid value for 'hf-ext': 7; it must be a file name suffix in a "
                         "string, such as \".pf\"\n"},
                        {},
                        {}},
        CommandLineCase{"VersionAsText",
                        Server(R"({"game": "DigimonMasters"})", R"({"hf-version": "18"})"),
                        PackList,
                        {},
                        1,
                        {"Invalid hf-version node: \"18\" (a string); it must be a number "
                         "(hash files: 16, 17 or 18; pack files: 16)\n"},
                        {},
                        {}},
        // Pack names a client's file system may refuse.
        CommandLineCase{"PackNameWithSpaceWarns",
                        Metin2Server(R"(["my ui"])"),
                        R"({"my ui": {"path": ["client/ui"]}})",
                        {},
                        0,
                        {"--> WARNING: file emerge.json: the pack name \"my ui\" holds a space: a "
                         "game client may not find its files; rename the pack\n",
                         "-> Emerging my ui\n"},
                        {},
                        {}},
        CommandLineCase{"PackNameWithSpaceRefusedUnderStrict",
                        Metin2Server(R"(["my ui"])"),
                        R"({"my ui": {"path": ["client/ui"]}})",
                        {"--strict"},
                        1,
                        {"--> ERROR: file emerge.json: the pack name \"my ui\" holds a space",
                         "Refused by --strict: 1 problem\n"},
                        {},
                        {"-> Emerging"}},
        CommandLineCase{"PackNameWithColonWarns",
                        Metin2Server(R"(["ui:2"])"),
                        R"({"ui:2": {"path": ["client/ui"]}})",
                        {},
                        0,
                        {"the pack name \"ui:2\" holds one of the characters < > : \" | ? *, "
                         "which Windows refuses in a file name"},
                        {},
                        {}},
        CommandLineCase{"PackNamedLikeDeviceWarns",
                        Metin2Server(R"(["sub/con"])"),
                        R"({"sub/con": {"path": ["client/ui"]}})",
                        {},
                        2,
                        {"the pack name \"sub/con\" has a level that is a Windows device name"},
                        {},
                        {}},
        // A hash file over its pack file: the error form with the fix.
        CommandLineCase{"HashFileOverPackFile",
                        Server(R"({"game": "DigimonMasters"})",
                               R"({"hf-ext": ".x", "pf-ext": ".x", "hf-version": 16})"),
                        PackList,
                        {},
                        1,
                        {"--> ERROR: file server.json: the hash file out/ui.x of pack ui would "
                         "overwrite the pack file; give \"hf-ext\" and \"pf-ext\" different "
                         "values\n"},
                        {},
                        {"DMO HashFile"}}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

// A link to a missing file is named as such, with its target.
TEST(CommandLineLinkTest, MissingLinkTargetIsNamed) {
#ifdef _WIN32
    // Skipped on Windows, where making a symbolic link needs privileges a test run may not have.
    GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
    // The same layout as the parameterised cases, but without -C and with a dead link beside
    // a.txt.
    TestSupport::TempDir dir;
    dir.WriteFile("server.json", Metin2Server());
    dir.WriteFile("emerge.json", PackList);
    dir.WriteFile("client/ui/a.txt", "alpha");
    // The target is relative to the link's folder, client/ui, so it points at client/gone.txt,
    // which is never written. The error line must quote the target as written.
    fs::create_symlink("../gone.txt", dir / "client/ui/dead.txt");
    fs::create_directories(dir / "out");
    // No -c is given, so the pack list is read from emerge.json, the name used when -c is absent.
    const TestSupport::ProgramRun run = TestSupport::RunProgram(
        KORVATH_PACKER_EXE, {"-s", "server.json", "-o", "out/"}, dir.Path());
    // One unreadable file does not fail the run: the exit code stays 0 even though an error line
    // is printed.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.standardOutput.find("--> ERROR: cannot open file client/ui/dead.txt: it is a "
                                      "link to ../gone.txt, which does not exist\n"),
              std::string::npos)
        << run.standardOutput;
    // The summary counts the link as one error and no warning.
    EXPECT_NE(run.standardOutput.find("; 0 warnings, 1 error\n"), std::string::npos)
        << run.standardOutput;
#endif
}

// Runs with --state: a summary of a run with warnings, up-to-date packs and a
// failed pack, and the reason on every rebuilt pack's line.
class StateRunTest : public ::testing::Test {
protected:
    // Three packs of one or two small files: a holds 3 bytes, b holds 4 + 5 = 9 and c holds 4.
    // Sizes differ so a changed size is noticed.
    void SetUp() override {
        dir.WriteFile("client/a/1.txt", "one");
        dir.WriteFile("client/b/1.txt", "two!");
        dir.WriteFile("client/b/2.txt", "three");
        dir.WriteFile("client/c/1.txt", "four");
        dir.WriteFile("emerge.json", R"({"a": {"path": ["client/a"]}, "b": {"path": ["client/b"]},)"
                                     R"( "c": {"path": ["client/c"]}})");
        dir.WriteFile("server.json", Metin2Server(R"(["a", "b", "c"])"));
        fs::create_directories(dir / "out");
    }

    // Every run reads and writes state.json in the temporary root, which carries the state from
    // one Run to the next within a test.
    TestSupport::ProgramRun Run(const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments = {"-s",   "server.json", "-o",
                                              "out/", "--state",     "state.json"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        TestSupport::ProgramRun run =
            TestSupport::RunProgram(KORVATH_PACKER_EXE, arguments, dir.Path());
        // No case here writes its report to "-", so every line goes to standard output and
        // standard error stays empty.
        EXPECT_EQ(run.standardError, "");
        return run;
    }

    // The throwing overload of file_size, so a missing output file fails the test with an
    // exception rather than counting as zero.
    uint64_t SizeOf(const char* name) { return fs::file_size(dir / name); }

    TestSupport::TempDir dir;
};

// With no state.json yet, every pack is built with the reason "(no earlier state)", and a missing
// state file is not a warning.
TEST_F(StateRunTest, FirstRunBuildsEveryPackWithoutWarning) {
    const TestSupport::ProgramRun run = Run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardOutput.find("WARNING"), std::string::npos) << run.standardOutput;
    for (const char* pack : {"a", "b", "c"}) {
        EXPECT_NE(
            run.standardOutput.find("-> Emerging " + std::string(pack) + " (no earlier state)\n"),
            std::string::npos)
            << run.standardOutput;
    }
}

// After a clean first run, the test grows b, blocks c and adds an unknown key. The second run must
// then count one pack of each outcome and exit with 2.
TEST_F(StateRunTest, SummaryCountsWrittenUpToDateFailedAndWarnings) {
    ASSERT_EQ(Run().exitCode, 0);
    // Grows b's second file from 5 to 13 bytes, so b is rebuilt with 4 + 13 = 17 bytes in. Those
    // are the only input bytes the summary counts.
    dir.WriteFile("client/b/2.txt", "three, longer");
    // c cannot be saved: its data file is a folder now.
    fs::remove(dir / "out/c.epk");
    // A folder in place of c.epk makes saving c fail, while a, being unchanged, stays up to date.
    fs::create_directories(dir / "out/c.epk");
    // A key nothing reads: one warning.
    dir.WriteFile("server.json", Metin2Server(R"(["a", "b", "c"], "comment": "x")"));
    const TestSupport::ProgramRun run = Run({"--report", "report.json"});
    EXPECT_EQ(run.exitCode, 2) << run.standardOutput;
    // Bytes out counts only what this run wrote: b's two files and out/Index. The up-to-date a and
    // the failed c add nothing.
    const uint64_t bytesOut = SizeOf("out/b.eix") + SizeOf("out/b.epk") + SizeOf("out/Index");
    const std::string summary =
        "Summary: 1 pack written, 1 up to date, 1 failed, 0 pruned; 2 files, 17 bytes in, " +
        std::to_string(bytesOut) + " bytes out; 1 warning, ";
    // Ends at "1 warning, " so the error count that follows is not pinned here.
    const size_t at = run.standardOutput.find(summary);
    ASSERT_NE(at, std::string::npos) << run.standardOutput;
    // Right before the closing line, which stays as it was.
    const size_t closing = run.standardOutput.find('\n', at) + 1;
    EXPECT_TRUE(std::regex_match(run.standardOutput.substr(closing),
                                 std::regex(R"(--> ERROR: 1 of 3 packs failed; emerged in )"
                                            R"([0-9]+\.[0-9]{6}s\n)")))
        << run.standardOutput;
    // The up-to-date pack carries the numbers of the build that wrote it.
    std::ifstream in(dir / "report.json");
    // With exceptions off, an unreadable or malformed report gives a non-object value, which the
    // next assertion catches.
    const nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(report.is_object());
    bool found = false;
    for (const nlohmann::json& pack : report["packs"]) {
        // Pack a was not rebuilt in this run, yet its entry must show the counts of the first run:
        // one 3-byte file, "one", counted under the key "2".
        if (pack["name"] == "a") {
            found = true;
            EXPECT_EQ(pack["outcome"], "up-to-date");
            EXPECT_EQ(pack["files"], 1);
            EXPECT_EQ(pack["inputBytes"], 3);
            EXPECT_EQ(pack["filesByType"], nlohmann::json({{"2", 1}}));
        }
    }
    // Guards against a report with no entry for a, which the loop alone would pass silently.
    EXPECT_TRUE(found) << report.dump(2);
}

// A change made between two runs, and the build line that pack b must then print.
struct RebuildCase {
    const char* name;
    // A plain function pointer, so the cases below pass captureless lambdas.
    void (*change)(TestSupport::TempDir& dir);
    std::string line;  // the line of pack b
};

// Reuses StateRunTest's layout and Run, with one RebuildCase per instance.
class RebuildReasonTest : public StateRunTest, public ::testing::WithParamInterface<RebuildCase> {};

// The first run records the state; the change then touches only b's input, b's settings or b's
// output. Pack a must be reported up to date, which shows that the reason belongs to b alone.
TEST_P(RebuildReasonTest, NamesWhyThePackIsRebuilt) {
    ASSERT_EQ(Run().exitCode, 0);
    GetParam().change(dir);
    const TestSupport::ProgramRun run = Run();
    EXPECT_NE(run.standardOutput.find(GetParam().line + "\n"), std::string::npos)
        << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("-> Up to date: a\n"), std::string::npos)
        << run.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RebuildReasonTest,
    ::testing::Values(
        RebuildCase{"FileAdded",
                    [](TestSupport::TempDir& dir) { dir.WriteFile("client/b/0.txt", "new"); },
                    "-> Emerging b (1 file added: client/b/0.txt)"},
        RebuildCase{"FilesChanged",
                    [](TestSupport::TempDir& dir) {
                        // 2.txt is changed before 1.txt, yet the expected line names
                        // client/b/1.txt as first. The reported order therefore does not follow
                        // the order of the writes.
                        dir.WriteFile("client/b/2.txt", "changed");
                        dir.WriteFile("client/b/1.txt", "changed");
                    },
                    "-> Emerging b (2 files changed, first client/b/1.txt)"},
        RebuildCase{"FileRemoved",
                    [](TestSupport::TempDir& dir) { fs::remove(dir / "client/b/2.txt"); },
                    "-> Emerging b (1 file removed: client/b/2.txt)"},
        RebuildCase{"OutputMissing",
                    [](TestSupport::TempDir& dir) { fs::remove(dir / "out/b.epk"); },
                    "-> Emerging b (output missing: out/b.epk)"},
        RebuildCase{"OutputChanged",
                    [](TestSupport::TempDir& dir) { dir.WriteFile("out/b.eix", "not an index"); },
                    "-> Emerging b (output changed: out/b.eix)"},
        RebuildCase{"PackSettingsChanged",
                    [](TestSupport::TempDir& dir) {
                        // Only b gains a "basic" setting; a's and c's entries are unchanged, so a
                        // stays up to date.
                        dir.WriteFile("emerge.json",
                                      R"({"a": {"path": ["client/a"]}, "b": {"path": ["client/b"],)"
                                      R"( "basic": "x"}, "c": {"path": ["client/c"]}})");
                    },
                    "-> Emerging b (settings changed)"}),
    [](const ::testing::TestParamInfo<RebuildCase>& info) { return info.param.name; });

}  // namespace
