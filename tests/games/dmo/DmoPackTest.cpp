/*
 * Tests the writer of Digimon Masters packs. DmoPack is used in one order. Open checks both
 * versions and both paths. InsertFile or InsertStreamed adds data and a record (flag 1, size
 * twice, name hash, offset). Save writes the hash file, puts the pack file under its name and
 * closes the pack. The tests compare the written bytes with images worked out from the inputs
 * alone. They also check that each refused or failed step prints or keeps the expected problem and
 * leaves no file behind. HashEntryName, BuildHashTable and DmoNameHashes are also tested on their
 * own.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ConsolePrint.h"
#include "DmoHashFileReader.h"
#include "DmoHashTable.h"
#include "DmoPack.h"
#include "DmoTestBytes.h"
#include "DmoTransforms.h"
#include "ProcessLocale.h"
#include "support/Links.h"
#include "support/TempDir.h"

using DmoTest::Bytes;
using DmoTest::CaptureOutput;
using DmoTest::Hex;
using DmoTest::Pattern;
using DmoTest::SameBytes;
using TestSupport::ReadFileBytes;
using TestSupport::TempDir;

namespace {

struct InputFile {
    std::string name;
    std::vector<uint8_t> data;
};

// A version 16 header (the word 16 and four zero bytes), then each file's data back to back in
// insertion order.
std::vector<uint8_t> PackFileOf(const std::vector<InputFile>& files) {
    std::vector<uint8_t> image = Hex("10 00 00 00 00 00 00 00");
    for (const InputFile& file : files) {
        image.insert(image.end(), file.data.begin(), file.data.end());
    }
    return image;
}

// The records a pack of `files` must hold, worked out from the files alone.
std::vector<DmoHashEntry> EntriesOf(const std::vector<InputFile>& files) {
    std::vector<DmoHashEntry> entries;
    // Offsets start after the 8-byte header and grow by each file's size. Here the flag is 1 and
    // the size is stored twice.
    uint64_t offset = 8;
    for (const InputFile& file : files) {
        const uint32_t size = static_cast<uint32_t>(file.data.size());
        entries.push_back({1, size, size, HashEntryName(file.name), offset});
        offset += size;
    }
    return entries;
}

bool Insert(DmoPack& pack, const InputFile& file) {
    return pack.InsertFile(file.name, file.data.data(), static_cast<uint32_t>(file.data.size()));
}

// Lowers the soft limit on the size of files this process writes, with
// SIGXFSZ ignored so that a write past it fails with EFBIG instead of ending
// the process. Both are restored by the destructor or by Lift().
#ifdef _WIN32
// Windows has no limit on the size of the files a process writes.
class FileSizeLimit {
public:
    // Active reports false, so tests that need the limit skip.
    explicit FileSizeLimit(uint64_t) {}
    bool Active() const { return false; }
};
#else
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The old limits and the old SIGXFSZ handler are kept so that Lift can put them back.
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered and the hard limit stays, so the old soft limit can be
        // restored without privileges.
        limit.rlim_cur = bytes;
        // The limit counts as active only if setrlimit succeeded.
        active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { Lift(); }
    bool Active() const { return active; }
    // Clearing active makes a second call, such as the destructor after an explicit Lift, do
    // nothing.
    void Lift() {
        if (active) {
            setrlimit(RLIMIT_FSIZE, &saved);
            signal(SIGXFSZ, previousHandler);
            active = false;
        }
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = SIG_DFL;
    bool active = false;
};
#endif

class DmoPackTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    std::string PathOf(const char* name) const { return (dir / name).string(); }

    TempDir dir;
};

}  // namespace

TEST_F(DmoPackTest, HashEntryNameKnownAnswers) {
    struct Case {
        const char* name;
        uint32_t expected;
    };
    // The empty name gives 5381, and each counted byte multiplies the hash by 33 and adds the
    // byte, in 32 bits: "a" is 5381 × 33 + 97 = 177670, and "ab" and "abc" follow the same way to
    // 193485963. ASCII capitals are lowered first. '/', '\\' and '.' are skipped, so
    // "Data/Item.txt" and "data\\itemtxt" hash alike.
    const Case cases[] = {
        {"", 5381},
        {"a", 177670},
        {"abc", 193485963},
        {"ABC", 193485963},  // lowered first
        {"a.txt", 2090089894},
        {"b/c.txt", 254060650},
        {"Data/Item.txt", 2173776430},  // dots and separators do not count
        {"data\\itemtxt", 2173776430},
        {"\xC3\x89", 5866513},  // É lowers to é (C3 A9) as UTF-8
        {"\xC3\xA9", 5866513},
        {"CAF\xC3\x89", 255161979},
        {"\xB0\xA1"
         "A",
         193574071},  // code page 949 bytes stay, only A-Z lower
        {"\xB0\xA1"
         "a",
         193574071},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HashEntryName(c.name), c.expected) << c.name;
    }
}

TEST_F(DmoPackTest, HashTableLayoutsOfVersion16And17) {
    // Version 16 records are flag, size, size copy, hash, offset. Versions 17 and 18 share one
    // layout: hash, flag, offset, size, size copy. Both layouts begin with the count. The offset
    // 0x0000000100000002 is written low word first, which tests both of its halves.
    const std::vector<DmoHashEntry> entries = {{1, 5, 5, 0x7C943DA6, 8},
                                               {1, 3, 3, 0x0F24A86A, 0x0000000100000002}};
    EXPECT_TRUE(SameBytes(BuildHashTable(entries, 16),
                          Hex("02000000"
                              "01000000 05000000 05000000 A63D947C 08000000 00000000"
                              "01000000 03000000 03000000 6AA8240F 02000000 01000000")));
    const std::vector<uint8_t> layout17 =
        Hex("02000000"
            "A63D947C 01000000 08000000 00000000 05000000 05000000"
            "6AA8240F 01000000 02000000 01000000 03000000 03000000");
    EXPECT_TRUE(SameBytes(BuildHashTable(entries, 17), layout17));
    EXPECT_TRUE(SameBytes(BuildHashTable(entries, 18), layout17));
    std::vector<DmoHashEntry> parsed;
    // ParseHashTable reads the layout back into the same entries.
    ASSERT_TRUE(ParseHashTable(layout17, 17, parsed));
    EXPECT_EQ(parsed, entries);
}

TEST_F(DmoPackTest, Version16PackOfTwoFilesHasTheseBytes) {
    DmoPack pack;
    // The arguments are the hash-file path, the pack-file path, the pack-file version and the
    // hash-file version.
    ASSERT_TRUE(pack.Open(PathOf("item.hf"), PathOf("item.pf"), 16, 16));
    ASSERT_TRUE(pack.InsertFile("a.txt", Bytes("hello").data(), 5));
    ASSERT_TRUE(pack.InsertFile("b/c.txt", Bytes("abc").data(), 3));
    ASSERT_TRUE(pack.Save());

    // "hello" sits at offset 8 and "abc" at 13 (0x0D), matching the two records.
    EXPECT_TRUE(
        SameBytes(ReadFileBytes(dir / "item.pf"), Hex("10000000 00000000 68656C6C6F 616263")));
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "item.hf"),
                          Hex("10000000 02000000"
                              "01000000 05000000 05000000 A63D947C 08000000 00000000"
                              "01000000 03000000 03000000 6AA8240F 0D000000 00000000")));
}

TEST_F(DmoPackTest, EmptyPackHasAHeaderOnlyPackFileAndAnEmptyTable) {
    DmoPack pack;
    ASSERT_TRUE(pack.Open(PathOf("p.hf"), PathOf("p.pf"), 16, 16));
    ASSERT_TRUE(pack.Save());
    // With no inserts, the pack file is the 8-byte header alone, and the hash file holds version
    // 16 and a count of 0.
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "p.pf"), Hex("10000000 00000000")));
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "p.hf"), Hex("10000000 00000000")));
}

TEST_F(DmoPackTest, ExistingFilesAreReplacedNotAppendedTo) {
    dir.WriteFile("p.pf", std::string(100, 'x'));
    dir.WriteFile("p.hf", std::string(100, 'y'));
    DmoPack pack;
    ASSERT_TRUE(pack.Open(PathOf("p.hf"), PathOf("p.pf"), 16, 16));
    ASSERT_TRUE(pack.Save());
    // The old 100-byte files are cut down to the 8 bytes an empty pack writes.
    EXPECT_EQ(ReadFileBytes(dir / "p.pf").size(), 8u);
    EXPECT_EQ(ReadFileBytes(dir / "p.hf").size(), 8u);
}

// Hands out `bytes` in the pieces asked for, and fails once `failAfter`
// bytes are gone.
class StringSource : public IFileSource {
public:
    StringSource(std::vector<uint8_t> bytes, size_t failAfter)
        : bytes(std::move(bytes)), failAfter(failAfter) {}
    bool Read(uint8_t* data, size_t size) override {
        // A read that would pass failAfter or the end fails whole. It copies nothing and leaves
        // done where it was.
        if (done + size > failAfter || done + size > bytes.size()) {
            return false;
        }
        std::memcpy(data, bytes.data() + done, size);
        done += size;
        return true;
    }

private:
    std::vector<uint8_t> bytes;
    size_t failAfter;
    size_t done = 0;
};

TEST_F(DmoPackTest, StreamedFilesAreStoredAsInsertFileStoresThem) {
    // Two whole pieces and 3 bytes, so streaming it takes three reads, the last one short.
    const std::vector<uint8_t> large = Pattern(LibBrannock::StreamPieceSize * 2 + 3, 7);
    const std::vector<uint8_t> small = Pattern(11, 8);
    {
        DmoPack whole;
        ASSERT_TRUE(whole.Open(PathOf("w.hf"), PathOf("w.pf"), 16, 16));
        ASSERT_TRUE(
            whole.InsertFile("a/large.bin", large.data(), static_cast<uint32_t>(large.size())));
        ASSERT_TRUE(
            whole.InsertFile("small.bin", small.data(), static_cast<uint32_t>(small.size())));
        ASSERT_TRUE(whole.Save());
    }
    {
        // A file that fails after more than a piece comes first: it leaves
        // nothing in the pack file.
        DmoPack streamed;
        ASSERT_TRUE(streamed.Open(PathOf("s.hf"), PathOf("s.pf"), 16, 16));
        // The first piece is read; the second read would pass StreamPieceSize + 5 and fails.
        StringSource failing(large, LibBrannock::StreamPieceSize + 5);
        EXPECT_FALSE(
            streamed.InsertStreamed("broken.bin", failing, static_cast<uint32_t>(large.size()), 0));
        // SIZE_MAX never trips.
        StringSource whole(large, SIZE_MAX);
        ASSERT_TRUE(
            streamed.InsertStreamed("a/large.bin", whole, static_cast<uint32_t>(large.size()), 0));
        ASSERT_TRUE(
            streamed.InsertFile("small.bin", small.data(), static_cast<uint32_t>(small.size())));
        ASSERT_TRUE(streamed.Save());
    }
    // Byte-for-byte equality shows the failed stream left neither data nor a record, and that the
    // later offsets match the pack built by InsertFile.
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "s.pf"), ReadFileBytes(dir / "w.pf")));
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "s.hf"), ReadFileBytes(dir / "w.hf")));
}

class DmoPackVersionTest : public DmoPackTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DmoPackVersionTest, WrittenPackReadsBackByteForByte) {
    const uint32_t version = GetParam();
    // Two different names share a hash, and one name is inserted twice. Each insert still becomes
    // its own record, in insertion order. A 70000-byte file and the 40 added below give a longer
    // table.
    std::vector<InputFile> files = {
        {"Data/Item.txt", Pattern(5, 1)},
        {"data\\itemtxt", Pattern(3, 2)},  // same hash as the first
        {"icons/big.dds", Pattern(70000, 3)},
        {"Data/Item.txt", Pattern(9, 4)},  // inserted twice: two records
        {"\xC3\x89t\xC3\xA9.lua", Pattern(1, 5)},
    };
    for (int i = 0; i < 40; ++i) {
        files.push_back(
            {"many/file" + std::to_string(i) + ".bin", Pattern(1 + i, static_cast<uint8_t>(i))});
    }
    DmoPack pack;
    ASSERT_TRUE(pack.Open(PathOf("item.hf"), PathOf("item.pf"), 16, version));
    for (const InputFile& file : files) {
        ASSERT_TRUE(Insert(pack, file)) << file.name;
    }
    ASSERT_TRUE(pack.Save());

    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "item.pf"), PackFileOf(files)));
    const std::vector<DmoHashEntry> expected = EntriesOf(files);
    // Names that hash alike produce records with equal hashes, and the writer keeps them all.
    EXPECT_EQ(expected[0].hash, expected[1].hash);
    EXPECT_EQ(expected[0].hash, expected[3].hash);

    DmoHashFileTable table;
    // Reading the hash file back through the reader shows that the writer and the reader agree.
    ASSERT_EQ(ReadDmoHashFile(PathOf("item.hf"), table), DmoHashFileError::None);
    EXPECT_EQ(table.version, version);
    EXPECT_EQ(table.entries, expected);
    // Entries() gives the same records the hash file holds.
    EXPECT_EQ(pack.Entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(SavedVersions, DmoPackVersionTest, ::testing::Values(16u, 17u, 18u));

class DmoPackScrambledTest : public DmoPackTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DmoPackScrambledTest, TableIsTheCompressedTableWithEightyBytesAround) {
    const uint32_t version = GetParam();
    const std::vector<InputFile> files = {{"a.txt", Pattern(5)}, {"b/c.txt", Pattern(3)}};
    DmoPack pack;
    ASSERT_TRUE(pack.Open(PathOf("p.hf"), PathOf("p.pf"), 16, version));
    for (const InputFile& file : files) {
        ASSERT_TRUE(Insert(pack, file));
    }
    ASSERT_TRUE(pack.Save());

    std::vector<uint8_t> compressed;
    ASSERT_TRUE(CompressBuffer(BuildHashTable(EntriesOf(files), version), compressed));
    const std::vector<uint8_t> file = ReadFileBytes(dir / "p.hf");
    // The file is an 8-byte header of version and length, plus the scrambled stream, which is 72
    // bytes longer than the compressed table: 8 + 72 = 80.
    ASSERT_EQ(file.size(), compressed.size() + 80);
    // The version is under 256, so it fits entirely in the first byte.
    EXPECT_EQ(file[0], version);
    // The length word counts everything after the 8-byte header.
    EXPECT_EQ(file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24,
              static_cast<int>(file.size() - 8));

    const std::vector<uint8_t> scrambled(file.begin() + 8, file.end());
    std::vector<uint8_t> unscrambled;
    if (version == 17) {
        // Version 17 ends with the xor step, so its key block lies open.
        EXPECT_TRUE(
            SameBytes(std::vector<uint8_t>(file.begin() + 8, file.begin() + 12), Hex("10000000")));
        ASSERT_TRUE(EdtDecode1(scrambled, unscrambled, EdtReverse | EdtRotate | EdtXor));
    } else {
        ASSERT_TRUE(EdtDecode2(scrambled, unscrambled, EdtShuffle | EdtHalfWords | EdtRotate));
    }
    // Unscrambling gives back exactly the compressed table.
    EXPECT_TRUE(SameBytes(unscrambled, compressed));
}

INSTANTIATE_TEST_SUITE_P(ScrambledVersions, DmoPackScrambledTest, ::testing::Values(17u, 18u));

TEST_F(DmoPackTest, Version19IsCreatedAndFilledButNotSaved) {
    const std::vector<InputFile> files = {{"a", Pattern(4)}, {"b", Pattern(6)}};
    DmoPack pack;
    // Version 19 passes Open and each insert; only Save refuses it.
    ASSERT_TRUE(pack.Open(PathOf("p.hf"), PathOf("p.pf"), 16, 19));
    for (const InputFile& file : files) {
        EXPECT_TRUE(Insert(pack, file));
    }
    EXPECT_FALSE(pack.Save());
    EXPECT_EQ(pack.LastProblem(), "hash file version 19 cannot be written");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "no file of the pack is left";
}

TEST_F(DmoPackTest, OpenRefusesUnsupportedVersionsBeforeCreatingAnything) {
    struct Case {
        uint32_t pfVersion;
        uint32_t hfVersion;
        const char* output;
    };
    // The pack-file version is checked before the hash-file version. Pack-file version 16 and
    // hash-file versions 16 to 19 pass Open, as other tests show; 15, 20 and 0 are refused here.
    const Case cases[] = {
        {17, 16, "Unsupported DMO PackFile 17\n"},
        {17, 20, "Unsupported DMO PackFile 17\n"},  // the pack-file version is tested first
        {4294967295u, 16, "Unsupported DMO PackFile 4294967295\n"},
        {16, 15, "Unsupported DMO HashFile 15\n"},
        {16, 20, "Unsupported DMO HashFile 20\n"},
        {16, 0, "Unsupported DMO HashFile 0\n"},
    };
    for (const Case& c : cases) {
        DmoPack pack;
        bool opened = true;
        const std::string output = CaptureOutput(
            [&] { opened = pack.Open(PathOf("p.hf"), PathOf("p.pf"), c.pfVersion, c.hfVersion); });
        EXPECT_FALSE(opened) << c.output;
        EXPECT_EQ(output, c.output);
        // Each refusal comes before anything is created.
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << c.output;
    }
}

TEST_F(DmoPackTest, OpenRefusesAHashFileOnThePackFilesPath) {
    DmoPack pack;
    bool opened = true;
    const std::string path = PathOf("item");
    // The same path is given for both files, and it is refused before anything is created.
    const std::string output = CaptureOutput([&] { opened = pack.Open(path, path, 16, 16); });
    EXPECT_FALSE(opened);
    // The path as lines print it (a backslash doubled).
    EXPECT_EQ(output, "--> ERROR: the hash file " + Printable(path) +
                          " would overwrite the pack file; give \"hf-ext\" and \"pf-ext\" "
                          "different values\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(DmoPackTest, OpenFailsSilentlyWhenThePackFileCannotBeCreated) {
    DmoPack pack;
    bool opened = true;
    // The parent directory does not exist, so the pack file cannot be created.
    const std::string packFilePath = PathOf("missing/p.pf");
    const std::string output =
        CaptureOutput([&] { opened = pack.Open(PathOf("p.hf"), packFilePath, 16, 16); });
    EXPECT_FALSE(opened);
    // This failure prints nothing; the reason, with the system's error text, is kept in
    // LastProblem.
    EXPECT_EQ(output, "");
    EXPECT_EQ(pack.LastProblem(), "cannot create " + packFilePath + ": No such file or directory");
    EXPECT_FALSE(Insert(pack, {"a", Pattern(3)})) << "nothing may stay open";
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(DmoPackTest, InsertFileRefusesEmptyDataAndAPackThatIsNotOpen) {
    DmoPack closed;
    EXPECT_FALSE(Insert(closed, {"a", Pattern(3)}));

    DmoPack pack;
    ASSERT_TRUE(pack.Open(PathOf("p.hf"), PathOf("p.pf"), 16, 16));
    const uint8_t byte = 1;
    // Zero-length data and null data are both refused and neither leaves a record, so the first
    // accepted file still starts at 8.
    EXPECT_FALSE(pack.InsertFile("empty", &byte, 0));
    EXPECT_FALSE(pack.InsertFile("null", nullptr, 4));
    EXPECT_TRUE(Insert(pack, {"a", Hex("AA BB")}));
    EXPECT_EQ(pack.Entries(), (std::vector<DmoHashEntry>{{1, 2, 2, HashEntryName("a"), 8}}));
    ASSERT_TRUE(pack.Save());
    // Save closes the pack, so a later insert and a second Save both fail.
    EXPECT_FALSE(Insert(pack, {"late", Pattern(3)})) << "the pack file is closed after Save";
    EXPECT_FALSE(pack.Save()) << "a second Save has no pack file to complete";
}

TEST_F(DmoPackTest, FailedInsertKeepsLaterOffsetsRight) {
    DmoPack pack;
    ASSERT_TRUE(pack.Open(PathOf("p.hf"), PathOf("p.pf"), 16, 16));
    // "first" fills bytes 8 to 12, so 13 bytes are written before "cut".
    const InputFile first = {"first", Pattern(5, 1)};
    // Large enough to go to the file at once, not gathered with later files.
    const InputFile cut = {"cut", Pattern(LibBrannock::PackDataGathering, 2)};
    const InputFile last = {"last", Pattern(3, 3)};
    ASSERT_TRUE(Insert(pack, first));
    {
        FileSizeLimit limit(20);  // 13 bytes written: 7 more fit
        if (!limit.Active()) {
            GTEST_SKIP() << "cannot lower the file size limit";
        }
        // The write of "cut" fails partway through.
        EXPECT_FALSE(Insert(pack, cut));
    }
    // The limit was lifted when its scope ended, so this insert can write.
    ASSERT_TRUE(Insert(pack, last));
    // "last" starts at 20, not 13. The 7 bytes of "cut" that fit stay in the pack file (8 + 5 + 7
    // = 20), while "cut" gets no record.
    EXPECT_EQ(pack.Entries(), (std::vector<DmoHashEntry>{{1, 5, 5, HashEntryName("first"), 8},
                                                         {1, 3, 3, HashEntryName("last"), 20}}));
    // A pack that misses bytes is not written at all.
    EXPECT_FALSE(pack.Save());
    EXPECT_EQ(pack.LastProblem(), "files could not be written to " + PathOf("p.pf"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(DmoPackTest, SaveFailsWhenTheHashFileCannotBeCreatedAndKeepsTheEarlierPackFile) {
    const std::vector<uint8_t> earlier = Hex("01 02 03");
    {
        std::ofstream out(dir / "p.pf", std::ios::binary);
        out.write(reinterpret_cast<const char*>(earlier.data()), 3);
    }
    DmoPack pack;
    const std::string hashFilePath = PathOf("missing/p.hf");
    // Open succeeds even though the hash file's directory is missing, so the hash file is created
    // only by Save.
    ASSERT_TRUE(pack.Open(hashFilePath, PathOf("p.pf"), 16, 17));
    ASSERT_TRUE(Insert(pack, {"a", Pattern(6)}));
    bool saved = true;
    EXPECT_EQ(CaptureOutput([&] { saved = pack.Save(); }), "");
    EXPECT_FALSE(saved);
    EXPECT_EQ(pack.LastProblem(), "cannot create " + hashFilePath + ": No such file or directory");
    // The pack file already at p.pf keeps its old bytes, and no other file is left in the
    // directory.
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "p.pf"), earlier));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(DmoPackTest, OpenRefusesAHashFileThatLinksToThePackFile) {
    { std::ofstream(dir / "p.pf", std::ios::binary) << "earlier"; }
    std::string why;
    // p.hf is made a link to the existing p.pf.
    if (!TestSupport::MakeSymbolicLink(dir / "p.pf", dir / "p.hf", why)) {
        GTEST_SKIP() << "cannot make a symbolic link: " << why;
    }
    DmoPack pack;
    bool opened = true;
    // The two paths differ as text but lead to the same file, and Open refuses them just as it
    // refuses equal paths.
    EXPECT_EQ(CaptureOutput([&] { opened = pack.Open(PathOf("p.hf"), PathOf("p.pf"), 16, 16); }),
              "--> ERROR: the hash file " + Printable(PathOf("p.hf")) +
                  " would overwrite the pack file; give \"hf-ext\" and \"pf-ext\" different "
                  "values\n");
    EXPECT_FALSE(opened);
}

// A link at an output name that leads nowhere yet is replaced, never written
// through.
TEST_F(DmoPackTest, SaveReplacesALinkAtTheHashFilesName) {
    std::string why;
    if (!TestSupport::MakeSymbolicLink(dir / "elsewhere", dir / "p.hf", why)) {
        GTEST_SKIP() << "cannot make a symbolic link: " << why;
    }
    const InputFile file = {"a", Pattern(6)};
    DmoPack pack;
    ASSERT_TRUE(pack.Open(PathOf("p.hf"), PathOf("p.pf"), 16, 16));
    ASSERT_TRUE(Insert(pack, file));
    ASSERT_TRUE(pack.Save());
    // The link is replaced by a regular file, and its target is never created.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "p.hf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "p.pf"), PackFileOf({file})));
}

// Names that differ only in case, dots or separators share their hash: both
// records are kept, with a warning naming both.
TEST_F(DmoPackTest, NameHashCollisionIsWarnedAboutAndBothAreKept) {
    DmoPack pack;
    ASSERT_TRUE(pack.Open(PathOf("p.hf"), PathOf("p.pf"), 16, 16));
    // With '/' and '.' skipped, both "data/1.7.12.txt" and "data/1.7.1.2.txt" hash as
    // "data1712txt".
    ASSERT_TRUE(Insert(pack, {"data/1.7.12.txt", Pattern(3)}));
    EXPECT_EQ(pack.TakeWarning(), "");
    ASSERT_TRUE(Insert(pack, {"data/1.7.1.2.txt", Pattern(4)}));
    // The warning names the newer name first and the name already held second.
    EXPECT_EQ(pack.TakeWarning(),
              "data/1.7.1.2.txt has the name hash of data/1.7.12.txt (case, dots and separators "
              "do not count); the client finds only one of them");
    EXPECT_EQ(pack.TakeWarning(), "") << "taking the warning clears it";
    ASSERT_TRUE(Insert(pack, {"Data/Index.html", Pattern(2)}));
    // These two names differ only in case.
    ASSERT_TRUE(Insert(pack, {"data/index.html", Pattern(2)}));
    EXPECT_NE(pack.TakeWarning(), "");
    // All four records stay, and Save accepts the pack.
    EXPECT_EQ(pack.Entries().size(), 4u);
    EXPECT_TRUE(pack.Save());
}

// The table of first names grows as names come: after many growths every
// hash still finds the first name it had, and only that one.
TEST(DmoNameHashesTest, EveryFirstNameIsFoundAfterTheTableGrows) {
    DmoNameHashes names;
    constexpr uint32_t Count = 5000;
    // Hashes that differ mostly in their high bits, the hash 0 among them.
    const auto hashOf = [](uint32_t i) { return std::rotl(i, 20); };
    for (uint32_t i = 0; i < Count; ++i) {
        // A first note of each hash returns no warning.
        ASSERT_EQ(names.Note(hashOf(i), "first/" + std::to_string(i)), "") << i;
    }
    for (uint32_t i = 0; i < Count; ++i) {
        // Each second note reports its own first name, never a neighbour's.
        ASSERT_EQ(names.Note(hashOf(i), "again"),
                  "again has the name hash of first/" + std::to_string(i) +
                      " (case, dots and separators do not count); the client finds only one of "
                      "them")
            << i;
    }
    // The hash of 5000 has not been noted yet, so an empty name is noted without a warning.
    EXPECT_EQ(names.Note(hashOf(Count), ""), "") << "an empty first name";
    // The empty name still counts as held, and the warning shows it as nothing between "of " and "
    // (".
    EXPECT_EQ(names.Note(hashOf(Count), "x").rfind("x has the name hash of  (", 0), 0u);
}
