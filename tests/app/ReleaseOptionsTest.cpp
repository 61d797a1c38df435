// Whole runs of korvath-packer with the options for release pipelines:
// reproducible output, strict checking, run reports, dry runs and
// change-only rebuilds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "DmoHashFileReader.h"
#include "ProcessLocale.h"
#include "support/RunCleanly.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A file of a test tree: path below the work folder and contents.
struct TreeFile {
    // Path below the work folder with "/" separators; it is joined to a folder path or passed to
    // WriteFile, so any missing parent folders must be created first.
    std::string path;
    // Bytes written exactly as given; the 3000-byte entry of OrderTree makes at least one file
    // larger than the short ones.
    std::string data;
};

// Names whose byte order differs from any order they are created in: upper
// before lower case, digits and "_" between, a non-ASCII name last.
const std::vector<TreeFile> OrderTree = {
    {"client/a/b.txt", "b in a"},      {"client/a/B.txt", "B in a"},
    {"client/a/_x.txt", "underscore"}, {"client/a/10.txt", "ten"},
    {"client/a/9.txt", "nine"},        {"client/a/\xc3\xa9t\xc3\xa9.txt", "summer"},
    {"client/Z/one.txt", "one in Z"},  {"client/Z/deep/two.txt", "two in Z/deep"},
    {"client/top.txt", "top"},         {"client/m.txt", std::string(3000, 'm')},
};

// A server.json for the .eix/.epk game that selects the single pack "all" of PackList, with
// cryptation type 2 for both the index and the data file and the new index format on.
std::string Metin2Server() {
    return R"({"client": {"game": "Metin2", "use-utf8": true}, "id": 1, "server": "T",)"
           R"( "game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2,)"
           R"( "epk-cryptation": 2, "new-index-format": true}, "includes": ["all"]})";
}

// A server.json for the hash-file game with `hfVersion` spliced into the "game" object; for
// example, DmoServer(17) ends the object with "hf-version": 17}. The tests pass 16, 17 and 18.
std::string DmoServer(int hfVersion) {
    return R"({"client": {"game": "DigimonMasters", "use-utf8": true}, "id": 1, "server": "T",)"
           R"( "game": {"pf-ext": ".pf", "hf-ext": ".hf", "hf-version": )" +
           std::to_string(hfVersion) + R"(}, "includes": ["all"]})";
}

// One pack named "all" over the whole client folder. Because the pack is named "all", the outputs
// are out/all.* (the key test reads out/all.hf).
const char* const PackList = R"({"all": {"path": ["client"], "nobasic": true}})";

// Every regular file below `root`, by path relative to it, with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // A std::map keeps its keys sorted, so two snapshots compare equal with == whatever order the
    // folder listing gave.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders and other non-regular entries are left out; only the file set and the bytes are
        // compared.
        if (entry.is_regular_file()) {
            const std::vector<uint8_t> bytes = TestSupport::ReadFileBytes(entry.path());
            // The key is relative to `root`, so snapshots of two different folders can be compared
            // directly.
            files[fs::relative(entry.path(), root).string()] =
                std::string(bytes.begin(), bytes.end());
        }
    }
    return files;
}

// Each test gets a fresh temporary folder `dir` as its work folder; the packer runs with that
// folder as its current directory.
class ReleaseOptionsTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp stops the test before its body runs, so no packer run happens
    // without the process locale.
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    static TestSupport::ProgramRun Run(const fs::path& workDir,
                                       const std::vector<std::string>& arguments) {
        // KORVATH_PACKER_EXE is the packer's path, fixed when the test is built; `arguments`
        // follow the program name.
        return TestSupport::RunCleanly(KORVATH_PACKER_EXE, arguments, workDir);
    }

    // Writes `files` below `workDir` in the order given, then the two
    // configuration files.
    static void WriteWork(const TestSupport::TempDir& workDir, const std::vector<TreeFile>& files,
                          const std::string& server) {
        // Files are written in the order of `files`; WriteFile is relied on to create the parent
        // folders.
        for (const TreeFile& file : files) {
            workDir.WriteFile(file.path, file.data);
        }
        workDir.WriteFile("server.json", server);
        workDir.WriteFile("emerge.json", PackList);
        // The output folder must exist beforehand: the dry-run cases show that a missing -o folder
        // is refused.
        workDir.MakeDir("out");
    }

    // The per-test temporary folder; most tests use it as the work folder.
    TestSupport::TempDir dir;
};

// Packs OrderTree written in opposite orders in two folders below `base`
// with each server configuration, and expects the same bytes from both.
void ExpectSameBytesFromBothOrders(const fs::path& base) {
    // One .eix/.epk configuration and three hash-file versions, so every writer is checked for
    // order independence.
    const std::vector<std::string> servers = {Metin2Server(), DmoServer(16), DmoServer(17),
                                              DmoServer(18)};
    for (const std::string& server : servers) {
        SCOPED_TRACE(server);
        // The second copy creates the same files in reverse order, so their creation times and
        // directory slots differ.
        std::vector<TreeFile> reversed(OrderTree.rbegin(), OrderTree.rend());
        // outputs[0] comes from the folder written in OrderTree order, outputs[1] from the
        // reversed one.
        std::map<std::string, std::string> outputs[2];
        for (int copy = 0; copy < 2; ++copy) {
            const fs::path work = base / ("copy" + std::to_string(copy));
            // Each server configuration reuses copy0 and copy1, so any earlier tree and output are
            // removed first.
            fs::remove_all(work);
            fs::create_directories(work);
            // Both copies get identical names and bytes; only the order of creation differs.
            for (const TreeFile& file : copy == 0 ? OrderTree : reversed) {
                fs::create_directories((work / file.path).parent_path());
                std::ofstream(work / file.path, std::ios::binary) << file.data;
            }
            std::ofstream(work / "server.json") << server;
            std::ofstream(work / "emerge.json") << PackList;
            fs::create_directories(work / "out");
            // The flags are identical for both copies; --reproducible is what must make the output
            // independent of listing order and time.
            const TestSupport::ProgramRun run = TestSupport::RunProgram(
                KORVATH_PACKER_EXE, {"-s", "server.json", "-o", "out/", "--reproducible"}, work);
            // An ASSERT here returns from this helper, which ends the comparison for the remaining
            // server configurations as well.
            ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
            outputs[copy] = Snapshot(work / "out");
        }
        // Guards against two empty snapshots passing the equality check below.
        EXPECT_FALSE(outputs[0].empty());
        // == inside EXPECT_TRUE keeps gtest from printing two maps full of binary pack data on a
        // mismatch.
        EXPECT_TRUE(outputs[0] == outputs[1]) << "the two copies gave different bytes";
    }
}

TEST_F(ReleaseOptionsTest, ReproducibleRunsGiveTheSameBytesWhateverTheCreationOrder) {
    // Runs the comparison on the ordinary file system of the temporary folder.
    ExpectSameBytesFromBothOrders(dir.Path());
}

TEST_F(ReleaseOptionsTest, ReproducibleRunsGiveTheSameBytesOnATmpfs) {
    // tmpfs lists a folder's entries newest first, so the two copies are
    // listed in opposite orders there.
    if (::geteuid() != 0) {
        // mount(2) needs root, so the test is skipped rather than failed for other users.
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    // MakeDir returns the path it made, used as the mount point.
    const fs::path mountPoint = dir.MakeDir("tmpfs");
    // The 16 MiB size limit is ample for the small trees; a failing mount, for example for lack of
    // privilege, skips the test.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // The helper returns normally even after a failed ASSERT, so the lazy MNT_DETACH unmount below
    // still runs and works even while the mount is busy.
    ExpectSameBytesFromBothOrders(mountPoint);
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

// Checks that the 64 scramble-key bytes of a version-17 hash file follow from the key time, and
// that --reproducible acts as key time 0.
TEST_F(ReleaseOptionsTest, KeyTimeSeedsTheScrambleKeysOfTheHashFile) {
    // One work folder serves both key times; the second run overwrites out/all.hf.
    WriteWork(dir, OrderTree, DmoServer(17));
    // Key time 0 is reached through --reproducible alone, and 1234567 through an explicit
    // --key-time without --reproducible.
    for (const uint32_t keyTime : {0u, 1234567u}) {
        SCOPED_TRACE(keyTime);
        const std::vector<std::string> arguments =
            keyTime == 0
                ? std::vector<std::string>{"-s", "server.json", "-o", "out/", "--reproducible"}
                : std::vector<std::string>{"-s",   "server.json", "-o",
                                           "out/", "--key-time",  std::to_string(keyTime)};
        const TestSupport::ProgramRun run = Run(dir.Path(), arguments);
        ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
        // Version 17 ends with the xor step: version, length, the key
        // block's count, then the key itself.
        const std::vector<uint8_t> hashFile = TestSupport::ReadFileBytes(dir / "out/all.hf");
        // The 12 bytes before the key hold the three fields named above, followed by the 64 key
        // bytes; a shorter file would make the loop read out of range.
        ASSERT_GE(hashFile.size(), 12u + 64u);
        // The expectation is the C library generator seeded with the key time, one rand() per key
        // byte in order, so the test must link the same rand() sequence as the packer.
        std::srand(keyTime);
        for (size_t i = 0; i < 64; ++i) {
            // The cast keeps the low 8 bits of each rand() value, and the packer is expected to do
            // the same.
            ASSERT_EQ(hashFile[12 + i], static_cast<uint8_t>(std::rand())) << "key byte " << i;
        }
        DmoHashFileTable table;
        // The scrambled file must still read back, with one entry for each of the 10 OrderTree
        // files.
        ASSERT_EQ(ReadDmoHashFile((dir / "out/all.hf").string(), table), DmoHashFileError::None);
        EXPECT_EQ(table.entries.size(), OrderTree.size());
    }
}

// A Metin2 work folder for the strict cases: packs "sound" and "ui".
struct StrictCase {
    // Label shown through SCOPED_TRACE when a case fails.
    const char* what;
    std::string server;    // server.json
    std::string packList;  // emerge.json
    // Extra arguments appended after the fixed ones; every case below leaves it empty.
    std::vector<std::string> selection;
    // May hold several lines, each starting with "--> ERROR: "; the lenient run must print the
    // same lines with WARNING in place of ERROR.
    std::string expectedLine;  // printed, and the run refused with exit 1
    // Sets the count in "Refused by --strict: N problem(s)"; cases whose mistake also leaves no
    // pack selected set it to 2.
    size_t problems = 1;       // the lines of expectedLine
};

// `extra` lands at the top level after the "game" object, `gameExtra` inside "game" and
// `clientExtra` inside "client". For example, StrictServer(game, includes, R"(, "epk-cryptaton":
// 2)") puts the misspelt key into "game". Any game name other than the .eix/.epk one gets the
// hash-file settings with version 16.
std::string StrictServer(const std::string& game, const std::string& extra = "",
                         const std::string& gameExtra = "", const std::string& clientExtra = "") {
    const std::string settings =
        game == "Metin2" ? R"("eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2)"
                         : R"("pf-ext": ".pf", "hf-ext": ".hf", "hf-version": 16)";
    return R"({"client": {"game": ")" + game + R"(", "use-utf8": true)" + clientExtra +
           R"(}, "id": 1, "server": "T", "game": {)" + settings + gameExtra + "}" + extra + "}";
}

// Two packs, one per folder written by the tests; "ui" also carries a "basic" value.
const char* const StrictPackList =
    R"({"sound": {"path": ["client/sound"]}, "ui": {"path": ["client/ui"], "basic": "ui"}})";

TEST_F(ReleaseOptionsTest, StrictRefusesUnknownKeysAndPackNamesBeforeWriting) {
    // A mistake that leaves every pack out is also said as such.
    const std::string NoPackSelected =
        "--> ERROR: file server.json: no pack is selected: \"includes\" and \"excludes\" leave "
        "out every pack of the pack list, the run builds nothing\n";
    // A valid selection of both packs, used by the cases whose mistake lies elsewhere.
    const std::string includes = R"(, "includes": ["sound", "ui"])";
    // Keys are reported as JSON Pointers (RFC 6901), so "/" in a key becomes "~1" and "~" becomes
    // "~0": "a/b~" under "sound" is shown as /sound/a~1b~0. A suggestion is printed only for near
    // misspellings; a key of the other game gets none.
    const std::vector<StrictCase> cases = {
        {"a misspelt game key",
         StrictServer("Metin2", includes, R"(, "epk-cryptaton": 2)"),
         StrictPackList,
         {},
         "--> ERROR: file server.json: unknown key /game/epk-cryptaton; did you mean "
         "\"epk-cryptation\"?\n"},
        {"a misspelt top-level key",
         StrictServer("Metin2", R"(, "include": ["sound"])"),
         StrictPackList,
         {},
         "--> ERROR: file server.json: unknown key /include; did you mean \"includes\"?\n" +
             NoPackSelected,
         2},
        {"a misspelt client key",
         StrictServer("Metin2", includes, "", R"(, "use_utf8": true)"),
         StrictPackList,
         {},
         "--> ERROR: file server.json: unknown key /client/use_utf8; did you mean "
         "\"use-utf8\"?\n"},
        {"a key of the other game",
         StrictServer("DigimonMasters", includes, R"(, "eix-ext": "x")"),
         StrictPackList,
         {},
         "--> ERROR: file server.json: unknown key /game/eix-ext\n"},
        {"a misspelt pack key",
         StrictServer("Metin2", includes),
         R"({"sound": {"path": ["client/sound"], "nobasci": true}, "ui": {"path": ["client/ui"]}})",
         {},
         "--> ERROR: file emerge.json: unknown key /sound/nobasci; did you mean \"nobasic\"?\n"},
        {"a Metin2 pack key for Digimon Masters",
         StrictServer("DigimonMasters", includes),
         R"({"sound": {"path": ["client/sound"], "autoreg": true}, "ui": {"path": ["client/ui"]}})",
         {},
         "--> ERROR: file emerge.json: unknown key /sound/autoreg\n"},
        {"a key holding a slash",
         StrictServer("Metin2", includes),
         R"({"sound": {"path": ["client/sound"], "a/b~": 1}, "ui": {"path": ["client/ui"]}})",
         {},
         "--> ERROR: file emerge.json: unknown key /sound/a~1b~0\n"},
        {"an unknown name in includes",
         StrictServer("Metin2", R"(, "includes": ["sounds"])"),
         StrictPackList,
         {},
         "--> ERROR: file server.json: \"includes\" names the pack sounds, which the pack list "
         "lacks\n" +
             NoPackSelected,
         2},
        {"an unknown name in excludes",
         StrictServer("Metin2", R"(, "excludes": ["Ui"])"),
         StrictPackList,
         {},
         "--> ERROR: file server.json: \"excludes\" names the pack Ui, which the pack list "
         "lacks\n"},
    };
    // One file in each pack folder, so both packs have something to build when the run goes on.
    dir.WriteFile("client/sound/a.wav", "wave");
    dir.WriteFile("client/ui/b.png", "png");
    // All cases share `dir`; only the configuration files and the output folder are replaced each
    // time.
    for (const StrictCase& strictCase : cases) {
        SCOPED_TRACE(strictCase.what);
        // A fresh, empty output folder for the lenient run.
        fs::remove_all(dir / "out");
        dir.MakeDir("out");
        dir.WriteFile("server.json", strictCase.server);
        dir.WriteFile("emerge.json", strictCase.packList);
        std::vector<std::string> arguments = {"-s", "server.json", "-o", "out/"};
        // Does nothing for the cases here, because each `selection` is empty.
        arguments.insert(arguments.end(), strictCase.selection.begin(), strictCase.selection.end());

        // Without --strict the run goes on as before, with the same line as
        // a warning, printed before the server is announced.
        const TestSupport::ProgramRun lenient = Run(dir.Path(), arguments);
        EXPECT_EQ(lenient.exitCode, 0) << lenient.standardOutput;
        // The lines in their ERROR form must not appear at all in the lenient run.
        EXPECT_EQ(lenient.standardOutput.find(strictCase.expectedLine), std::string::npos);
        std::string warning = strictCase.expectedLine;
        // Rewrites every "--> ERROR: " prefix, which covers the two-line cases. The search resumes
        // at `at`, and the replacement does not contain the searched text, so the loop ends.
        for (size_t at = 0; (at = warning.find("--> ERROR: ", at)) != std::string::npos;) {
            warning.replace(at, std::string("--> ERROR: ").size(), "--> WARNING: ");
        }
        // Appending "Processing server T\n" pins the warnings to the spot right before the server
        // is announced.
        EXPECT_NE(lenient.standardOutput.find(warning + "Processing server T\n"), std::string::npos)
            << lenient.standardOutput;

        // Clears what the lenient run wrote, so the emptiness check below concerns the strict run
        // alone.
        fs::remove_all(dir / "out");
        dir.MakeDir("out");
        arguments.push_back("--strict");
        const TestSupport::ProgramRun strict = Run(dir.Path(), arguments);
        EXPECT_EQ(strict.exitCode, 1);
        // The strict run prints the lines as errors, then the server line, then the refusal with a
        // plural when needed: with problems = 2 it ends "Refused by --strict: 2 problems\n".
        EXPECT_NE(strict.standardOutput.find(
                      strictCase.expectedLine + "Processing server T\nRefused by --strict: " +
                      std::to_string(strictCase.problems) +
                      (strictCase.problems == 1 ? " problem\n" : " problems\n")),
                  std::string::npos)
            << strict.standardOutput;
        // Refusal happens before any pack is started.
        EXPECT_EQ(strict.standardOutput.find("-> Emerging"), std::string::npos);
        // Not even a lock file may appear here, whereas the single-file test finds .korvath.lock
        // after runs that did build.
        EXPECT_TRUE(fs::is_empty(dir / "out")) << "nothing may be written";
    }
}

// An empty input file is a problem that the lenient run lets pass but that makes --strict fail the
// pack.
TEST_F(ReleaseOptionsTest, StrictFailsTheRunOnAProblemWithASingleFile) {
    dir.WriteFile("client/sound/a.wav", "wave");
    dir.WriteFile("client/sound/empty.wav", "");
    dir.WriteFile("client/ui/b.png", "png");
    dir.WriteFile("server.json", StrictServer("Metin2", R"(, "includes": ["sound", "ui"])"));
    dir.WriteFile("emerge.json", StrictPackList);
    dir.MakeDir("out");
    // The same arguments serve both runs; --strict is added only to the second.
    const std::vector<std::string> arguments = {"-s", "server.json", "-o", "out/", "-f", "sound"};

    const TestSupport::ProgramRun lenient = Run(dir.Path(), arguments);
    // The empty file does not fail the run without --strict.
    EXPECT_EQ(lenient.exitCode, 0);
    EXPECT_NE(lenient.standardOutput.find("Success!"), std::string::npos);

    // The outputs of the lenient run, kept to show that the strict run leaves them untouched.
    const std::vector<uint8_t> index = TestSupport::ReadFileBytes(dir / "out/sound.eix");
    const std::vector<uint8_t> data = TestSupport::ReadFileBytes(dir / "out/sound.epk");

    // The pack with a problem file is not saved: the files of the run before
    // stay byte for byte, although the input changed.
    dir.WriteFile("client/sound/new.wav", "new wave");
    std::vector<std::string> strictArguments = arguments;
    strictArguments.push_back("--strict");
    const TestSupport::ProgramRun strict = Run(dir.Path(), strictArguments);
    // Exit code 2 marks a run whose packs failed, unlike the refusal before writing, which exits
    // with 1.
    EXPECT_EQ(strict.exitCode, 2);
    EXPECT_EQ(strict.standardOutput.find("Success!"), std::string::npos) << strict.standardOutput;
    // The file problem comes first, then the refusal to save, naming the count of file problems.
    EXPECT_NE(strict.standardOutput.find("--> ERROR: cannot get file client/sound/empty.wav\n"
                                         "--> ERROR: Cannot save pack sound: 1 file problem under "
                                         "--strict, its earlier files are kept\n"),
              std::string::npos)
        << strict.standardOutput;
    // "1 of 1": only the pack named with -f is counted in this run.
    EXPECT_NE(strict.standardOutput.find("--> ERROR: 1 of 1 packs failed; emerged in "),
              std::string::npos)
        << strict.standardOutput;
    EXPECT_EQ(TestSupport::ReadFileBytes(dir / "out/sound.eix"), index);
    EXPECT_EQ(TestSupport::ReadFileBytes(dir / "out/sound.epk"), data);
    // The index, the data file, "Index" and the lock: no temporary is left.
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / "out")) {
        names.insert(entry.path().filename().string());
    }
    // A std::set makes the check independent of listing order; any leftover temporary file would
    // add a name.
    EXPECT_EQ(names, (std::set<std::string>{".korvath.lock", "Index", "sound.eix", "sound.epk"}));
}

// With exceptions off, a missing file or invalid JSON gives a discarded value, which is not an
// object, so the callers' is_object checks catch both.
nlohmann::json ReadJson(const fs::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

// The record of the pack `name` in a report; null when there is none.
const nlohmann::json* PackOf(const nlohmann::json& report, const std::string& name) {
    for (const nlohmann::json& pack : report["packs"]) {
        if (pack["name"] == name) {
            return &pack;
        }
    }
    return nullptr;
}

// Sets up four packs so that each reaches a different outcome: written with a problem, failed,
// excluded and up to date.
TEST_F(ReleaseOptionsTest, ReportTellsWhatEveryPackBecame) {
    dir.WriteFile("client/sound/a.wav", "wave");
    dir.WriteFile("client/sound/empty.wav", "");
    dir.WriteFile("client/ui/b.png", "png");
    dir.WriteFile("client/font/c.ttf", "font");
    dir.WriteFile("client/text/d.txt", "text");
    // "font" is excluded in server.json, so it is reported but never built.
    dir.WriteFile("server.json", StrictServer("Metin2", R"(, "excludes": ["font"])"));
    dir.WriteFile("emerge.json", R"({"sound": {"path": ["client/sound"]},)"
                                 R"( "ui": {"path": ["client/ui"]},)"
                                 R"( "font": {"path": ["client/font"]},)"
                                 R"( "text": {"path": ["client/text"]}})");
    dir.MakeDir("out");
    // The earlier run builds only "text" and records it in the state file, so the next run finds
    // "text" up to date.
    const TestSupport::ProgramRun earlier =
        Run(dir.Path(), {"-s", "server.json", "-o", "out/", "-f", "text", "--state", "state"});
    ASSERT_EQ(earlier.exitCode, 0) << earlier.standardOutput;
    // A folder in the place of out/ui.epk makes creating that file fail, so "ui" fails while the
    // others go on.
    dir.MakeDir("out/ui.epk");  // the data file of "ui" cannot be created

    const std::vector<std::string> arguments = {
        "-s", "server.json", "-o", "out/", "--state", "state", "--report", "report.json"};
    const TestSupport::ProgramRun run = Run(dir.Path(), arguments);
    // Exit code 2 because one pack failed, even though the others succeeded.
    EXPECT_EQ(run.exitCode, 2) << run.standardOutput;  // "ui" failed
    const nlohmann::json report = ReadJson(dir / "report.json");
    ASSERT_TRUE(report.is_object()) << "the report is not JSON";
    EXPECT_EQ(report["schemaVersion"], 1);
    EXPECT_EQ(report["tool"]["name"], "korvath-packer");
    EXPECT_TRUE(report["tool"]["version"].is_string());
    // The report names the program "korvath-packer" followed by the arguments as given, not the
    // full executable path.
    nlohmann::json commandLine = {"korvath-packer"};
    for (const std::string& argument : arguments) {
        commandLine.push_back(argument);
    }
    EXPECT_EQ(report["commandLine"], commandLine);
    EXPECT_TRUE(report["startTime"].is_string());
    EXPECT_TRUE(report["durationSeconds"].is_number());
    EXPECT_EQ(report["exitCode"], 2);
    // Every pack of the pack list has a record, the excluded one included.
    ASSERT_EQ(report["packs"].size(), 4u);

    const nlohmann::json* sound = PackOf(report, "sound");
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ((*sound)["outcome"], "written");
    // The empty file is a problem and is not counted: one file, and "wave" is 4 bytes, hence
    // inputBytes 4.
    EXPECT_EQ((*sound)["files"], 1);
    EXPECT_EQ((*sound)["inputBytes"], 4);
    ASSERT_EQ((*sound)["outputs"].size(), 2u);
    // Output paths are relative to the work folder, and each reported size must equal the file on
    // disk.
    for (const nlohmann::json& output : (*sound)["outputs"]) {
        const fs::path path = dir / output["path"].get<std::string>();
        EXPECT_EQ(output["size"], fs::file_size(path)) << path;
    }
    // The data file is listed before the index.
    EXPECT_EQ((*sound)["outputs"][0]["path"], "out/sound.epk");
    EXPECT_EQ((*sound)["outputs"][1]["path"], "out/sound.eix");
    ASSERT_EQ((*sound)["problems"].size(), 1u);
    EXPECT_EQ((*sound)["problems"][0]["path"], "client/sound/empty.wav");
    // Both "path" and "name" hold the client-relative path of the problem file.
    EXPECT_EQ((*sound)["problems"][0]["name"], "client/sound/empty.wav");
    EXPECT_EQ((*sound)["problems"][0]["message"],
              "--> ERROR: cannot get file client/sound/empty.wav");

    const nlohmann::json* ui = PackOf(report, "ui");
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ((*ui)["outcome"], "failed");
    // A failed pack lists no outputs, even though a folder stands at out/ui.epk.
    EXPECT_TRUE((*ui)["outputs"].empty());

    const nlohmann::json* font = PackOf(report, "font");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ((*font)["outcome"], "skipped-excluded");
    // An excluded pack counts no files.
    EXPECT_EQ((*font)["files"], 0);

    const nlohmann::json* text = PackOf(report, "text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ((*text)["outcome"], "up-to-date");
    // An up-to-date pack still lists its two outputs from the earlier run.
    EXPECT_EQ((*text)["outputs"].size(), 2u);

    // "Index" belongs to no pack: it is among the run's own outputs.
    ASSERT_EQ(report["outputs"].size(), 1u);
    EXPECT_EQ(report["outputs"][0]["path"], "out/Index");
    EXPECT_EQ(report["outputs"][0]["size"], fs::file_size(dir / "out/Index"));
}

// Invalid JSON in emerge.json ("{") refuses the run; no output folder is made.
TEST_F(ReleaseOptionsTest, ReportIsWrittenForARefusedRunToo) {
    dir.WriteFile("server.json", StrictServer("Metin2", R"(, "includes": ["x"])"));
    dir.WriteFile("emerge.json", "{");
    const TestSupport::ProgramRun run =
        Run(dir.Path(), {"-s", "server.json", "-o", "out/", "--report", "report.json"});
    // Exit code 1 marks a refusal before anything is built.
    EXPECT_EQ(run.exitCode, 1);
    const nlohmann::json report = ReadJson(dir / "report.json");
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["exitCode"], 1);
    // Since the pack list could not be read, the report has no pack records.
    EXPECT_TRUE(report["packs"].empty());
    // Nothing but the report itself is left in the folder.
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        // A name holding ".tmp" would show that a temporary file, such as one for the report, was
        // left behind.
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
    }
}

// Every entry below `root` (links not followed) with its kind, bytes and
// modification time, to tell that nothing at all changed.
std::map<std::string, std::string> FullSnapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat status;
        ::lstat(entry.path().c_str(), &status);
        // The description is "mode seconds.nanoseconds", followed by the bytes for regular files.
        std::string description = std::to_string(status.st_mode) + " " +
                                  std::to_string(status.st_mtim.tv_sec) + "." +
                                  std::to_string(status.st_mtim.tv_nsec);
        // is_regular_file follows links, so a link to a regular file also records its target's
        // bytes.
        if (entry.is_regular_file()) {
            const std::vector<uint8_t> bytes = TestSupport::ReadFileBytes(entry.path());
            description += " " + std::string(bytes.begin(), bytes.end());
        }
        entries[fs::relative(entry.path(), root).string()] = description;
    }
    return entries;
}

// The output without its closing line, which holds the run's time.
std::string WithoutClosingLine(const std::string& output) {
    // The search starts before the last character, which skips the final newline. For example,
    // "a\nb\n" has size 4, rfind('\n', 2) finds index 1, and the result is "a\n". Outputs shorter
    // than two characters start the search at 0.
    const size_t last = output.rfind('\n', output.size() >= 2 ? output.size() - 2 : 0);
    // When no earlier newline exists, the whole output is kept.
    return last == std::string::npos ? output : output.substr(0, last + 1);
}

// Without the summary too, whose bytes written differ in a dry run.
std::string WithoutSummaryAndClosingLine(const std::string& output) {
    const std::string rest = WithoutClosingLine(output);
    // Cuts from the last "Summary: " onward, which drops the closing line as well.
    const size_t summary = rest.rfind("Summary: ");
    return summary == std::string::npos ? rest : rest.substr(0, summary);
}

struct DryRunCase {
    const char* what;
    std::string server;
    // Each line ends in "\n"; the test drops that character before searching, so a cause after the
    // text still matches.
    std::vector<std::string> expectedLines;  // printed by both runs
};

TEST_F(ReleaseOptionsTest, DryRunPrintsWhatTheRealRunPrintsAndChangesNothing) {
    // Selects both packs, so the warnings for "ui" and the error for the empty file of "sound" all
    // occur.
    const std::string metin2 = StrictServer("Metin2", R"(, "includes": ["sound", "ui"])");
    // The first case is a run that goes through with warnings and an error; the others are refused
    // before writing, or fail before any output is written.
    const std::vector<DryRunCase> cases = {
        {"Metin2",
         metin2,
         {"--> WARNING: Cannot insert file ui/b.png\n",
          "--> WARNING: Cannot insert file ui/" + std::string(160, 'n') + "\n",
          "--> ERROR: cannot get file client/sound/empty.wav\n", "-> Emerging Index...\n"}},
        {"an unknown data type",
         StrictServer("Metin2", R"(, "includes": ["sound"])", R"(, "epk-cryptation": 77)"),
         {"--> ERROR: file server.json: \"epk-cryptation\" is 77, an algorithm type this "
          "packer does not know\n",
          "Refused: 1 mistake that would fail the run; nothing was written\n"}},
        {"Digimon Masters 19",
         R"({"client": {"game": "DigimonMasters"}, "id": 1, "server": "T", "includes": ["ui"],)"
         R"( "game": {"pf-ext": ".pf", "hf-ext": ".hf"}})",
         {"--> ERROR: file server.json: \"hf-version\" is 19 (the default): hash files can be "
          "written in versions 16, 17 and 18 only\n"}},
        {"Digimon Masters suffix clash",
         R"({"client": {"game": "DigimonMasters"}, "id": 1, "server": "T", "includes": ["ui"],)"
         R"( "game": {"pf-ext": ".x", "hf-ext": ".x", "hf-version": 16}})",
         {"--> ERROR: file server.json: the hash file out/ui.x of pack ui would overwrite the "
          "pack file; give \"hf-ext\" and \"pf-ext\" different values\n",
          "Refused: 1 mistake that would fail the run; nothing was written\n"}},
        {"a missing output folder",
         StrictServer("DigimonMasters", R"(, "includes": ["sound"])"),
         {"--> ERROR: output folder missing (of -o missing/) does not exist\n"}},
    };
    dir.WriteFile("client/sound/a.wav", "wave");
    dir.WriteFile("client/sound/empty.wav", "");
    dir.WriteFile("client/ui/B.png", "png");
    dir.WriteFile("client/ui/b.png", "png too");  // the same CRC once lowered
    // A 160-character name, for which the run prints "Cannot insert file" as a warning.
    dir.WriteFile("client/ui/" + std::string(160, 'n'), "long name");
    dir.WriteFile("emerge.json", StrictPackList);

    for (const DryRunCase& dryCase : cases) {
        SCOPED_TRACE(dryCase.what);
        dir.WriteFile("server.json", dryCase.server);
        // The case is recognised by its label; only that case passes an -o folder that does not
        // exist.
        const bool missingOutput = std::string(dryCase.what) == "a missing output folder";
        const std::string outDir = missingOutput ? "missing/" : "out/";
        fs::remove_all(dir / "out");
        dir.MakeDir("out");
        // Gives the dry run an earlier output it could overwrite or remove, which the snapshot
        // would then show.
        dir.WriteFile("out/ui.pf", "earlier output");
        const std::map<std::string, std::string> before = FullSnapshot(dir.Path());

        // --reproducible in both runs, so the printed output of the dry and the real run can
        // match.
        const TestSupport::ProgramRun dry =
            Run(dir.Path(), {"-s", "server.json", "-o", outDir, "--dry-run", "--reproducible"});
        // Compares every entry of the work folder, including the output folder and the
        // configuration files.
        EXPECT_TRUE(FullSnapshot(dir.Path()) == before) << "the dry run changed the folder";

        // The real run may change the folder; the next case rebuilds "out" and takes a new
        // snapshot.
        const TestSupport::ProgramRun real =
            Run(dir.Path(), {"-s", "server.json", "-o", outDir, "--reproducible"});
        EXPECT_EQ(dry.exitCode, real.exitCode);
        // Everything before the summary must match, so the dry run reports the same warnings,
        // errors and steps.
        EXPECT_EQ(WithoutSummaryAndClosingLine(dry.standardOutput),
                  WithoutSummaryAndClosingLine(real.standardOutput));
        // A run that went through says on its closing line that it wrote
        // nothing.
        if (dry.exitCode != 1) {
            EXPECT_TRUE(dry.standardOutput.ends_with("s (dry run: nothing was written)\n"))
                << dry.standardOutput;
            EXPECT_NE(dry.standardOutput.find(" would be written, "), std::string::npos)
                << dry.standardOutput;
        }
        // `line` is a copy, so pop_back leaves the case untouched.
        for (std::string line : dryCase.expectedLines) {
            line.pop_back();  // a cause may follow
            EXPECT_NE(real.standardOutput.find(line), std::string::npos) << line << " in\n"
                                                                         << real.standardOutput;
        }
    }
}

// One change between two runs with the same state file, and which packs the
// second run must build again.
struct StateCase {
    const char* what;
    // Called on the work folder between the first and the second run.
    std::function<void(const TestSupport::TempDir&)> change;
    bool soundRebuilt;
    bool uiRebuilt;
    // Searched for in the second run's output; an empty text always matches, so cases without a
    // warning check nothing here.
    std::string warning;  // printed by the second run, if any
};

// `gameExtra` goes inside "game" after the data-file key string. Both packs share these settings,
// so the cases that change them rebuild both packs.
std::string StateServer(const std::string& gameExtra) {
    return R"({"client": {"game": "Metin2", "use-utf8": true}, "id": 1, "server": "T",)"
           R"( "includes": ["sound", "ui"], "game": {"eix-ext": ".eix", "epk-ext": ".epk",)"
           R"( "epk-cryptation": 2, "epk-keys": "000102030405060708090a0b0c0d0e0f")" +
           gameExtra + "}}";
}

void SetModified(const fs::path& path, const timespec& time) {
    // Access and modification time are both set; flag 0 follows a link at `path`.
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The result of stat is not checked; only the modification time is returned.
timespec ModifiedOf(const fs::path& path) {
    struct stat status;
    ::stat(path.c_str(), &status);
    return status.st_mtim;
}

// File times come from a clock that advances in ticks: waits until a file
// changed now gets a change time other than that of `path`.
void WaitForANewChangeTime(const TestSupport::TempDir& work, const fs::path& path) {
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Each WriteFile sets the probe's change time to the current clock; up to a million tries are
    // made before the test fails.
    for (int attempt = 0; attempt < 1000000; ++attempt) {
        work.WriteFile("probe", "");
        struct stat probe;
        ASSERT_EQ(::stat((work / "probe").c_str(), &probe), 0);
        if (probe.st_ctim.tv_sec != before.st_ctim.tv_sec ||
            probe.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
            // The probe lies at the top of the work folder, outside both pack folders, and is
            // removed once the clock has moved.
            fs::remove(work / "probe");
            return;
        }
    }
    // FAIL returns from this helper only; the caller goes on and writes the file anyway.
    FAIL() << "the change time never moved";
}

TEST_F(ReleaseOptionsTest, StateRebuildsExactlyThePacksThatChanged) {
    // Each case names one change and whether "sound" and "ui" are built again. For the rewrite,
    // "wave" becomes "WAVE" (4 bytes either way) and its modification time is restored, so only
    // the contents and the change time tell. The pack-list change adds "basic" to "sound" alone,
    // and "ui" keeps the entry it had in StrictPackList, so only "sound" is rebuilt.
    const std::vector<StateCase> cases = {
        {"nothing", [](const auto&) {}, false, false, ""},
        {"a file added", [](const auto& d) { d.WriteFile("client/sound/new.wav", "new"); }, true,
         false, ""},
        {"a file removed", [](const auto& d) { fs::remove(d / "client/sound/a.wav"); }, true, false,
         ""},
        {"a file renamed",
         [](const auto& d) { fs::rename(d / "client/ui/b.png", d / "client/ui/c.png"); }, false,
         true, ""},
        {"a file rewritten with its size and time put back",
         [](const auto& d) {
             const timespec modified = ModifiedOf(d / "client/sound/a.wav");
             WaitForANewChangeTime(d, d / "client/sound/a.wav");
             d.WriteFile("client/sound/a.wav", "WAVE");
             SetModified(d / "client/sound/a.wav", modified);
         },
         true, false, ""},
        {"a game setting",
         [](const auto& d) { d.WriteFile("server.json", StateServer(R"(, "eix-cryptation": 2)")); },
         true, true, ""},
        {"a key",
         [](const auto& d) {
             d.WriteFile("server.json",
                         StateServer(R"(, "eix-keys": "ffffffffffffffffffffffffffffffff")"));
         },
         true, true, ""},
        {"the pack's entry in the pack list",
         [](const auto& d) {
             d.WriteFile("emerge.json", R"({"sound": {"path": ["client/sound"], "basic": "s"},)"
                                        R"( "ui": {"path": ["client/ui"], "basic": "ui"}})");
         },
         true, false, ""},
        // Times are only a hint: the same bytes are the same output.
        {"an output file touched",
         [](const auto& d) {
             // Only the time changes; the bytes stay the same, so no pack is rebuilt.
             SetModified(d / "out/sound.epk", timespec{1000, 0});
         },
         false, false, ""},
        {"an output file damaged in place with its time put back",
         [](const auto& d) {
             const timespec modified = ModifiedOf(d / "out/sound.epk");
             std::string bytes = TestSupport::Detail::ReadWholeFile(d / "out/sound.epk");
             // XOR with a nonzero mask always changes the byte, so the file keeps its size and
             // time but differs in content; this needs a non-empty file.
             bytes[0] = static_cast<char>(bytes[0] ^ 0x55);
             d.WriteFile("out/sound.epk", bytes);
             SetModified(d / "out/sound.epk", modified);
         },
         true, false, ""},
        {"an output file replaced by a link to a file of the same size",
         [](const auto& d) {
             const std::string bytes = TestSupport::Detail::ReadWholeFile(d / "out/ui.epk");
             // The link target lies outside out/ and has the size of the replaced file, but
             // different bytes.
             d.WriteFile("elsewhere.epk", std::string(bytes.size(), 'x'));
             fs::remove(d / "out/ui.epk");
             fs::create_symlink(d / "elsewhere.epk", d / "out/ui.epk");
         },
         false, true, ""},
        {"an output file moved",
         [](const auto& d) { fs::rename(d / "out/ui.eix", d / "out/ui.old"); }, false, true, ""},
        {"an output file deleted", [](const auto& d) { fs::remove(d / "out/sound.eix"); }, true,
         false, ""},
        {"a damaged state file", [](const auto& d) { d.WriteFile("state.json", "{\"tool\""); },
         true, true,
         "--> WARNING: state file state.json is damaged or was not written by this tool"},
        {"a foreign state file",
         [](const auto& d) { d.WriteFile("state.json", R"({"tool": "other", "packs": {}})"); },
         true, true,
         "--> WARNING: state file state.json is damaged or was not written by this tool"},
        // The first run, as far as the state can tell: no warning.
        {"a missing state file", [](const auto& d) { fs::remove(d / "state.json"); }, true, true,
         "-> Emerging sound (no earlier state)\n"},
    };
    // Each case gets its own temporary folder, so state and outputs never carry over between
    // cases.
    for (const StateCase& stateCase : cases) {
        SCOPED_TRACE(stateCase.what);
        TestSupport::TempDir work;
        work.WriteFile("client/sound/a.wav", "wave");
        work.WriteFile("client/ui/b.png", "png");
        work.WriteFile("server.json", StateServer(""));
        work.WriteFile("emerge.json", StrictPackList);
        work.MakeDir("out");
        const std::vector<std::string> arguments = {"-s",   "server.json", "-o",
                                                    "out/", "--state",     "state.json"};
        // The first run builds both packs, says there is no earlier state and mentions no state
        // file.
        const TestSupport::ProgramRun first = Run(work.Path(), arguments);
        ASSERT_EQ(first.exitCode, 0) << first.standardOutput;
        EXPECT_NE(first.standardOutput.find("-> Emerging sound (no earlier state)\n"),
                  std::string::npos);
        EXPECT_EQ(first.standardOutput.find("state file"), std::string::npos)
            << first.standardOutput;
        const std::string state = TestSupport::Detail::ReadWholeFile(work / "state.json");
        // The hex key of StateServer must not appear anywhere in the state file.
        EXPECT_EQ(state.find("000102030405060708090a0b0c0d0e0f"), std::string::npos)
            << "the key is stored in the clear";

        stateCase.change(work);
        // "Index" is removed before every second run, and the check below shows it is written
        // again whatever the state says.
        fs::remove(work / "out/Index");
        const TestSupport::ProgramRun second = Run(work.Path(), arguments);
        ASSERT_EQ(second.exitCode, 0) << second.standardOutput;
        const std::string& out = second.standardOutput;
        // A rebuilt pack prints "-> Emerging <name> (" followed by its cause; an unchanged one
        // prints "-> Up to date: <name>".
        EXPECT_NE(
            out.find(stateCase.soundRebuilt ? "-> Emerging sound (" : "-> Up to date: sound\n"),
            std::string::npos)
            << out;
        EXPECT_NE(out.find(stateCase.uiRebuilt ? "-> Emerging ui (" : "-> Up to date: ui\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(stateCase.warning), std::string::npos) << out;
        EXPECT_TRUE(fs::exists(work / "out/Index")) << "Index is written as usual";

        // What the second run built is up to date for a third.
        const TestSupport::ProgramRun third = Run(work.Path(), arguments);
        EXPECT_EQ(third.standardOutput.find("-> Emerging sound"), std::string::npos)
            << third.standardOutput;
        EXPECT_EQ(third.standardOutput.find("-> Emerging ui"), std::string::npos)
            << third.standardOutput;
    }
}

// Runs the packer in `workDir` with standard error on a terminal (a pseudo
// terminal whose other end the test reads) and standard output in a file.
TestSupport::ProgramRun RunOnATerminal(const fs::path& workDir,
                                       const std::vector<std::string>& arguments) {
    // Left with its default values when no pseudo terminal can be had.
    TestSupport::ProgramRun run;
    // O_NOCTTY keeps the pseudo terminal from becoming the controlling terminal of the test
    // process.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
        ADD_FAILURE() << "no pseudo terminal";
        return run;
    }
    // The name of the other end, which the child opens as its standard error.
    const std::string terminalName = ::ptsname(terminal);
    // Standard output goes to a file in a separate temporary folder, so it never appears among the
    // work folder's entries.
    TestSupport::TempDir outputDir;
    const std::string outPath = (outputDir / "stdout").string();
    std::vector<std::string> texts = {"korvath-packer"};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into `texts`, which must stay alive and unchanged until execv; the parent keeps
    // it in scope.
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    // The child sets standard input to /dev/null, standard output to the file and standard error
    // to the terminal, then changes into `workDir`. Any failure, and a failed execv too, ends it
    // with 127, which the test sees as the exit code.
    if (child == 0) {
        const int err = ::open(terminalName.c_str(), O_RDWR | O_NOCTTY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (err < 0 || out < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(workDir.c_str()) != 0) {
            ::_exit(127);
        }
        ::execv(KORVATH_PACKER_EXE, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal is reported as -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Whatever the child wrote waits in the terminal; nothing more comes.
    const int flags = ::fcntl(terminal, F_GETFL);
    ::fcntl(terminal, F_SETFL, flags | O_NONBLOCK);
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        // Stops when read returns 0 or -1, the latter when the buffer is empty or the other end is
        // closed.
        if (got <= 0) {
            break;
        }
        run.standardError.append(buffer, static_cast<size_t>(got));
    }
    ::close(terminal);
    // The file is complete because the child has already ended.
    run.standardOutput = TestSupport::Detail::ReadWholeFile(outPath);
    return run;
}

TEST_F(ReleaseOptionsTest, ProgressGoesToATerminalOnlyAndLeavesStandardOutputAlone) {
    dir.WriteFile("client/sound/a.wav", "wave");
    dir.WriteFile("client/ui/b.png", "png");
    dir.WriteFile("server.json", StrictServer("Metin2", R"(, "includes": ["sound", "ui"])"));
    dir.WriteFile("emerge.json", StrictPackList);
    dir.MakeDir("out");
    const std::vector<std::string> arguments = {"-s", "server.json", "-o", "out/",
                                                "--reproducible"};

    // Under Run, standard error is not a terminal, and no progress may be written there.
    const TestSupport::ProgramRun plain = Run(dir.Path(), arguments);
    EXPECT_EQ(plain.standardError, "");

    const TestSupport::ProgramRun shown = RunOnATerminal(dir.Path(), arguments);
    EXPECT_EQ(shown.exitCode, 0);
    // Progress lines start with "\r" so each overwrites the last; 4 bytes round to "0.0 MiB".
    EXPECT_NE(shown.standardError.find("\rsound: 1 files, 0.0 MiB,"), std::string::npos)
        << shown.standardError;
    EXPECT_NE(shown.standardError.find("\rui: 1 files"), std::string::npos) << shown.standardError;
    // The line is erased before anything else is printed.
    EXPECT_TRUE(shown.standardError.ends_with("\r\033[K")) << shown.standardError;
    // Standard output may differ only in the closing line, which holds the run's time.
    EXPECT_EQ(WithoutClosingLine(shown.standardOutput), WithoutClosingLine(plain.standardOutput));

    std::vector<std::string> quiet = arguments;
    quiet.push_back("--no-progress");
    // --no-progress turns the progress off even when standard error is a terminal.
    const TestSupport::ProgramRun hidden = RunOnATerminal(dir.Path(), quiet);
    EXPECT_EQ(hidden.exitCode, 0);
    EXPECT_EQ(hidden.standardError, "");
}

}  // namespace
