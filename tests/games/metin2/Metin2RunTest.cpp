// Whole runs of korvath-packer on Metin2 projects made by the tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "ArchiveCheck.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

using Metin2Test::InputFile;
using Metin2Test::Key;
using TestSupport::ReadFileBytes;
using TestSupport::TempDir;

// Returns the whole file as a string, byte for byte.
std::string ReadText(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The output without the banner (first line) and with the run time of the
// success line replaced by "T".
std::string WithoutBannerAndTime(const std::string& output) {
    // With no newline, the output is a single line and the rest is empty.
    const size_t bannerEnd = output.find('\n');
    const std::string rest = bannerEnd == std::string::npos ? "" : output.substr(bannerEnd + 1);
    // The bytes written depend on the types; the other figures are checked.
    return std::regex_replace(
        std::regex_replace(rest, std::regex("([Ee])merged in [0-9]+\\.[0-9]{6}s\n$"),
                           "$1merged in Ts\n"),
        std::regex("[0-9]+ bytes out;"), "B bytes out;");
}

// The packer gets the keys as hex text through GameSettings, and the tests open the archives with
// the byte arrays.
const char* const IndexKeyText = "B99EB0026F69810563989B2879181A00";
const char* const DataKeyText = "22b8b40464b26e1faeea1800a6f6fb1c";
const Key IndexKey = {0xB9, 0x9E, 0xB0, 0x02, 0x6F, 0x69, 0x81, 0x05,
                      0x63, 0x98, 0x9B, 0x28, 0x79, 0x18, 0x1A, 0x00};
const Key DataKey = {0x22, 0xB8, 0xB4, 0x04, 0x64, 0xB2, 0x6E, 0x1F,
                     0xAE, 0xEA, 0x18, 0x00, 0xA6, 0xF6, 0xFB, 0x1C};

class Metin2Run : public testing::Test {
protected:
    // A project with one pack "p" made of the tree under "client"; returns
    // the files under their in-pack names.
    std::vector<InputFile> MakeProject(const std::string& gameSettings) {
        std::string large;
        // Repeats 50 distinct lines until the text is at least 150000 bytes.
        for (int i = 0; large.size() < 150000; ++i) {
            large += "effect frame " + std::to_string(i % 50) + "\n";
        }
        std::string binary;
        // Five thousand bytes, each (i*7919)%251 and so from 0 to 250. For example, i=1 gives 138.
        for (int i = 0; i < 5000; ++i) binary += static_cast<char>((i * 7919) % 251);
        const std::vector<std::pair<std::string, std::string>> files = {
            // One folder "UI": Windows would take "ui" for the same one.
            {"UI/Icons/Sword.TGA", binary},
            {"UI/windows/inventory.txt", "[inventory]\nslots = 45\n"},
            {"effect/fire/big.mse", large},
            {"a.txt", "a"},
        };
        std::vector<InputFile> inputs;
        for (const auto& [relative, content] : files) {
            dir.WriteFile("project/client/" + relative, content);
            // The in-pack name is "client/" plus the relative path, with its case kept.
            inputs.push_back(
                {"client/" + relative, std::vector<uint8_t>(content.begin(), content.end())});
        }
        // The pack list gives only the path, so every entry takes the types from the game
        // settings.
        WriteConfiguration(R"({"p": {"path": ["client"]}})", gameSettings);
        return inputs;
    }

    // The pack list, and a server configuration that includes the pack "p".
    void WriteConfiguration(const std::string& packList, const std::string& gameSettings) {
        dir.WriteFile("project/emerge.json", packList);
        dir.WriteFile("project/server.json",
                      R"({"id": 1, "server": "s", "client": {"game": "Metin2", "use-utf8": true},
                          "includes": ["p"], "game": )" +
                          gameSettings + "}");
        dir.MakeDir("out");
    }

    TestSupport::ProgramRun Run() {
        // Runs in project/ and writes into out/, the folder WriteConfiguration made.
        return TestSupport::RunProgram(
            KORVATH_PACKER_EXE,
            {"-s", "server.json", "-c", "emerge.json", "-o", (dir / "out" / "").string()},
            dir / "project");
    }

    // Builds the Metin2 game object with the given entry and index types and the test keys.
    std::string GameSettings(int epkType, int eixType) const {
        return R"({"eix-ext": ".eix", "epk-ext": ".epk", "epk-cryptation": )" +
               std::to_string(epkType) + R"(, "eix-cryptation": )" + std::to_string(eixType) +
               R"(, "eix-keys": ")" + IndexKeyText + R"(", "epk-keys": ")" + DataKeyText + R"("})";
    }

    TempDir dir;
};

class Metin2RunTypes : public Metin2Run,
                       public testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(Metin2RunTypes, ArchivesHoldTheInputFiles) {
    // The first value is the entry type ("epk-cryptation") and the second the index type
    // ("eix-cryptation").
    const auto [epkType, eixType] = GetParam();
    const std::vector<InputFile> files = MakeProject(GameSettings(epkType, eixType));
    const TestSupport::ProgramRun run = Run();
    EXPECT_EQ(run.exitCode, 0);
    // The sum of the input sizes, which the summary line reports as "bytes in".
    size_t bytesIn = 0;
    for (const InputFile& file : files) {
        bytesIn += file.data.size();
    }
    EXPECT_EQ(
        WithoutBannerAndTime(run.standardOutput),
        "Processing server s\n-> Emerging p\n-> Emerging Index...\nSummary: 1 pack written, 0 "
        "up to date, 0 failed, 0 pruned; " +
            std::to_string(files.size()) + " files, " + std::to_string(bytesIn) +
            " bytes in, B bytes out; 0 warnings, 0 errors\nSuccess! Emerged in Ts\n");
    EXPECT_EQ(run.standardError, "");

    Metin2Test::ExpectArchiveHolds((dir / "out" / "p.eix").string(),
                                   (dir / "out" / "p.epk").string(), IndexKey, DataKey, files,
                                   static_cast<uint8_t>(epkType));
    // The Index list holds "PACK", the folder "client/" and the pack name, each ending in CRLF.
    EXPECT_EQ(ReadText(dir / "out" / "Index"), "PACK\r\nclient/\r\np\r\n");
}

INSTANTIATE_TEST_SUITE_P(EntryAndIndexTypes, Metin2RunTypes,
                         testing::Values(std::tuple<int, int>{0, 6}, std::tuple<int, int>{1, 1},
                                         std::tuple<int, int>{2, 2}, std::tuple<int, int>{6, 6}),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return "Entries" + std::to_string(std::get<0>(info.param)) + "Index" +
                                    std::to_string(std::get<1>(info.param));
                         });

// An unknown type in the "game" object would fail every file of every pack:
// the run is refused before anything is written.
TEST_F(Metin2Run, UnknownEntryTypeInTheGameRefusesTheRun) {
    // Entry type 3 is unknown, so it is an error. Index type 0 only adds a warning. The run exits
    // with 1 and writes neither the pack nor Index.
    MakeProject(GameSettings(3, 0));
    const TestSupport::ProgramRun run = Run();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(WithoutBannerAndTime(run.standardOutput),
              "--> ERROR: file server.json: \"epk-cryptation\" is 3, an algorithm type this "
              "packer does not know\n"
              "--> WARNING: file server.json: \"eix-cryptation\" is 0: an index of that type "
              "cannot be told from its bytes, so the game client cannot open the packs (use 2 "
              "for LZO1X with XTEA, or 6 for Snappy)\n"
              "Processing server s\n"
              "Refused: 1 mistake that would fail the run; nothing was written\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "p.epk"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "Index"));
}

TEST_F(Metin2Run, EqualSuffixesRefuseThePackBeforeCreatingAnything) {
    // No "eix-ext" or "epk-ext" is given, so both files of the pack share one path. Only that pack
    // fails, Index is still written, and the exit code is 2.
    MakeProject(R"({"eix-cryptation": 6, "epk-cryptation": 2})");
    const TestSupport::ProgramRun run = Run();
    EXPECT_EQ(run.exitCode, 2);
    const std::string base = (dir / "out" / "p").string();
    EXPECT_EQ(
        WithoutBannerAndTime(run.standardOutput),
        "Processing server s\n-> Emerging p\n--> ERROR: the index file and the data file of pack p "
        "would both be " +
            base +
            "; give \"eix-ext\" and \"epk-ext\" different values\n--> ERROR: Cannot create "
            "pack p\n-> Emerging Index...\nSummary: 0 packs written, 0 up to date, 1 failed, 0 "
            "pruned; "
            "0 files, 0 bytes in, B bytes out; 0 warnings, 1 error\n--> ERROR: 1 of 1 packs "
            "failed; "
            "emerged in Ts\n");
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
        written.push_back(entry.path().filename().string());
    }
    std::sort(written.begin(), written.end());
    // The run's lock file stays beside the outputs.
    EXPECT_EQ(written, (std::vector<std::string>{".korvath.lock", "Index"}));
}

TEST_F(Metin2Run, FilesTheArchiveRefusesAreWarnedAboutAndTheRestIsStored) {
    // "CLIENT/x.txt" escapes to the name of "client/x.txt"; the long file's
    // name passes the 160 bytes an index record holds.
    const std::string longName = std::string(100, 'd') + "/" + std::string(100, 'f');
    dir.WriteFile("project/client/x.txt", "first x");
    dir.WriteFile("project/client/y.txt", "y");
    dir.WriteFile("project/client/" + longName, "long");
    dir.WriteFile("project/CLIENT/x.txt", "second x");
    // On a file system that ignores case, both writes land in one folder and the test is skipped.
    if (std::filesystem::equivalent(dir / "project/client", dir / "project/CLIENT")) {
        GTEST_SKIP() << "this file system does not tell names apart by case: client and CLIENT "
                        "are one folder";
    }
    // Both trees go into pack "p", with entry type 2 and index type 6.
    WriteConfiguration(R"({"p": {"path": ["client", "CLIENT"]}})", GameSettings(2, 6));

    const TestSupport::ProgramRun run = Run();
    EXPECT_EQ(run.exitCode, 0);
    const std::string output = WithoutBannerAndTime(run.standardOutput);
    for (const std::string& name : {"client/" + longName, std::string("CLIENT/x.txt")}) {
        EXPECT_NE(output.find("--> WARNING: Cannot insert file " + name + ": "), std::string::npos)
            << name << "\n"
            << output;
    }
    size_t warnings = 0;
    // Counts every "--> " line. Exactly the two insert warnings are expected, with no error.
    for (size_t at = output.find("--> "); at != std::string::npos;
         at = output.find("--> ", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 2u) << output;
    // Only the first x.txt and y.txt are stored, both under type 2.
    Metin2Test::ExpectArchiveHolds(
        (dir / "out" / "p.eix").string(), (dir / "out" / "p.epk").string(), IndexKey, DataKey,
        {{"client/x.txt", {'f', 'i', 'r', 's', 't', ' ', 'x'}}, {"client/y.txt", {'y'}}}, 2);
}

TEST_F(Metin2Run, MalformedKeyStopsTheRunWithoutShowingTheKey) {
    // The key starts with "zz", which is not hexadecimal. The message names only the character
    // positions, not the key, and out/ stays empty.
    MakeProject(
        R"({"eix-ext": ".eix", "epk-ext": ".epk", "epk-keys": "zz112233445566778899aabbccddee9f"})");
    const TestSupport::ProgramRun run = Run();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(WithoutBannerAndTime(run.standardOutput),
              "invalid value for 'epk-keys': characters 1 and 2 are not a hexadecimal number\n"
              "Unable to load server configuration file server.json\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

}  // namespace
