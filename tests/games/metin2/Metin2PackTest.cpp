/*
 * Writes Metin2 packs through Metin2Pack and reads them back with the LibBrannock archive, index
 * and algorithm classes, for each pair of entry and index types. The Metin2PackFiles fixture gives
 * every test a provider and a TempDir; its WritePack helper follows the required order SetKeys,
 * Create, InsertFile for each file, then Save. Other tests check the exact layout of a plain pack,
 * that an unknown type leaves earlier files and no temporaries, that refused names say why and
 * match NameProblem, and that each key is needed for its own file. SampleFiles supplies a small, a
 * one-byte, a large repetitive and a pseudo-random file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "AlgorithmProvider.h"
#include "ArchiveCheck.h"
#include "EterPackIndex.h"
#include "Metin2Pack.h"
#include "ProcessLocale.h"
#include "support/TempDir.h"

namespace {

using LibBrannock::ResultCode;
using Metin2Test::InputFile;
using Metin2Test::Key;
using TestSupport::ReadFileBytes;
using TestSupport::TempDir;

// The index key, the same bytes the game test gives as "eix-keys".
const Key IndexKey = {0xB9, 0x9E, 0xB0, 0x02, 0x6F, 0x69, 0x81, 0x05,
                      0x63, 0x98, 0x9B, 0x28, 0x79, 0x18, 0x1A, 0x00};
const Key DataKey = {0x22, 0xB8, 0xB4, 0x04, 0x64, 0xB2, 0x6E, 0x1F,
                     0xAE, 0xEA, 0x18, 0x00, 0xA6, 0xF6, 0xFB, 0x1C};

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Builds lines that repeat every 97 values until the buffer reaches at least 200000 bytes, so it
// is large and repetitive.
std::vector<InputFile> SampleFiles() {
    std::vector<uint8_t> large;
    for (size_t i = 0; large.size() < 200000; ++i) {
        const std::string line = "line " + std::to_string(i % 97) + " of a compressible file\n";
        large.insert(large.end(), line.begin(), line.end());
    }
    std::vector<uint8_t> noise(3000);
    // A fixed seed makes the 3000 pseudo-random bytes identical on every run.
    uint32_t state = 12345;
    for (uint8_t& byte : noise) {
        state = state * 1103515245u + 12345u;
        // Takes the top byte of each state, whose bits vary more than the low ones in this kind of
        // generator.
        byte = static_cast<uint8_t>(state >> 24);
    }
    // Names mix backslashes and capitals with plain lower-case paths, so read-back must match them
    // after normalising.
    return {
        {"Data\\Effect\\A.TXT", Bytes("effect A")},
        {"data/ui/one.bin", {0x42}},
        {"data/large.txt", large},
        {"data/noise.raw", noise},
    };
}

// Little-endian: bytes 01 02 03 04 at offset give 0x04030201; at() throws if fewer than four bytes
// remain.
uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes.at(offset + i)) << (8 * i);
    return value;
}

// The container code each compressing type stores, and whether it encrypts.
struct StoredForm {
    uint32_t fourcc;
    bool encrypted;
};

// Type 1 only compresses, types 2 and 6 compress and encrypt; any other type, including 0, gives
// no code.
StoredForm StoredFormOf(uint8_t type) {
    switch (type) {
        case 1:
            return {LibBrannock::LzoFourcc, false};
        case 2:
            return {LibBrannock::LzoFourcc, true};
        case 6:
            return {LibBrannock::SnappyFourcc, true};
        default:
            return {0, false};
    }
}

class Metin2PackFiles : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    std::string EixPath() const { return (dir / "pack.eix").string(); }
    std::string EpkPath() const { return (dir / "pack.epk").string(); }

    // Writes `files` into a new pack with the two types; returns what each
    // InsertFile answered.
    std::vector<bool> WritePack(uint8_t eixType, uint8_t epkType,
                                const std::vector<InputFile>& files, bool expectSaved = true) {
        // The two types are given to the constructor; SetKeys must come before the data is
        // written.
        Metin2Pack pack(&provider, eixType, epkType);
        pack.SetKeys(IndexKey.data(), DataKey.data());
        EXPECT_TRUE(pack.Create(EixPath(), EpkPath()));
        std::vector<bool> inserted;
        for (const InputFile& file : files) {
            inserted.push_back(pack.InsertFile(file.name, file.data.data(),
                                               static_cast<uint32_t>(file.data.size())));
        }
        // Save is expected to succeed unless the caller says otherwise.
        EXPECT_EQ(pack.Save(), expectSaved);
        return inserted;
    }

    LibBrannock::AlgorithmProvider provider;
    TempDir dir;
};

// Entry type and index type.
class Metin2PackTypes : public Metin2PackFiles,
                        public testing::WithParamInterface<std::tuple<uint8_t, uint8_t>> {};

TEST_P(Metin2PackTypes, ArchiveReadsBackWithTheLibrary) {
    // The first tuple element is the entry type and the second the index type, matching the
    // generated test names.
    const auto [epkType, eixType] = GetParam();
    const std::vector<InputFile> files = SampleFiles();
    const std::vector<bool> inserted = WritePack(eixType, epkType, files);
    EXPECT_EQ(inserted, std::vector<bool>(files.size(), true));

    // Reads every file back with the library, decoding entries under the entry type.
    Metin2Test::ExpectArchiveHolds(EixPath(), EpkPath(), IndexKey, DataKey, files, epkType);

    // The index file is a container of the index type, encrypted unless the
    // type only compresses.
    const std::vector<uint8_t> index = ReadFileBytes(EixPath());
    ASSERT_GE(index.size(), 20u);
    // The first 32-bit word of the index is the container code, and the second is nonzero only
    // when the type encrypts.
    EXPECT_EQ(ReadU32(index, 0), StoredFormOf(eixType).fourcc);
    EXPECT_EQ(ReadU32(index, 4) != 0, StoredFormOf(eixType).encrypted);

    // Each stored file has the form of the entry type.
    LibBrannock::EterPack archive(&provider);
    archive.SetKeys(IndexKey.data(), DataKey.data());
    ASSERT_EQ(archive.Open(EixPath(), EpkPath(), Metin2Test::CheckMetin2Header, 0),
              ResultCode::Success);
    const std::vector<uint8_t> data = ReadFileBytes(EpkPath());
    for (const InputFile& file : files) {
        LibBrannock::EterPackFileHeader record;
        ASSERT_EQ(archive.GetIndex().FindByName(file.name, record), ResultCode::Success);
        // Each record must lie wholly inside the data file before its bytes are read.
        ASSERT_LE(size_t{record.dataPosition} + record.dataSize, data.size()) << file.name;
        // Type 0 stores the file bytes unchanged, so the stored range must equal the input.
        if (epkType == 0) {
            const std::vector<uint8_t> stored(data.begin() + record.dataPosition,
                                              data.begin() + record.dataPosition + record.dataSize);
            EXPECT_EQ(stored, file.data) << file.name;
            continue;
        }
        EXPECT_EQ(ReadU32(data, record.dataPosition), StoredFormOf(epkType).fourcc) << file.name;
        EXPECT_EQ(ReadU32(data, record.dataPosition + 4) != 0, StoredFormOf(epkType).encrypted)
            << file.name;
    }
}

// The index types here are 1, 2 and 6, never 0, since a plain index cannot be opened.
INSTANTIATE_TEST_SUITE_P(
    EntryAndIndexTypes, Metin2PackTypes,
    testing::Values(std::tuple<uint8_t, uint8_t>{0, 6}, std::tuple<uint8_t, uint8_t>{0, 2},
                    std::tuple<uint8_t, uint8_t>{1, 1}, std::tuple<uint8_t, uint8_t>{1, 6},
                    std::tuple<uint8_t, uint8_t>{2, 2}, std::tuple<uint8_t, uint8_t>{2, 6},
                    std::tuple<uint8_t, uint8_t>{6, 2}, std::tuple<uint8_t, uint8_t>{6, 6}),
    [](const testing::TestParamInfo<std::tuple<uint8_t, uint8_t>>& info) {
        return "Entries" + std::to_string(std::get<0>(info.param)) + "Index" +
               std::to_string(std::get<1>(info.param));
    });

// An index stored as is cannot be opened (no detector knows it), so its
// image is loaded directly.
class Metin2PackPlainIndex : public Metin2PackFiles, public testing::WithParamInterface<uint8_t> {};

// A plain index is 12 header bytes plus 192 bytes per record: four sample files give 780 bytes.
TEST_P(Metin2PackPlainIndex, IndexImageRecordsEveryFileUnderTheEntryType) {
    const uint8_t epkType = GetParam();
    const std::vector<InputFile> files = SampleFiles();
    WritePack(0, epkType, files);

    const std::vector<uint8_t> image = ReadFileBytes(EixPath());
    ASSERT_EQ(image.size(), 12 + 192 * files.size());
    LibBrannock::EterPackIndex index;
    ASSERT_EQ(index.Load(image.data(), image.size(), Metin2Test::CheckMetin2Header, 0),
              ResultCode::Success);

    LibBrannock::AlgorithmProvider reader;
    // A separate provider decodes each entry, so the check does not share state with the writer's
    // provider.
    LibBrannock::IAlgorithm* algorithm = reader.GetAlgorithm(epkType);
    const std::vector<uint8_t> data = ReadFileBytes(EpkPath());
    size_t stored = 0;
    for (const InputFile& file : files) {
        LibBrannock::EterPackFileHeader record;
        ASSERT_EQ(index.FindByName(file.name, record), ResultCode::Success) << file.name;
        EXPECT_EQ(record.algorithmType, epkType) << file.name;
        EXPECT_EQ(record.realSize, file.data.size()) << file.name;
        ASSERT_LE(size_t{record.dataPosition} + record.dataSize, data.size()) << file.name;
        stored += record.dataSize;

        LibBrannock::AlgorithmParameters parameters;
        parameters.entry = record;
        parameters.key = DataKey.data();
        algorithm->SetParameters(parameters);
        ASSERT_EQ(
            algorithm->Decode(data.data() + record.dataPosition, record.dataSize, record.realSize),
            ResultCode::Success)
            << file.name;
        const std::vector<uint8_t> decoded(algorithm->GetBuffer(),
                                           algorithm->GetBuffer() + algorithm->GetSize());
        EXPECT_TRUE(decoded == file.data) << file.name;
    }
    // The stored sizes add up to the data file size, so the entries leave no gaps and no extra
    // bytes.
    EXPECT_EQ(stored, data.size());
}

INSTANTIATE_TEST_SUITE_P(EntryTypes, Metin2PackPlainIndex, testing::Values(0, 1, 2, 6),
                         [](const testing::TestParamInfo<uint8_t>& info) {
                             return "Entries" + std::to_string(info.param);
                         });

// The data file is the two inputs back to back in insert order, and the index is 12 + 2 × 192 =
// 396 bytes.
TEST_F(Metin2PackFiles, TwoFilesStoredAsIsGiveTheKnownLayout) {
    const std::vector<InputFile> files = {{"A", Bytes("0123456789")}, {"B", Bytes("wxyz")}};
    WritePack(0, 0, files);

    EXPECT_EQ(ReadFileBytes(EpkPath()), Bytes("0123456789wxyz"));
    const std::vector<uint8_t> index = ReadFileBytes(EixPath());
    ASSERT_EQ(index.size(), 396u);
    const std::vector<uint8_t> header(index.begin(), index.begin() + 12);
    const std::vector<uint8_t> expectedHeader = {0x45, 0x50, 0x4B, 0x44, 0x02, 0x00,
                                                 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(header, expectedHeader);

    LibBrannock::EterPackIndex loaded;
    ASSERT_EQ(loaded.Load(index.data(), index.size(), Metin2Test::CheckMetin2Header, 0),
              ResultCode::Success);
    LibBrannock::EterPackFileHeader a;
    LibBrannock::EterPackFileHeader b;
    // Files inserted as "A" and "B" are found under the lower-case names.
    ASSERT_EQ(loaded.FindByName("a", a), ResultCode::Success);
    ASSERT_EQ(loaded.FindByName("b", b), ResultCode::Success);
    EXPECT_EQ(a.dataPosition, 0u);
    EXPECT_EQ(a.dataSize, 10u);
    EXPECT_EQ(b.dataPosition, 10u);
    EXPECT_EQ(b.dataSize, 4u);
}

// A pack with an unknown type is not written: the files at the final names
// (here an earlier pack's) stay as they were, and no temporary is left.
TEST_F(Metin2PackFiles, UnknownTypesFailTheSaveAndKeepTheEarlierFiles) {
    // Entry type 3 refuses every insert, while index type 3 accepts the inserts and fails only at
    // Save; both give the same problem text from LastProblem.
    struct Case {
        uint8_t eixType;
        uint8_t epkType;
        bool inserted;
        std::string problem;
    };
    const Case cases[] = {
        {0, 3, false, "unknown epk-cryptation 3"},
        {3, 0, true, "unknown eix-cryptation 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        dir.WriteFile("pack.eix", "earlier index");
        dir.WriteFile("pack.epk", "earlier data");
        const std::vector<InputFile> files = {{"a", Bytes("alpha")}, {"b", Bytes("beta")}};
        Metin2Pack pack(&provider, c.eixType, c.epkType);
        ASSERT_TRUE(pack.Create(EixPath(), EpkPath()));
        for (const InputFile& file : files) {
            EXPECT_EQ(pack.InsertFile(file.name, file.data.data(),
                                      static_cast<uint32_t>(file.data.size())),
                      c.inserted);
            if (!c.inserted) {
                EXPECT_EQ(pack.LastProblem(), c.problem);
            }
        }
        EXPECT_FALSE(pack.Save());
        EXPECT_EQ(pack.LastProblem(), c.problem);
        EXPECT_EQ(ReadFileBytes(EixPath()), Bytes("earlier index"));
        EXPECT_EQ(ReadFileBytes(EpkPath()), Bytes("earlier data"));
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        // Only the two earlier files remain in the directory, so the failed save left no temporary
        // behind.
        EXPECT_EQ(names, (std::vector<std::string>{"pack.eix", "pack.epk"}));
    }
}

// Every refused insert says why, naming the stored file whose CRC it shares.
TEST_F(Metin2PackFiles, RefusedInsertsSayWhy) {
    // Type 2 index, type 0 entries; the names below are refused for a duplicate, a CRC clash and
    // the length.
    Metin2Pack pack(&provider, 2, 0);
    ASSERT_TRUE(pack.Create(EixPath(), EpkPath()));
    const std::vector<uint8_t> data = Bytes("x");
    ASSERT_TRUE(pack.InsertFile("Client/X.txt", data.data(), 1));
    // The same name in other letters counts as already stored.
    EXPECT_FALSE(pack.InsertFile("client/x.txt", data.data(), 1));
    EXPECT_EQ(pack.LastProblem(), "the name is already stored");
    // "plumless" and "buckeroo" share their CRC-32.
    ASSERT_TRUE(pack.InsertFile("plumless", data.data(), 1));
    EXPECT_FALSE(pack.InsertFile("buckeroo", data.data(), 1));
    EXPECT_EQ(pack.LastProblem(), "the name has the CRC-32 of the stored plumless");
    EXPECT_FALSE(pack.InsertFile(std::string(161, 'n'), data.data(), 1));
    EXPECT_EQ(pack.LastProblem(), "the name is 161 bytes long; at most 160 fit");
    // Refused inserts do not spoil the pack; the accepted files still save.
    EXPECT_TRUE(pack.Save());
}

// The run asks NameProblem before it reads a file: it must refuse exactly
// the names the index refuses, with the same words, also where lower-casing
// makes a name longer ("\xC8\xBA" lowers to three bytes).
TEST_F(Metin2PackFiles, NameProblemRefusesWhatTheIndexRefuses) {
    // Builds a string of count copies of piece, used for multi-byte names.
    const auto repeated = [](const std::string& piece, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += piece;
        return text;
    };
    // Lengths: 53 copies of the two-byte piece are 106 bytes and lower to 159, which fits; 54
    // copies lower to 162 and are refused, like 161 'N'; 81 copies are 162 bytes before lowering.
    const std::string names[] = {
        std::string(160, 'n'),    std::string(161, 'N'),    std::string(107, 'n'),
        repeated("\xC8\xBA", 53), repeated("\xC8\xBA", 54), repeated("\xC8\xBA", 81),
        std::string("a\0b", 3),   repeated("\xC4\xB0", 80),
    };
    Metin2Pack pack(&provider, 2, 0);
    ASSERT_TRUE(pack.Create(EixPath(), EpkPath()));
    const std::vector<uint8_t> data = Bytes("x");
    size_t refused = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        const std::string early = pack.NameProblem(name);
        const bool stored = pack.InsertFile(name, data.data(), 1);
        // NameProblem returns empty exactly when InsertFile stores the name, and otherwise the
        // same text LastProblem reports.
        EXPECT_EQ(early.empty(), stored);
        if (!stored) {
            EXPECT_EQ(early, pack.LastProblem());
            ++refused;
        }
    }
    EXPECT_GE(refused, 3u);  // 161 bytes, a NUL and 81 two-byte letters at least
    EXPECT_TRUE(pack.Save());
}

// With no files the data file is empty and the index opens with no entries.
TEST_F(Metin2PackFiles, PackWithoutFilesHasAnEmptyDataFileAndAnEmptyIndex) {
    WritePack(6, 2, {});
    EXPECT_TRUE(ReadFileBytes(EpkPath()).empty());
    Metin2Test::ExpectArchiveHolds(EixPath(), EpkPath(), IndexKey, DataKey, {}, 2);
}

// The constructor's type 3 would fail; the pack saves and reads back, so SetSettings before Create
// replaced both types.
TEST_F(Metin2PackFiles, SetSettingsReplacesTheTypesOfTheConstructor) {
    const std::vector<InputFile> files = {{"a", Bytes("alpha alpha alpha")}};
    Metin2Pack pack(&provider, 3, 3);
    pack.SetKeys(IndexKey.data(), DataKey.data());
    Metin2PackSettings settings;
    settings.epkCryptation = 2;
    settings.eixCryptation = 6;
    pack.SetSettings(settings);
    ASSERT_TRUE(pack.Create(EixPath(), EpkPath()));
    EXPECT_TRUE(pack.InsertFile("a", files[0].data.data(), 17));
    EXPECT_TRUE(pack.Save());
    Metin2Test::ExpectArchiveHolds(EixPath(), EpkPath(), IndexKey, DataKey, files, 2);
}

TEST_F(Metin2PackFiles, KeysEncryptIndexAndData) {
    const std::vector<InputFile> files = {{"a", Bytes("alpha alpha alpha")}};
    WritePack(6, 2, files);

    // A separate reader provider opens the archive, as a fresh process would.
    LibBrannock::AlgorithmProvider reader;
    const Key zero{};
    {
        // With a wrong index key the index cannot be opened.
        LibBrannock::EterPack archive(&reader);
        archive.SetKeys(zero.data(), DataKey.data());
        EXPECT_NE(archive.Open(EixPath(), EpkPath(), Metin2Test::CheckMetin2Header, 0),
                  ResultCode::Success);
    }
    // With the right index key but a wrong data key the archive opens, yet reading the file fails.
    LibBrannock::EterPack archive(&reader);
    archive.SetKeys(IndexKey.data(), zero.data());
    ASSERT_EQ(archive.Open(EixPath(), EpkPath(), Metin2Test::CheckMetin2Header, 0),
              ResultCode::Success);
    std::vector<uint8_t> data;
    EXPECT_NE(archive.Get("a", data), ResultCode::Success);
}

TEST_F(Metin2PackFiles, RefusedFilesLeaveTheRestOfThePackIntact) {
    // 5 bytes of "data/" plus 156 give 161, one more than fits.
    const std::string longName = "data/" + std::string(156, 'n');  // 161 bytes
    const std::vector<InputFile> files = {
        {"data/first.txt", Bytes("first file")},
        {"DATA\\FIRST.TXT", Bytes("the same name in other letters")},
        {longName, Bytes("too long a name")},
        {"data/last.txt", Bytes("last file")},
    };
    const std::vector<bool> inserted = WritePack(6, 2, files);
    // The second name lowers to the first and is refused, as is the long name; the last file is
    // still stored.
    EXPECT_EQ(inserted, (std::vector<bool>{true, false, false, true}));
    Metin2Test::ExpectArchiveHolds(EixPath(), EpkPath(), IndexKey, DataKey, {files[0], files[3]},
                                   2);
}

// No directory is created, so Create fails on the missing parent.
TEST_F(Metin2PackFiles, CreateFailsWhenTheDataFileCannotBeCreated) {
    Metin2Pack pack(&provider, 0, 0);
    EXPECT_FALSE(
        pack.Create((dir / "missing" / "p.eix").string(), (dir / "missing" / "p.epk").string()));
}

}  // namespace
