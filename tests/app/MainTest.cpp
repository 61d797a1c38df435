// Whole runs of korvath-packer: options, messages, exit codes, and packs
// written by a real back end.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "DmoHashFileReader.h"
#include "DmoPack.h"
#include "KorvathVersion.h"
#include "ProcessLocale.h"
#include "support/RunCleanly.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The first line of every run in this file; each expectation starts with it.
const std::string Banner = "Korvath Game Packer (Copyright 2026 Korvath contributors)\n";
// The last line of every refused command line and of the two missing-option messages.
const std::string TryHelp = "Try 'korvath-packer --help'.\n";
// The warning of a Digimon Masters configuration without "hf-version".
const std::string DefaultHashVersion =
    "--> WARNING: file server.json: \"hf-version\" is 19 (the default): hash files can be "
    "written in versions 16, 17 and 18 only\n";
// A server configuration without "includes" or "excludes" selects no pack.
const std::string NoPackSelected =
    "--> WARNING: file server.json: no pack is selected: \"includes\" and \"excludes\" leave out "
    "every pack of the pack list, the run builds nothing\n";

// Compared whole against standard output, so any change to an option's text or its wrapping must
// be made here too. Wrapped lines keep a trailing space before their line break.
const std::string HelpText =
    "Game packer for Korvath projects\n"
    "Usage:\n"
    "  korvath-packer [OPTION...]\n"
    "\n"
    "  -c, --config arg        Pack configuration\n"
    "  -s, --server arg        Server configuration file\n"
    "  -o, --outdir arg        Output directory\n"
    "  -f, --files arg         Pack one or more files (if not specified the \n"
    "                          program will pack all the files)\n"
    "  -j, --jobs arg          Read and encode files on this many threads \n"
    "                          (default: the processors this process may use); \n"
    "                          the packs are the same for every number\n"
    "  -h, --help              Print usage\n"
    "      --version           Print the version\n"
    "      --reproducible      Same bytes for the same input: walk folders in \n"
    "                          byte order of the names, seed scramble keys with \n"
    "                          a fixed time\n"
    "      --key-time arg      Time in seconds that seeds the scramble keys \n"
    "                          (implies --reproducible; default 0)\n"
    "      --strict            Refuse unknown keys and pack names; a problem \n"
    "                          with any single file fails the run\n"
    "      --report arg        Write a JSON report of the run to this file; - \n"
    "                          writes it to standard output and the run's lines \n"
    "                          to standard error\n"
    "      --dry-run           Check and print everything a run would, but write \n"
    "                          no file\n"
    "      --commit-each-pack  Replace each pack's files as soon as it is saved, \n"
    "                          instead of every file of the run together at its \n"
    "                          end (needs room for one new pack, not a whole new \n"
    "                          build)\n"
    "      --prune             Remove the archives of earlier runs whose packs \n"
    "                          the pack list no longer has or the server \n"
    "                          configuration leaves out, with the run's own \n"
    "                          files\n"
    "      --state arg         Rebuild only the packs whose input, settings or \n"
    "                          output changed since the run that wrote this \n"
    "                          state file\n"
    "      --no-progress       Show no progress line on a terminal's standard \n"
    "                          error\n"
    "      --no-wait           When another run is writing into the same output \n"
    "                          place, refuse (exit 1) instead of waiting for it\n"
    "  -C, --directory arg     Change to this folder before anything is read or \n"
    "                          written\n"
    "  -q, --quiet             Print only problem lines, the summary and the \n"
    "                          closing line\n"
    "\n";

// A Digimon Masters server configuration selecting the packs `includes`
// (JSON array text) with hash files of version `hfVersion`.
std::string DmoServerConfig(const std::string& includes, int hfVersion = 16, int pfVersion = 16) {
    // A configuration for the game that writes hash files and pack files. `includes` is raw JSON
    // text, and both versions go in as numbers.
    return R"({"client": {"game": "DigimonMasters", "use-utf8": true}, "id": 7, "server": "Test",)"
           R"( "game": {"pf-ext": ".pf", "hf-ext": ".hf", "hf-version": )" +
           std::to_string(hfVersion) + R"(, "pf-version": )" + std::to_string(pfVersion) +
           R"(}, "includes": )" + includes + "}";
}

// Each test runs the packer as a child process in its own temporary folder.
class MainTest : public ::testing::Test {
protected:
    // The tests need the process locale installed; a false return stops the test before anything
    // runs.
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    // Runs the packer in the test's directory.
    TestSupport::ProgramRun Run(const std::vector<std::string>& arguments,
                                const TestSupport::ProgramLimits& limits = {}) {
        // All arguments are relative to dir.Path(), which is the child's working directory.
        // `limits` is passed on unchanged.
        return TestSupport::RunCleanly(KORVATH_PACKER_EXE, arguments, dir.Path(), limits);
    }

    // Expects the run to have printed `text` after the banner, then the
    // summary and "Success! Emerged in <seconds>s\n", and exit code 0.
    static void ExpectSuccess(const TestSupport::ProgramRun& run, const std::string& text) {
        // The exit code must be 0 and standard output must be exactly banner, then `text`, then
        // one summary line and the closing line.
        EXPECT_EQ(run.exitCode, 0);
        const std::string& out = run.standardOutput;
        // Checked first so the substr on the next lines never starts past the end of the output,
        // which would throw.
        ASSERT_GE(out.size(), Banner.size() + text.size()) << out;
        EXPECT_EQ(out.substr(0, Banner.size() + text.size()), Banner + text);
        const std::string last = out.substr(Banner.size() + text.size());
        // The rest must match completely: any summary text on one line, then the closing line with
        // a whole number of seconds and exactly six decimals.
        EXPECT_TRUE(std::regex_match(last, std::regex(R"(Summary: [^\n]*\nSuccess! Emerged in )"
                                                      R"([0-9]+\.[0-9]{6}s\n)")))
            << last;
    }

    // Expects `text` after the banner, then the summary and the closing line of a run in
    // which `failed` of `total` packs failed (and the pack list, with
    // `listFailed`), and exit code 2.
    static void ExpectFailedPacks(const TestSupport::ProgramRun& run, const std::string& text,
                                  size_t failed, size_t total, bool listFailed = false) {
        // A run that had failed packs exits with 2, not 1.
        EXPECT_EQ(run.exitCode, 2);
        const std::string& out = run.standardOutput;
        ASSERT_GE(out.size(), Banner.size() + text.size()) << out;
        EXPECT_EQ(out.substr(0, Banner.size() + text.size()), Banner + text);
        const std::string last = out.substr(Banner.size() + text.size());
        // For failed 1, total 3 and listFailed false, the line becomes "--> ERROR: 1 of 3 packs
        // failed; emerged in " followed by the time.
        const std::string expected = "Summary: [^\n]*\n--> ERROR: " + std::to_string(failed) +
                                     " of " + std::to_string(total) + " packs failed" +
                                     (listFailed ? " and the pack list could not be written" : "") +
                                     R"(; emerged in [0-9]+\.[0-9]{6}s\n)";
        EXPECT_TRUE(std::regex_match(last, std::regex(expected))) << last;
    }

    TestSupport::TempDir dir;
};

// Help wins over every other option: the missing server file and the other options are never
// looked at. Each form prints exactly the banner and the help, and exits 0.
TEST_F(MainTest, PrintsTheHelpBeforeAnyOtherTest) {
    const std::vector<std::vector<std::string>> commandLines = {
        {"-h"},
        {"--help"},
        {"-s", "missing.json", "-h"},
        {"-h", "-o", "out/", "-f", "a"},
    };
    for (const auto& arguments : commandLines) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const TestSupport::ProgramRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.standardOutput, Banner + HelpText);
    }
}

// --version wins over every option but help. With -h present in either order only the help is
// printed, and missing files are never read.
TEST_F(MainTest, PrintsTheVersionBeforeEveryTestButTheHelp) {
    struct Case {
        std::vector<std::string> arguments;
        std::string printed;
    };
    const std::string version = std::string("korvath-packer ") + KorvathVersion + "\n";
    const Case cases[] = {
        {{"--version"}, version},
        {{"--version", "-s", "missing.json", "-o", "out/", "-f", "a"}, version},
        {{"-c", "missing.json", "--version"}, version},
        {{"--version", "-h"}, HelpText},
        {{"-h", "--version"}, HelpText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const TestSupport::ProgramRun run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.standardOutput, Banner + c.printed);
    }
    // The version string must be three dot-separated numbers.
    EXPECT_TRUE(std::regex_match(KorvathVersion, std::regex(R"([0-9]+\.[0-9]+\.[0-9]+)")));
    // A value for the flag is refused like any other malformed option.
    const TestSupport::ProgramRun refused = Run({"--version=yes"});
    EXPECT_EQ(refused.exitCode, 1);
    // rfind with position 0 tests whether the output starts with the prefix; only that first line
    // is pinned.
    EXPECT_EQ(refused.standardOutput.rfind(Banner + "Invalid command line: ", 0), 0u);
}

// The server file is demanded first and the output folder second. Neither is opened at this stage,
// so -s missing.json still only produces the output-folder message.
TEST_F(MainTest, RequiresTheServerConfigurationThenTheOutputDirectory) {
    struct Case {
        std::vector<std::string> arguments;
        std::string printed;
    };
    const Case cases[] = {
        {{}, "Please provide a server configuration file\n" + TryHelp},
        {{"-o", "out/"}, "Please provide a server configuration file\n" + TryHelp},
        {{"-c", "packs.json", "-f", "a"}, "Please provide a server configuration file\n" + TryHelp},
        {{"-s", "missing.json"}, "Please set the output directory\n" + TryHelp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const TestSupport::ProgramRun run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.standardOutput, Banner + c.printed);
    }
}

// Each command line here must be refused with one error line and TryHelp. That includes -h beside
// an unknown option, a value given to --help, and -j values that are out of range, not decimal or
// followed by a space.
TEST_F(MainTest, ReportsACommandLineTheOptionsRefuse) {
    const std::vector<std::vector<std::string>> commandLines = {
        {"--bogus"},
        {"-x"},
        {"-s"},
        {"-s", "server.json", "-o"},
        {"-h", "--bogus"},
        {"--help=yes"},
        {"-j", "0"},
        {"--jobs", "1025"},
        {"-j", "many"},
        {"-j", "-2"},
        // Decimal digits only: neither hexadecimal nor octal nor a sign.
        {"-j", "0x10"},
        {"-j", "010"},
        {"-j", "+4"},
        {"-j", "4 "},
    };
    for (const auto& arguments : commandLines) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const TestSupport::ProgramRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 1);
        const std::string prefix = Banner + "Invalid command line: ";
        EXPECT_EQ(run.standardOutput.substr(0, prefix.size()), prefix);
        EXPECT_GT(run.standardOutput.size(), prefix.size());
        // One line that names the problem, then where to look.
        const size_t lineEnd = run.standardOutput.find('\n', Banner.size());
        EXPECT_EQ(run.standardOutput.substr(lineEnd + 1), TryHelp);
    }
}

// Each case stops at a different step: reading the server file, checking it, reading the pack
// list, or checking the two together. The output must end with that step's own failure line and
// the exit code must be 1.
TEST_F(MainTest, EndsWithTheFailureLineOfTheStepThatFailed) {
    struct Case {
        const char* server;    // server.json; nullptr: none
        const char* packList;  // emerge.json; nullptr: none
        std::string printed;
    };
    const Case cases[] = {
        {nullptr, nullptr,
         "Unable to load server configuration file server.json: No such file or directory\n"},
        {R"({"id": "1"})", nullptr,
         "Unable to load server configuration file server.json: \"id\" must be a whole number "
         "without sign, fraction or exponent\n"},
        {R"({"game": {}})", nullptr,
         "game value must be before game-info\n"
         "Unable to load server configuration file server.json: \"client\" names no \"game\"; "
         "it must be \"Metin2\" or \"DigimonMasters\"\n"},
        {R"({"id": 1,})", nullptr,
         "file server.json: invalid JSON: parse error at line 1, column 10: syntax error while "
         "parsing object key - unexpected '}'; expected string literal\n"
         "Unable to load server configuration file server.json\n"},
        {R"({"includes": [1]})", nullptr,
         "file server.json: invalid item in 'includes': type must be string, but is number\n"
         "Unable to load server configuration file server.json\n"},
        {R"({"server": "S"})", nullptr,
         "Processing server S\nUnable to detect which game are you using, please load a server "
         "config\nCannot load configuration file emerge.json\n"},
        {R"({"client": {"game": "DigimonMasters"}})", nullptr,
         DefaultHashVersion + "unable to open file emerge.json: No such file or directory\n"
                              "Cannot load configuration file emerge.json\n"},
        {R"({"client": {"game": "DigimonMasters"}})", R"({"p": {"path": []}})",
         DefaultHashVersion + NoPackSelected +
             "key p: not paths specified\n"
             "Cannot load configuration file emerge.json\n"},
        {R"({"client": {"game": "DigimonMasters"}})", "{\"p\": ",
         DefaultHashVersion +
             "file emerge.json: invalid JSON: parse error at line 1, column 7: syntax error while "
             "parsing value - unexpected end of input; expected '[', '{', or a literal\n"
             "Cannot load configuration file emerge.json\n"},
        {R"({"client": {"game": "DigimonMasters"}, "server": "S"})", R"({"p": {"path": ["a"]}})",
         DefaultHashVersion + NoPackSelected +
             "Processing server S\n"
             "Unable to emerge! Please check json files... (server.json has no \"id\")\n"},
        {R"({"client": {"game": "DigimonMasters"}, "id": 1})", R"({"p": {"path": ["a"]}})",
         DefaultHashVersion + NoPackSelected +
             "Unable to emerge! Please check json files... (server.json has no \"server\")\n"},
        {R"({"client": {"game": "DigimonMasters"}, "id": 1, "server": "S"})", "{}",
         DefaultHashVersion +
             "Processing server S\n"
             "Unable to emerge! Please check json files... (emerge.json names no pack)\n"},
    };
    // Created once. Every case fails before writing into it.
    fs::create_directory(dir / "out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        std::error_code error;
        // The error_code overloads keep a missing file from throwing, so each case starts with
        // only the files it names.
        fs::remove(dir / "server.json", error);
        fs::remove(dir / "emerge.json", error);
        if (c.server != nullptr) {
            dir.WriteFile("server.json", c.server);
        }
        if (c.packList != nullptr) {
            dir.WriteFile("emerge.json", c.packList);
        }
        const TestSupport::ProgramRun run = Run({"-s", "server.json", "-o", "out/"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.standardOutput, Banner + c.printed);
    }
}

// -c must name the pack list. The emerge.json that exists here is ignored, and the run fails on
// the missing other.json.
TEST_F(MainTest, ReadsThePackListNamedByConfig) {
    dir.WriteFile("server.json", R"({"client": {"game": "DigimonMasters"}})");
    dir.WriteFile("emerge.json", R"({"p": {"path": ["a"]}})");
    dir.MakeDir("out");
    const TestSupport::ProgramRun run =
        Run({"-s", "server.json", "-o", "out/", "-c", "other.json"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardOutput, Banner + DefaultHashVersion +
                                      "unable to open file other.json: No such file or directory\n"
                                      "Cannot load configuration file other.json\n");
}

// Checks the pack order of -f, then that a run in which every pack is skipped still succeeds.
TEST_F(MainTest, EmergesTheNamedPacksInOrderOrSucceedsWhenEveryPackIsSkipped) {
    dir.WriteFile("a/x.txt", "x");
    dir.WriteFile("b/y.txt", "y");
    dir.WriteFile("server.json", DmoServerConfig(R"(["a", "b"])"));
    dir.WriteFile("emerge.json",
                  R"({"a": {"path": ["a"]}, "b": {"path": ["b"]}, "c": {"path": ["a"]}})");

    // Names given with -f come in command-line order, a list of several
    // in one occurrence as well as repeated occurrences.
    fs::create_directory(dir / "out");
    // The names expand to b, c, a, b. c is not in "includes" and is skipped, and b is built again
    // each time it is named.
    TestSupport::ProgramRun run =
        Run({"-s", "server.json", "-o", "out/", "-f", "b,c", "--files", "a", "-f", "b"});
    ExpectSuccess(run,
                  "Processing server Test\n"
                  "-> Emerging b\n"
                  "-> Skip excluded archive: c\n"
                  "-> Emerging a\n"
                  "-> Emerging b\n");

    // Without names every pack comes once, in the table's own order.
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    // With "includes" empty, every pack is skipped, and the NoPackSelected warning comes before
    // the server line.
    dir.WriteFile("server.json", DmoServerConfig("[]"));
    run = Run({"-s", "server.json", "-o", "out/"});
    const std::string announce = NoPackSelected + "Processing server Test\n";
    // All three skip lines have the same length because every pack name is one letter, so the
    // lines can be sliced by length.
    const size_t lineLength = std::string("-> Skip excluded archive: a\n").size();
    const std::string skipped =
        run.standardOutput.substr(Banner.size() + announce.size(), 3 * lineLength);
    std::vector<std::string> lines;
    for (size_t i = 0; i < skipped.size(); i += lineLength) {
        lines.push_back(skipped.substr(i, lineLength));
    }
    // Sorted before comparison, so only that each pack is skipped exactly once is checked, not the
    // order of the lines.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"-> Skip excluded archive: a\n",
                                               "-> Skip excluded archive: b\n",
                                               "-> Skip excluded archive: c\n"}));
    // The prefix check makes sure nothing else comes between the skip lines and the summary.
    ExpectSuccess(run, announce + skipped);
}

// Writes two packs, reads them back through the hash file reader, and finds each file's bytes in
// the pack file by the hash of its in-pack name.
TEST_F(MainTest, PacksATreeIntoDigimonMastersPacks) {
    struct File {
        const char* path;
        std::string data;
        const char* name;  // in-pack name
        const char* pack;
    };
    // ui has "basic": "data/ui", so client/data/ui/a.txt is stored as data/ui/a.txt. etc has
    // "nobasic", so its names are taken relative to the root: client/etc/sub/e.txt becomes
    // sub/e.txt.
    const File files[] = {
        {"client/data/ui/a.txt", "alpha", "data/ui/a.txt", "ui"},
        {"client/data/ui/icons/b.png", std::string("\x89PNG\r\n\x1A\n\0\0", 10),
         "data/ui/icons/b.png", "ui"},
        {"client/data/ui/icons/deep/c.txt", "gamma", "data/ui/icons/deep/c.txt", "ui"},
        {"client/etc/d.txt", "delta", "d.txt", "etc"},
        {"client/etc/sub/e.txt", "epsilon", "sub/e.txt", "etc"},
    };
    for (const File& file : files) {
        dir.WriteFile(file.path, file.data);
    }
    // An empty file cannot be packed. It gives an error line but the run still succeeds, and it is
    // not in the table.
    dir.WriteFile("client/etc/empty.txt", "");
    dir.WriteFile("emerge.json", R"({
        "ui": {"path": ["client/data/ui/"], "basic": "data/ui"},
        "etc": {"path": ["client/etc"], "nobasic": true}
    })");
    dir.MakeDir("out");

    // Each hash-file version is written over the same out folder, and the same files must be found
    // in every version.
    for (const int hfVersion : {16, 17, 18}) {
        SCOPED_TRACE(hfVersion);
        dir.WriteFile("server.json", DmoServerConfig(R"(["ui", "etc"])", hfVersion));
        const TestSupport::ProgramRun run =
            Run({"-s", "server.json", "-o", "out/", "-f", "ui,etc"});
        ExpectSuccess(run,
                      "Processing server Test\n"
                      "-> Emerging ui\n"
                      "-> Emerging etc\n"
                      "--> ERROR: cannot get file client/etc/empty.txt\n");

        for (const char* pack : {"ui", "etc"}) {
            SCOPED_TRACE(pack);
            DmoHashFileTable table;
            ASSERT_EQ(ReadDmoHashFile((dir / "out" / (std::string(pack) + ".hf")).string(), table),
                      DmoHashFileError::None);
            EXPECT_EQ(table.version, static_cast<uint32_t>(hfVersion));
            const std::vector<uint8_t> packFile =
                TestSupport::ReadFileBytes(dir / "out" / (std::string(pack) + ".pf"));
            size_t found = 0;
            for (const File& file : files) {
                if (std::string(file.pack) != pack) {
                    continue;
                }
                SCOPED_TRACE(file.name);
                // Entries are found by the hash of the in-pack name, since the table holds hashes
                // rather than names.
                const uint32_t hash = HashEntryName(file.name);
                const auto entry =
                    std::find_if(table.entries.begin(), table.entries.end(),
                                 [&](const DmoHashEntry& e) { return e.hash == hash; });
                ASSERT_NE(entry, table.entries.end());
                ASSERT_EQ(entry->size, file.data.size());
                // Checked before slicing, so a bad offset fails the test instead of reading past
                // the end of the pack file.
                ASSERT_LE(entry->offset + entry->size, packFile.size());
                EXPECT_EQ(std::string(packFile.begin() + entry->offset,
                                      packFile.begin() + entry->offset + entry->size),
                          file.data);
                ++found;
            }
            // Every entry must belong to a written file; this shows that the empty file left no
            // entry.
            EXPECT_EQ(table.entries.size(), found);
        }
    }
}

// Packs the same 40 files with one thread, three threads and the default. The printed lines and
// both output files must be byte-equal across all three runs.
TEST_F(MainTest, PacksTheSameWithEveryNumberOfJobs) {
    for (int i = 0; i < 40; ++i) {
        // The files are spread over d0, d1 and d2, with distinct sizes from 100 up to 100 + 39 *
        // 37 = 1543 bytes.
        dir.WriteFile("client/d" + std::to_string(i % 3) + "/f" + std::to_string(i),
                      std::string(100 + i * 37, static_cast<char>('a' + i % 26)));
    }
    dir.WriteFile("client/empty", "");
    dir.WriteFile("server.json", DmoServerConfig(R"(["p"])"));
    dir.WriteFile("emerge.json", R"({"p": {"path": ["client"]}})");
    std::string firstOutput;
    std::vector<uint8_t> firstPack;
    std::vector<uint8_t> firstHashes;
    for (const std::vector<std::string>& jobs :
         std::vector<std::vector<std::string>>{{"-j", "1"}, {"--jobs", "3"}, {}}) {
        SCOPED_TRACE(::testing::PrintToString(jobs));
        fs::remove_all(dir / "out");
        dir.MakeDir("out");
        std::vector<std::string> arguments = {"-s", "server.json", "-o", "out/"};
        arguments.insert(arguments.end(), jobs.begin(), jobs.end());
        const TestSupport::ProgramRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 0);
        // All but the line with the time.
        const std::string output =
            run.standardOutput.substr(0, run.standardOutput.find("Success!"));
        const std::vector<uint8_t> pack = TestSupport::ReadFileBytes(dir / "out/p.pf");
        const std::vector<uint8_t> hashes = TestSupport::ReadFileBytes(dir / "out/p.hf");
        // The first output always holds at least the banner, so empty marks the first pass. That
        // run becomes the reference.
        if (firstOutput.empty()) {
            firstOutput = output;
            firstPack = pack;
            firstHashes = hashes;
            EXPECT_NE(output.find("--> ERROR: cannot get file client/empty\n"), std::string::npos)
                << output;
            continue;
        }
        EXPECT_EQ(output, firstOutput);
        EXPECT_TRUE(pack == firstPack);
        EXPECT_TRUE(hashes == firstHashes);
    }
}

TEST_F(MainTest, EndsTheRunWithoutSavingWhenARootIsNotInAName) {
    dir.WriteFile("client\\ui/a.txt", "a");
    dir.WriteFile("server.json", DmoServerConfig(R"(["p"])"));
    dir.WriteFile("emerge.json", R"({"p": {"path": ["client\\ui"], "basic": "ui"}})");
    dir.MakeDir("out");
    const TestSupport::ProgramRun run = Run({"-s", "server.json", "-o", "out/"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardOutput,
              Banner + "Processing server Test\n-> Emerging p\n--> ERROR: strange path?\n");
    EXPECT_FALSE(fs::exists(dir / "out/p.hf"));  // never saved
}

// A root that does not exist is found before any pack is built. The run is refused with exit 1 and
// nothing at all is written to out.
TEST_F(MainTest, RefusesTheRunWhenARootCannotBeRead) {
    dir.WriteFile("server.json", DmoServerConfig(R"(["p"])"));
    dir.WriteFile("emerge.json", R"({"p": {"path": ["missing"]}})");
    dir.MakeDir("out");
    const TestSupport::ProgramRun run = Run({"-s", "server.json", "-o", "out/"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardOutput,
              Banner +
                  "--> ERROR: file emerge.json: the root missing of pack p does not exist\n"
                  "Processing server Test\n"
                  "Refused: 1 mistake that would fail the run; nothing was written\n");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(MainTest, EndsTheRunWhenAFileDoesNotFitInMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#else
    const fs::path large = dir.WriteFile("client/large.bin", "");
    std::error_code error;
    // 3 << 29 is 1610612736 bytes (1.5 GiB). The file is sparse, so it uses almost no disk, but it
    // is larger than the 512 MiB address-space limit.
    fs::resize_file(large, std::uintmax_t{3} << 29, error);  // 1.5 GiB, sparse
    if (error) {
        GTEST_SKIP() << "cannot make a sparse file: " << error.message();
    }
    // Compressed, so held whole (a file stored as is would go through in
    // pieces).
    dir.WriteFile("server.json",
                  R"({"client": {"game": "Metin2", "use-utf8": true}, "id": 7, "server": "Test",)"
                  R"( "game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2,)"
                  R"( "epk-cryptation": 2}, "includes": ["p"]})");
    dir.WriteFile("emerge.json", R"({"p": {"path": ["client"]}})");
    dir.MakeDir("out");
    TestSupport::ProgramLimits limits;
    // 512 << 20 is 536870912 bytes, so the 1.5 GiB file cannot be held whole within the child's
    // address space.
    limits.addressSpaceBytes = rlim_t{512} << 20;
    const TestSupport::ProgramRun run = Run({"-s", "server.json", "-o", "out/"}, limits);
    // Where the system did not apply the limit, the run proves nothing and the test is skipped.
    if (!run.limitHeld) {
        GTEST_SKIP() << "this system did not hold the program to the memory limit";
    }
    // Running out of memory ends the whole run with exit 1, not a failed pack with exit 2, and no
    // index file is left behind.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardOutput,
              Banner + "Processing server Test\n-> Emerging p\n--> ERROR: out of memory!\n");
    EXPECT_FALSE(fs::exists(dir / "out/p.eix"));
#endif
}

}  // namespace
