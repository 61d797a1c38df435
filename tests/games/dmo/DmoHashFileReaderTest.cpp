/*
 * Tests the hash-file reader, both on bytes and on files. A version 16 file is the version word
 * followed by the table itself: a count, then records. Versions 17 and 18 hold the version, a
 * length, then the compressed table scrambled by one of two encoders. The helpers build such files
 * from entries with BuildHashTable, CompressBuffer and EdtEncode1 or EdtEncode2, so tests can also
 * wrap streams and tables the writer never makes. ParseDmoHashFile reports the first problem as a
 * DmoHashFileError, and on failure the entries come back empty.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DmoHashFileReader.h"
#include "DmoHashTable.h"
#include "DmoTestBytes.h"
#include "DmoTransforms.h"
#include "support/TempDir.h"

using DmoTest::Hex;
using DmoTest::Pattern;
using TestSupport::TempDir;

namespace {

// Each entry is flag, size, size copy, hash and offset. The hashes are those of "a.txt" and
// "b/c.txt". Offsets 8 and 13 place 5 bytes right after the 8-byte pack-file header, then the next
// file.
const std::vector<DmoHashEntry> TwoEntries = {{1, 5, 5, 0x7C943DA6, 8}, {1, 3, 3, 0x0F24A86A, 13}};

// Low byte first, the order every number in these files is stored in.
void AppendU32(std::vector<uint8_t>& bytes, uint32_t value) {
    const uint8_t little[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16),
                               static_cast<uint8_t>(value >> 24)};
    bytes.insert(bytes.end(), little, little + 4);
}

// A hash file of version 17 or 18 around any byte stream, so that streams and
// tables the writer never makes can be tried.
std::vector<uint8_t> ScrambledFileOfStream(uint32_t version, const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> scrambled;
    // The same encoders and flag sets the pack tests decode the writer's output with. Any version
    // other than 17 takes the second encoder.
    if (version == 17) {
        EdtEncode1(stream, scrambled, EdtReverse | EdtRotate | EdtXor);
    } else {
        EdtEncode2(stream, scrambled, EdtShuffle | EdtHalfWords | EdtRotate);
    }
    std::vector<uint8_t> file;
    AppendU32(file, version);
    // The length word counts only the scrambled bytes, not the 8-byte header before them.
    AppendU32(file, static_cast<uint32_t>(scrambled.size()));
    file.insert(file.end(), scrambled.begin(), scrambled.end());
    return file;
}

std::vector<uint8_t> ScrambledFile(uint32_t version, const std::vector<uint8_t>& table) {
    std::vector<uint8_t> compressed;
    // Uses EXPECT, so a failed compression still yields a file, which then fails to parse.
    EXPECT_TRUE(CompressBuffer(table, compressed));
    return ScrambledFileOfStream(version, compressed);
}

// Version 16 stores the table as it is, directly after the version word.
std::vector<uint8_t> PlainFile(const std::vector<uint8_t>& table) {
    std::vector<uint8_t> file;
    AppendU32(file, 16);
    file.insert(file.end(), table.begin(), table.end());
    return file;
}

std::vector<uint8_t> FileOf(uint32_t version, const std::vector<DmoHashEntry>& entries) {
    // BuildHashTable picks the record layout for the version, and the wrapping then follows the
    // version too.
    const std::vector<uint8_t> table = BuildHashTable(entries, version);
    return version == 16 ? PlainFile(table) : ScrambledFile(version, table);
}

DmoHashFileError Parse(const std::vector<uint8_t>& file, DmoHashFileTable& table,
                       const DmoHashFileLimits& limits = {}) {
    return ParseDmoHashFile(file.data(), file.size(), table, limits);
}

}  // namespace

TEST(DmoHashFileReaderTest, ReadsAVersion16FileFromItsBytes) {
    // 10000000 is version 16 and 02000000 the count. Each 24-byte record holds flag, size, size
    // copy and hash, then the offset as its low word and its high word.
    const std::vector<uint8_t> file =
        Hex("10000000 02000000"
            "01000000 05000000 05000000 A63D947C 08000000 00000000"
            "01000000 03000000 03000000 6AA8240F 0D000000 00000000");
    DmoHashFileTable table;
    ASSERT_EQ(Parse(file, table), DmoHashFileError::None);
    EXPECT_EQ(table.version, 16u);
    EXPECT_EQ(table.entries, TwoEntries);
}

TEST(DmoHashFileReaderTest, KeepsFlagsAndSizeCopiesAsStored) {
    // Flag 7, a size of 5 against a copy of 6, and an all-ones offset. The reader returns them
    // untouched, and the archive's own checks are what report such values.
    const std::vector<DmoHashEntry> odd = {{7, 5, 6, 1, 0xFFFFFFFFFFFFFFFF}};
    for (uint32_t version : {16u, 17u, 18u}) {
        DmoHashFileTable table;
        ASSERT_EQ(Parse(FileOf(version, odd), table), DmoHashFileError::None) << version;
        EXPECT_EQ(table.entries, odd) << version;
    }
}

TEST(DmoHashFileReaderTest, ReportsTheFirstProblemOfAMalformedFile) {
    const std::vector<uint8_t> good16 = FileOf(16, TwoEntries);
    const std::vector<uint8_t> good17 = FileOf(17, TwoEntries);
    std::vector<uint8_t> keyCount17 = good17;
    // In version 17, the key block opens the scrambled bytes and its first word is 16. Changing it
    // to 15 must make the unscrambling fail.
    keyCount17[8] = 15;
    std::vector<uint8_t> longer17 = good17;
    // One byte more than the length word counts.
    longer17.push_back(0);
    std::vector<uint8_t> table = BuildHashTable(TwoEntries, 17);
    std::vector<uint8_t> tableWithExtraByte = table;
    tableWithExtraByte.push_back(0);
    std::vector<uint8_t> tableWithoutLastByte(table.begin(), table.end() - 1);
    // A complete compressed stream followed by a stray byte, with the two scrambled as one block.
    std::vector<uint8_t> zlibWithTrailer;
    ASSERT_TRUE(CompressBuffer(table, zlibWithTrailer));
    zlibWithTrailer.push_back(0);

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        DmoHashFileError expected;
    };
    // "version 19" is only four bytes, yet it gives UnsupportedVersion, not Truncated, so the
    // version is judged first. "huge count" is only eight bytes, yet it gives TableTooLarge, so
    // the count is judged against the limit before any record is looked for.
    const Case cases[] = {
        {"empty", {}, DmoHashFileError::Truncated},
        {"part of a version", Hex("10 00 00"), DmoHashFileError::Truncated},
        {"version 16 without count", Hex("10000000"), DmoHashFileError::Truncated},
        {"version 16 short of a record",
         {good16.begin(), good16.end() - 1},
         DmoHashFileError::Truncated},
        {"version 16 with an extra byte",
         [&] {
             auto f = good16;
             f.push_back(0);
             return f;
         }(),
         DmoHashFileError::TrailingBytes},
        {"version 16 huge count", Hex("10000000 FFFFFFFF"), DmoHashFileError::TableTooLarge},
        {"version 19", Hex("13000000"), DmoHashFileError::UnsupportedVersion},
        {"version 15", Hex("0F000000 00000000"), DmoHashFileError::UnsupportedVersion},
        {"version 17 without length", Hex("11000000 0000"), DmoHashFileError::Truncated},
        {"version 17 short", {good17.begin(), good17.end() - 1}, DmoHashFileError::Truncated},
        {"version 17 with an extra byte", longer17, DmoHashFileError::TrailingBytes},
        {"version 17 key count 15", keyCount17, DmoHashFileError::BadScramble},
        {"version 17 empty blocks", Hex("11000000 00000000"), DmoHashFileError::BadScramble},
        {"version 18 not zlib", ScrambledFileOfStream(18, Pattern(40)),
         DmoHashFileError::BadCompression},
        {"version 17 bytes after the stream", ScrambledFileOfStream(17, zlibWithTrailer),
         DmoHashFileError::BadCompression},
        {"version 17 table one byte long", ScrambledFile(17, tableWithExtraByte),
         DmoHashFileError::BadTableSize},
        {"version 18 table one byte short", ScrambledFile(18, tableWithoutLastByte),
         DmoHashFileError::BadTableSize},
        {"version 18 empty table", ScrambledFile(18, {}), DmoHashFileError::BadTableSize},
    };
    for (const Case& c : cases) {
        DmoHashFileTable result;
        // Entries are present before each parse, so the emptiness check shows that every failure
        // clears them.
        result.entries = TwoEntries;
        EXPECT_EQ(Parse(c.file, result), c.expected) << c.what;
        EXPECT_TRUE(result.entries.empty()) << c.what;
        // Every error the cases reach has a text to print.
        EXPECT_STRNE(DmoHashFileErrorText(c.expected), "") << c.what;
    }
}

TEST(DmoHashFileReaderTest, RefusesTablesBeyondItsLimits) {
    DmoHashFileLimits limits;
    // With one entry allowed, two entries are refused and one is accepted, in every version.
    limits.maxEntries = 1;
    for (uint32_t version : {16u, 17u, 18u}) {
        DmoHashFileTable table;
        EXPECT_EQ(Parse(FileOf(version, TwoEntries), table, limits),
                  DmoHashFileError::TableTooLarge)
            << version;
        EXPECT_EQ(Parse(FileOf(version, {TwoEntries[0]}), table, limits), DmoHashFileError::None)
            << version;
    }
    // A small stream that inflates far beyond the limit is stopped.
    DmoHashFileTable table;
    // Ten million zero bytes compress to a small stream, and the reader still answers
    // TableTooLarge under the one-entry limit.
    EXPECT_EQ(Parse(ScrambledFile(17, std::vector<uint8_t>(10'000'000, 0)), table, limits),
              DmoHashFileError::TableTooLarge);
    // Within the count limit, but inflating to far more than a table of real
    // records could: the work stays in proportion to the file's size.
    const uint32_t count = 200'000;
    // The count 200000 in front and 24 zero bytes per record make a table of 4 + 24 × 200000 =
    // 4800004 bytes whose size agrees with its count. Even with the default limits it is refused,
    // because its zeros compress so far that the output outgrows what the file's size allows.
    std::vector<uint8_t> forged(4 + 24 * size_t{count}, 0);
    for (int i = 0; i < 4; ++i) {
        forged[i] = static_cast<uint8_t>(count >> (8 * i));
    }
    for (uint32_t version : {17u, 18u}) {
        EXPECT_EQ(Parse(ScrambledFile(version, forged), table, {}), DmoHashFileError::TableTooLarge)
            << version;
    }
}

TEST(DmoHashFileReaderTest, SurvivesEveryTruncationAndEveryFlippedBit) {
    std::vector<DmoHashEntry> entries;
    for (uint32_t i = 0; i < 5; ++i) {
        // Five records with sizes 1 to 5, distinct hashes and offsets 8 to 12. After damage, only
        // their count is checked.
        entries.push_back({1, i + 1, i + 1, 1000 * i, 8 + i});
    }
    for (uint32_t version : {16u, 17u, 18u}) {
        const std::vector<uint8_t> file = FileOf(version, entries);
        DmoHashFileTable table;
        // Every proper prefix, from empty up to one byte short, must be refused.
        for (size_t length = 0; length < file.size(); ++length) {
            const std::vector<uint8_t> prefix(file.begin(), file.begin() + length);
            EXPECT_NE(Parse(prefix, table), DmoHashFileError::None)
                << "version " << version << ", prefix of " << length;
        }
        for (size_t offset = 0; offset < file.size(); ++offset) {
            for (int bit = 0; bit < 8; ++bit) {
                std::vector<uint8_t> damaged = file;
                damaged[offset] ^= static_cast<uint8_t>(1 << bit);
                // Any answer will do as long as the reader gives one; a file
                // it still accepts has kept its entry count.
                if (Parse(damaged, table) == DmoHashFileError::None) {
                    EXPECT_EQ(table.entries.size(), entries.size());
                }
            }
        }
    }
}

TEST(DmoHashFileReaderTest, ReadsFromAFileAndRefusesWhatIsNoHashFile) {
    TempDir dir;
    const std::vector<uint8_t> file = FileOf(18, TwoEntries);
    dir.WriteFile("p.hf", std::string(file.begin(), file.end()));
    DmoHashFileTable table;
    // The file on disk is read through the same parsing as bytes in memory.
    ASSERT_EQ(ReadDmoHashFile((dir / "p.hf").string(), table), DmoHashFileError::None);
    EXPECT_EQ(table.version, 18u);
    EXPECT_EQ(table.entries, TwoEntries);

    // A missing path cannot be opened. A directory can be opened but not read.
    EXPECT_EQ(ReadDmoHashFile((dir / "missing.hf").string(), table), DmoHashFileError::CannotOpen);
    EXPECT_EQ(ReadDmoHashFile(dir.Path().string(), table), DmoHashFileError::CannotRead);

    DmoHashFileLimits limits;
    limits.maxEntries = 1;
    // These bytes begin with the word 0x10101010, which is no supported version. The answer is
    // FileTooLarge, not UnsupportedVersion, so the file's size is judged against the limits before
    // parsing.
    dir.WriteFile("big.hf", std::string(100'000, '\x10'));
    EXPECT_EQ(ReadDmoHashFile((dir / "big.hf").string(), table, limits),
              DmoHashFileError::FileTooLarge);
    // /dev/zero never ends, so this passes only if the reader stops once the limit is passed
    // instead of reading to the end.
    if (std::filesystem::exists("/dev/zero")) {
        EXPECT_EQ(ReadDmoHashFile("/dev/zero", table, limits), DmoHashFileError::FileTooLarge);
    }
}
