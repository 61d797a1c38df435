// The mistakes a user makes with the command line and the configuration: what
// each prints, the exit code, that a refused run creates and changes nothing,
// and that the report names the problem with its code and holds to the
// published schema.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/JsonSchema.h"
#include "support/Links.h"
#include "support/NamedPipe.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string Metin2Game =
    R"("game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2, "epk-cryptation": 2})";

// Builds a server configuration by joining text: `game` is spliced in as a whole member and
// `extra` goes after "includes", just before the closing brace, so `extra` must begin with a
// comma. For example, Metin2Server() yields {"client": {...}, "id": 1, "server": "T", "game":
// {...}, "includes": ["ui", "sound"]}. A `game` text that ends in a further member, such as `,
// "excludes": ["ui"]`, adds that member too.
std::string Metin2Server(const std::string& game = Metin2Game, const std::string& extra = "") {
    return R"({"client": {"game": "Metin2", "use-utf8": true}, "id": 1, "server": "T", )" + game +
           R"(, "includes": ["ui", "sound"])" + extra + "}";
}

// Two packs, ui and sound, each with one root. CheckMistake creates each root with a single file,
// and the names match the "includes" that Metin2Server writes.
const char* const PackList =
    R"({"ui": {"path": ["client/ui"]}, "sound": {"path": ["client/sound"]}})";

// One row of the mistake table: the files and arguments to lay out, and everything expected back
// from the process and from its report.
struct Mistake {
    // The label given to SCOPED_TRACE, so that any failed expectation names its row.
    const char* what;
    std::string server;                  // server.json
    std::string packList;                // emerge.json
    std::vector<std::string> arguments;  // after -s server.json (and -o out/ unless given)
    std::function<void(const TestSupport::TempDir&)> prepare;  // more files, if any
    std::vector<std::string> lines;                            // printed, in this order
    // Compared both with the process's exit code and with the report's "exitCode" member.
    int exitCode;
    bool changesNothing;  // a refusal: no file is created or changed (but the report)
    std::string code;     // the report's problem code of the mistake
    // Compared with the "severity" of the first problem whose code matches. The same code can be a
    // warning in one row and an error under --strict in another.
    std::string severity;
};

// Every file below `root` but the folder "report" and the lock file an
// output folder keeps, with its contents.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // Keyed by path relative to `root`. Two snapshots are equal only if the same paths exist with
    // the same types and the same bytes.
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        // Only the top-level "report" entry is skipped, because every run writes its report there.
        // disable_recursion_pending keeps the iterator from descending into it.
        if (relative == "report") {
            it.disable_recursion_pending();
            continue;
        }
        // Matched by file name alone, so a lock file at any depth is ignored.
        if (it->path().filename() == ".korvath.lock") {
            continue;
        }
        // symlink_status records a link as a link rather than as its target. Putting the type
        // number first makes a file that turned into a folder or a link differ even when its bytes
        // are the same.
        const fs::file_status status = it->symlink_status();
        std::string description = std::to_string(static_cast<int>(status.type()));
        // Only regular files are read. Folders, FIFOs and links are recorded by their type alone,
        // and opening a FIFO to read would wait for a writer.
        if (fs::is_regular_file(status)) {
            std::ifstream in(it->path(), std::ios::binary);
            description += std::string(std::istreambuf_iterator<char>(in), {});
        }
        files[relative] = description;
    }
    return files;
}

// Searches the report's top-level problems first, then each pack's problems in order, and returns
// the first whose code matches, or nullptr. The pointer points into `report` and lasts only as
// long as it does.
const json* FindProblem(const json& report, const std::string& code) {
    for (const json& problem : report["problems"]) {
        if (problem["code"] == code) return &problem;
    }
    for (const json& pack : report["packs"]) {
        for (const json& problem : pack["problems"]) {
            if (problem["code"] == code) return &problem;
        }
    }
    return nullptr;
}

class MistakesTest : public ::testing::Test {
protected:
    // Read afresh on each call from the source tree named by KORVATH_SOURCE_DIR. json::parse
    // throws if the file is missing or not JSON, which fails the calling test.
    static TestSupport::JsonSchema Schema() {
        std::ifstream in(std::string(KORVATH_SOURCE_DIR) + "/docs/report.schema.json");
        return TestSupport::JsonSchema(json::parse(in));
    }

    // Runs the packer on a small project with the mistake made and checks
    // what it prints, its exit code, the folder and the report.
    static void CheckMistake(const Mistake& mistake, const TestSupport::JsonSchema& schema) {
        // A fresh folder for each row, so no file from one row reaches the next.
        TestSupport::TempDir dir;
        // One file in each root of PackList, so both packs have input unless a row's pack list
        // points elsewhere.
        dir.WriteFile("client/ui/a.txt", "a");
        dir.WriteFile("client/sound/b.wav", "b");
        dir.MakeDir("out");
        // Made ahead of the run because --report always points into it. A missing report folder is
        // itself a refusal, as a later test shows.
        dir.MakeDir("report");
        // An empty text means the file is not written at all; this is how the "does not exist"
        // rows are made.
        if (!mistake.server.empty()) dir.WriteFile("server.json", mistake.server);
        if (!mistake.packList.empty()) dir.WriteFile("emerge.json", mistake.packList);
        // Runs after the standard files, so it can add to them or overwrite them, and before the
        // snapshot, so what it makes counts as the starting state.
        if (mistake.prepare) mistake.prepare(dir);
        const std::map<std::string, std::string> before = Snapshot(dir.Path());

        std::vector<std::string> arguments;
        // Only a separate argument exactly equal to the option counts. A row that gives "-o"
        // supplies its own value, and the default pair is then left out.
        const auto given = [&](const char* option) {
            return std::find(mistake.arguments.begin(), mistake.arguments.end(), option) !=
                   mistake.arguments.end();
        };
        // The defaults fill only what the row leaves out, and the row's own arguments follow them.
        // For example, {"-o", "out", "-f", ...} gives -s server.json --report report/r.json -o out
        // -f ....
        if (!given("-s")) arguments = {"-s", "server.json"};
        if (!given("-o")) arguments.insert(arguments.end(), {"-o", "out/"});
        arguments.insert(arguments.end(), {"--report", "report/r.json"});
        arguments.insert(arguments.end(), mistake.arguments.begin(), mistake.arguments.end());
        const TestSupport::ProgramRun run =
            TestSupport::RunProgram(KORVATH_PACKER_EXE, arguments, dir.Path());

        // Standard output is printed on failure, because it holds the packer's explanation.
        EXPECT_EQ(run.exitCode, mistake.exitCode) << run.standardOutput;
        // Every message is expected on standard output; anything written to standard error fails
        // the row.
        EXPECT_EQ(run.standardError, "");
        // The expected lines must appear in order and must not overlap: each search starts where
        // the previous match ended. A match of length 12 at 40 moves `from` to 52. A missing line
        // leaves `from` where it was, so the later lines are still checked.
        size_t from = 0;
        for (const std::string& line : mistake.lines) {
            const size_t at = run.standardOutput.find(line, from);
            EXPECT_NE(at, std::string::npos) << line << "\nin\n" << run.standardOutput;
            from = at == std::string::npos ? from : at + line.size();
        }
        // Only refusals are compared, because a successful run writes packs into out/.
        if (mistake.changesNothing) {
            EXPECT_TRUE(Snapshot(dir.Path()) == before) << "a refused run changed the folder";
        }

        std::ifstream in(dir / "report/r.json");
        // With exceptions off, a missing or broken report parses to a discarded value instead of
        // throwing. An unopened stream gives empty input and so also ends up here.
        const json report = json::parse(in, nullptr, false);
        // ASSERT returns from CheckMistake, so the checks below never read a report that is not
        // there.
        ASSERT_FALSE(report.is_discarded()) << "no report";
        // Check returns one message for each violation; an empty list means the report conforms.
        EXPECT_EQ(schema.Check(report), std::vector<std::string>{}) << report.dump(2);
        EXPECT_EQ(report["exitCode"], mistake.exitCode);
        // The problem is found by its code, not by its position, so other problems may come before
        // it in either list.
        const json* problem = FindProblem(report, mistake.code);
        // Stops the row before a null pointer would be dereferenced.
        ASSERT_NE(problem, nullptr) << report.dump(2);
        EXPECT_EQ((*problem)["severity"], mistake.severity);
        // The report gives the lines printed for it.
        const std::string message = (*problem)["message"].get<std::string>();
        EXPECT_FALSE(message.empty()) << report.dump(2);
        // A refused configuration is recorded as the lines that said why,
        // then the failure line, as they were printed.
        if (mistake.code == "server-config" || mistake.code == "pack-list" ||
            mistake.code == "cannot-emerge") {
            // The trailing newline makes the message end exactly where a printed line ends, so a
            // message cut off mid-line does not match.
            EXPECT_NE(run.standardOutput.find(message + "\n"), std::string::npos)
                << message << "\nin\n"
                << run.standardOutput;
        }
    }
};

TEST_F(MistakesTest, EachMistakeIsNamedWithItsCauseAndReported) {
    // Each row gives its fields in Mistake's order: what, server, packList, arguments, prepare,
    // lines, exitCode, changesNothing, code, severity. Some mistakes appear twice. Without
    // --strict they are a warning with exit code 0 and the run goes on; under --strict they are an
    // error with exit code 1 and nothing changes.
    const std::vector<Mistake> mistakes = {
        {"a misspelt game key",
         Metin2Server(R"("game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2,)"
                      R"( "epk-cryptaton": 2})"),
         PackList,
         {},
         {},
         {"--> WARNING: file server.json: unknown key /game/epk-cryptaton; did you mean "
          "\"epk-cryptation\"?\nProcessing server T\n",
          "Success! Emerged in "},
         0,
         false,
         "unknown-key",
         "warning"},
        {"a misspelt game key under --strict",
         Metin2Server(R"("game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2,)"
                      R"( "epk-cryptaton": 2})"),
         PackList,
         {"--strict"},
         {},
         {"--> ERROR: file server.json: unknown key /game/epk-cryptaton; did you mean "
          "\"epk-cryptation\"?\nProcessing server T\nRefused by --strict: 1 problem\n"},
         1,
         true,
         "unknown-key",
         "error"},
        {"stray words after -f",
         Metin2Server(),
         PackList,
         {"-o", "out/", "-f", "ui", "sound"},
         {},
         {"Invalid command line: \"sound\" belongs to no option (-f takes a comma-separated "
          "list: -f ui,sound)\nTry 'korvath-packer --help'.\n"},
         1,
         true,
         "stray-argument",
         "error"},
        {"-o names a folder",
         Metin2Server(),
         PackList,
         {"-o", "out"},
         {},
         {"--> WARNING: -o out is a folder, but -o is the start of every output file's name: the "
          "files will be called outsound... beside it; write -o out/ to put them into the "
          "folder\n"},
         0,
         false,
         "output-prefix",
         "warning"},
        {"an output folder that does not exist",
         Metin2Server(),
         PackList,
         {"-o", "nowhere/deeper/"},
         {},
         {"--> ERROR: output folder nowhere/deeper (of -o nowhere/deeper/) does not exist\n"},
         1,
         true,
         "output-folder",
         "error"},
        {"an output folder that is a file",
         Metin2Server(),
         PackList,
         {"-o", "server.json/x"},
         {},
         {"--> ERROR: output folder server.json (of -o server.json/x) is not a folder\n"},
         1,
         true,
         "output-folder",
         "error"},
        {"a state file in a folder that does not exist",
         Metin2Server(),
         PackList,
         {"--state", "nowhere/state.json"},
         {},
         {"--> ERROR: cannot use the state file nowhere/state.json: its folder nowhere does not "
          "exist\n"},
         1,
         true,
         "state-file",
         "error"},
        {"a server configuration that is not JSON",
         R"({"id": 1,})",
         PackList,
         {},
         {},
         {"file server.json: invalid JSON: parse error at line 1, column 10",
          "\nUnable to load server configuration file server.json\n"},
         1,
         true,
         "server-config",
         "error"},
        {"a server configuration that does not exist",
         "",
         PackList,
         {"-s", "missing.json"},
         {},
         {"Unable to load server configuration file missing.json: No such file or directory\n"},
         1,
         true,
         "server-config",
         "error"},
        {"a pack list that does not exist",
         Metin2Server(),
         "",
         {"-c", "emerg.json"},
         {},
         {"unable to open file emerg.json: No such file or directory\n"
          "Cannot load configuration file emerg.json\n"},
         1,
         true,
         "pack-list",
         "error"},
        {"a root holding a NUL",
         Metin2Server(),
         R"({"ui": {"path": ["client/ui\u0000x"]}})",
         {},
         {},
         {"key ui: a root in 'path' holds a NUL character\n"
          "Cannot load configuration file emerge.json\n"},
         1,
         true,
         "pack-list",
         "error"},
        {"no \"id\"",
         R"({"client": {"game": "Metin2"}, "server": "T", "includes": ["ui"], )" + Metin2Game + "}",
         PackList,
         {},
         {},
         {"Unable to emerge! Please check json files... (server.json has no \"id\")\n"},
         1,
         true,
         "cannot-emerge",
         "error"},
        {"a root that does not exist",
         Metin2Server(),
         R"({"ui": {"path": ["client/nothing"]}})",
         {},
         {},
         {"--> ERROR: file emerge.json: the root client/nothing of pack ui does not exist\n"},
         1,
         true,
         "root-not-readable",
         "error"},
        {"a pack name the pack list lacks",
         Metin2Server(),
         PackList,
         {"-f", "sounds"},
         {},
         {"--> ERROR: -f names the pack sounds, which the pack list lacks (did you mean "
          "\"sound\")\n",
          "Refused: 1 mistake that would fail the run; nothing was written\n"},
         1,
         true,
         "unknown-pack",
         "error"},
        {"an index type nothing reads back",
         Metin2Server(R"("game": {"eix-ext": ".eix", "epk-ext": ".epk"})"),
         PackList,
         {"--strict"},
         {},
         {"--> ERROR: file server.json: \"eix-cryptation\" is 0: an index of that type cannot be "
          "told from its bytes"},
         1,
         true,
         "unreadable-index",
         "error"},
        {"an algorithm type nobody knows",
         Metin2Server(R"("game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2,)"
                      R"( "epk-cryptation": 77})"),
         PackList,
         {"--strict"},
         {},
         {"--> ERROR: file server.json: \"epk-cryptation\" is 77, an algorithm type this packer "
          "does not know\n"},
         1,
         true,
         "unknown-algorithm",
         "error"},
        {"no pack selected",
         R"({"client": {"game": "Metin2"}, "id": 1, "server": "T", "excludes": [], )" + Metin2Game +
             "}",
         PackList,
         {},
         {},
         {"--> WARNING: file server.json: no pack is selected: \"includes\" and \"excludes\" "
          "leave out every pack of the pack list, the run builds nothing\nProcessing server T\n",
          "Success! Emerged in "},
         0,
         false,
         "no-pack-selected",
         "warning"},
        {"no pack selected under --strict",
         R"({"client": {"game": "Metin2"}, "id": 1, "server": "T", "excludes": [], )" + Metin2Game +
             "}",
         PackList,
         {"--strict"},
         {},
         {"--> ERROR: file server.json: no pack is selected: \"includes\" and \"excludes\" "
          "leave out every pack of the pack list, the run builds nothing\n",
          "Refused by --strict: 1 problem\n"},
         1,
         true,
         "no-pack-selected",
         "error"},
        {"every pack -f names left out",
         Metin2Server(R"("game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2,)"
                      R"( "epk-cryptation": 2}, "excludes": ["ui"])"),
         PackList,
         {"-f", "ui"},
         {},
         {"--> WARNING: file server.json: no pack is selected: \"includes\" and \"excludes\" "
          "leave out every pack -f names, the run builds nothing\n",
          "-> Skip excluded archive: ui\n"},
         0,
         false,
         "no-pack-selected",
         "warning"},
        {"a Digimon Masters configuration without hf-version",
         R"({"client": {"game": "DigimonMasters"}, "id": 1, "server": "T", "includes": ["ui"],)"
         R"( "game": {"pf-ext": ".pf", "hf-ext": ".hf"}})",
         PackList,
         {"--strict"},
         {},
         {"--> ERROR: file server.json: \"hf-version\" is 19 (the default): hash files can be "
          "written in versions 16, 17 and 18 only\n"},
         1,
         true,
         "unwritable-version",
         "error"},
    };

    // Loaded once and shared by every row.
    const TestSupport::JsonSchema schema = Schema();
    for (const Mistake& mistake : mistakes) {
        // Attaches the row's label to each failure inside CheckMistake. An ASSERT there leaves
        // only that row, so the loop goes on to the next.
        SCOPED_TRACE(mistake.what);
        CheckMistake(mistake, schema);
    }
}

// A state file that is no regular file is refused before anything is written.
TEST_F(MistakesTest, AStateFileThatIsAFifoOrALinkIsRefused) {
    // Rows that need a FIFO cannot run where named pipes are unavailable, so the test is skipped
    // rather than failed.
    if (!TestSupport::HasNamedPipes) {
        GTEST_SKIP() << TestSupport::NoNamedPipes;
    }
    {
        // Checks in a throwaway folder that links can be made at all; the folder is removed when
        // the block ends.
        TestSupport::TempDir probe;
        std::string why;
        if (!TestSupport::MakeSymbolicLink("target", probe / "link", why)) {
            GTEST_SKIP() << "cannot make a symbolic link: " << why;
        }
    }
    const std::vector<Mistake> mistakes = {
        {"a state file that is a FIFO",
         Metin2Server(),
         PackList,
         {"--state", "fifo"},
         [](const TestSupport::TempDir& dir) {
             // An ASSERT inside the lambda returns only from the lambda. The failure is still
             // recorded, and CheckMistake goes on.
             ASSERT_EQ(TestSupport::MakeNamedPipe(dir / "fifo"), 0);
         },
         {"--> ERROR: cannot use the state file fifo: it is a FIFO, not a regular file\n"},
         1,
         true,
         "state-file",
         "error"},
        {"a state file that is a link",
         Metin2Server(),
         PackList,
         {"--state", "link"},
         [](const TestSupport::TempDir& dir) {
             // The target has contents, so Snapshot would notice if the packer wrote through the
             // link.
             dir.WriteFile("target", "keep me");
             std::string why;
             ASSERT_TRUE(TestSupport::MakeSymbolicLink("target", dir / "link", why)) << why;
         },
         {"--> ERROR: cannot use the state file link: it is a symbolic link, not a regular "
          "file\n"},
         1,
         true,
         "state-file",
         "error"},
    };
    const TestSupport::JsonSchema schema = Schema();
    for (const Mistake& mistake : mistakes) {
        SCOPED_TRACE(mistake.what);
        CheckMistake(mistake, schema);
    }
}

TEST_F(MistakesTest, TheSchemaRefusesAReportThatBreaksIt) {
    // A report the schema accepts. Each break below changes one thing in a copy of it and expects
    // at least one violation.
    const json good = {
        {"schemaVersion", 1},
        {"tool", {{"name", "korvath-packer"}, {"version", "1"}}},
        {"commandLine", {"korvath-packer"}},
        {"startTime", "2026-01-02T03:04:05Z"},
        {"durationSeconds", 0.5},
        {"exitCode", 1},
        {"dryRun", false},
        {"packs", json::array()},
        {"outputs", json::array()},
        {"problems", {{{"code", "usage"}, {"severity", "error"}, {"message", "m"}}}}};
    const TestSupport::JsonSchema schema = Schema();
    // Checked first, so that any rejection below comes from the change alone.
    EXPECT_EQ(schema.Check(good), std::vector<std::string>{});
    const std::vector<std::pair<std::string, std::function<void(json&)>>> breaks = {
        {"an unknown code", [](json& r) { r["problems"][0]["code"] = "oops"; }},
        {"no severity", [](json& r) { r["problems"][0].erase("severity"); }},
        {"an unknown member", [](json& r) { r["extra"] = 1; }},
        {"a wrong type", [](json& r) { r["exitCode"] = "1"; }},
        {"an unknown outcome",
         [](json& r) {
             // The pack entry's other members are filled, so its outcome value is what the case
             // tests.
             r["packs"].push_back({{"name", "p"},
                                   {"outcome", "maybe"},
                                   {"files", 0},
                                   {"inputBytes", 0},
                                   {"outputs", json::array()},
                                   {"problems", json::array()}});
         }},
    };
    for (const auto& [what, change] : breaks) {
        SCOPED_TRACE(what);
        // A fresh copy for each break, so the changes never add up.
        json report = good;
        change(report);
        EXPECT_FALSE(schema.Check(report).empty());
    }
}

// `report` is the value given to --report; `line` must appear somewhere in standard output.
struct ReportCase {
    const char* what;
    std::string report;
    std::function<void(const TestSupport::TempDir&)> prepare;
    std::string line;
};

// Runs the packer with --report naming `c.report`: the run is refused and
// the folder left as it was.
void CheckRefusedReport(const ReportCase& c) {
    // No "report" folder is made here. A report file created anywhere would therefore show up in
    // the snapshot, which is how "not created" is checked.
    TestSupport::TempDir dir;
    dir.WriteFile("client/ui/a.txt", "a");
    // The output folder exists, so -o out/ is not itself a mistake and only the report path is at
    // fault.
    dir.MakeDir("out");
    dir.WriteFile("server.json", Metin2Server());
    dir.WriteFile("emerge.json", PackList);
    if (c.prepare) c.prepare(dir);
    const std::map<std::string, std::string> before = Snapshot(dir.Path());
    // -s and -o are fixed, and only the --report path changes from case to case.
    const TestSupport::ProgramRun run = TestSupport::RunProgram(
        KORVATH_PACKER_EXE, {"-s", "server.json", "-o", "out/", "--report", c.report}, dir.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.standardOutput.find(c.line), std::string::npos) << run.standardOutput;
    // A refused run leaves every file and folder exactly as it was before it started.
    EXPECT_TRUE(Snapshot(dir.Path()) == before) << "a refused run changed the folder";
}

TEST_F(MistakesTest, AReportThatCannotBeWrittenRefusesTheRunAndIsNotCreated) {
    const ReportCase cases[] = {
        {"in a folder that does not exist",
         "nowhere/r.json",
         {},
         "--> ERROR: cannot write the report nowhere/r.json: its folder nowhere does not exist\n"},
        {"a folder",
         "out",
         {},
         "--> ERROR: cannot write the report out: it is a folder, not a regular file\n"},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.what);
        CheckRefusedReport(c);
    }
}

TEST_F(MistakesTest, AReportAtALinkOrADeviceRefusesTheRun) {
    {
        TestSupport::TempDir probe;
        std::string why;
        if (!TestSupport::MakeSymbolicLink("other.json", probe / "link.json", why)) {
            GTEST_SKIP() << "cannot make a symbolic link: " << why;
        }
    }
#ifdef _WIN32
    // The skip returns from the test body on Windows, and the cases below are not compiled there.
    GTEST_SKIP() << "Windows has no /dev/null (its devices have reserved names such as NUL)";
#else
    const ReportCase cases[] = {
        {"a link to another file", "link.json",
         [](const TestSupport::TempDir& dir) {
             // The target has contents, so a write through the link would change the snapshot.
             dir.WriteFile("other.json", "keep me");
             std::string why;
             ASSERT_TRUE(TestSupport::MakeSymbolicLink("other.json", dir / "link.json", why))
                 << why;
         },
         "--> ERROR: cannot write the report link.json: it is a symbolic link, not a regular "
         "file\n"},
        {"a device",
         "/dev/null",
         {},
         "--> ERROR: cannot write the report /dev/null: it is a device, not a regular file\n"},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.what);
        CheckRefusedReport(c);
    }
    struct stat status;
    // lstat does not follow links, so this confirms that the path really is a character device,
    // the kind of path the expected message names.
    ASSERT_EQ(::lstat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
#endif
}

TEST_F(MistakesTest, ADryRunSaysSoInItsReport) {
    TestSupport::TempDir dir;
    // Empty files fail their packs under --strict.
    dir.WriteFile("client/ui/a.txt", "");
    dir.WriteFile("client/sound/b.wav", "");
    dir.MakeDir("out");
    dir.MakeDir("report");
    // Version 16 is one of the versions the "hf-version" row names as writable, so the packs fail
    // only because of their empty files.
    dir.WriteFile("server.json",
                  R"({"client": {"game": "DigimonMasters"}, "id": 1, "server": "T",)"
                  R"( "includes": ["ui", "sound"],)"
                  R"( "game": {"pf-ext": ".pf", "hf-ext": ".hf", "hf-version": 16}})");
    dir.WriteFile("emerge.json", PackList);
    const TestSupport::ProgramRun run = TestSupport::RunProgram(
        KORVATH_PACKER_EXE,
        {"-s", "server.json", "-o", "out/", "--dry-run", "--strict", "--report", "report/r.json"},
        dir.Path());
    // 2 is the code for a run in which packs would fail; refusals exit with 1.
    EXPECT_EQ(run.exitCode, 2);
    // The line ends with the run's duration, which changes from run to run, so only the seconds
    // unit and the dry-run note are matched.
    EXPECT_TRUE(run.standardOutput.ends_with("s (dry run: nothing was written)\n"))
        << run.standardOutput;
    json report;
    {
        // Closed before the next run, which replaces the file (Windows
        // refuses to replace a file that is open without delete sharing).
        std::ifstream in(dir / "report/r.json");
        report = json::parse(in);
    }
    EXPECT_EQ(Schema().Check(report), std::vector<std::string>{});
    // One entry for each pack named in "includes".
    ASSERT_EQ(report["packs"].size(), 2u);
    for (const json& pack : report["packs"]) {
        EXPECT_EQ(pack["outcome"], "would-fail") << pack.dump();
    }
    // Neither dry run may write into out/, even though the first run decided how every pack would
    // end.
    EXPECT_TRUE(fs::is_empty(dir / "out"));

    // The same with a version that can be written: every pack would be.
    dir.WriteFile("server.json",
                  R"({"client": {"game": "DigimonMasters"}, "id": 1, "server": "T",)"
                  R"( "includes": ["ui", "sound"], "game": {"pf-ext": ".pf", "hf-ext": ".hf",)"
                  R"( "hf-version": 16}})");
    // Without --strict the empty files no longer fail their packs, so this run exits with 0.
    const TestSupport::ProgramRun good = TestSupport::RunProgram(
        KORVATH_PACKER_EXE,
        {"-s", "server.json", "-o", "out/", "--dry-run", "--report", "report/r.json"}, dir.Path());
    EXPECT_EQ(good.exitCode, 0) << good.standardOutput;
    EXPECT_TRUE(good.standardOutput.ends_with("s (dry run: nothing was written)\n"));
    // Reads the report that the second run wrote over the first.
    std::ifstream again(dir / "report/r.json");
    const json written = json::parse(again);
    for (const json& pack : written["packs"]) {
        EXPECT_EQ(pack["outcome"], "would-write") << pack.dump();
    }
    // The second dry run also leaves out/ empty.
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

}  // namespace
