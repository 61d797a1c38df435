/*
 * Tests EterPackIndex, an in-memory table of file records whose image is a 12-byte header of
 * little-endian magic, version and count, followed by one 192-byte record per entry. Names go
 * through EscapeFileName or PrepareIndexName, which lower their case and turn backslashes into
 * slashes. Each record is keyed by the CRC-32 of its escaped name, so a second name whose CRC is
 * already present is refused. Add, or PrepareRecord followed by CommitRecord, gives records ids in
 * order and data positions from a running data end; StoreImage writes the table, and Load rebuilds
 * one through an optional HeaderCheck. Tests compare images byte for byte or by CRC, check that
 * refusals leave the table unchanged, and require InstallProcessLocale to succeed before each
 * test.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Crc32.h"
#include "EterPackIndex.h"
#include "ProcessLocale.h"
#include "libbrannock/TestBytes.h"

namespace LibBrannock {
namespace {

// Passed to Reset as the magic, so its little-endian bytes open every image header in these tests.
constexpr uint32_t Epkd = 0x444B5045;  // "EPKD"

// CRC-32 of the raw bytes with no escaping, so it matches a record's fileNameCrc only for names
// already in lower case with slashes, as every name passed to it here is.
uint32_t NameCrc(const std::string& name) {
    return Crc32(reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

// GetImageSize sizes the buffer that StoreImage fills, so the two must agree.
std::vector<uint8_t> ImageOf(const EterPackIndex& index) {
    std::vector<uint8_t> image(index.GetImageSize());
    index.StoreImage(image.data());
    return image;
}

// The header bytes and the set of 192-byte records of an image, whose record
// order means nothing.
std::pair<std::vector<uint8_t>, std::set<std::vector<uint8_t>>> PartsOf(
    const std::vector<uint8_t>& image) {
    // A trailing piece shorter than 192 bytes is not counted as a record; the set makes two images
    // equal whenever their headers and records match, in any order.
    std::set<std::vector<uint8_t>> records;
    for (size_t offset = 12; offset + 192 <= image.size(); offset += 192) {
        records.emplace(image.begin() + offset, image.begin() + offset + 192);
    }
    return {std::vector<uint8_t>(image.begin(), image.begin() + 12), records};
}

class EterPackIndexTest : public testing::Test {
protected:
    // Each test stops at once if the process locale cannot be installed.
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    // Adds `size` pattern bytes under `name`, expecting success.
    EterPackFileHeader AddFile(EterPackIndex& index, const std::string& name, uint32_t size,
                               uint8_t type = 0) {
        // The size also goes to Pattern as its second argument, and realSize is passed as size +
        // 1, so data and real sizes differ in every record: for 10 bytes, dataSize 10 and realSize
        // 11.
        const std::vector<uint8_t> data = TestBytes::Pattern(size, static_cast<uint8_t>(size));
        EterPackFileHeader stored;
        EXPECT_EQ(index.Add(name, data.data(), size, type, size + 1, stored), Success) << name;
        return stored;
    }
};

TEST_F(EterPackIndexTest, EscapeFileNameLowersCaseAndTurnsBackslashesIntoSlashes) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // The İ case shows that escaping can lengthen a name, with 2 bytes becoming 3.
    const Case cases[] = {
        {"Data\\Effect\\A.TXT", "data/effect/a.txt"},
        {"a//b", "a//b"},                  // repeated separators stay
        {".\\x.txt", "./x.txt"},           // a leading dot stays
        {"D:\\Client\\X", "d:/client/x"},  // a drive letter stays
        {" Spaced Name ", " spaced name "},
        {"\xC3\x84RGER\\\xC3\x96L.TXT", "\xC3\xA4rger/\xC3\xB6l.txt"},  // ÄRGER\ÖL.TXT
        {"\xC4\xB0.TXT", "i\xCC\x87.txt"},      // İ lowers to i and a combining dot above
        {"\xB0\xA1\\A.TXT", "\xB0\xA1/a.txt"},  // not UTF-8: only A to Z are lowered
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeFileName(c.input), c.expected) << c.input;
    }
}

TEST_F(EterPackIndexTest, StoresTheEscapedNameWithItsCrcAndFindsItUnderEitherSpelling) {
    EterPackIndex index;
    index.Reset(Epkd, 2);
    // The record holds the escaped text, not the spelling that was given.
    const EterPackFileHeader stored = AddFile(index, "Data\\Effect\\A.TXT", 10);
    EXPECT_STREQ(stored.fileName, "data/effect/a.txt");
    EXPECT_EQ(stored.fileNameCrc, 0x223AC1A1u);  // CRC-32 of the 17 escaped bytes

    // Lookup escapes its argument first, so the stored spelling and the original spelling hit the
    // same record.
    for (const char* name : {"data/effect/a.txt", "DATA\\EFFECT\\A.TXT"}) {
        EterPackFileHeader found;
        ASSERT_EQ(index.FindByName(name, found), Success) << name;
        EXPECT_EQ(found.fileNameCrc, stored.fileNameCrc) << name;
    }
    // A failed lookup must leave the output record as it was, shown by id 77 surviving.
    EterPackFileHeader untouched;
    untouched.id = 77;
    EXPECT_EQ(index.FindByName("data/effect/b.txt", untouched), FileDoesNotExist);
    EXPECT_EQ(untouched.id, 77u);
    // Find takes a CRC directly and misses on one that no record has.
    EXPECT_EQ(index.Find(0x12345678, untouched), FileDoesNotExist);
}

TEST_F(EterPackIndexTest, RecordsIdsPositionsSizesAndCrcs) {
    EterPackIndex index;
    index.Reset(Epkd, 2);
    const std::vector<uint8_t> first = TestBytes::FromText("0123456789");
    EterPackFileHeader a;
    // After the data come its size, the algorithm type and the real size; the real size is stored
    // as given (25 here) without being checked against the data.
    ASSERT_EQ(index.Add("a.txt", first.data(), 10, 2, 25, a), Success);
    EterPackFileHeader empty;
    // A null pointer with size 0 is accepted as an empty entry.
    ASSERT_EQ(index.Add("empty", nullptr, 0, 0, 0, empty), Success);
    const EterPackFileHeader b = AddFile(index, "b.txt", 4, 6);

    // Ids count up from 0 in the order of adding, and positions follow the running data end: a
    // takes 0 to 10, the empty entry sits at 10 and takes nothing, and b also starts at 10 and
    // ends at 14.
    EXPECT_EQ(a.id, 0u);
    EXPECT_EQ(a.dataPosition, 0u);
    EXPECT_EQ(a.dataSize, 10u);
    EXPECT_EQ(a.realSize, 25u);
    EXPECT_EQ(a.algorithmType, 2);
    EXPECT_EQ(a.dataCrc, 0xA684C7C6u);  // CRC-32 of "0123456789"

    EXPECT_EQ(empty.id, 1u);
    EXPECT_EQ(empty.dataPosition, 10u);
    EXPECT_EQ(empty.dataCrc, 0u);  // a 0-byte entry takes no room

    EXPECT_EQ(b.id, 2u);
    EXPECT_EQ(b.dataPosition, 10u);
    EXPECT_EQ(b.algorithmType, 6);
    EXPECT_EQ(index.GetDataEnd(), 14u);
    EXPECT_EQ(index.GetHeader().count, 3u);
    EXPECT_EQ(index.GetEntries().size(), 3u);
}

TEST_F(EterPackIndexTest, RefusesNamesThatDoNotFitOrHoldANul) {
    EterPackIndex index;
    index.Reset(Epkd, 2);
    // 160 bytes is the longest name accepted, which leaves fileName[160] for the NUL.
    const std::string longest(160, 'x');
    const EterPackFileHeader stored = AddFile(index, longest, 3);
    EXPECT_EQ(std::string(stored.fileName), longest);
    EXPECT_EQ(stored.fileName[160], '\0');  // the NUL takes the last byte

    struct Case {
        std::string name;
        const char* why;
    };
    // Each case must be refused with InvalidFile by both Add and CheckNewName. The last case is
    // 160 bytes as given but 240 once escaped, so the limit applies to the escaped form.
    const Case cases[] = {
        {std::string(161, 'y'), "161 bytes"},
        {std::string(300, 'y'), "300 bytes"},
        {std::string("a\0b", 3), "embedded NUL"},
        // 80 x "İ" (2 bytes) lowers to 80 x "i̇" (3 bytes): 240 bytes escaped.
        {[] {
             std::string s;
             for (int i = 0; i < 80; ++i) s += "\xC4\xB0";
             return s;
         }(),
         "longer after escaping"},
    };
    for (const Case& c : cases) {
        EterPackFileHeader record;
        record.id = 99;
        EXPECT_EQ(index.Add(c.name, nullptr, 0, 0, 0, record), InvalidFile) << c.why;
        // A refused Add leaves the output record untouched.
        EXPECT_EQ(record.id, 99u) << c.why;
        EXPECT_EQ(index.CheckNewName(c.name), InvalidFile) << c.why;
    }
    // Refusals add no record and move no data end, so only the 3-byte entry under the longest name
    // remains.
    EXPECT_EQ(index.GetHeader().count, 1u);
    EXPECT_EQ(index.GetDataEnd(), 3u);
}

TEST_F(EterPackIndexTest, RefusesASecondRecordUnderTheSameCrc) {
    // Two different names with the same CRC-32.
    const std::string first = "file29685295.txt";
    const std::string colliding = "file32060020.txt";
    // The test relies on these two names truly colliding, so it stops if their CRCs ever differ.
    ASSERT_EQ(NameCrc(first), NameCrc(colliding));

    EterPackIndex index;
    index.Reset(Epkd, 2);
    AddFile(index, first, 5);
    AddFile(index, "other.txt", 7);
    const std::vector<uint8_t> before = ImageOf(index);

    // The same name, an upper-case spelling that escapes to it, and a different name with the same
    // CRC are all refused as InvalidCrcOrMagic, the same code CheckNewName gives.
    for (const std::string& name : {first, std::string("FILE29685295.TXT"), colliding}) {
        const std::vector<uint8_t> data(9, 1);
        EterPackFileHeader record;
        EXPECT_EQ(index.Add(name, data.data(), 9, 0, 9, record), InvalidCrcOrMagic) << name;
        EXPECT_EQ(index.CheckNewName(name), InvalidCrcOrMagic) << name;
    }
    // Refusals change neither the image nor the data end, which stays at 5 + 7 = 12.
    EXPECT_TRUE(TestBytes::SameBytes(ImageOf(index), before));
    EXPECT_EQ(index.GetDataEnd(), 12u);
}

TEST_F(EterPackIndexTest, CommitRecordTakesOnlyTheRecordPreparedLast) {
    EterPackIndex index;
    index.Reset(Epkd, 2);
    EterPackFileHeader a;
    EterPackFileHeader b;
    const std::vector<uint8_t> data(4, 2);
    // PrepareRecord fills a record from the table's current state without adding it, so a and b
    // are both prepared against the same empty table.
    ASSERT_EQ(index.PrepareRecord("a", data.data(), 4, 0, 4, a), Success);
    ASSERT_EQ(index.PrepareRecord("b", data.data(), 4, 0, 4, b), Success);
    EXPECT_EQ(index.GetHeader().count, 0u);  // preparing records nothing

    // Committing a moves the table on, so b, prepared before that, no longer fits and is refused,
    // and a cannot be committed twice; only a's 4 bytes count.
    ASSERT_EQ(index.CommitRecord(a), Success);
    EXPECT_EQ(index.CommitRecord(b), InvalidFile);  // made before a was added
    EXPECT_EQ(index.CommitRecord(a), InvalidFile);
    EXPECT_EQ(index.GetHeader().count, 1u);
    EXPECT_EQ(index.GetDataEnd(), 4u);
}

TEST_F(EterPackIndexTest, ImageIsTheHeaderFollowedByEveryRecord) {
    EterPackIndex index;
    index.Reset(Epkd, 2);
    const EterPackFileHeader a = AddFile(index, "a.txt", 10);
    const EterPackFileHeader b = AddFile(index, "Sub\\B.txt", 4, 1);
    const std::vector<uint8_t> image = ImageOf(index);

    // A 12-byte header plus two 192-byte records makes 396 bytes.
    ASSERT_EQ(image.size(), 12u + 2 * 192);
    // The header holds Epkd, version 2 and count 2, each little-endian.
    EXPECT_TRUE(TestBytes::SameBytes(std::vector<uint8_t>(image.begin(), image.begin() + 12),
                                     TestBytes::FromHex("45504B44 02000000 02000000")));

    // Records come in the table's order; each is checked field by field.
    std::map<uint32_t, const uint8_t*> records;
    // Records are mapped by the CRC at offset 168, so the field check below does not depend on
    // their order.
    for (size_t i = 0; i < 2; ++i) {
        const uint8_t* record = image.data() + 12 + 192 * i;
        records[TestBytes::LoadLe32(record + 168)] = record;
    }
    for (const EterPackFileHeader& expected : {a, b}) {
        ASSERT_TRUE(records.contains(expected.fileNameCrc)) << expected.fileName;
        const uint8_t* record = records[expected.fileNameCrc];
        // Starts from zeros, so every byte after the name's NUL and after the algorithm type must
        // be zero too. Fields lie at id 0, name 4, name CRC 168, realSize 172, dataSize 176,
        // dataCrc 180, position 184 and type 188.
        std::vector<uint8_t> golden(192, 0);
        TestBytes::StoreLe32(expected.id, golden.data());
        std::memcpy(golden.data() + 4, expected.fileName, std::strlen(expected.fileName));
        TestBytes::StoreLe32(expected.fileNameCrc, golden.data() + 168);
        TestBytes::StoreLe32(expected.realSize, golden.data() + 172);
        TestBytes::StoreLe32(expected.dataSize, golden.data() + 176);
        TestBytes::StoreLe32(expected.dataCrc, golden.data() + 180);
        TestBytes::StoreLe32(expected.dataPosition, golden.data() + 184);
        golden[188] = expected.algorithmType;
        EXPECT_TRUE(TestBytes::SameBytes(std::vector<uint8_t>(record, record + 192), golden))
            << expected.fileName;
    }
    // The image holds the escaped name, not "Sub\B.txt".
    EXPECT_STREQ(reinterpret_cast<const char*>(records[b.fileNameCrc] + 4), "sub/b.txt");
}

TEST_F(EterPackIndexTest, NamesWhoseCrcsShareTheirLowBitsAreBothStored) {
    // Two names whose CRCs agree in their low 20 bits but differ: the second
    // is new, however much of its CRC the table has seen.
    std::map<uint32_t, std::string> byLowBits;
    std::string first;
    std::string second;
    // Scans n0.txt, n1.txt and so on, keeping the first name seen for each low-20-bit value, until
    // a later name shares those bits but has a different full CRC; the loop ends once second is
    // set.
    for (int i = 0; second.empty(); ++i) {
        const std::string name = "n" + std::to_string(i) + ".txt";
        const auto [known, added] = byLowBits.emplace(NameCrc(name) & 0xFFFFF, name);
        if (!added && NameCrc(known->second) != NameCrc(name)) {
            first = known->second;
            second = name;
        }
    }

    EterPackIndex index;
    index.Reset(Epkd, 2);
    AddFile(index, first, 3);
    // Matching low bits do not count as a clash; only equal full CRCs do.
    EXPECT_EQ(index.CheckNewName(second), Success);
    AddFile(index, second, 4);
    EXPECT_EQ(index.GetHeader().count, 2u);
    for (const std::string& name : {first, second}) {
        EXPECT_EQ(index.CheckNewName(name), InvalidCrcOrMagic) << name;
    }

    // After a reset nothing is stored; after a load, what was loaded is.
    const std::vector<uint8_t> image = ImageOf(index);
    // Reset forgets first, so it is new again, and second is then added on its own.
    index.Reset(Epkd, 2);
    EXPECT_EQ(index.CheckNewName(first), Success);
    AddFile(index, second, 4);
    EXPECT_EQ(index.CheckNewName(second), InvalidCrcOrMagic);
    // Load replaces the table with the image's two records, so first is known again.
    ASSERT_EQ(index.Load(image.data(), image.size(), HeaderCheck{}, 0), Success);
    for (const std::string& name : {first, second}) {
        EXPECT_EQ(index.CheckNewName(name), InvalidCrcOrMagic) << name;
    }
}

TEST_F(EterPackIndexTest, LoadRebuildsTheTableFromAnImage) {
    EterPackIndex written;
    written.Reset(Epkd, 2);
    AddFile(written, "a.txt", 10);
    AddFile(written, "b.txt", 4);
    AddFile(written, "c/d.txt", 0);
    const std::vector<uint8_t> image = ImageOf(written);

    EterPackIndex loaded;
    uint32_t seenValue = 0;
    EterPackIndexHeader seenHeader;
    // The check records what Load passes it: the caller's value and the header read from the
    // image.
    const HeaderCheck check = [&](uint32_t value, EterPackIndexHeader header) {
        seenValue = value;
        seenHeader = header;
        return Success;
    };
    ASSERT_EQ(loaded.Load(image.data(), image.size(), check, 1234), Success);
    EXPECT_EQ(seenValue, 1234u);
    EXPECT_EQ(seenHeader.magic, Epkd);
    EXPECT_EQ(seenHeader.count, 3u);
    // Load sets no data end from the loaded positions, so it reads 0.
    EXPECT_EQ(loaded.GetDataEnd(), 0u);  // a loaded index serves lookups
    // Lookups under other spellings find the same records as in the written index.
    for (const char* name : {"a.txt", "B.TXT", "c\\d.txt"}) {
        EterPackFileHeader expected;
        EterPackFileHeader found;
        ASSERT_EQ(written.FindByName(name, expected), Success);
        ASSERT_EQ(loaded.FindByName(name, found), Success) << name;
        // Whole records compare equal byte for byte, so every field survives the trip through the
        // image.
        EXPECT_EQ(std::memcmp(&found, &expected, sizeof(found)), 0) << name;
    }
    // Rewriting the loaded table gives the same header and the same records, order aside.
    EXPECT_EQ(PartsOf(ImageOf(loaded)), PartsOf(image));

    // Bytes after the last record are ignored; an empty check accepts all.
    std::vector<uint8_t> longer = image;
    longer.resize(image.size() + 5, 0xAB);
    EterPackIndex again;
    EXPECT_EQ(again.Load(longer.data(), longer.size(), HeaderCheck{}, 0), Success);
    EXPECT_EQ(again.GetEntries().size(), 3u);
}

TEST_F(EterPackIndexTest, LoadRefusesDamagedImages) {
    EterPackIndex written;
    written.Reset(Epkd, 2);
    AddFile(written, "a.txt", 10);
    AddFile(written, "b.txt", 4);
    const std::vector<uint8_t> good = ImageOf(written);
    // The offset of the second record's name: a 12-byte header, a 192-byte first record, then 4
    // bytes of id.
    const size_t secondName = 12 + 192 + 4;

    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        ResultCode expected;
        size_t recordsLeft;
    };
    auto damaged = [&](auto change) {
        std::vector<uint8_t> image = good;
        change(image);
        return image;
    };
    // Size errors leave no records, while damage found in the second record leaves the first one
    // loaded. A count of 0xFFFFFFFF claims far more records than the image holds, and 161 'n'
    // bytes fill the name with no terminator.
    const Case cases[] = {
        {"11 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11), InvalidFile, 0},
        {"one record missing", std::vector<uint8_t>(good.begin(), good.end() - 192), InvalidFile,
         0},
        {"one byte of a record missing", std::vector<uint8_t>(good.begin(), good.end() - 1),
         InvalidFile, 0},
        {"count beyond the image",
         damaged([](auto& i) { TestBytes::StoreLe32(0xFFFFFFFFu, &i[8]); }), InvalidFile, 0},
        {"second name changed", damaged([&](auto& i) { i[secondName] ^= 1; }), InvalidCrcOrMagic,
         1},
        {"second CRC changed", damaged([&](auto& i) { i[12 + 192 + 168] ^= 1; }), InvalidCrcOrMagic,
         1},
        {"second name without NUL",
         damaged([&](auto& i) { std::memset(&i[secondName], 'n', 161); }), InvalidFile, 1},
    };
    // Records come in the table's order: the first one in the image stays.
    const std::string firstName(reinterpret_cast<const char*>(&good[12 + 4]));
    for (const Case& c : cases) {
        EterPackIndex index;
        EXPECT_EQ(index.Load(c.image.data(), c.image.size(), HeaderCheck{}, 0), c.expected)
            << c.what;
        EXPECT_EQ(index.GetEntries().size(), c.recordsLeft) << c.what;
        if (c.recordsLeft == 1) {
            EterPackFileHeader first;
            EXPECT_EQ(index.FindByName(firstName, first), Success) << c.what;
        }
    }
    EterPackIndex index;
    // A null image pointer is refused even with a nonzero size.
    EXPECT_EQ(index.Load(nullptr, 100, HeaderCheck{}, 0), InvalidFile);
}

TEST_F(EterPackIndexTest, LoadOfAnEmptyImageAndTheHeaderCheck) {
    // Magic Epkd, version 2 and count 0: a header with no records at all.
    std::vector<uint8_t> image = TestBytes::FromHex("45504B44 02000000 00000000");
    EterPackIndex index;
    EXPECT_EQ(index.Load(image.data(), image.size(), HeaderCheck{}, 0), Success);
    EXPECT_TRUE(index.GetEntries().empty());

    image[8] = 1;  // count 1, but no record follows
    EXPECT_EQ(index.Load(image.data(), image.size(), HeaderCheck{}, 0), InvalidFile);

    // A refusing check's code comes back unchanged, with the header loaded.
    const HeaderCheck wantsVersion3 = [](uint32_t version, EterPackIndexHeader header) {
        // Compares the header's version with the value passed to Load; this image has version 2,
        // so asking for 3 fails.
        return header.version == version ? Success : InvalidCrcOrMagic;
    };
    EterPackIndex checked;
    EXPECT_EQ(checked.Load(image.data(), image.size(), wantsVersion3, 3), InvalidCrcOrMagic);
    // Even a refused load leaves the header it read in place.
    EXPECT_EQ(checked.GetHeader().magic, Epkd);
    EXPECT_EQ(checked.GetHeader().count, 1u);
    const HeaderCheck odd = [](uint32_t, EterPackIndexHeader) {
        return static_cast<ResultCode>(42);
    };
    // Whatever the check returns, even an unknown code, is what Load returns.
    EXPECT_EQ(checked.Load(image.data(), image.size(), odd, 0), 42);
}

TEST_F(EterPackIndexTest, LoadKeepsTheLastOfRecordsSharingACrc) {
    EterPackIndex written;
    written.Reset(Epkd, 2);
    AddFile(written, "a.txt", 10);
    std::vector<uint8_t> image = ImageOf(written);
    image.resize(12 + 2 * 192);
    // Copies the first record into the second slot, changes the low byte of its dataPosition and
    // sets the count to 2, so two records share one name and CRC.
    std::copy(image.begin() + 12, image.begin() + 12 + 192, image.begin() + 12 + 192);
    image[12 + 192 + 184] = 0x39;  // the same name again, at position 0x39
    image[8] = 2;

    EterPackIndex index;
    ASSERT_EQ(index.Load(image.data(), image.size(), HeaderCheck{}, 0), Success);
    EterPackFileHeader found;
    ASSERT_EQ(index.FindByName("a.txt", found), Success);
    // The later record replaces the earlier one.
    EXPECT_EQ(found.dataPosition, 0x39u);
    // Written out again, the image counts the records it really holds.
    EXPECT_EQ(index.GetImageSize(), 12u + 192);
    // The count byte of the rewritten image is 1.
    EXPECT_EQ(ImageOf(index)[8], 1);
}

TEST_F(EterPackIndexTest, ResetEmptiesTheTable) {
    EterPackIndex index;
    index.Reset(Epkd, 2);
    AddFile(index, "a.txt", 10);
    // Reset takes any magic and version and clears the records, so the image of an empty table is
    // the 12-byte header alone.
    index.Reset(0x11223344, 7);
    EXPECT_EQ(index.GetHeader().magic, 0x11223344u);
    EXPECT_EQ(index.GetHeader().version, 7u);
    EXPECT_EQ(index.GetHeader().count, 0u);
    EXPECT_TRUE(index.GetEntries().empty());
    EXPECT_EQ(index.GetImageSize(), 12u);
}

// A read-only view of `size` zero bytes that costs no memory: every page maps
// the system's zero page until it is touched, and is never touched here.
class ZeroPages {
public:
    // On Windows this commits a read-only region; elsewhere it creates an anonymous private
    // read-only mapping with no swap reserved. A failed mapping leaves data null, which the test
    // asserts against.
    explicit ZeroPages(size_t size) : size(size) {
#ifdef _WIN32
        data = static_cast<const uint8_t*>(
            VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY));
#else
        void* mapped =
            mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data = mapped == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(mapped);
#endif
    }
    // Releases only a mapping that succeeded; VirtualFree with MEM_RELEASE takes size 0, while
    // munmap needs the mapped size.
    ~ZeroPages() {
        if (data != nullptr) {
#ifdef _WIN32
            VirtualFree(const_cast<uint8_t*>(data), 0, MEM_RELEASE);
#else
            munmap(const_cast<uint8_t*>(data), size);
#endif
        }
    }
    const uint8_t* data;
    // Kept for munmap.
    size_t size;
};

TEST_F(EterPackIndexTest, RefusesBytesThatWouldTakeTheDataFilePast4GiB) {
    // 0xC0000000 plus 0x3FFFFFFF is 0xFFFFFFFF, the largest data end that a 32-bit position
    // allows.
    const size_t big = 0xC0000000u;  // 3 GiB
    ZeroPages zeros(big);
    ASSERT_NE(zeros.data, nullptr);

    EterPackIndex index;
    index.Reset(Epkd, 2);
    EterPackFileHeader record;
    ASSERT_EQ(index.Add("big", zeros.data, big, 0, big, record), Success);
    // The second add reads only the first 0x3FFFFFFF bytes of the 3 GiB view.
    ASSERT_EQ(index.Add("fits", zeros.data, 0x3FFFFFFFu, 0, 1, record), Success);
    EXPECT_EQ(index.GetDataEnd(), 0xFFFFFFFFu);

    ArchiveProblem problem;
    // One more byte would push the data end to 2^32, so Add refuses it and gives the reason
    // through the optional ArchiveProblem pointer.
    EXPECT_EQ(index.Add("one more", zeros.data, 1, 0, 1, record, &problem), InvalidFile);
    EXPECT_EQ(problem.refusal, Refusal::DataFileFull);
    // A 0-byte entry takes no room, so it is still accepted at the full data end.
    EXPECT_EQ(index.Add("empty", nullptr, 0, 0, 0, record), Success);
    EXPECT_EQ(index.GetHeader().count, 3u);
    EXPECT_EQ(index.GetDataEnd(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace LibBrannock

namespace LibBrannock {
namespace {

// Adds `count` files with names made from `seed`.
void FillIndex(EterPackIndex& index, int count, int seed) {
    // Names spread over 37 directories, and odd entries become upper-case .BIN files; the number i
    // * 7919 + seed grows with i, so no two names made from one seed are the same.
    for (int i = 0; i < count; ++i) {
        const std::string name = "Dir" + std::to_string(i % 37) + "\\f" +
                                 std::to_string(i * 7919 + seed) + (i % 2 ? ".BIN" : ".txt");
        // Data lengths cycle from 0 to 4, so every fifth entry is empty.
        const std::vector<uint8_t> data(static_cast<size_t>(i % 5), static_cast<uint8_t>(i));
        EterPackFileHeader stored;
        // An ASSERT inside a void helper returns only from the helper, and the calling test
        // carries on.
        ASSERT_EQ(index.Add(name, data.data(), static_cast<uint32_t>(data.size()), 0,
                            static_cast<uint32_t>(data.size()), stored),
                  Success)
            << name;
    }
}

uint32_t ImageCrc(const EterPackIndex& index) {
    // The CRC of the whole image pins its exact bytes, record order included.
    const std::vector<uint8_t> image = ImageOf(index);
    return Crc32(image.data(), image.size());
}

// The image with its records in the opposite order.
std::vector<uint8_t> Reversed(std::vector<uint8_t> image) {
    // The number of whole records after the 12-byte header.
    const size_t count = (image.size() - 12) / 192;
    // Swaps record i with record count - 1 - i over the first half; with an odd count the middle
    // record stays put.
    for (size_t i = 0; i < count / 2; ++i) {
        std::swap_ranges(image.begin() + 12 + 192 * i, image.begin() + 12 + 192 * (i + 1),
                         image.begin() + 12 + 192 * (count - 1 - i));
    }
    return image;
}

// The records of an image come in the order this packer has always written
// them, so that an unchanged pack gives the same bytes as before: whatever
// the number of records, after a reset of a used table, and for a table
// rebuilt by a load.
TEST_F(EterPackIndexTest, ImagesKeepTheirRecordOrder) {
    struct Case {
        int count;
        uint32_t imageCrc;
    };
    // Each count is pinned to the CRC of the image it must give.
    const Case cases[] = {
        {1, 0x36321057u},  {12, 0x7F59C2A9u}, {13, 0x8E7620D2u},
        {14, 0x9A7AFF8Bu}, {30, 0xDE668844u}, {3000, 0xA7C1F12Au},
    };
    for (const Case& c : cases) {
        EterPackIndex index;
        index.Reset(Epkd, 2);
        FillIndex(index, c.count, 1);
        EXPECT_EQ(ImageCrc(index), c.imageCrc) << c.count;
    }

    EterPackIndex reused;
    reused.Reset(Epkd, 2);
    FillIndex(reused, 500, 2);
    // The second Reset comes after 500 records, and nothing kept from them may change the
    // 40-record image.
    reused.Reset(Epkd, 2);
    FillIndex(reused, 40, 3);
    EXPECT_EQ(ImageCrc(reused), 0xC1009340u) << "after a reset";

    EterPackIndex written;
    written.Reset(Epkd, 2);
    FillIndex(written, 2000, 4);
    // Reversing the records before loading shows that the loaded table, not the image, decides the
    // order written back.
    const std::vector<uint8_t> image = Reversed(ImageOf(written));
    EterPackIndex loaded;
    ASSERT_EQ(loaded.Load(image.data(), image.size(), HeaderCheck{}, 0), Success);
    EXPECT_EQ(ImageCrc(loaded), 0x22521BA3u) << "loaded";

    // A load into a table that held more records before.
    EterPackIndex small;
    small.Reset(Epkd, 2);
    FillIndex(small, 50, 5);
    const std::vector<uint8_t> smallImage = Reversed(ImageOf(small));
    // written still holds 2000 records when it loads the 50-record image.
    ASSERT_EQ(written.Load(smallImage.data(), smallImage.size(), HeaderCheck{}, 0), Success);
    EXPECT_EQ(ImageCrc(written), 0x0CCD73C8u) << "loaded over a larger table";
}

}  // namespace
}  // namespace LibBrannock

namespace LibBrannock {
namespace {

TEST_F(EterPackIndexTest, APreparedNameIsCheckedRecordedAndFoundAsItsText) {
    // PrepareIndexName gives the escaped text, its CRC and, in form, the verdict on the name:
    // InvalidFile for a name that is too long or holds a NUL.
    const IndexName prepared = PrepareIndexName("Data\\Effect\\A.TXT");
    EXPECT_EQ(prepared.escaped, "data/effect/a.txt");
    EXPECT_EQ(prepared.crc, 0x223AC1A1u);
    EXPECT_EQ(prepared.form, Success);
    EXPECT_EQ(PrepareIndexName(std::string(161, 'x')).form, InvalidFile);
    EXPECT_EQ(PrepareIndexName(std::string("a\0b", 3)).form, InvalidFile);

    EterPackIndex index;
    index.Reset(Epkd, 2);
    const IndexName other = PrepareIndexName("other.txt");
    EterPackFileHeader record;
    // This overload takes the prepared name, then the data size, the data CRC (0x1234, stored as
    // given), the algorithm type and the real size; it is given no data pointer.
    ASSERT_EQ(index.PrepareRecord(prepared, 4, 0x1234, 0, 4, record), Success);
    // Another look-up in between, and another add: the record is committed
    // only where the table says it may be.
    EXPECT_EQ(index.CheckNewName(other), Success);
    ASSERT_EQ(index.CommitRecord(record), Success);
    EXPECT_EQ(index.CheckNewName(prepared), InvalidCrcOrMagic);
    // A differently spelt name that escapes to the same text is refused too.
    EXPECT_EQ(index.CheckNewName("DATA/EFFECT/a.txt"), InvalidCrcOrMagic);
    EterPackFileHeader otherRecord;
    ASSERT_EQ(index.PrepareRecord(other, 2, 0, 0, 2, otherRecord), Success);
    EXPECT_EQ(index.CommitRecord(record), InvalidFile);  // stored already
    ASSERT_EQ(index.CommitRecord(otherRecord), Success);

    EterPackFileHeader found;
    ASSERT_EQ(index.FindByName(prepared, found), Success);
    EXPECT_EQ(found.dataCrc, 0x1234u);
    ASSERT_EQ(index.FindByName("other.TXT", found), Success);
    // other gets the next id and starts right after record's 4 bytes.
    EXPECT_EQ(found.id, 1u);
    EXPECT_EQ(found.dataPosition, 4u);
}

// Many names, and a table grown through many sizes: every one is found, and
// the table of a loaded image finds the same.
TEST_F(EterPackIndexTest, ATableOfManyNamesFindsEachOfThem) {
    EterPackIndex index;
    index.Reset(Epkd, 2);
    FillIndex(index, 20000, 6);
    // 20000 adds grow the table through many sizes, and every entry is kept.
    EXPECT_EQ(index.GetEntries().size(), 20000u);
    const std::vector<uint8_t> image = ImageOf(index);
    EterPackIndex loaded;
    ASSERT_EQ(loaded.Load(image.data(), image.size(), HeaderCheck{}, 0), Success);
    uint32_t expectedId = 0;
    // GetEntries yields records in id order, which the expectedId check requires.
    for (const auto& [crc, record] : index.GetEntries()) {
        ASSERT_EQ(record.id, expectedId++);  // in the order added
        EterPackFileHeader found;
        // Each CRC finds an identical record in the table rebuilt from the image.
        ASSERT_EQ(loaded.Find(crc, found), Success) << record.fileName;
        ASSERT_EQ(std::memcmp(&found, &record, sizeof found), 0) << record.fileName;
        // The stored escaped name also finds its record through FindByName.
        ASSERT_EQ(index.FindByName(std::string(record.fileName), found), Success);
    }
}

}  // namespace
}  // namespace LibBrannock
