// Reading Metin2 archives back: every algorithm type of the entries and of
// the index, and one damaged byte or field at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "AlgorithmProvider.h"
#include "EterPack.h"
#include "LittleEndian.h"
#include "Lz4Algorithm.h"
#include "Metin2Archive.h"
#include "ProcessLocale.h"
#include "VerifyCommand.h"
#include "inspect/InspectFixtures.h"
#include "support/NamedPipe.h"

namespace {

using InspectTest::HandArchive;
using InspectTest::HandEntry;
using InspectTest::MakeHandArchive;

// Two different fixed keys, so that an index decoded with the data key, or the reverse, does not
// read back.
constexpr Metin2Key IndexKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr Metin2Key DataKey = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                               0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

// Builds the settings that Metin2Archive reads: the extensions appended to the base path and the
// two keys. Tests that need a wrong key pass a changed copy.
Metin2GameSettings Settings(const Metin2Key& indexKey = IndexKey,
                            const Metin2Key& dataKey = DataKey) {
    Metin2GameSettings settings;
    settings.eixExtension = ".eix";
    settings.epkExtension = ".epk";
    settings.eixKey = indexKey;
    settings.epkKey = dataKey;
    return settings;
}

class Metin2ArchiveTest : public ::testing::Test {
protected:
    // LZ4 is registered on each test's provider so that entries and indexes of type 7 can be
    // decoded.
    void SetUp() override {
        ASSERT_TRUE(InstallProcessLocale());
        RegisterLz4Algorithms(&provider);
    }

    // The archive path without an extension; the settings append ".eix" and ".epk" to it.
    std::string Base() const { return (dir / "p").generic_string(); }

    // Everything verify does, in its order; the problems found.
    std::vector<std::string> VerifyProblems(const Metin2GameSettings& settings = Settings()) {
        ProblemLog log("p", false);
        Metin2Archive archive(&provider, settings, Base());
        VerifyArchive(archive, log);
        return log.Problems();
    }

    LibBrannock::AlgorithmProvider provider;
    TestSupport::TempDir dir;
};

// One pairing of index and entry algorithm types, and the index form that Describe is expected to
// name for it.
struct TypeCase {
    uint8_t indexType;
    uint8_t dataType;
    const char* indexForm;
};

class Metin2ArchiveTypeTest : public Metin2ArchiveTest,
                              public ::testing::WithParamInterface<TypeCase> {};

TEST_P(Metin2ArchiveTypeTest, ReadsBackEveryEntryInDataFileOrder) {
    const TypeCase& c = GetParam();
    const std::vector<HandEntry> files = {
        {"data/a.txt", std::string(3000, 'a') + "end"},
        {"data/b.bin", std::string("\0\1\2\3\xFF", 5)},
        {"c.txt", "c"},
    };
    // The helper takes the entry type before the index type.
    InspectTest::WriteLibraryArchive(provider, Base(), IndexKey, DataKey, files, c.dataType,
                                     c.indexType);

    ProblemLog log("p", false);
    Metin2Archive archive(&provider, Settings(), Base());
    ASSERT_TRUE(archive.ReadIndex(log));
    // The form named depends only on the index type: 6/0 and 6/6 both read "MCSP encrypted", and
    // 0/7 reads "plain image".
    EXPECT_EQ(archive.Describe(), std::string("Metin2, index ") + c.indexForm + ", 3 entries");
    archive.CheckRecords(log);
    ASSERT_TRUE(archive.OpenData(log));
    ASSERT_EQ(archive.GetEntries().size(), files.size());
    // Entries lie back to back, so each entry's position is the sum of the stored sizes of those
    // before it.
    uint64_t position = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const ArchiveEntry& entry = archive.GetEntries()[i];
        EXPECT_EQ(archive.NameOf(entry), files[i].name);  // insertion order is data file order
        EXPECT_EQ(entry.position, position);
        EXPECT_EQ(entry.algorithmType, c.dataType);
        EXPECT_EQ(entry.realSize, files[i].data.size());
        position += entry.storedSize;
        std::span<const uint8_t> data;
        ASSERT_TRUE(archive.ReadEntry(i, data, log)) << files[i].name;
        EXPECT_EQ(std::string(data.begin(), data.end()), files[i].data) << files[i].name;
    }
    EXPECT_EQ(log.Problems(), std::vector<std::string>{});
}

// Besides the matching pairs, 6/0 and 0/7 show that the index and entry types are decoded
// independently. The name generator turns TypeCase{6, 0} into "Index6Data0".
INSTANTIATE_TEST_SUITE_P(
    AllTypes, Metin2ArchiveTypeTest,
    ::testing::Values(TypeCase{0, 0, "plain image"}, TypeCase{1, 1, "MCOZ compressed"},
                      TypeCase{2, 2, "MCOZ encrypted"}, TypeCase{6, 6, "MCSP encrypted"},
                      TypeCase{7, 7, "MCL4 encrypted"}, TypeCase{6, 0, "MCSP encrypted"},
                      TypeCase{0, 7, "plain image"}),
    [](const auto& info) {
        return "Index" + std::to_string(info.param.indexType) + "Data" +
               std::to_string(info.param.dataType);
    });

// Stored raw, these lie at 0..3, 4..6 and 7..8 of a 9-byte data file, which gives the positions
// and sizes in the messages below.
const std::vector<HandEntry> ThreeEntries = {{"a", "aaaa"}, {"b", "bbb"}, {"c", "cc"}};

TEST_F(Metin2ArchiveTest, ASoundHandMadeArchiveHasNoProblem) {
    MakeHandArchive(ThreeEntries).Write(Base());
    EXPECT_EQ(VerifyProblems(), std::vector<std::string>{});
}

TEST_F(Metin2ArchiveTest, NamesTheEntryOfEachDamagedField) {
    using LibBrannock::FileAlgorithmTypeOffset;
    using LibBrannock::FileDataCrcOffset;
    using LibBrannock::FileDataPositionOffset;
    using LibBrannock::FileNameCrcOffset;
    using LibBrannock::FileRealSizeOffset;
    struct Case {
        const char* what;
        void (*damage)(HandArchive&);
        std::vector<std::string> problems;
    };
    // Each damage is traced to one entry. Byte 5 lies in b; a data file cut to 8 bytes cuts c,
    // which starts at 7. Position 5 puts c inside b and makes it read b's bytes, so its CRC fails
    // too. A real size of 5 disagrees with the 4 bytes that a decodes to.
    const Case cases[] = {
        {"a data byte",
         [](HandArchive& a) { a.data[5] ^= 0x01; },
         {"b: its stored bytes do not match their CRC"}},
        {"a data CRC",
         [](HandArchive& a) { a.SetU32(2, FileDataCrcOffset, 0); },
         {"c: its stored bytes do not match their CRC"}},
        {"a name CRC",
         [](HandArchive& a) { a.SetU32(1, FileNameCrcOffset, 0x12345678); },
         {"b: the name does not match its CRC 0x12345678"}},
        {"a position past the end",
         [](HandArchive& a) { a.SetU32(2, FileDataPositionOffset, 100); },
         {"c: its 2 stored bytes at position 100 run past the end of the data file (9 bytes)"}},
        {"a truncated data file",
         [](HandArchive& a) { a.data.resize(8); },
         {"c: its 2 stored bytes at position 7 run past the end of the data file (8 bytes)"}},
        {"an overlap",
         [](HandArchive& a) { a.SetU32(2, FileDataPositionOffset, 5); },
         {"c: its stored bytes overlap those of b", "c: its stored bytes do not match their CRC"}},
        {"an unknown type",
         [](HandArchive& a) { a.index[HandArchive::FieldAt(0, FileAlgorithmTypeOffset)] = 3; },
         {"a: unknown algorithm type 3"}},
        {"a real size",
         [](HandArchive& a) { a.SetU32(0, FileRealSizeOffset, 5); },
         {"a: decodes to 4 bytes, the index records 5"}},
        {"the magic",
         [](HandArchive& a) { a.index[0] = 'X'; },
         {"the index header holds magic 0x444B5058 and version 2, not \"EPKD\" and 2"}},
        {"bytes after the records",
         [](HandArchive& a) { a.index.push_back(0); },
         {"the index image has 1 bytes after its last record"}},
        {"a name without its NUL",
         [](HandArchive& a) {
             // With every byte of the name field filled, the record has no readable name, so the
             // problem is reported by record number instead.
             for (size_t i = 0; i < LibBrannock::FileNameFieldSize; ++i) {
                 a.index[HandArchive::FieldAt(1, LibBrannock::FileNameOffset) + i] = 'n';
             }
         },
         {"record 1: the name has no terminating NUL"}},
    };
    for (const Case& c : cases) {
        // Each case starts from a new sound archive, so damage never carries from one case to the
        // next; Write replaces both files at Base.
        HandArchive archive = MakeHandArchive(ThreeEntries);
        c.damage(archive);
        archive.Write(Base());
        EXPECT_EQ(VerifyProblems(), c.problems) << c.what;
    }
}

TEST_F(Metin2ArchiveTest, NamesTheRecordsThatShareANameCrc) {
    // The third record repeats the name "a", so its name CRC equals the first record's. Only that
    // one problem is logged; the entries themselves are sound.
    MakeHandArchive({{"a", "1"}, {"b", "2"}, {"a", "3"}}).Write(Base());
    EXPECT_EQ(VerifyProblems(),
              std::vector<std::string>{
                  "a: its name CRC is that of a too; only one of them can be found"});
}

TEST_F(Metin2ArchiveTest, RefusesAnIndexThatCannotBeRead) {
    struct Case {
        const char* what;
        std::vector<uint8_t> index;
        std::string problem;
    };
    HandArchive sound = MakeHandArchive(ThreeEntries);
    std::vector<uint8_t> moreRecords = sound.index;
    // Offset 8 holds the low byte of the record count, so this raises the count from 3 to 4 while
    // the image still holds 3 records.
    moreRecords[8] = 4;
    const Case cases[] = {
        {"an empty file", {}, "the index file " + Base() + ".eix is empty"},
        {"a short header",
         {'E', 'P', 'K', 'D', 2, 0},
         "the index image is 6 bytes long, shorter than its 12-byte header"},
        {"a count past the image", moreRecords, "the index announces 4 records but holds only 3"},
        {"a damaged container",
         {'M', 'C', 'S', 'P', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "the index file " + Base() + ".eix does not decode: invalid file"},
    };
    for (const Case& c : cases) {
        // Only the index is replaced; the data file stays that of the sound archive.
        HandArchive archive = sound;
        archive.index = c.index;
        archive.Write(Base());
        ProblemLog log("p", false);
        Metin2Archive reader(&provider, Settings(), Base());
        EXPECT_FALSE(reader.ReadIndex(log)) << c.what;
        EXPECT_EQ(log.Problems(), std::vector<std::string>{c.problem}) << c.what;
    }
}

// With no files at all, only the missing index is reported, since the data file is checked only
// once an index has been read.
TEST_F(Metin2ArchiveTest, ReportsFilesThatAreMissingOrNoRegularFiles) {
    const std::vector<std::string> noIndex = {"cannot open the index file " + Base() + ".eix"};
    const std::vector<std::string> noData = {"cannot open the data file " + Base() + ".epk"};
    EXPECT_EQ(VerifyProblems(), noIndex);

    MakeHandArchive(ThreeEntries).Write(Base());
    std::filesystem::remove(Base() + ".epk");
    EXPECT_EQ(VerifyProblems(), noData);
    // A directory in place of the data file is reported with the same line as a missing one.
    std::filesystem::create_directory(Base() + ".epk");
    EXPECT_EQ(VerifyProblems(), noData);
}

TEST_F(Metin2ArchiveTest, ReportsAnIndexThatIsAPipeWithoutWaitingForIt) {
    if (!TestSupport::HasNamedPipes) {
        GTEST_SKIP() << TestSupport::NoNamedPipes;
    }
    ASSERT_EQ(TestSupport::MakeNamedPipe(Base() + ".eix"), 0);  // opening it would wait
    // VerifyProblems must return even though nothing writes to the pipe, so the index is refused
    // before any open that would block.
    EXPECT_EQ(VerifyProblems(),
              std::vector<std::string>{"cannot open the index file " + Base() + ".eix"});
}

TEST_F(Metin2ArchiveTest, AWrongIndexKeyIsOneProblemOfTheIndex) {
    // Entry type 6 and index type 2; one bit flipped in the last byte of the index key yields a
    // single index problem and nothing about entries, which cannot be reached without an index.
    InspectTest::WriteLibraryArchive(provider, Base(), IndexKey, DataKey,
                                     {{"x", "some bytes"}, {"y", "some bytes"}}, 6, 2);
    Metin2Key wrong = IndexKey;
    wrong[15] ^= 0x80;
    EXPECT_EQ(VerifyProblems(Settings(wrong, DataKey)),
              std::vector<std::string>{"the index file " + Base() +
                                       ".eix does not decode: the codec or the key refuses it "
                                       "(wrong key or damaged bytes)"});
}

// One entry of an archive whose data key may be the wrong one.
struct KeyedEntry {
    const char* name;
    uint8_t type;
    bool wrongKey;  // stored under another key than the settings give
};

// Writes `entries` as the archive `base` with a plain index: each under
// DataKey, or under another key where `wrongKey`. The entries of two
// archives written alike lie at the same places, so those of the second
// are moved into the first together with their records.
void WriteKeyedArchive(LibBrannock::AlgorithmProvider& provider, const std::string& base,
                       const std::vector<KeyedEntry>& entries) {
    Metin2Key otherKey = DataKey;
    otherKey[15] ^= 0x80;
    const std::string other = base + "-other";
    for (const auto& [path, key] : {std::pair{&base, &DataKey}, {&other, &otherKey}}) {
        LibBrannock::EterPack writer(&provider);
        writer.SetKeys(IndexKey.data(), key->data());
        ASSERT_EQ(writer.Create(*path + ".eix", *path + ".epk", EterPackMagic, EterPackVersion),
                  LibBrannock::Success);
        for (const KeyedEntry& entry : entries) {
            const std::string data = std::string("the bytes of ") + entry.name;
            ASSERT_EQ(writer.Put(entry.name, reinterpret_cast<const uint8_t*>(data.data()),
                                 static_cast<uint32_t>(data.size()), entry.type),
                      LibBrannock::Success);
        }
        ASSERT_EQ(writer.Save(0), LibBrannock::Success);
    }
    HandArchive archive{TestSupport::ReadFileBytes(base + ".eix"),
                        TestSupport::ReadFileBytes(base + ".epk")};
    const HandArchive moved{TestSupport::ReadFileBytes(other + ".eix"),
                            TestSupport::ReadFileBytes(other + ".epk")};
    // Equal data file sizes confirm that the two layouts match, so every copy below stays inside
    // the data.
    ASSERT_EQ(archive.data.size(), moved.data.size());
    // The records are in the writer's order, not in that of `entries`.
    for (size_t record = 0; record < entries.size(); ++record) {
        const size_t at = HandArchive::FieldAt(record, 0);
        // The name is read up to its NUL in the record's name field.
        const std::string name(
            reinterpret_cast<const char*>(&archive.index[at + LibBrannock::FileNameOffset]));
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const KeyedEntry& e) { return name == e.name; });
        ASSERT_NE(entry, entries.end()) << name;
        if (!entry->wrongKey) {
            continue;
        }
        // The whole record is copied, not just the bytes, so that the data CRC and sizes in it
        // belong to the moved bytes.
        std::copy_n(moved.index.begin() + at, LibBrannock::FileHeaderSize,
                    archive.index.begin() + at);
        const uint32_t position =
            LibBrannock::LoadLe32(&archive.index[at + LibBrannock::FileDataPositionOffset]);
        const uint32_t size =
            LibBrannock::LoadLe32(&archive.index[at + LibBrannock::FileDataSizeOffset]);
        std::copy_n(moved.data.begin() + position, size, archive.data.begin() + position);
    }
    archive.Write(base);
}

// A single summary line appears only when two or more entries are encrypted and every one of them
// fails. If any encrypted entry decodes, or only one is encrypted, each failure gets its own line.
// Types 0 and 1 never count as encrypted.
TEST_F(Metin2ArchiveTest, AWrongDataKeyIsOneProblemLineForTheWholeArchive) {
    const std::string refused =
        ": does not decode: the codec or the key refuses it (wrong key or damaged bytes)";
    const auto allRefused = [](size_t count) {
        return "all " + std::to_string(count) +
               " encrypted entries fail to decode alike (the codec or the key refuses every "
               "one): likely a wrong \"epk-keys\" in the server configuration, or a wrong "
               "algorithm type in the records";
    };
    struct Case {
        const char* what;
        std::vector<KeyedEntry> entries;
        std::vector<std::string> problems;
        // The count behind the lines: one summary line for three entries still counts 3.
        size_t count;  // the problems counted
    };
    const Case cases[] = {
        {"every entry", {{"a", 2, true}, {"b", 2, true}, {"c", 2, true}}, {allRefused(3)}, 3},
        {"entries of both encrypting types beside plain ones",
         {{"a", 0, false}, {"b", 2, true}, {"c", 1, false}, {"d", 6, true}},
         {allRefused(2)},
         2},
        {"the one encrypted entry", {{"a", 2, true}, {"b", 0, false}}, {"a" + refused}, 1},
        {"entries before one that decodes",
         {{"a", 2, true}, {"b", 6, true}, {"c", 2, false}},
         {"a" + refused, "b" + refused},
         2},
        {"entries after one that decodes",
         {{"a", 2, false}, {"b", 2, true}, {"c", 6, true}},
         {"b" + refused, "c" + refused},
         2},
        {"no entry", {{"a", 2, false}, {"b", 6, false}}, {}, 0},
    };
    for (const Case& c : cases) {
        // Each case rewrites the archive files at Base, along with the "-other" pair next to them.
        WriteKeyedArchive(provider, Base(), c.entries);
        ProblemLog log("p", false);
        Metin2Archive archive(&provider, Settings(), Base());
        VerifyArchive(archive, log);
        EXPECT_EQ(log.Problems(), c.problems) << c.what;
        EXPECT_EQ(log.Count(), c.count) << c.what;
    }
}

TEST_F(Metin2ArchiveTest, ReportsEveryDamagedByteOfAnEncryptedIndex) {
    // Each byte of an encrypted index replaced in turn: the container, the
    // cipher and the codec leave no byte whose change goes unnoticed. (The
    // sanitizer build also watches that nothing outside the bytes is read.)
    InspectTest::WriteLibraryArchive(provider, Base(), IndexKey, DataKey, ThreeEntries, 1, 2);
    const std::vector<uint8_t> sound = TestSupport::ReadFileBytes(Base() + ".eix");
    ASSERT_EQ(VerifyProblems(), std::vector<std::string>{});
    for (size_t i = 0; i < sound.size(); ++i) {
        std::vector<uint8_t> damaged = sound;
        // Each byte is XORed with 0xA5, so every bit pattern really changes; the test asks only
        // that some problem is reported, not which one.
        damaged[i] ^= 0xA5;
        HandArchive::WriteBytes(Base() + ".eix", damaged);
        EXPECT_FALSE(VerifyProblems().empty()) << "byte " << i;
    }
}

TEST_F(Metin2ArchiveTest, RefusesACountTheIndexCannotHoldBeforeReadingRecords) {
    HandArchive archive = MakeHandArchive(ThreeEntries);
    // The largest count is refused by comparing it with the records the image can hold, before any
    // record is read, and the message gives the number in full.
    LibBrannock::StoreLe32(0xFFFFFFFFu, archive.index.data() + LibBrannock::IndexCountOffset);
    archive.Write(Base());
    EXPECT_EQ(VerifyProblems(),
              std::vector<std::string>{"the index announces 4294967295 records but holds only 3"});
}

TEST_F(Metin2ArchiveTest, ReportsEveryBadRecordAndGoesOn) {
    // The name CRCs of records 0 and 2 are damaged; both are reported in record order, and b and d
    // stay silent, so one bad record does not stop the check.
    HandArchive archive = MakeHandArchive({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
    archive.SetU32(0, LibBrannock::FileNameCrcOffset, 1);
    archive.SetU32(2, LibBrannock::FileNameCrcOffset, 2);
    archive.Write(Base());
    EXPECT_EQ(VerifyProblems(),
              (std::vector<std::string>{"a: the name does not match its CRC 0x00000001",
                                        "c: the name does not match its CRC 0x00000002"}));
}

}  // namespace
