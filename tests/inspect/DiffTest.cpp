// Whole runs of korvath-inspect diff on two builds of a pack that
// korvath-packer wrote: the report, the JSON document and the exit codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ArchiveReader.h"
#include "Crc32.h"
#include "DmoPack.h"
#include "EterPackIndex.h"
#include "InspectFixtures.h"
#include "ProcessLocale.h"
#include "support/RunCleanly.h"

namespace {

namespace fs = std::filesystem;
using InspectTest::ClientFiles;

// CRC-32 of a string's bytes, the value the report prints as "content CRC".
uint32_t ContentCrc(const std::string& content) {
    return LibBrannock::Crc32(reinterpret_cast<const uint8_t*>(content.data()), content.size());
}

class InspectDiffTest : public ::testing::Test {
protected:
    // Each test stops here if the process locale cannot be installed.
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    // Runs "diff -s server.json" plus `more` inside the temp directory, so relative paths such as
    // old/p resolve there. The server.json is the one PackClientTree last wrote.
    TestSupport::ProgramRun Diff(const std::vector<std::string>& more) {
        std::vector<std::string> arguments = {"diff", "-s", "server.json"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return TestSupport::RunCleanly(KORVATH_INSPECT_EXE, arguments, dir.Path());
    }

    // Packs the tree "client" as the pack "p" and moves the archive to
    // `folder`/p.
    void PackInto(const std::string& serverConfig, const std::string& folder) {
        InspectTest::PackClientTree(dir, serverConfig);
        // PackClientTree makes "out" again each time; renaming it frees the name for the next
        // build.
        fs::rename(dir / "out", dir / folder);
    }

    // old/p holds ClientFiles(); new/p the same with one file changed, one
    // removed and one added.
    void PackTwoBuilds(const std::string& serverConfig) {
        // The order matters: the old build is packed from the untouched tree before the three
        // edits, and the new build after them. Removing the file from disk is what leaves it out
        // of the new pack.
        InspectTest::WriteClientTree(dir, ClientFiles());
        PackInto(serverConfig, "old");
        dir.WriteFile(ChangedName, ChangedContent);
        fs::remove(dir / RemovedName);
        dir.WriteFile(AddedName, AddedContent);
        PackInto(serverConfig, "new");
    }

    const std::string ChangedName = "client/a.txt";
    const std::string ChangedContent = "alpha, changed\n";
    const std::string RemovedName = "client/one.dat";
    const std::string AddedName = "client/new.txt";
    const std::string AddedContent = "new\n";

    TestSupport::TempDir dir;
};

// One game's settings, and how its entries are named in the report.
struct DiffGame {
    const char* test;
    std::string serverConfig;
    std::vector<std::string> names;  // {"--names", "."} or nothing

    // The game is told from the config text alone; DmoServerConfig never contains the quoted
    // "Metin2".
    bool Metin2() const { return serverConfig.find("\"Metin2\"") != std::string::npos; }
    // What the report calls the entry packed from `name`, and the key that
    // orders the report. A file no longer in the names tree (removed) is
    // known by its hash alone.
    std::string Label(const std::string& name, bool inTree = true) const {
        if (Metin2()) {
            return name;
        }
        const std::string hash = HashText(HashEntryName(name));
        return names.empty() || !inTree ? hash : hash + " (" + name + ")";
    }
    // For hashed games the report is ordered by hash text, so the expected lines are sorted by
    // this key rather than by name.
    std::string Key(const std::string& name) const {
        return Metin2() ? name : HashText(HashEntryName(name));
    }
};

class InspectDiffGameTest : public InspectDiffTest,
                            public ::testing::WithParamInterface<DiffGame> {};

TEST_P(InspectDiffGameTest, ReportsTheAddedRemovedAndChangedEntries) {
    const DiffGame& game = GetParam();
    PackTwoBuilds(game.serverConfig);

    // Data stored as is: the stored size is the real size.
    const std::string oldContent = ClientFiles().at(ChangedName);
    struct Line {
        std::string key;
        std::string text;
    };
    // The status words are padded to 10 columns: "changed" and "removed" get 3 spaces, "added"
    // gets 5.
    std::vector<Line> lines = {
        {game.Key(ChangedName),
         "changed   " + game.Label(ChangedName) +
             FormatText(": real size %zu -> %zu, stored size %zu -> %zu, content CRC %08x -> %08x",
                        oldContent.size(), ChangedContent.size(), oldContent.size(),
                        ChangedContent.size(), ContentCrc(oldContent), ContentCrc(ChangedContent))},
        {game.Key(RemovedName), "removed   " + game.Label(RemovedName, false)},
        {game.Key(AddedName), "added     " + game.Label(AddedName)},
    };
    // Sorting by key reproduces the order of the report.
    std::sort(lines.begin(), lines.end(),
              [](const Line& a, const Line& b) { return a.key < b.key; });
    std::string expected = "-> Comparing old/p with new/p\n";
    for (const Line& line : lines) {
        expected += line.text + "\n";
    }
    // ClientFiles has 4 files; after one change and one removal, 2 remain unchanged (sub/b.bin and
    // sub/deep/c.txt).
    expected +=
        "-> old/p and new/p differ: 1 added, 1 removed, 1 changed, 2 unchanged\n"
        "0 of 1 archive pair equal\n";
    std::vector<std::string> arguments = {"old/p", "new/p"};
    arguments.insert(arguments.end(), game.names.begin(), game.names.end());
    const TestSupport::ProgramRun text = Diff(arguments);
    // Exit code 1 means the builds differ and neither archive has a problem.
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.standardOutput, expected);

    arguments.push_back("--json");
    const TestSupport::ProgramRun json = Diff(arguments);
    EXPECT_EQ(json.exitCode, 1);
    // With exceptions off, bad output parses to a discarded value. is_object then fails and the
    // test prints the output.
    const nlohmann::json document = nlohmann::json::parse(json.standardOutput, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.standardOutput;
    EXPECT_EQ(document["equal"], false);
    EXPECT_EQ(document["sound"], true);
    ASSERT_EQ(document["pairs"].size(), 1u);
    const nlohmann::json& pair = document["pairs"][0];
    EXPECT_EQ(pair["old"], "old/p");
    EXPECT_EQ(pair["new"], "new/p");
    EXPECT_EQ(pair["oldProblems"], nlohmann::json::array());
    EXPECT_EQ(pair["newProblems"], nlohmann::json::array());
    EXPECT_EQ(pair["total"],
              (nlohmann::json{{"added", 1}, {"removed", 1}, {"changed", 1}, {"unchanged", 2}}));
    EXPECT_EQ(pair["compared"], true);
    EXPECT_EQ(pair["equal"], false);
    EXPECT_EQ(pair["sound"], true);

    // Every entry is there under its name (Metin2, --names) or its hash.
    std::map<std::string, nlohmann::json> byName;
    for (const nlohmann::json& entry : pair["entries"]) {
        // An entry is keyed by its name if it has one, else by its hash.
        byName[entry.contains("name") ? entry["name"] : entry["hash"]] = entry;
    }
    const auto find = [&](const std::string& name) {
        // The same rule as Label: names exist for Metin2, or with --names for files still in the
        // tree, so the removed file is found by its hash.
        const bool named = game.Metin2() || (!game.names.empty() && name != RemovedName);
        return byName[named ? name : HashText(HashEntryName(name))];
    };
    std::map<std::string, std::string> statuses;
    for (const auto& [name, content] : ClientFiles()) {
        statuses[name] = "unchanged";
    }
    statuses[ChangedName] = "changed";
    statuses[RemovedName] = "removed";
    statuses[AddedName] = "added";
    // This check runs before any lookup through find, whose operator[] would add empty entries for
    // names that are missing. Five are expected: four old files plus the added one.
    ASSERT_EQ(byName.size(), statuses.size()) << json.standardOutput;
    for (const auto& [name, status] : statuses) {
        EXPECT_EQ(find(name)["status"], status) << name;
    }
    const nlohmann::json changed = find(ChangedName);
    EXPECT_EQ(changed["old"], (nlohmann::json{{"realSize", oldContent.size()},
                                              {"storedSize", oldContent.size()},
                                              {"contentCrc", ContentCrc(oldContent)}}));
    EXPECT_EQ(changed["new"], (nlohmann::json{{"realSize", ChangedContent.size()},
                                              {"storedSize", ChangedContent.size()},
                                              {"contentCrc", ContentCrc(ChangedContent)}}));
    // An added entry has no old side and a removed one no new side.
    EXPECT_FALSE(find(AddedName).contains("old"));
    EXPECT_EQ(find(AddedName)["new"]["contentCrc"], ContentCrc(AddedContent));
    EXPECT_FALSE(find(RemovedName).contains("new"));
    if (!game.Metin2()) {
        EXPECT_EQ(find(AddedName)["hash"], HashText(HashEntryName(AddedName)));
    }
}

// Only the pack is built twice, from one unchanged tree.
TEST_P(InspectDiffGameTest, FindsTwoBuildsOfTheSameTreeEqual) {
    // A scrambled hash file (version 17) differs from build to build in its
    // key; the entries do not.
    InspectTest::WriteClientTree(dir, ClientFiles());
    PackInto(GetParam().serverConfig, "old");
    PackInto(GetParam().serverConfig, "new");
    // The second archive is named by its index file; the report still calls it new/p, so the
    // suffix is dropped. Hashed games use the .hf suffix instead.
    std::vector<std::string> arguments = {"old/p", "new/p.eix"};
    if (!GetParam().Metin2()) {
        arguments[1] = "new/p.hf";
    }
    const TestSupport::ProgramRun text = Diff(arguments);
    // Equal and sound gives exit code 0.
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.standardOutput,
              "-> Comparing old/p with new/p\n"
              "-> old/p and new/p are equal: 4 entries unchanged\n"
              "1 of 1 archive pair equal\n");

    arguments.push_back("--json");
    const TestSupport::ProgramRun json = Diff(arguments);
    EXPECT_EQ(json.exitCode, 0);
    const nlohmann::json document = nlohmann::json::parse(json.standardOutput, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.standardOutput;
    EXPECT_EQ(document["equal"], true);
    EXPECT_EQ(document["sound"], true);
    const nlohmann::json& entries = document["pairs"][0]["entries"];
    EXPECT_EQ(entries.size(), 4u);
    for (const nlohmann::json& entry : entries) {
        EXPECT_EQ(entry["status"], "unchanged") << entry;
        // Each entry's old and new fields must match exactly.
        EXPECT_EQ(entry["old"], entry["new"]) << entry;
    }
}

// The test name of each instance comes from `test`. Only the version 17 case passes --names ".";
// "." is the temp directory, where the client/ paths exist.
INSTANTIATE_TEST_SUITE_P(
    Games, InspectDiffGameTest,
    ::testing::Values(
        DiffGame{"Metin2", InspectTest::Metin2ServerConfig(2, 0), {}},
        DiffGame{"DigimonMasters16", InspectTest::DmoServerConfig(16), {}},
        DiffGame{"DigimonMasters17Named", InspectTest::DmoServerConfig(17), {"--names", "."}}),
    [](const auto& info) { return std::string(info.param.test); });

// ---- unsound archives ----

TEST_F(InspectDiffTest, AProblemInEitherArchiveWinsOverTheDifference) {
    // Index type 0 (stored as is) lets the test load the index image below and find the record of
    // sub/b.bin.
    PackTwoBuilds(InspectTest::Metin2ServerConfig(0, 0));
    // One data byte of client/sub/b.bin in the new build.
    const std::vector<uint8_t> image = TestSupport::ReadFileBytes(dir / "new/p.eix");
    LibBrannock::EterPackIndex index;
    ASSERT_EQ(index.Load(image.data(), image.size(), {}, 0), LibBrannock::Success);
    LibBrannock::EterPackFileHeader record;
    ASSERT_EQ(index.FindByName("client/sub/b.bin", record), LibBrannock::Success);
    std::vector<uint8_t> data = TestSupport::ReadFileBytes(dir / "new/p.epk");
    // sub/b.bin is stored as is, so flipping bit 0x10 of its second data byte changes its content
    // and breaks its stored CRC.
    data[record.dataPosition + 1] ^= 0x10;
    InspectTest::HandArchive::WriteBytes(dir / "new/p.epk", data);
    // CRC of the undamaged bytes, which is the old side of the changed line.
    const std::string crc = FormatText("%08x", ContentCrc(ClientFiles().at("client/sub/b.bin")));

    const TestSupport::ProgramRun text = Diff({"old/p", "new/p"});
    // A problem gives exit code 2, even though the builds also differ.
    EXPECT_EQ(text.exitCode, 2);
    EXPECT_NE(text.standardOutput.find(
                  "--> ERROR: new/p: client/sub/b.bin: its stored bytes do not match their CRC\n"),
              std::string::npos)
        << text.standardOutput;
    EXPECT_NE(text.standardOutput.find("changed   client/sub/b.bin: content CRC " + crc +
                                       " -> unreadable\n"),
              std::string::npos)
        << text.standardOutput;
    EXPECT_NE(text.standardOutput.find("-> old/p and new/p differ: 1 added, 1 removed, 2 changed, "
                                       "1 unchanged; 1 problem\n0 of 1 archive pair equal, "
                                       "1 unsound\n"),
              std::string::npos)
        << text.standardOutput;

    // Equal, but unsound: 2 all the same.
    const TestSupport::ProgramRun same = Diff({"new/p", "new/p"});
    EXPECT_EQ(same.exitCode, 2);
    EXPECT_NE(same.standardOutput.find("-> new/p and new/p are equal: 4 entries unchanged; "
                                       "2 problems\n1 of 1 archive pair equal, 1 unsound\n"),
              std::string::npos)
        << same.standardOutput;

    const TestSupport::ProgramRun json = Diff({"old/p", "new/p", "--json"});
    EXPECT_EQ(json.exitCode, 2);
    const nlohmann::json document = nlohmann::json::parse(json.standardOutput, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.standardOutput;
    EXPECT_EQ(document["sound"], false);
    const nlohmann::json& pair = document["pairs"][0];
    EXPECT_EQ(pair["sound"], false);
    EXPECT_EQ(pair["oldProblems"], nlohmann::json::array());
    EXPECT_EQ(pair["newProblems"],
              nlohmann::json::array({"client/sub/b.bin: its stored bytes do not match their CRC"}));
    for (const nlohmann::json& entry : pair["entries"]) {
        if (entry["name"] == "client/sub/b.bin") {
            EXPECT_EQ(entry["status"], "changed");
            // An unreadable entry has null as its new content CRC.
            EXPECT_EQ(entry["new"]["contentCrc"], nullptr);
        }
    }
}

// A pack that was never written: the hash file of missing/p cannot be opened, so no entries are
// compared.
TEST_F(InspectDiffTest, ComparesNothingWhenAnIndexCannotBeRead) {
    InspectTest::WriteClientTree(dir, ClientFiles());
    PackInto(InspectTest::DmoServerConfig(16), "old");
    const TestSupport::ProgramRun text = Diff({"old/p", "missing/p"});
    EXPECT_EQ(text.exitCode, 2);
    EXPECT_EQ(text.standardOutput,
              "-> Comparing old/p with missing/p\n"
              "--> ERROR: missing/p: cannot open the hash file missing/p.hf\n"
              "-> old/p and missing/p: not compared; 1 problem\n"
              "0 of 1 archive pair equal, 1 unsound\n");

    // With the missing archive given first, its problem is listed under oldProblems. entries is an
    // empty array, not absent.
    const TestSupport::ProgramRun json = Diff({"missing/p", "old/p", "--json"});
    EXPECT_EQ(json.exitCode, 2);
    const nlohmann::json document = nlohmann::json::parse(json.standardOutput, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.standardOutput;
    const nlohmann::json& pair = document["pairs"][0];
    EXPECT_EQ(pair["compared"], false);
    EXPECT_EQ(pair["entries"], nlohmann::json::array());
    EXPECT_EQ(pair["oldProblems"],
              nlohmann::json::array({"cannot open the hash file missing/p.hf"}));
}

}  // namespace
