// Whole runs of korvath-inspect on archives that korvath-packer wrote (or
// that a test made by hand): output, exit codes and the extracted files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "AlgorithmProvider.h"
#include "ArchiveReader.h"
#include "DmoPack.h"
#include "EterPack.h"
#include "InspectFixtures.h"
#include "KorvathVersion.h"
#include "Lz4Algorithm.h"
#include "ProcessLocale.h"
#include "support/Links.h"
#include "support/RunCleanly.h"

namespace {

namespace fs = std::filesystem;
using InspectTest::ClientFiles;
using InspectTest::HandArchive;

class InspectMainTest : public ::testing::Test {
protected:
    // Installing the process locale is a precondition of every test; ASSERT_TRUE stops the test
    // before any program runs if the locale cannot be set.
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    // Runs the built inspect executable with `dir` as its working directory, so relative paths
    // such as "out/p" and "server.json" in the arguments name files inside this test's own
    // temporary folder; the result carries the exit code and the captured standard output that
    // every test compares.
    TestSupport::ProgramRun Inspect(const std::vector<std::string>& arguments,
                                    const TestSupport::ProgramLimits& limits = {}) {
        return TestSupport::RunCleanly(KORVATH_INSPECT_EXE, arguments, dir.Path(), limits);
    }

    // Packs ClientFiles() as the pack "p" into out/ with `serverConfig`.
    void PackClient(const std::string& serverConfig) {
        // The client tree must be written before PackClientTree runs, since the packer reads its
        // input from those files; the archive lands as out/p with the given server configuration.
        InspectTest::WriteClientTree(dir, ClientFiles());
        InspectTest::PackClientTree(dir, serverConfig);
    }

    // Expects verify to find the archive out/p sound with `entries` entries.
    void ExpectSound(size_t entries, const TestSupport::ProgramLimits& limits = {}) {
        // Only a sound archive passes: exit code 0 and exactly three lines of output. With entries
        // = 4, for example, the middle line reads "-> out/p: sound, 4 entries".
        const TestSupport::ProgramRun run =
            Inspect({"verify", "-s", "server.json", "out/p"}, limits);
        EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
        EXPECT_EQ(run.standardOutput, "-> Verifying out/p\n-> out/p: sound, " +
                                          std::to_string(entries) +
                                          " entries\n1 of 1 archive sound\n");
    }

    // Expects extract of out/p into `outputDir` (with `more` arguments) to
    // succeed and to write exactly `files`.
    void ExpectExtracts(const std::string& outputDir, const std::vector<std::string>& more,
                        const std::map<std::string, std::string>& files) {
        // The fixed arguments come first and the caller's extras (such as --names or --force) are
        // appended after them, so one helper serves every extraction test.
        std::vector<std::string> arguments = {"extract", "-s", "server.json",
                                              "out/p",   "-o", outputDir};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const TestSupport::ProgramRun run = Inspect(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
        const std::string count = std::to_string(files.size());
        // The noun follows the count: one file gives "1 entry", while four give "4 entries", which
        // yields "-> out/p: 4 of 4 entries written" and "Extracted 4 entries into x".
        const std::string entries = count + (files.size() == 1 ? " entry" : " entries");
        EXPECT_EQ(run.standardOutput, "-> Extracting out/p\n-> out/p: " + count + " of " + entries +
                                          " written\nExtracted " + entries + " into " + outputDir +
                                          "\n");
        // The whole output tree is compared, so a stray extra file written by extract fails the
        // test just as a missing or wrong one does.
        EXPECT_EQ(InspectTest::ReadTree(dir / outputDir), files);
    }

    // Flips one bit of the file at `relative`, at `offset`.
    void Damage(const std::string& relative, size_t offset) {
        // The file is read whole, changed in memory and written back. ASSERT_LT makes an offset
        // past the end fail the test instead of writing out of range.
        std::vector<uint8_t> bytes = TestSupport::ReadFileBytes(dir / relative);
        ASSERT_LT(offset, bytes.size());
        // XOR with 0x04 flips bit 2 of that byte, so a byte of 1 becomes 5 and a byte of 5 becomes
        // 1; flipping twice restores the file.
        bytes[offset] ^= 0x04;
        HandArchive::WriteBytes(dir / relative, bytes);
    }

    // A fresh temporary folder for each test; all archives, configurations and extracted trees of
    // the test live in it.
    TestSupport::TempDir dir;
};

TEST_F(InspectMainTest, RefusesACommandLineItCannotUse) {
    // A loadable configuration is present, so every refusal below comes from the command line
    // itself, except the cases that name missing.json. The file names/x makes a names directory
    // exist for the --names cases.
    dir.WriteFile("server.json", InspectTest::Metin2ServerConfig(0, 0));
    dir.WriteFile("names/x", "");
    // One command line together with its exact expected message (without the help hint) and its
    // expected exit code.
    struct Case {
        std::vector<std::string> arguments;
        std::string printed;
        int exitCode = 1;  // diff: 2, as for cmp and diff
    };
    const Case cases[] = {
        {{}, "Please name a command: list, verify, extract, diff, manifest, patch, apply or map\n"},
        {{"show", "out/p", "-s", "server.json"},
         "Unknown command show: use list, verify, extract, diff, manifest, patch, apply or map\n"},
        {{"list", "-s", "server.json"}, "Please name at least one archive\n"},
        {{"verify", "out/p"}, "Please provide the server configuration file (-s)\n"},
        {{"extract", "out/p", "-s", "server.json"},
         "Please provide the output directory of extract (-o)\n"},
        {{"verify", "out/p", "-s", "server.json", "-o", "x"},
         "-o and --force belong to extract and patch\n"},
        {{"list", "out/p", "-s", "server.json", "--force"},
         "-o and --force belong to extract and patch\n"},
        {{"verify", "out/p", "-s", "server.json", "--json"},
         "--json belongs to list, diff and manifest\n"},
        {{"manifest", "out/p", "-s", "server.json", "--names", "names"},
         "--names belongs to list, extract, diff and map\n"},
        {{"list", "out/p", "-s", "server.json", "--fetch-list"},
         "--fetch-list and --changed-only belong to diff\n"},
        {{"manifest", "out/p", "-s", "server.json", "--changed-only"},
         "--fetch-list and --changed-only belong to diff\n"},
        {{"manifest", "-s", "server.json"}, "Please name at least one archive\n"},
        {{"patch", "old/p", "new/p", "-s", "server.json", "-o", "x"},
         "patch compares two whole runs: please give the pack list (-c), --prefix and "
         "--against\n"},
        {{"verify", "out/p", "-s", "server.json", "--names", "names"},
         "--names belongs to list, extract, diff and map\n"},
        {{"list", "out/p", "-s", "server.json", "--names", "names"},
         "--names belongs to Digimon Masters archives, which store no names\n"},
        {{"diff", "out/p", "-s", "server.json"},
         "diff compares two archives: please name the old one and the new one\n",
         2},
        {{"diff", "a/p", "b/p", "c/p", "-s", "server.json"},
         "diff compares two archives: please name the old one and the new one\n",
         2},
        {{"diff", "a/p", "b/p", "-s", "server.json", "-o", "x"},
         "-o and --force belong to extract and patch\n",
         2},
        {{"diff", "a/p", "b/p", "-s", "missing.json"},
         "Unable to load server configuration file missing.json: No such file or directory\n",
         2},
        {{"list", "out/p", "-s", "missing.json"},
         "Unable to load server configuration file missing.json: No such file or directory\n"},
        // A mistyped command gets the nearest one; an option where an option's
        // value belongs is no value.
        {{"mainfest", "out/p", "-s", "server.json"},
         "Unknown command mainfest: use list, verify, extract, diff, manifest, patch, apply or map "
         "(did you mean \"manifest\"?)\n"},
        {{"Verify", "out/p", "-s", "server.json"},
         "Unknown command Verify: use list, verify, extract, diff, manifest, patch, apply or map "
         "(did you mean \"verify\"?)\n"},
        {{"list", "-s", "server.json", "-c", "packs.json", "--prefix", "out/", "-f",
          "--changed-only"},
         "Invalid command line: -f needs a value, not the option --changed-only\n"},
        {{"list", "out/p", "-s", "--json"},
         "Invalid command line: -s needs a value, not the option --json\n"},
        {{"diff", "a/p", "b/p", "--names", "-s", "server.json"},
         "Invalid command line: --names needs a value, not the option -s\n",
         2},
    };
    // SCOPED_TRACE prints the failing argument list, so a mismatch can be tied to one row of the
    // table.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const TestSupport::ProgramRun run = Inspect(c.arguments);
        // diff rows expect 2; every other row expects the default of 1.
        EXPECT_EQ(run.exitCode, c.exitCode);
        // A usage error ends with where to look; a configuration that cannot
        // be used is no usage error.
        const bool usage = !c.printed.starts_with("Unable to load") &&
                           c.printed.find("which store no names") == std::string::npos;
        // A usage error gets "Try 'korvath-inspect --help'." appended. For example, the empty
        // command line must print the "Please name a command" line followed by that hint.
        // Configuration load failures and the "store no names" refusal must print their message
        // alone.
        EXPECT_EQ(run.standardOutput, c.printed + (usage ? "Try 'korvath-inspect --help'.\n" : ""));
    }
    // An unknown option is refused by the option library, whose wording this test does not fix;
    // only the "Invalid command line: " prefix is checked, and rfind(..., 0) == 0 is a starts-with
    // test.
    const TestSupport::ProgramRun bad = Inspect({"list", "--bogus"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.standardOutput.rfind("Invalid command line: ", 0), 0u) << bad.standardOutput;
    // The option library refuses the line before the command is known; diff
    // still ends with 2.
    const TestSupport::ProgramRun badDiff = Inspect({"-s", "server.json", "diff", "--bogus"});
    // Even though the command word comes after -s and the parse fails, the exit code must still be
    // diff's 2 rather than 1.
    EXPECT_EQ(badDiff.exitCode, 2);
    EXPECT_EQ(badDiff.standardOutput.rfind("Invalid command line: ", 0), 0u);
}

TEST_F(InspectMainTest, PrintsItsHelp) {
    // --help needs no configuration or archive and must exit 0.
    const TestSupport::ProgramRun run = Inspect({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    // The usage line is matched verbatim, including the list of commands and the whole-run
    // alternative (-c with --prefix) to naming archives.
    EXPECT_NE(
        run.standardOutput.find("Usage:\n  korvath-inspect -s SERVER.json [OPTION...] "
                                "list|verify|extract|diff|manifest|patch|apply|map ARCHIVE... (a "
                                "whole run: -c PACKS.json --prefix PREFIX instead of "
                                "ARCHIVE...)\n"),
        std::string::npos)
        << run.standardOutput;
    // Only the presence of each long option in the help is checked, not how it is described.
    for (const char* option :
         {"--server", "--outdir", "--force", "--json", "--names", "--help", "--version"}) {
        EXPECT_NE(run.standardOutput.find(option), std::string::npos) << option;
    }
}

// --version must win over any command, over options, and over a configuration file that does not
// exist, printing exactly the program name and version.
TEST_F(InspectMainTest, PrintsItsVersionWithoutACommand) {
    const std::string version = std::string("korvath-inspect ") + KorvathVersion + "\n";
    const std::vector<std::vector<std::string>> commandLines = {
        {"--version"},
        {"verify", "--version"},
        {"extract", "-s", "missing.json", "out/p", "--version"},
        {"--json", "--version"},
    };
    for (const auto& arguments : commandLines) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const TestSupport::ProgramRun run = Inspect(arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.standardOutput, version);
    }
    // When both flags are given, help wins: the output must start with the help's description, not
    // with the version line.
    const TestSupport::ProgramRun help = Inspect({"--version", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.standardOutput.rfind("Lists, verifies, extracts and compares", 0), 0u)
        << help.standardOutput;
}

// ---- Metin2, every algorithm type ----

struct Metin2Types {
    // Type code the server configuration gives for the index file.
    unsigned indexType;
    // Type code given for the entries' data; list must print it in every entry's type column.
    unsigned dataType;
    // Text that list must print as the index form for this configuration, e.g. "MCOZ compressed".
    const char* indexForm;
};

class InspectMetin2RoundTripTest : public InspectMainTest,
                                   public ::testing::WithParamInterface<Metin2Types> {};

// One packed archive goes through every reading command in turn: list as text, list as JSON,
// verify, and extract, all of which must agree with ClientFiles().
TEST_P(InspectMetin2RoundTripTest, ListsVerifiesAndExtractsWhatThePackerWrote) {
    const Metin2Types& types = GetParam();
    PackClient(InspectTest::Metin2ServerConfig(types.indexType, types.dataType));
    const std::map<std::string, std::string> files = ClientFiles();

    const TestSupport::ProgramRun list = Inspect({"list", "-s", "server.json", "out/p"});
    EXPECT_EQ(list.exitCode, 0);
    // Only the title line and the column header are compared exactly; the entry lines follow the
    // archive's own order, so each is searched for separately below.
    const std::string head = std::string("Archive out/p: Metin2, index ") + types.indexForm +
                             ", 4 entries\n      real     stored  type  name\n";
    EXPECT_EQ(list.standardOutput.substr(0, head.size()), head);
    // Sum of the original sizes, which must match both the text "Total:" line and the JSON
    // total.realSize.
    size_t realTotal = 0;
    for (const auto& [name, content] : files) {
        realTotal += content.size();
        // The stored column is matched with [0-9]+ because compressed or encrypted data is stored
        // at a size other than the real one, while the real size, the type code and the name must
        // match exactly.
        const std::regex line("\n +" + std::to_string(content.size()) + " +[0-9]+ +" +
                              std::to_string(types.dataType) + "  " + name + "\n");
        EXPECT_TRUE(std::regex_search(list.standardOutput, line)) << name << "\n"
                                                                  << list.standardOutput;
    }
    // The trailing "$" requires the Total line to be the last line of the output.
    EXPECT_TRUE(std::regex_search(list.standardOutput,
                                  std::regex("\nTotal: 4 entries, " + std::to_string(realTotal) +
                                             " bytes, [0-9]+ bytes stored\n$")))
        << list.standardOutput;

    const TestSupport::ProgramRun json = Inspect({"list", "--json", "-s", "server.json", "out/p"});
    EXPECT_EQ(json.exitCode, 0);
    // With allow_exceptions set to false, a bad document parses to a discarded value instead of
    // throwing, so the is_object assertion can print the output that failed.
    const nlohmann::json document = nlohmann::json::parse(json.standardOutput, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.standardOutput;
    EXPECT_EQ(document["sound"], true);
    // Only one archive was named on the command line, so the first element of "archives" describes
    // out/p.
    const nlohmann::json& archive = document["archives"][0];
    EXPECT_EQ(archive["archive"], "out/p");
    EXPECT_EQ(archive["game"], "Metin2");
    EXPECT_EQ(archive["index"]["form"], types.indexForm);
    EXPECT_EQ(archive["total"]["realSize"], realTotal);
    ASSERT_EQ(archive["entries"].size(), files.size());
    // Every JSON entry must name a packed file and carry that file's real size and the configured
    // data type.
    for (const nlohmann::json& entry : archive["entries"]) {
        const std::string name = entry["name"];
        ASSERT_EQ(files.count(name), 1u) << name;
        EXPECT_EQ(entry["realSize"], files.at(name).size()) << name;
        EXPECT_EQ(entry["type"], types.dataType) << name;
    }

    ExpectSound(files.size());
    ExpectExtracts("x", {}, files);
}

// Each pair is packed and read back. {0, 6} and {2, 1} mix index and data types, which checks that
// the printed index form depends only on the index type.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, InspectMetin2RoundTripTest,
    ::testing::Values(Metin2Types{0, 0, "plain image"}, Metin2Types{1, 1, "MCOZ compressed"},
                      Metin2Types{2, 2, "MCOZ encrypted"}, Metin2Types{6, 6, "MCSP encrypted"},
                      Metin2Types{0, 6, "plain image"}, Metin2Types{2, 1, "MCOZ encrypted"}),
    [](const auto& info) {
        // The test name is built from both codes; for example {2, 1} becomes "Index2Data1".
        return "Index" + std::to_string(info.param.indexType) + "Data" +
               std::to_string(info.param.dataType);
    });

TEST_F(InspectMainTest, ReadsLz4ArchivesThatThePackerCannotWrite) {
    // The LZ4 algorithms must be registered with this provider before WriteLibraryArchive can
    // encode the index and data with the LZ4 type.
    LibBrannock::AlgorithmProvider provider;
    RegisterLz4Algorithms(&provider);
    const std::map<std::string, std::string> files = ClientFiles();
    std::vector<InspectTest::HandEntry> entries;
    for (const auto& [name, content] : files) {
        entries.push_back({name, content});
    }
    dir.MakeDir("out");
    // The archive is written through the library rather than the packer, with the fixture keys for
    // the index and the data and the LZ4 type for both.
    InspectTest::WriteLibraryArchive(provider, dir / "out/p", InspectTest::EixKey,
                                     InspectTest::EpkKey, entries, LibBrannock::Lz4AlgorithmType,
                                     LibBrannock::Lz4AlgorithmType);
    // The configuration is written after the archive, using index and data type 7, and must let
    // inspect decode what the library wrote.
    dir.WriteFile("server.json", InspectTest::Metin2ServerConfig(7, 7));

    ExpectSound(files.size());
    ExpectExtracts("x", {}, files);
}

// ---- Digimon Masters, every hash-file version ----

class InspectDmoRoundTripTest : public InspectMainTest,
                                public ::testing::WithParamInterface<unsigned> {};

TEST_P(InspectDmoRoundTripTest, ListsVerifiesAndExtractsWhatThePackerWrote) {
    // The hash-file form stores no names; list must show each entry by hash, and only a names tree
    // (--names) turns hashes back into names.
    PackClient(InspectTest::DmoServerConfig(GetParam()));
    const std::map<std::string, std::string> files = ClientFiles();

    const TestSupport::ProgramRun list = Inspect({"list", "-s", "server.json", "out/p"});
    EXPECT_EQ(list.exitCode, 0);
    // The header of this form has an offset column and a hash column in place of the type column
    // of the .eix/.epk form.
    const std::string head = "Archive out/p: Digimon Masters, hash file version " +
                             std::to_string(GetParam()) +
                             ", 4 entries\n      real     stored        offset  hash      name\n";
    EXPECT_EQ(list.standardOutput.substr(0, head.size()), head);
    // Without --names, extract writes each entry under its hash text, so this map is the tree
    // expected from a plain extract.
    std::map<std::string, std::string> byHash;
    for (const auto& [name, content] : files) {
        const std::string hash = HashText(HashEntryName(name));
        byHash[hash] = content;
        // Real and stored sizes are both content.size(): in these runs the entry's bytes are
        // expected to be stored at their original size.
        const std::regex line("\n +" + std::to_string(content.size()) + " +" +
                              std::to_string(content.size()) + " +[0-9]+  " + hash + "\n");
        EXPECT_TRUE(std::regex_search(list.standardOutput, line)) << name << "\n"
                                                                  << list.standardOutput;
    }

    const TestSupport::ProgramRun named =
        Inspect({"list", "-s", "server.json", "out/p", "--names", "."});
    EXPECT_EQ(named.exitCode, 0);
    for (const auto& [name, content] : files) {
        // Each line must end with the hash followed by the name the tree resolved for it.
        EXPECT_NE(
            named.standardOutput.find("  " + HashText(HashEntryName(name)) + "  " + name + "\n"),
            std::string::npos)
            << name << "\n"
            << named.standardOutput;
    }

    ExpectSound(files.size());
    // The same archive is extracted twice into separate folders: once by hash, once by name.
    ExpectExtracts("hashes", {}, byHash);
    ExpectExtracts("names", {"--names", "."}, files);
}

// Each hash-file version is packed and read back separately.
INSTANTIATE_TEST_SUITE_P(HashFileVersions, InspectDmoRoundTripTest,
                         ::testing::Values(16u, 17u, 18u));

TEST_F(InspectMainTest, MatchesNamesInTheCodePageThePackerUsed) {
    // With "use-utf8" false the packer hashed names in code page 949.
    const std::string korean = "client/\xED\x95\x9C\xEA\xB8\x80.txt";  // 한글.txt
    // The name is written in UTF-8 on disk; the packer is told not to use UTF-8, and extract must
    // still find the name through --names and write it under the same UTF-8 path.
    dir.WriteFile(korean, "hangul");
    InspectTest::PackClientTree(dir, InspectTest::DmoServerConfig(16, false));
    ExpectExtracts("x", {"--names", "."}, {{korean, "hangul"}});
}

TEST_F(InspectMainTest, ShowsTheBytesOfNamesThatAreNotUtf8InJson) {
    const std::string korean = "client/\xED\x95\x9C.txt";  // 한.txt, stored in code page 949
    // One file only, so entries[0] below is that file.
    dir.WriteFile(korean, "x");
    // The trailing false mirrors the hash-file case above: the name is stored in a code page
    // rather than in UTF-8.
    InspectTest::PackClientTree(dir, InspectTest::Metin2ServerConfig(0, 0, false));
    const TestSupport::ProgramRun run = Inspect({"list", "--json", "-s", "server.json", "out/p"});
    EXPECT_EQ(run.exitCode, 0);
    const nlohmann::json document = nlohmann::json::parse(run.standardOutput, nullptr, false);
    ASSERT_TRUE(document.is_object()) << run.standardOutput;
    const nlohmann::json& entry = document["archives"][0]["entries"][0];
    // A name that is not valid UTF-8 is exposed as the hex of its stored bytes, so the JSON
    // remains valid.
    EXPECT_EQ(entry["nameHex"], "636c69656e742fc7d12e747874");  // "client/", C7 D1, ".txt"
}

// ---- damaged archives ----

TEST_F(InspectMainTest, NamesTheEntryWhoseDataIsDamaged) {
    // The index type 0 leaves the .eix a plain image, which lets the test load it directly to find
    // the record to damage.
    PackClient(InspectTest::Metin2ServerConfig(0, 2));
    LibBrannock::EterPackIndex index;
    const std::vector<uint8_t> image = TestSupport::ReadFileBytes(dir / "out/p.eix");
    // Loaded with an empty key and type 0, since a plain image needs no decoding.
    ASSERT_EQ(index.Load(image.data(), image.size(), {}, 0), LibBrannock::Success);
    LibBrannock::EterPackFileHeader record;
    ASSERT_EQ(index.FindByName("client/sub/b.bin", record), LibBrannock::Success);
    // The flipped byte sits in the middle of b.bin's stored bytes; for a record at position 100
    // with size 40, byte 120 changes. Only that entry's CRC check can fail.
    Damage("out/p.epk", record.dataPosition + record.dataSize / 2);

    const TestSupport::ProgramRun run = Inspect({"verify", "-s", "server.json", "out/p"});
    // Exit code 2 signals that problems were found, while the report still goes to standard
    // output.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.standardOutput,
              "-> Verifying out/p\n"
              "--> ERROR: out/p: client/sub/b.bin: its stored bytes do not match their CRC\n"
              "-> out/p: 1 problem\n"
              "0 of 1 archive sound\n");

    // Extraction writes every other entry and refuses the damaged one.
    const TestSupport::ProgramRun extract =
        Inspect({"extract", "-s", "server.json", "out/p", "-o", "x"});
    // The extraction fails as a whole, but the tree must hold every other file; only the damaged
    // entry is left out.
    EXPECT_EQ(extract.exitCode, 2);
    std::map<std::string, std::string> expected = ClientFiles();
    expected.erase("client/sub/b.bin");
    EXPECT_EQ(InspectTest::ReadTree(dir / "x"), expected);
}

TEST_F(InspectMainTest, NamesTheEntryWhoseIndexRecordIsDamaged) {
    // Index type 0 keeps the .eix readable as plain bytes, so record fields can be found by
    // offset.
    PackClient(InspectTest::Metin2ServerConfig(0, 1));
    const std::vector<uint8_t> image = TestSupport::ReadFileBytes(dir / "out/p.eix");
    size_t record = 0;
    // Walks the records by their name field until it reaches client/a.txt; ASSERT_LT stops the
    // walk after the four packed records.
    while (std::string(reinterpret_cast<const char*>(
               image.data() + HandArchive::FieldAt(record, LibBrannock::FileNameOffset))) !=
           "client/a.txt") {
        ++record;
        ASSERT_LT(record, 4u);
    }
    // A bit of the stored name CRC is flipped, not the name, so verify can still print the name
    // while reporting the mismatch.
    Damage("out/p.eix", HandArchive::FieldAt(record, LibBrannock::FileNameCrcOffset));

    const TestSupport::ProgramRun run = Inspect({"verify", "-s", "server.json", "out/p"});
    EXPECT_EQ(run.exitCode, 2);
    // A regex is used because the printed CRC is the damaged value, which this test does not
    // compute; only its form of eight upper-case hex digits is fixed.
    EXPECT_TRUE(std::regex_match(run.standardOutput,
                                 std::regex("-> Verifying out/p\n"
                                            "--> ERROR: out/p: client/a.txt: the name does not "
                                            "match its CRC 0x[0-9A-F]{8}\n"
                                            "-> out/p: 1 problem\n0 of 1 archive sound\n")))
        << run.standardOutput;
}

TEST_F(InspectMainTest, ReportsAnEncodedIndexThatNoLongerDecodes) {
    // Index and data type 6 make the .eix an encrypted image, so damage to it shows up when the
    // image is decoded rather than in any single record.
    PackClient(InspectTest::Metin2ServerConfig(6, 6));
    // The first encrypted block holds the copy of the container code that
    // tells a good payload from a damaged one.
    Damage("out/p.eix", LibBrannock::CryptedHeaderSize + 1);
    const TestSupport::ProgramRun run = Inspect({"verify", "-s", "server.json", "out/p"});
    EXPECT_EQ(run.exitCode, 2);
    // Only the start of the message is fixed; the reason that follows comes from the decoder.
    EXPECT_EQ(run.standardOutput.rfind("-> Verifying out/p\n--> ERROR: out/p: the index file "
                                       "out/p.eix does not decode: ",
                                       0),
              0u)
        << run.standardOutput;
    const TestSupport::ProgramRun list = Inspect({"list", "-s", "server.json", "out/p"});
    // list cannot read a damaged index either and also ends with 2.
    EXPECT_EQ(list.exitCode, 2);
}

TEST_F(InspectMainTest, NamesTheEntryWhoseHashRecordIsDamaged) {
    // Version 16 of the hash file is used, whose records this test reads by fixed offsets below.
    PackClient(InspectTest::DmoServerConfig(16));
    const std::vector<uint8_t> hashFile = TestSupport::ReadFileBytes(dir / "out/p.hf");
    const uint32_t hash = HashEntryName("client/one.dat");
    size_t record = 0;
    // Reads the little-endian 32-bit hash of record r: an 8-byte file header, then 24-byte
    // records, with the hash 12 bytes into each. Record 2, for example, holds its hash at bytes 68
    // to 71.
    auto HashOf = [&](size_t r) {
        const size_t at = 8 + 24 * r + 12;
        return static_cast<uint32_t>(hashFile[at] | hashFile[at + 1] << 8 | hashFile[at + 2] << 16 |
                                     hashFile[at + 3] << 24);
    };
    // Finds client/one.dat's record by its hash, within the four packed records.
    while (HashOf(record) != hash) {
        ++record;
        ASSERT_LT(record, 4u);
    }
    // The size copy sits 8 bytes into the record; flipping bit 2 of its low byte turns the 1-byte
    // file's copy into 5 while its size stays 1.
    Damage("out/p.hf", 8 + 24 * record + 8);  // the size copy: 1 becomes 5

    const TestSupport::ProgramRun run = Inspect({"verify", "-s", "server.json", "out/p"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.standardOutput, "-> Verifying out/p\n--> ERROR: out/p: " + HashText(hash) +
                                      ": its size 1 and the copy 5 disagree\n"
                                      "-> out/p: 1 problem\n0 of 1 archive sound\n");
}

TEST_F(InspectMainTest, ReportsAScrambledHashFileThatNoLongerDecodes) {
    // Only versions 17 and 18 are scrambled, so damage near the end of the file must make the
    // whole hash file fail to decode; each version is packed afresh before it is damaged.
    for (const unsigned version : {17u, 18u}) {
        PackClient(InspectTest::DmoServerConfig(version));
        // The flipped byte lies two bytes before the end of the file.
        Damage("out/p.hf", fs::file_size(dir / "out/p.hf") - 2);
        const TestSupport::ProgramRun run = Inspect({"verify", "-s", "server.json", "out/p"});
        EXPECT_EQ(run.exitCode, 2) << version;
        // Only the prefix is fixed; the reason after "out/p.hf: " comes from the decoder.
        EXPECT_EQ(run.standardOutput.rfind(
                      "-> Verifying out/p\n--> ERROR: out/p: the hash file out/p.hf: ", 0),
                  0u)
            << run.standardOutput;
    }
}

TEST_F(InspectMainTest, GoesOnWithTheNextArchiveAfterAProblem) {
    PackClient(InspectTest::Metin2ServerConfig(2, 2));
    // The missing archive is named first, so the test proves that the run goes on to out/p after a
    // failure.
    const TestSupport::ProgramRun run =
        Inspect({"verify", "-s", "server.json", "out/missing", "out/p"});
    // One bad archive out of two is enough for exit code 2.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.standardOutput,
              "-> Verifying out/missing\n"
              "--> ERROR: out/missing: cannot open the index file out/missing.eix\n"
              "-> out/missing: 1 problem\n"
              "-> Verifying out/p\n"
              "-> out/p: sound, 4 entries\n"
              "1 of 2 archives sound\n");
}

TEST_F(InspectMainTest, ExtractsTheFirstOfTwoEntriesWithOneHash) {
    // The Digimon Masters writer keeps a name given twice as two records.
    dir.MakeDir("out");
    {
        // The block ends `pack`'s lifetime after Save, before the inspect program reads the files.
        DmoPack pack;
        // The writer opens the hash file and the data file for version 16.
        ASSERT_TRUE(pack.Open((dir / "out/p.hf").string(), (dir / "out/p.pf").string(), 16, 16));
        for (const char* data : {"first", "second"}) {
            // The same name is inserted twice with different contents, which gives two records
            // with one hash.
            ASSERT_TRUE(pack.InsertFile("a.txt", reinterpret_cast<const uint8_t*>(data),
                                        static_cast<uint32_t>(std::string(data).size())));
        }
        ASSERT_TRUE(pack.Save());
    }
    dir.WriteFile("server.json", InspectTest::DmoServerConfig(16));
    const std::string hash = HashText(HashEntryName("a.txt"));
    const TestSupport::ProgramRun run =
        Inspect({"extract", "-s", "server.json", "out/p", "-o", "x"});
    // The repeated hash is what verify rejects, so the run is unsound; the
    // first entry is still written.
    EXPECT_EQ(run.exitCode, 2);
    // The error names record 1 as the duplicate; the warning shows the second entry skipped,
    // because a file of that hash was already written from the earlier entry.
    EXPECT_EQ(run.standardOutput,
              "-> Extracting out/p\n--> ERROR: out/p: " + hash +
                  " (record 1): its hash is that of record 0 too; only one of them can be found\n"
                  "--> WARNING: out/p: " +
                  hash + " at position 13: " + hash +
                  " was written from an earlier entry; skipped\n"
                  "-> out/p: 1 of 2 entries written\n"
                  "Extracted 1 entry into x; 1 of 1 archive had problems\n");
    // Only the first record's content ("first") must reach disk.
    EXPECT_EQ(InspectTest::ReadTree(dir / "x"),
              (std::map<std::string, std::string>{{hash, "first"}}));
}

// ---- extraction guards ----

TEST_F(InspectMainTest, RefusesEntryNamesThatLeaveTheOutputDirectory) {
    // A hand-made archive lets the test store names the packer would not produce: ".." levels, an
    // absolute path and a drive letter.
    dir.MakeDir("out");
    InspectTest::MakeHandArchive(
        {{"../x", "1"}, {"/abs", "2"}, {"c:x", "3"}, {"ok/../../y", "4"}, {"ok/file", "5"}})
        .Write(dir / "out/p");
    dir.WriteFile("server.json", InspectTest::Metin2ServerConfig(0, 0));

    const TestSupport::ProgramRun verify = Inspect({"verify", "-s", "server.json", "out/p"});
    // The bad names are an extraction concern; verify still finds the archive sound.
    EXPECT_EQ(verify.exitCode, 0);  // the archive itself is sound

    const TestSupport::ProgramRun run =
        Inspect({"extract", "-s", "server.json", "out/p", "-o", "x/inner"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.standardOutput,
              "-> Extracting out/p\n"
              "--> ERROR: out/p: ../x: refused: the name has a \"..\" level\n"
              "--> ERROR: out/p: /abs: refused: the name is absolute\n"
              "--> ERROR: out/p: c:x: refused: the name starts with a drive letter\n"
              "--> ERROR: out/p: ok/../../y: refused: the name has a \"..\" level\n"
              "-> out/p: 1 of 5 entries written\n"
              "Extracted 1 entry into x/inner; 1 of 1 archive had problems\n");
    // The whole temporary folder is read, minus the three input files; the extracted ok/file must
    // be the only thing left, which proves no refused name was written anywhere.
    std::map<std::string, std::string> everything = InspectTest::ReadTree(dir.Path());
    everything.erase("server.json");
    everything.erase("out/p.eix");
    everything.erase("out/p.epk");
    EXPECT_EQ(everything, (std::map<std::string, std::string>{{"x/inner/ok/file", "5"}}));
}

// The entries of list --json for out/`base`, by name, without their
// positions (which follow the walk order).
std::map<std::string, nlohmann::json> EntriesByName(const TestSupport::ProgramRun& run) {
    // Entries keyed by name; if two entries share a name, the later one replaces the earlier in
    // the map.
    std::map<std::string, nlohmann::json> entries;
    // Unlike the other parses, this one throws on bad JSON, which fails the calling test.
    const nlohmann::json document = nlohmann::json::parse(run.standardOutput);
    for (nlohmann::json entry : document["archives"][0]["entries"]) {
        // Position depends on where the walk placed the entry in the data file, so it is dropped
        // before entries from two packings are compared.
        entry.erase("position");
        entries[entry["name"].get<std::string>()] = entry;
    }
    return entries;
}

TEST_F(InspectMainTest, ExtractsDriveLetterNamesBelowAFolderAndPacksThemBackTheSame) {
    // Built in lower case: Metin2 names are stored lower-cased.
    InspectTest::WriteClientTree(dir, {{"client/icons/sword.tga", std::string(900, 's')},
                                       {"client/a.txt", "alpha"},
                                       {"client/deep/er/b.bin", std::string("\0\1\2", 3)}});
    dir.WriteFile("server.json", InspectTest::Metin2ServerConfig(0, 2));
    dir.MakeDir("out");
    dir.MakeDir("again");
    // Writes emerge.json for pack "p" with one root and a "basic" prefix, then runs the packer
    // into outputDir. Passing reproducible adds --reproducible.
    const auto pack = [&](const std::string& root, const std::string& outputDir,
                          const std::string& basic = "d:/ymir work/ui", bool reproducible = false) {
        dir.WriteFile("emerge.json",
                      R"({"p": {"path": [")" + root + R"("], "basic": ")" + basic + R"("}})");
        std::vector<std::string> arguments = {"-s", "server.json", "-o", outputDir};
        if (reproducible) {
            arguments.push_back("--reproducible");
        }
        dir.MakeDir(outputDir);
        const TestSupport::ProgramRun run =
            TestSupport::RunProgram(KORVATH_PACKER_EXE, arguments, dir.Path());
        ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
    };
    // With the default basic, every stored name begins with "d:/ymir work/ui/".
    pack("client", "out/");

    const TestSupport::ProgramRun run =
        Inspect({"extract", "-s", "server.json", "out/p", "-o", "x"});
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
    // Extract reports once that drive-letter names are mapped to a folder of that letter, then
    // writes all three entries.
    EXPECT_EQ(run.standardOutput,
              "-> Extracting out/p\n"
              "-> out/p: names that start with a drive letter (d:/) are written below a folder of "
              "that letter (d/)\n"
              "-> out/p: 3 of 3 entries written\n"
              "Extracted 3 entries into x\n");
    // "d:/" is written as the folder "d/", so each name keeps its path below it.
    EXPECT_EQ(InspectTest::ReadTree(dir / "x"),
              (std::map<std::string, std::string>{
                  {"d/ymir work/ui/icons/sword.tga", std::string(900, 's')},
                  {"d/ymir work/ui/a.txt", "alpha"},
                  {"d/ymir work/ui/deep/er/b.bin", std::string("\0\1\2", 3)}}));

    // Packed again from the extracted folder with the same basic: the same
    // entries with the same stored bytes (their CRC and size), wherever the
    // walk put them in the data file.
    pack("x/d/ymir work/ui", "again/");
    const TestSupport::ProgramRun first = Inspect({"list", "-s", "server.json", "--json", "out/p"});
    // The archive is named here by its .eix path, which list must accept as well as the bare
    // "again/p".
    const TestSupport::ProgramRun second =
        Inspect({"list", "-s", "server.json", "--json", "again/p.eix"});
    ASSERT_EQ(first.exitCode, 0) << first.standardOutput;
    ASSERT_EQ(second.exitCode, 0) << second.standardOutput;
    const std::map<std::string, nlohmann::json> entries = EntriesByName(first);
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries.contains("d:/ymir work/ui/icons/sword.tga"));
    // Name, sizes and CRC of every entry must match once positions are removed.
    EXPECT_EQ(EntriesByName(second), entries);

    // Walked in sorted order, the two runs give the same bytes: for names
    // with a drive letter and for plain ones alike.
    const struct {
        std::string basic;
        // With "d:/" the tree goes under sorted-x/d/...; a plain basic maps straight under
        // sorted-x.
        std::string extracted;  // where extract puts the tree
    } kinds[] = {{"d:/ymir work/ui", "sorted-x/d/ymir work/ui"},
                 {"ymir work/ui", "sorted-x/ymir work/ui"}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.basic);
        // The previous kind's tree is removed so that each pass extracts into an empty sorted-x.
        fs::remove_all(dir / "sorted-x");
        // Both packings use --reproducible, so the only input that differs between them is the
        // root folder.
        pack("client", "first/", kind.basic, true);
        ASSERT_EQ(Inspect({"extract", "-s", "server.json", "first/p", "-o", "sorted-x"}).exitCode,
                  0);
        // Asserts that extract put the tree where the second packing will look for it.
        ASSERT_TRUE(fs::is_directory(dir / kind.extracted));
        pack(kind.extracted, "second/", kind.basic, true);
        // Both the index and the data file must be byte-for-byte equal between the two packings.
        for (const char* suffix : {".eix", ".epk"}) {
            EXPECT_EQ(TestSupport::ReadFileBytes(dir / ("first/p" + std::string(suffix))),
                      TestSupport::ReadFileBytes(dir / ("second/p" + std::string(suffix))))
                << suffix;
        }
    }
}

TEST_F(InspectMainTest, ListShowsRecordsThatShareAHashWithBothNames) {
    // Two files whose names share one hash, as a name repeated in two roots
    // gives: the names tree holds the name once, so the repeat is shown by
    // record.
    dir.MakeDir("out");
    {
        DmoPack pack;
        // The same two inserts of "a.txt" as in the extraction test give two records that share
        // one hash.
        ASSERT_TRUE(pack.Open((dir / "out/p.hf").string(), (dir / "out/p.pf").string(), 16, 16));
        for (const char* data : {"first", "second"}) {
            ASSERT_TRUE(pack.InsertFile("a.txt", reinterpret_cast<const uint8_t*>(data),
                                        static_cast<uint32_t>(std::string(data).size())));
        }
        ASSERT_TRUE(pack.Save());
    }
    dir.WriteFile("server.json", InspectTest::DmoServerConfig(16));
    // The names tree holds a.txt once, so that one name must serve both records.
    dir.WriteFile("tree/a.txt", "x");
    const std::string hash = HashText(HashEntryName("a.txt"));
    const std::string problem =
        hash + " (record 1): its hash is that of record 0 too; only one of them can be found";

    // verify accepts the path of the .hf file; the report still names the archive by its base
    // "out/p".
    const TestSupport::ProgramRun verify = Inspect({"verify", "-s", "server.json", "out/p.hf"});
    EXPECT_EQ(verify.exitCode, 2);
    EXPECT_NE(verify.standardOutput.find("--> ERROR: out/p: " + problem + "\n"), std::string::npos)
        << verify.standardOutput;

    const TestSupport::ProgramRun text =
        Inspect({"list", "-s", "server.json", "--names", "tree", "out/p"});
    // list reports the same problem as verify and, like verify, ends with 2.
    EXPECT_EQ(text.exitCode, 2);
    EXPECT_NE(text.standardOutput.find("--> ERROR: out/p: " + problem + "\n"), std::string::npos)
        << text.standardOutput;

    const TestSupport::ProgramRun json =
        Inspect({"list", "-s", "server.json", "--json", "--names", "tree", "out/p.pf"});
    EXPECT_EQ(json.exitCode, 2);
    const nlohmann::json document = nlohmann::json::parse(json.standardOutput);
    // The top-level "sound" flag is false when any archive has a problem.
    EXPECT_EQ(document["sound"], false);
    const nlohmann::json& archive = document["archives"][0];
    EXPECT_EQ(archive["archive"], "out/p");
    // Both records are still listed, and the second one carries the name the tree resolved.
    EXPECT_EQ(archive["entries"].size(), 2u);
    EXPECT_EQ(archive["entries"][1]["name"], "a.txt");
    // The problem appears in the archive's "problems" array exactly as printed in text.
    EXPECT_EQ(archive["problems"], nlohmann::json::array({problem}));
}

TEST_F(InspectMainTest, ListOfTwoDifferentNamesUnderOneHashNamesBoth) {
    // Names that collide in the names tree are both given with the problem.
    dir.MakeDir("out");
    {
        DmoPack pack;
        // The archive again holds two records under the hash of "a.txt"; the test is about the
        // names tree, not the archive.
        ASSERT_TRUE(pack.Open((dir / "out/p.hf").string(), (dir / "out/p.pf").string(), 16, 16));
        for (const char* data : {"first", "second"}) {
            ASSERT_TRUE(pack.InsertFile("a.txt", reinterpret_cast<const uint8_t*>(data),
                                        static_cast<uint32_t>(std::string(data).size())));
        }
        ASSERT_TRUE(pack.Save());
    }
    dir.WriteFile("server.json", InspectTest::DmoServerConfig(16));
    // The hash ignores case, so a.txt and A.TXT collide.
    dir.WriteFile("tree/a.txt", "x");
    // A second file whose name differs only in case; on a file system that ignores case it is the
    // same file as tree/a.txt.
    dir.WriteFile("tree/A.TXT", "y");
    // If both paths reach one file, the tree cannot hold two names and the test cannot run.
    if (fs::equivalent(dir / "tree/a.txt", dir / "tree/A.TXT")) {
        GTEST_SKIP() << "this file system does not tell names apart by case: a.txt and A.TXT are "
                        "one file";
    }
    // The collision relies on the hash treating both spellings alike; if it does not, there is
    // nothing to test.
    if (HashEntryName("A.TXT") != HashEntryName("a.txt")) {
        GTEST_SKIP() << "the name hash tells case apart";
    }
    const TestSupport::ProgramRun text =
        Inspect({"list", "-s", "server.json", "--names", "tree", "out/p"});
    EXPECT_EQ(text.exitCode, 2);
    // Both colliding names must be listed; the expected order "A.TXT a.txt" is byte order, since
    // 'A' sorts before 'a'.
    EXPECT_NE(text.standardOutput.find(": files of the names tree with this hash: A.TXT a.txt\n"),
              std::string::npos)
        << text.standardOutput;
}

TEST_F(InspectMainTest, DoesNotFollowALinkInsideTheOutputDirectory) {
    dir.MakeDir("out");
    // A single entry, link/file, whose parent folder will be a symbolic link inside the output
    // folder.
    InspectTest::MakeHandArchive({{"link/file", "1"}}).Write(dir / "out/p");
    dir.WriteFile("server.json", InspectTest::Metin2ServerConfig(0, 0));
    dir.MakeDir("x");
    dir.MakeDir("elsewhere");
    std::string why;
    // x/link points to the folder "elsewhere"; some systems forbid creating symbolic links, and
    // then the test is skipped.
    if (!TestSupport::MakeSymbolicLink(dir / "elsewhere", dir / "x/link", why, true)) {
        GTEST_SKIP() << "this system lets no test create a symbolic link: " << why;
    }
    const TestSupport::ProgramRun run =
        Inspect({"extract", "-s", "server.json", "out/p", "-o", "x", "--force"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.standardOutput.find("--> ERROR: out/p: link/file: not written: link is a link "
                                      "or not a directory; not followed\n"),
              std::string::npos)
        << run.standardOutput;
    // Nothing may reach the link's target: "elsewhere" must stay empty.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(InspectMainTest, ReplacesExistingFilesOnlyWithForce) {
    PackClient(InspectTest::Metin2ServerConfig(0, 0));
    // A file already sits where extract will write client/a.txt.
    dir.WriteFile("x/client/a.txt", "old");
    const TestSupport::ProgramRun run =
        Inspect({"extract", "-s", "server.json", "out/p", "-o", "x"});
    // Without --force the existing file counts as a problem, so the run ends with 2.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(
        run.standardOutput.find("--> ERROR: out/p: client/a.txt: not written: the file exists "
                                "(--force replaces it)\n"),
        std::string::npos)
        << run.standardOutput;
    // The old content must be untouched after the refused write.
    EXPECT_EQ(InspectTest::BytesText(TestSupport::ReadFileBytes(dir / "x/client/a.txt")), "old");

    // With --force the same extraction succeeds, and the tree equals ClientFiles(), so "old" has
    // been replaced.
    ExpectExtracts("x", {"--force"}, ClientFiles());
}

// ---- keys ----

TEST_F(InspectMainTest, NeverPrintsAKey) {
    // Encrypted index and data need both keys; the damage at byte 20 of the data file makes the
    // commands run through their error paths too.
    PackClient(InspectTest::Metin2ServerConfig(2, 6));
    Damage("out/p.epk", 20);
    std::string output;
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"list", "-s", "server.json", "out/p"},
             {"list", "--json", "-s", "server.json", "out/p"},
             {"verify", "-s", "server.json", "out/p"},
             {"extract", "-s", "server.json", "out/p", "-o", "x"}}) {
        // Output from list, list --json, verify and extract is collected into one text and
        // searched together.
        output += Inspect(arguments).standardOutput;
    }
    std::string lower = output;
    // Both the output and the keys are lower-cased, so a key printed in hex of either case is
    // still caught.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string key : {InspectTest::EixKeyText, InspectTest::EpkKeyText}) {
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(lower.find(key), std::string::npos) << output;
        // The first 8 characters are searched as well, so even part of a key in the output fails
        // the test.
        EXPECT_EQ(lower.find(key.substr(0, 8)), std::string::npos) << output;
    }
}

// ---- large archives ----

TEST_F(InspectMainTest, VerifiesAnArchiveLargerThanItsMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under a sanitizer the address-space limit below would stop the program for reasons unrelated
    // to the archive.
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#else
    // 24 entries of 32 MiB of zeros: a 768 MiB data file, read under a
    // 256 MiB address-space limit. The data file is sparse.
    constexpr uint32_t EntrySize = 32u << 20;
    constexpr size_t EntryCount = 24;
    const std::vector<uint8_t> zeros(EntrySize, 0);
    // Every entry holds only zeros, so one CRC serves all 24 records.
    const uint32_t zerosCrc = LibBrannock::Crc32(zeros.data(), zeros.size());
    std::vector<InspectTest::HandEntry> entries;
    for (size_t i = 0; i < EntryCount; ++i) {
        std::string name = "e";
        name += std::to_string(i);
        // Entries start empty; the loop below overwrites their sizes, CRC and positions in the
        // index.
        entries.push_back({name, ""});
    }
    HandArchive archive = InspectTest::MakeHandArchive(entries);
    for (size_t i = 0; i < EntryCount; ++i) {
        archive.SetU32(i, LibBrannock::FileRealSizeOffset, EntrySize);
        archive.SetU32(i, LibBrannock::FileDataSizeOffset, EntrySize);
        archive.SetU32(i, LibBrannock::FileDataCrcOffset, zerosCrc);
        // Entries lie end to end; the last, i = 23, starts at 771,751,936, which still fits in 32
        // bits.
        archive.SetU32(i, LibBrannock::FileDataPositionOffset,
                       static_cast<uint32_t>(i * EntrySize));
    }
    dir.MakeDir("out");
    archive.Write(dir / "out/p");
    std::error_code error;
    // Growing the file with resize_file fills it with zeros without writing them, which makes the
    // data match zerosCrc; if the file cannot be grown, the test is skipped.
    fs::resize_file(dir / "out/p.epk", uint64_t{EntrySize} * EntryCount, error);
    if (error) {
        GTEST_SKIP() << "cannot make a sparse file: " << error.message();
    }
    dir.WriteFile("server.json", InspectTest::Metin2ServerConfig(0, 0));
    TestSupport::ProgramLimits limits;
    // 256 << 20 limits the process to 268,435,456 bytes of address space, a third of the data
    // file, so verify must read the data in pieces rather than whole.
    limits.addressSpaceBytes = rlim_t{256} << 20;
    ExpectSound(EntryCount, limits);
#endif
}

}  // namespace
