// Reading Digimon Masters packs back: every hash-file version, names from a
// tree, and one damaged field at a time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DmoArchive.h"
#include "DmoPack.h"
#include "NameTree.h"
#include "ProcessLocale.h"
#include "VerifyCommand.h"
#include "inspect/InspectFixtures.h"
#include "support/NamedPipe.h"

namespace {

namespace fs = std::filesystem;

// Only the two suffixes are set. The archive finds its files by appending them to the base path,
// so expected messages below are built as Base() plus ".hf" or ".pf".
DmoGameSettings Settings() {
    DmoGameSettings settings;
    settings.pfExt = ".pf";
    settings.hfExt = ".hf";
    return settings;
}

struct File {
    std::string name;
    std::string data;
};

// These are written in this order into a version 16 pack file, so the data lands after the 8-byte
// header at offsets 8 ("alpha", 5 bytes), 13 ("bb", 2 bytes) and 15 ("ccc", 3 bytes). That makes
// the pack file 18 bytes long, and the damaged-field cases rely on these numbers.
const std::vector<File> Files = {{"data/a.txt", "alpha"}, {"data/b.bin", "bb"}, {"c", "ccc"}};

class DmoArchiveTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test before its body runs, so no test body runs without the
    // process locale.
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    // The base path has no suffix. The archive under test gets this same string, so paths in its
    // messages match the ones built here.
    std::string Base() const { return (dir / "p").generic_string(); }

    // Inserts all three Files in order and saves both files. An ASSERT failure here returns only
    // from this helper, and the calling test then fails on what it reads.
    void WritePack(uint32_t hfVersion) {
        DmoPack pack;
        // The hash-file path comes first and the pack-file path second.
        ASSERT_TRUE(pack.Open(Base() + ".hf", Base() + ".pf", DmoPackFileVersion, hfVersion));
        for (const File& file : Files) {
            ASSERT_TRUE(pack.InsertFile(file.name,
                                        reinterpret_cast<const uint8_t*>(file.data.data()),
                                        static_cast<uint32_t>(file.data.size())));
        }
        ASSERT_TRUE(pack.Save());
    }

    // Everything verify does, in its order; the problems found.
    std::vector<std::string> VerifyProblems(const NameTree* names = nullptr) {
        ProblemLog log("p", false);
        // With names null, the archive can only name entries by their hash text.
        DmoArchive archive(Settings(), names, Base());
        // Problems from each step go into the log instead of ending the run, so each test compares
        // the whole list.
        VerifyArchive(archive, log);
        return log.Problems();
    }

    TestSupport::TempDir dir;
};

class DmoArchiveVersionTest : public DmoArchiveTest,
                              public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DmoArchiveVersionTest, ReadsBackEveryEntryUnderItsHash) {
    WritePack(GetParam());
    ProblemLog log("p", false);
    DmoArchive archive(Settings(), nullptr, Base());
    // ReadIndex must succeed before Describe, CheckRecords, OpenData and ReadEntry, which all work
    // from the index it read.
    ASSERT_TRUE(archive.ReadIndex(log));
    EXPECT_EQ(archive.Describe(),
              "Digimon Masters, hash file version " + std::to_string(GetParam()) + ", 3 entries");
    archive.CheckRecords(log);
    ASSERT_TRUE(archive.OpenData(log));
    ASSERT_EQ(archive.GetEntries().size(), Files.size());
    // Entries keep insertion order, so each expected position is the previous one plus that file's
    // size: 8, then 13, then 15.
    uint64_t offset = DmoPackFileHeaderSize;
    for (size_t i = 0; i < Files.size(); ++i) {
        const ArchiveEntry& entry = archive.GetEntries()[i];
        EXPECT_EQ(entry.hash, HashEntryName(Files[i].name));
        // Without a name tree, both the name and the label fall back to the hash text.
        EXPECT_EQ(archive.NameOf(entry), HashText(entry.hash));
        EXPECT_EQ(archive.LabelOf(entry), HashText(entry.hash));
        EXPECT_EQ(entry.position, offset);
        offset += Files[i].data.size();
        std::span<const uint8_t> data;
        ASSERT_TRUE(archive.ReadEntry(i, data, log));
        EXPECT_EQ(std::string(data.begin(), data.end()), Files[i].data);
    }
    // A sound pack leaves no problem from any of the steps.
    EXPECT_EQ(log.Problems(), std::vector<std::string>{});
}

// These are the hash-file versions the writer can save, and the reader must give the same entries
// for each.
INSTANTIATE_TEST_SUITE_P(HashFileVersions, DmoArchiveVersionTest, ::testing::Values(16u, 17u, 18u));

TEST_F(DmoArchiveTest, NamesEntriesAfterTheFilesOfATree) {
    WritePack(17);
    // The tree's files are empty: only their relative paths count, hashed and matched against the
    // entries.
    dir.WriteFile("tree/data/a.txt", "");
    dir.WriteFile("tree/C", "");  // the hash ignores case
    // "other.txt" matches no entry and names nothing. "data/b.bin" has no file in the tree, so its
    // entry keeps its hash.
    dir.WriteFile("tree/other.txt", "");
    NameTree names;
    std::string error;
    ASSERT_TRUE(names.Load((dir / "tree").generic_string(), true, error)) << error;

    ProblemLog log("p", false);
    DmoArchive archive(Settings(), &names, Base());
    ASSERT_TRUE(archive.ReadIndex(log));
    const std::vector<ArchiveEntry>& entries = archive.GetEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(archive.NameOf(entries[0]), "data/a.txt");
    // When an entry has a tree name, its label is the hash text followed by that name in
    // parentheses.
    EXPECT_EQ(archive.LabelOf(entries[0]), HashText(HashEntryName("data/a.txt")) + " (data/a.txt)");
    EXPECT_FALSE(entries[1].hasTreeName);
    EXPECT_EQ(archive.NameOf(entries[1]), HashText(HashEntryName("data/b.bin")));
    // The entry stored as "c" takes the tree's spelling "C", because the two hash alike.
    EXPECT_EQ(archive.NameOf(entries[2]), "C");
}

// Offsets in a version 16 hash file: the version, the count, then 24-byte
// records of flag, size, size copy, hash and a 64-bit offset.
size_t RecordField(size_t record, size_t field) { return 8 + 24 * record + field; }

// Overwrites four bytes low byte first, the order these files store numbers in; for example, 17
// becomes 11 00 00 00.
void SetU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Each case damages one 32-bit value in a freshly written pack. Verify must then report exactly
// the listed problem, named after the entry it hit.
TEST_F(DmoArchiveTest, NamesTheEntryOfEachDamagedField) {
    const std::string b = HashText(HashEntryName("data/b.bin"));
    const std::string c = HashText(HashEntryName("c"));
    struct Case {
        const char* what;
        size_t at;  // where in the hash file the value goes; 0 changes the pack file instead
        uint32_t value;
        std::vector<std::string> problems;
    };
    // RecordField gives 8 + 24 × record + field. Record 1 is "data/b.bin" and record 2 is "c", so
    // field 16 of record 2 sits at byte 72. An offset of 17 puts c's 3 bytes at bytes 17 to 19,
    // past the 18-byte pack file. An offset of 4 falls inside the 8-byte header.
    const Case cases[] = {
        {"a flag", RecordField(1, 0), 0, {b + ": its flag is 0, not 1"}},
        {"a size", RecordField(1, 4), 7, {b + ": its size 7 and the copy 2 disagree"}},
        {"a size copy", RecordField(2, 8), 1, {c + ": its size 3 and the copy 1 disagree"}},
        {"an offset past the end",
         RecordField(2, 16),
         17,
         {c + ": its 3 bytes at offset 17 run past the end of the pack file (18 bytes)"}},
        {"an offset in the header",
         RecordField(2, 16),
         4,
         {c + ": it starts at offset 4, inside the pack file header"}},
        {"the pack file version",
         0,
         17,
         {"the pack file " + Base() + ".pf does not start with version 16"}},
    };
    for (const Case& c : cases) {
        // Version 16 stores its table plain, so each field sits at a fixed byte; versions 17 and
        // 18 compress and scramble it.
        WritePack(16);
        // An at of 0 selects the pack file, whose first word is its version (16 as written).
        if (c.at == 0) {
            std::vector<uint8_t> pack = TestSupport::ReadFileBytes(Base() + ".pf");
            SetU32(pack, 0, c.value);
            InspectTest::HandArchive::WriteBytes(Base() + ".pf", pack);
        } else {
            std::vector<uint8_t> hash = TestSupport::ReadFileBytes(Base() + ".hf");
            SetU32(hash, c.at, c.value);
            InspectTest::HandArchive::WriteBytes(Base() + ".hf", hash);
        }
        // c.what names the failing case in the test output.
        EXPECT_EQ(VerifyProblems(), c.problems) << c.what;
    }
}

TEST_F(DmoArchiveTest, RefusesAHashFileThatCannotBeRead) {
    // Nothing has been written yet, so the hash file does not exist.
    EXPECT_EQ(VerifyProblems(),
              std::vector<std::string>{"cannot open the hash file " + Base() + ".hf"});
    for (const uint32_t version : {17u, 18u}) {
        WritePack(version);
        std::vector<uint8_t> hash = TestSupport::ReadFileBytes(Base() + ".hf");
        // The last byte belongs to the compressed table (the key block comes
        // first, and key words beyond a short table change nothing).
        hash[hash.size() - 2] ^= 0x10;
        InspectTest::HandArchive::WriteBytes(Base() + ".hf", hash);
        const std::vector<std::string> problems = VerifyProblems();
        ASSERT_EQ(problems.size(), 1u) << version;
        // rfind at position 0 checks only the prefix, because the rest of the message depends on
        // which decoding step failed.
        EXPECT_EQ(problems[0].rfind("the hash file " + Base() + ".hf: ", 0), 0u) << problems[0];
    }
    WritePack(16);
    std::vector<uint8_t> hash = TestSupport::ReadFileBytes(Base() + ".hf");
    // The version word becomes 19, which the reader refuses even though the table behind it is a
    // valid version 16 table.
    SetU32(hash, 0, 19);
    InspectTest::HandArchive::WriteBytes(Base() + ".hf", hash);
    EXPECT_EQ(VerifyProblems(), std::vector<std::string>{"the hash file " + Base() +
                                                         ".hf: unsupported hash file version 19"});
    fs::remove(Base() + ".pf");
    WritePack(16);
    // The pack is written afresh and its pack file removed, so the hash file is sound and only the
    // pack file is missing.
    fs::remove(Base() + ".pf");
    EXPECT_EQ(VerifyProblems(),
              std::vector<std::string>{"cannot open the pack file " + Base() + ".pf"});
}

TEST_F(DmoArchiveTest, RefusesAHashFileThatIsAPipeWithoutWaitingForIt) {
    if (!TestSupport::HasNamedPipes) {
        GTEST_SKIP() << TestSupport::NoNamedPipes;
    }
    // If the archive opened the pipe for reading, it would block waiting for a writer, and the
    // test would hang instead of failing.
    ASSERT_EQ(TestSupport::MakeNamedPipe(Base() + ".hf"), 0);  // opening it would wait
    EXPECT_EQ(VerifyProblems(),
              std::vector<std::string>{"cannot open the hash file " + Base() + ".hf"});
}

}  // namespace
