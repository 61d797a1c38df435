/*
 * Exercises the EterPack archive from outside. Each test builds an index file and a data file in a
 * fresh temporary directory through Create, then Put, PutEncoded or PutStreamed, then Save, and
 * reopens them with Open to read files back with Get. The fixture supplies the paths, the shared
 * keys and a provider. Tests that need malformed input write index or data bytes straight to disk.
 * The checks cover the byte layout of both files, refusals that must leave the archive unchanged,
 * and failures of opening, writing and reading, each with its exact ResultCode.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "AlgorithmProvider.h"
#include "Crc32.h"
#include "CryptedObject.h"
#include "EterPack.h"
#include "ProcessLocale.h"
#include "algorithms/RawAlgorithm.h"
#include "libbrannock/ArchiveChecks.h"
#include "libbrannock/TestBytes.h"
#include "support/TempDir.h"

namespace LibBrannock {
namespace {

using ArchiveChecks::DataKey;
using ArchiveChecks::Epkd;
using ArchiveChecks::IndexKey;
using TestBytes::SameBytes;
using TestSupport::ReadFileBytes;
using TestSupport::TempDir;

// gtest builds a new fixture for each test, so every test gets its own `dir` and `provider` and
// starts with no archive files.
class EterPackTest : public testing::Test {
protected:
    // ASSERT_TRUE in SetUp stops the test before its body when the locale cannot be installed.
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    std::string EixPath() const { return (dir / "pack.eix").generic_string(); }
    std::string EpkPath() const { return (dir / "pack.epk").generic_string(); }

    // A started archive in `dir`, keys set.
    std::unique_ptr<EterPack> NewArchive() {
        // Create uses EXPECT_EQ rather than ASSERT_EQ because gtest's ASSERT macros return void
        // and cannot sit in a function that returns a value. A failed Create is still reported,
        // and the archive is handed back as it is.
        auto pack = std::make_unique<EterPack>(&provider);
        pack->SetKeys(IndexKey().data(), DataKey().data());
        EXPECT_EQ(pack->Create(EixPath(), EpkPath(), Epkd, 2), Success);
        return pack;
    }

    std::unique_ptr<EterPack> OpenArchive(AlgorithmProvider& readerProvider) {
        // The caller chooses the provider, so a test can read with a provider that knows more or
        // fewer algorithm types than the writer's.
        auto pack = std::make_unique<EterPack>(&readerProvider);
        pack->SetKeys(IndexKey().data(), DataKey().data());
        // AcceptsEpkdVersion2 is the header check used here. OpenFailures shows that its result
        // comes back from Open unchanged.
        EXPECT_EQ(pack->Open(EixPath(), EpkPath(), ArchiveChecks::AcceptsEpkdVersion2(), Epkd),
                  Success);
        return pack;
    }

    // Narrows the size to 32 bits for Put, which every call here can afford because test data
    // stays far below 4 GiB.
    static ResultCode PutBytes(EterPack& pack, const std::string& name,
                               const std::vector<uint8_t>& data, uint8_t type) {
        return pack.Put(name, data.data(), static_cast<uint32_t>(data.size()), type);
    }

    // Writes a plain index image as the index file, compressed with LZO1X but
    // not encrypted, so that Open accepts it: the way to hand Get records of
    // any shape.
    void WriteIndexImage(const std::vector<uint8_t>& image) {
        // The key is set even though CompressOnly does not encrypt, so the object is configured
        // the way an archive's own index object would be.
        CryptedObject object(&provider);
        object.SetFourcc(LzoFourcc);
        object.SetKey(IndexKey().data());
        // ASSERT_EQ inside this void helper ends only the helper, not the test. Callers must not
        // rely on the index file existing when encoding fails.
        ASSERT_EQ(object.Encode(image.data(), image.size(), EncodeMode::CompressOnly), Success);
        // trunc replaces any earlier index at the fixture path, so Open sees only this image.
        std::ofstream out(EixPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(object.GetBuffer()),
                  static_cast<std::streamsize>(object.GetSize()));
    }

    TempDir dir;
    AlgorithmProvider provider;
};

// Stores two files with type 0, so the data file is their bytes back to back and the index is
// saved as is with index type 0. This lets the test compare both files byte for byte.
TEST_F(EterPackTest, TwoFilesStoredAsIsGiveTheDocumentedLayout) {
    const std::vector<uint8_t> a = TestBytes::FromText("AAAAAAAAAA");
    const std::vector<uint8_t> b = TestBytes::FromText("BBBB");
    auto pack = NewArchive();
    ASSERT_EQ(PutBytes(*pack, "A.txt", a, 0), Success);
    ASSERT_EQ(PutBytes(*pack, "b.txt", b, 0), Success);
    // Save(0) keeps the index unencoded: a 12-byte header followed by one 192-byte record per
    // file.
    ASSERT_EQ(pack->Save(0), Success);

    // Type 0 writes data unchanged and appends in Put order, so "A.txt" fills bytes 0 to 9 and
    // "b.txt" fills bytes 10 to 13.
    EXPECT_TRUE(SameBytes(ReadFileBytes(EpkPath()), TestBytes::FromText("AAAAAAAAAABBBB")));
    const std::vector<uint8_t> indexFile = ReadFileBytes(EixPath());
    // 396 = 12 header bytes + 2 records × 192 bytes.
    ASSERT_EQ(indexFile.size(), 396u);
    // Header words after the four-byte code are little-endian: version 2, then a count of 2 files.
    EXPECT_TRUE(SameBytes(std::vector<uint8_t>(indexFile.begin(), indexFile.begin() + 12),
                          TestBytes::FromHex("45 50 4B 44  02 00 00 00  02 00 00 00")));

    // Each record in full: id, name, name CRC, sizes, data CRC, position, type.
    auto record = [](uint32_t id, const char* name, uint32_t size, uint32_t position,
                     uint32_t dataCrc) {
        // Bytes the lambda does not store stay zero. With type 0 that includes the algorithm type
        // and the bytes after the position at 184.
        std::vector<uint8_t> bytes(192, 0);
        TestBytes::StoreLe32(id, &bytes[0]);
        // The expected name is given already lowered ("a.txt" for the stored "A.txt"), and its CRC
        // is taken over those lowered bytes.
        std::memcpy(&bytes[4], name, std::strlen(name));
        TestBytes::StoreLe32(Crc32(reinterpret_cast<const uint8_t*>(name), std::strlen(name)),
                             &bytes[168]);
        // Type 0 stores bytes unchanged, so the stored size at 172 and the real size at 176 are
        // equal.
        TestBytes::StoreLe32(size, &bytes[172]);
        TestBytes::StoreLe32(size, &bytes[176]);
        TestBytes::StoreLe32(dataCrc, &bytes[180]);
        TestBytes::StoreLe32(position, &bytes[184]);
        return bytes;
    };
    // Keyed by id, so the comparison does not depend on the order in which Save lays the records
    // out.
    std::map<uint32_t, std::vector<uint8_t>> records;  // by id
    // Steps through whole records from the first byte after the header. At 396 bytes this visits
    // offsets 12 and 204.
    for (size_t offset = 12; offset < indexFile.size(); offset += 192) {
        records[TestBytes::LoadLe32(&indexFile[offset])] =
            std::vector<uint8_t>(indexFile.begin() + offset, indexFile.begin() + offset + 192);
    }
    ASSERT_EQ(records.size(), 2u);
    // Ids follow Put order, and positions accumulate: record 1 starts at 10 because record 0 took
    // 10 bytes.
    EXPECT_TRUE(SameBytes(records[0], record(0, "a.txt", 10, 0, Crc32(a.data(), a.size()))));
    EXPECT_TRUE(SameBytes(records[1], record(1, "b.txt", 4, 10, Crc32(b.data(), b.size()))));

    // No detector knows an index stored as is, so Open refuses it.
    EterPack reader(&provider);
    // An empty HeaderCheck and expected code 0 leave only the index's own encoding to decide, and
    // nothing recognises an unencoded index.
    EXPECT_EQ(reader.Open(EixPath(), EpkPath(), HeaderCheck{}, 0), UnsupportedAlgorithm);
}

// Each parameter pair is a data algorithm type and an index algorithm type, handed to
// ArchiveChecks::ExpectRoundTrip.
class EterPackRoundTripTest : public testing::TestWithParam<std::tuple<int, int>> {
protected:
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }
};

TEST_P(EterPackRoundTripTest, WritesAndReadsBackEveryFile) {
    AlgorithmProvider provider;
    // Structured binding of the tuple. The order is data type first, index type second, matching
    // the Combine call below.
    const auto [dataType, indexType] = GetParam();
    ArchiveChecks::ExpectRoundTrip(provider, static_cast<uint8_t>(dataType),
                                   static_cast<uint8_t>(indexType));
}

// Combine gives 4 data types × 3 index types = 12 cases. Index type 0 is left out because an
// unencoded index cannot be reopened.
INSTANTIATE_TEST_SUITE_P(DataAndIndexTypes, EterPackRoundTripTest,
                         testing::Combine(testing::Values(0, 1, 2, 6), testing::Values(1, 2, 6)),
                         [](const auto& info) {
                             // Builds readable case names from the pair, for example data 2 and
                             // index 6 become "Data2Index6".
                             return "Data" + std::to_string(std::get<0>(info.param)) + "Index" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The first scope saves an empty archive unencoded to check its exact bytes. The second saves it
// with index type 2 so Open can read it back.
TEST_F(EterPackTest, EmptyArchive) {
    {
        auto pack = NewArchive();
        ASSERT_EQ(pack->Save(0), Success);
        // Only the header remains: the code, version 2 and a count of 0, with no records after it.
        EXPECT_TRUE(
            SameBytes(ReadFileBytes(EixPath()), TestBytes::FromHex("45504B44 02000000 00000000")));
        EXPECT_TRUE(ReadFileBytes(EpkPath()).empty());
        // Create makes the data file even when no file is ever put, so a reader finds both paths.
        EXPECT_TRUE(std::filesystem::exists(EpkPath()));
    }
    auto pack = NewArchive();
    // Creating again over the same paths replaces the first archive's files.
    ASSERT_EQ(pack->Save(2), Success);
    auto reader = OpenArchive(provider);
    EXPECT_EQ(reader->GetIndex().GetHeader().count, 0u);
    EXPECT_TRUE(reader->GetIndex().GetEntries().empty());
}

// An empty file gets a record with zero size, CRC and position, and it does not advance the data
// end. The next file therefore also starts at position 0.
TEST_F(EterPackTest, AnEmptyFileTakesNoRoom) {
    auto pack = NewArchive();
    ASSERT_EQ(PutBytes(*pack, "empty", {}, 0), Success);
    ASSERT_EQ(PutBytes(*pack, "next", {7, 7}, 0), Success);
    EterPackFileHeader empty;
    EterPackFileHeader next;
    ASSERT_EQ(pack->GetIndex().FindByName("empty", empty), Success);
    ASSERT_EQ(pack->GetIndex().FindByName("next", next), Success);
    EXPECT_EQ(empty.dataSize, 0u);
    EXPECT_EQ(empty.dataCrc, 0u);
    EXPECT_EQ(empty.dataPosition, 0u);
    EXPECT_EQ(next.dataPosition, 0u);
}

TEST_F(EterPackTest, PutRefusesWithoutChangingAnything) {
    // The two names share a CRC-32, which the ASSERT below proves, so the second can trigger the
    // CRC-collision refusal.
    const std::string first = "file29685295.txt";
    const std::string colliding = "file32060020.txt";  // same CRC-32 as `first`
    ASSERT_EQ(Crc32(reinterpret_cast<const uint8_t*>(first.data()), first.size()),
              Crc32(reinterpret_cast<const uint8_t*>(colliding.data()), colliding.size()));

    // Runs the whole check once with type 0 (stored as is) and once with type 2, so refusals are
    // seen on both write paths.
    for (int type : {0, 2}) {
        auto pack = NewArchive();
        ASSERT_EQ(PutBytes(*pack, first, TestBytes::Pattern(50), static_cast<uint8_t>(type)),
                  Success);
        // 160 characters is the longest name accepted. The case list below shows 161 being
        // refused.
        ASSERT_EQ(PutBytes(*pack, std::string(160, 'n'), TestBytes::Pattern(20),
                           static_cast<uint8_t>(type)),
                  Success);
        // Snapshots of the header, data end and data-file bytes taken before the refusals. They
        // are compared afterwards to prove each refusal changed nothing.
        const EterPackIndexHeader headerBefore = pack->GetIndex().GetHeader();
        const uint32_t dataEndBefore = pack->GetIndex().GetDataEnd();
        const std::vector<uint8_t> dataBefore = ReadFileBytes(EpkPath());

        // Beside its code, the archive tells which refusal it made, with
        // the stored name a repeated or colliding one meets.
        struct Case {
            std::string name;
            int type;
            ResultCode expected;
            Refusal refusal = Refusal::None;
            std::string storedName = "";
            size_t nameLength = 0;
        };
        // Built by appending so the NUL survives. A string literal would end at it. The name is 3
        // bytes long.
        std::string withNul = "a";
        withNul += '\0';
        withNul += "b";
        std::string growsWhenLowered;  // 80 x "İ": 160 bytes, 240 once lowered
        // Each two-byte character lowers to three bytes, so 80 of them measure 160 bytes as given
        // but 240 once lowered, over the limit.
        for (int i = 0; i < 80; ++i) growsWhenLowered += "\xC4\xB0";
        // Unknown types 3 and 255 are refused with no refusal kind recorded. "FILE29685295.TXT"
        // meets `first` because names are compared once lowered. The length is reported as
        // measured, so the NUL name reports 3 and the lowered name reports 240.
        const Case cases[] = {
            {"new.txt", 3, UnsupportedAlgorithm},
            {"new.txt", 255, UnsupportedAlgorithm},
            {first, type, InvalidCrcOrMagic, Refusal::NameStored, first},
            {"FILE29685295.TXT", type, InvalidCrcOrMagic, Refusal::NameStored, first},
            {colliding, type, InvalidCrcOrMagic, Refusal::CrcCollision, first},
            {std::string(161, 'n'), type, InvalidFile, Refusal::NameTooLong, "", 161},
            {withNul, type, InvalidFile, Refusal::NulInName, "", 3},
            {growsWhenLowered, type, InvalidFile, Refusal::NameTooLong, "", 240},
        };
        for (const Case& c : cases) {
            const std::vector<uint8_t> data = TestBytes::Pattern(30);
            // A fresh ArchiveProblem for each case, so values left by an earlier case cannot pass
            // for this one's.
            ArchiveProblem problem;
            EXPECT_EQ(pack->Put(c.name, data.data(), 30, static_cast<uint8_t>(c.type), &problem),
                      c.expected)
                << c.name.substr(0, 20) << " type " << c.type;
            EXPECT_EQ(problem.refusal, c.refusal) << c.name.substr(0, 20);
            EXPECT_EQ(problem.storedName, c.storedName) << c.name.substr(0, 20);
            EXPECT_EQ(problem.nameLength, c.nameLength) << c.name.substr(0, 20);
        }
        // After every refusal the archive must be exactly as the snapshot: still two entries, the
        // same data end and the same data-file bytes.
        EXPECT_EQ(pack->GetIndex().GetHeader().count, headerBefore.count);
        EXPECT_EQ(pack->GetIndex().GetEntries().size(), 2u);
        EXPECT_EQ(pack->GetIndex().GetDataEnd(), dataEndBefore);
        EXPECT_TRUE(SameBytes(ReadFileBytes(EpkPath()), dataBefore)) << "type " << type;

        // The archive is still whole.
        ASSERT_EQ(PutBytes(*pack, "after.txt", TestBytes::Pattern(10), static_cast<uint8_t>(type)),
                  Success);
        // Writing after the refusals and then reopening proves the refusals left the archive
        // usable, not merely unchanged.
        ASSERT_EQ(pack->Save(2), Success);
        auto reader = OpenArchive(provider);
        std::vector<uint8_t> data;
        EXPECT_EQ(reader->Get(first, data), Success);
        EXPECT_TRUE(SameBytes(data, TestBytes::Pattern(50)));
        // The 160-character name is looked up in upper case, which finds it because lookups lower
        // the name too.
        EXPECT_EQ(reader->Get(std::string(160, 'N'), data), Success);
        EXPECT_EQ(reader->Get("after.txt", data), Success);
        EXPECT_TRUE(SameBytes(data, TestBytes::Pattern(10)));
    }
}

// An encoder with a provider of its own, then PutEncoded, must make the
// archive Put makes, result for result, refusals included, whether it is
// given the name or the name the encoder made ready for the index.
TEST_F(EterPackTest, FilesEncodedApartAreStoredAsPutStoresThem) {
    // Same growing name as in the refusal test: 160 bytes as given, 240 once lowered, so it is
    // refused as too long.
    std::string growsWhenLowered;  // 160 bytes, 240 once lowered
    for (int i = 0; i < 80; ++i) growsWhenLowered += "\xC4\xB0";
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"a.txt", TestBytes::Pattern(5000)},
        {"empty.txt", {}},
        {"A.TXT", TestBytes::Pattern(10)},  // the same name once escaped
        {std::string(161, 'n'), TestBytes::Pattern(10)},
        {growsWhenLowered, TestBytes::Pattern(10)},
        {"file29685295.txt", TestBytes::Pattern(300)},
        {"file32060020.txt", TestBytes::Pattern(300)},  // the same CRC-32
        {"last.bin", TestBytes::Pattern(70000)},
    };
    // Type 9 is not known to a default AlgorithmProvider, as GetChecksWhatTheDataFileHolds shows,
    // so it drives every file down the refusal path in all three archives.
    for (int type : {0, 1, 2, 6, 9}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const uint8_t algorithmType = static_cast<uint8_t>(type);
        // `direct` uses Put. `apart` gets PutEncoded with the caller's name. `prepared` gets
        // PutEncoded with the name the encoder produced. All three must end up identical.
        EterPack direct(&provider);
        EterPack apart(&provider);
        EterPack prepared(&provider);
        direct.SetKeys(IndexKey().data(), DataKey().data());
        apart.SetKeys(IndexKey().data(), DataKey().data());
        prepared.SetKeys(IndexKey().data(), DataKey().data());
        ASSERT_EQ(direct.Create((dir / "direct.eix").generic_string(),
                                (dir / "direct.epk").generic_string(), Epkd, 2),
                  Success);
        ASSERT_EQ(apart.Create((dir / "apart.eix").generic_string(),
                               (dir / "apart.epk").generic_string(), Epkd, 2),
                  Success);
        ASSERT_EQ(prepared.Create((dir / "prepared.eix").generic_string(),
                                  (dir / "prepared.epk").generic_string(), Epkd, 2),
                  Success);
        // The encoder owns a separate provider, so its encoding cannot share state with the
        // archives' provider.
        EterPackEncoder encoder(std::make_unique<AlgorithmProvider>(), DataKey().data(),
                                algorithmType);
        for (const auto& [name, data] : files) {
            const auto size = static_cast<uint32_t>(data.size());
            EncodedFile encoded;
            encoder.Encode(name, data.data(), size, encoded);
            ArchiveProblem directProblem;
            ArchiveProblem apartProblem;
            ArchiveProblem preparedProblem;
            // Put's result is the reference that both PutEncoded calls must match, including
            // refusals of duplicate, colliding and too-long names.
            const ResultCode expected =
                direct.Put(name, data.data(), size, algorithmType, &directProblem);
            EXPECT_EQ(
                apart.PutEncoded(name, encoded, data.data(), size, algorithmType, &apartProblem),
                expected)
                << name.substr(0, 20);
            EXPECT_EQ(prepared.PutEncoded(encoded.name, encoded, data.data(), size, algorithmType,
                                          &preparedProblem),
                      expected)
                << name.substr(0, 20);
            EXPECT_EQ(apartProblem.refusal, directProblem.refusal) << name.substr(0, 20);
            EXPECT_EQ(preparedProblem.refusal, directProblem.refusal) << name.substr(0, 20);
            // storedName is compared only for `apart`. `prepared` is checked on its result and
            // refusal kind.
            EXPECT_EQ(apartProblem.storedName, directProblem.storedName) << name.substr(0, 20);
        }
        ASSERT_EQ(direct.Save(2), Success);
        ASSERT_EQ(apart.Save(2), Success);
        ASSERT_EQ(prepared.Save(2), Success);
        // Compares the saved data and index files of the other two archives against `direct` byte
        // for byte.
        for (const char* other : {"apart", "prepared"}) {
            for (const char* suffix : {".epk", ".eix"}) {
                EXPECT_TRUE(SameBytes(ReadFileBytes(dir / (std::string(other) + suffix)),
                                      ReadFileBytes(dir / (std::string("direct") + suffix))))
                    << other << suffix;
            }
        }
    }
}

// A name over 160 bytes as given is accepted if its lowered form fits, because the limit applies
// to the escaped name.
TEST_F(EterPackTest, ANameIsMeasuredOnceEscaped) {
    // 55 Kelvin signs (3 bytes each) lower to 55 "k": 165 bytes given, 55 stored.
    std::string kelvins;
    // Three bytes per sign: 55 × 3 = 165 bytes given, over 160, yet 55 bytes once lowered.
    for (int i = 0; i < 55; ++i) kelvins += "\xE2\x84\xAA";
    auto pack = NewArchive();
    ASSERT_EQ(PutBytes(*pack, kelvins, TestBytes::Pattern(10), 2), Success);
    ASSERT_EQ(pack->Save(2), Success);
    auto reader = OpenArchive(provider);
    std::vector<uint8_t> data;
    // The stored name is the lowered one, so plain "k" characters find the file.
    ASSERT_EQ(reader->Get(std::string(55, 'k'), data), Success);
    EXPECT_TRUE(SameBytes(data, TestBytes::Pattern(10)));
}

// With both paths in a missing directory, Create cannot open the data file and fails with
// CannotOpenFile.
TEST_F(EterPackTest, CreateFailsInAMissingDirectory) {
    EterPack pack(&provider);
    EXPECT_EQ(pack.Create((dir / "missing/pack.eix").generic_string(),
                          (dir / "missing/pack.epk").generic_string(), Epkd, 2),
              CannotOpenFile);
    // Without an archive, Put has nowhere to write.
    EXPECT_EQ(pack.Put("a", nullptr, 0, 0), CannotReadFiles);
}

TEST_F(EterPackTest, CreateAgainStartsAFreshArchive) {
    EterPack pack(&provider);
    ASSERT_EQ(pack.Create(EixPath(), EpkPath(), Epkd, 2), Success);
    ASSERT_EQ(PutBytes(pack, "old", TestBytes::Pattern(40), 0), Success);
    // The second Create discards the first archive's entries, ids and data end. The new file is
    // given id 0 at position 0.
    ASSERT_EQ(pack.Create(EixPath(), EpkPath(), Epkd, 2), Success);
    ASSERT_EQ(PutBytes(pack, "new", TestBytes::Pattern(8), 0), Success);
    EterPackFileHeader record;
    ASSERT_EQ(pack.GetIndex().FindByName("new", record), Success);
    EXPECT_EQ(record.dataPosition, 0u);
    EXPECT_EQ(record.id, 0u);
    EXPECT_EQ(pack.GetIndex().FindByName("old", record), FileDoesNotExist);
    ASSERT_EQ(pack.Save(0), Success);
    // Only the new file's 8 bytes remain, so the old 40 bytes are gone from the data file too.
    EXPECT_TRUE(SameBytes(ReadFileBytes(EpkPath()), TestBytes::Pattern(8)));
}

// Save failures: an unknown index type, and an index path whose directory does not exist.
TEST_F(EterPackTest, SaveFailures) {
    auto pack = NewArchive();
    ASSERT_EQ(PutBytes(*pack, "a.txt", TestBytes::Pattern(10), 0), Success);

    // An unknown index type leaves an empty index file and the archive open.
    EXPECT_EQ(pack->Save(3), UnsupportedAlgorithm);
    // The index file was already created and truncated when the type was refused. Save(3)
    // therefore leaves an empty file, not the earlier content.
    EXPECT_TRUE(std::filesystem::exists(EixPath()));
    EXPECT_TRUE(ReadFileBytes(EixPath()).empty());
    // The failed Save keeps the archive open: a further Put and a Save with type 6 succeed, and
    // both entries are present.
    ASSERT_EQ(PutBytes(*pack, "b.txt", TestBytes::Pattern(5), 0), Success);
    ASSERT_EQ(pack->Save(6), Success);
    auto reader = OpenArchive(provider);
    EXPECT_EQ(reader->GetIndex().GetHeader().count, 2u);

    EterPack elsewhere(&provider);
    // Create succeeds here even though the index path's directory is missing, because only the
    // data path must open at Create. The index file is first opened by Save.
    ASSERT_EQ(elsewhere.Create((dir / "missing/pack.eix").generic_string(), EpkPath(), Epkd, 2),
              Success);
    EXPECT_EQ(elsewhere.Save(0), CannotOpenFile);
}

TEST_F(EterPackTest, WriteFailuresAreReported) {
    // Skipped where the path is absent. /dev/full accepts opening but fails every write.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here, the device that refuses every write";
    }
    // /dev/full opens, and every write to it fails.
    EterPack pack(&provider);
    ASSERT_EQ(pack.Create(EixPath(), "/dev/full", Epkd, 2), Success);
    // Both the type 0 and type 2 write paths report CannotReadFiles. Neither leaves a record or
    // moves the data end.
    EXPECT_EQ(PutBytes(pack, "a.txt", TestBytes::Pattern(100), 0), CannotReadFiles);
    EXPECT_EQ(PutBytes(pack, "b.txt", TestBytes::Pattern(100), 2), CannotReadFiles);
    EXPECT_EQ(pack.GetIndex().GetHeader().count, 0u);
    EXPECT_EQ(pack.GetIndex().GetDataEnd(), 0u);
    // An empty file needs no write.
    EXPECT_EQ(PutBytes(pack, "empty", {}, 0), Success);

    EterPack indexToFull(&provider);
    // Here the index goes to the failing device. Put still succeeds because it writes only data,
    // and Save fails when it writes the index.
    ASSERT_EQ(indexToFull.Create("/dev/full", EpkPath(), Epkd, 2), Success);
    ASSERT_EQ(PutBytes(indexToFull, "a.txt", TestBytes::Pattern(100), 0), Success);
    EXPECT_EQ(indexToFull.Save(2), CannotReadFiles);
}

// Limits the size of files this process may write, for one test.
#ifdef _WIN32
// Windows has no limit on the size of the files a process writes.
class FileSizeLimit {
public:
    // False makes the short-write test skip at run time. The constructor ignores its argument and
    // `active` stays false.
    static constexpr bool Supported = false;
    explicit FileSizeLimit(uint64_t) {}
    bool active = false;
};
#else
// RAII guard over the soft RLIMIT_FSIZE. It lowers the limit on construction and restores it, with
// the SIGXFSZ handler, in Lift or on destruction.
class FileSizeLimit {
public:
    static constexpr bool Supported = true;
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        // A process that writes past RLIMIT_FSIZE is sent SIGXFSZ, whose default action terminates
        // it. Ignoring the signal turns the excess into a failed or short write instead.
        previousHandler = signal(SIGXFSZ, SIG_IGN);  // the write fails instead
        rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit is kept, so the saved soft limit can be
        // restored later.
        limited.rlim_cur = bytes;
        // `active` records whether the limit took effect. Callers assert on it, and Lift restores
        // nothing when it is false.
        active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { Lift(); }
    // Restores the limit first and the signal handler second, and clears `active`, so a second
    // call, such as the destructor's after an explicit Lift, does nothing.
    void Lift() {
        if (active) {
            setrlimit(RLIMIT_FSIZE, &saved);
            signal(SIGXFSZ, previousHandler);
            active = false;
        }
    }
    bool active = false;

private:
    rlimit saved{};
    void (*previousHandler)(int) = SIG_DFL;
};
#endif

// Under a 1000-byte file limit, a write that fits only partly must leave no record, and the next
// file must take its position.
TEST_F(EterPackTest, AShortWriteRecordsNothingAndTheNextFileGoesInItsPlace) {
    const std::vector<uint8_t> first = TestBytes::Pattern(600, 1);
    const std::vector<uint8_t> tooMuch = TestBytes::Pattern(600, 2);
    const std::vector<uint8_t> third = TestBytes::Pattern(300, 3);
    if (!FileSizeLimit::Supported) {
        GTEST_SKIP() << "this system has no limit on the size of the files a process writes";
    }
    auto pack = NewArchive();
    {
        // 1000 bytes leaves room for the first 600-byte file and only 400 bytes of the second.
        FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.active);
        ASSERT_EQ(PutBytes(*pack, "first", first, 0), Success);
        // Only 400 of the 600 bytes fit under the limit.
        EXPECT_EQ(PutBytes(*pack, "too much", tooMuch, 0), CannotReadFiles);
        // The partial write did land on disk: 600 + 400 = 1000 bytes, though nothing records it.
        EXPECT_EQ(std::filesystem::file_size(EpkPath()), 1000u);
        // "third" is written at position 600 over the partial bytes. 600 + 300 = 900 stays under
        // the limit.
        ASSERT_EQ(PutBytes(*pack, "third", third, 0), Success);
    }
    // The limit is lifted at the end of the scope above, before Save, which must shrink the data
    // file.
    EterPackFileHeader record;
    ASSERT_EQ(pack->GetIndex().FindByName("third", record), Success);
    // Position 600 and id 1: the refused file consumed neither a position nor an id.
    EXPECT_EQ(record.dataPosition, 600u);
    EXPECT_EQ(record.id, 1u);
    EXPECT_EQ(pack->GetIndex().FindByName("too much", record), FileDoesNotExist);

    // Save cuts off what the failed write left behind the last entry.
    ASSERT_EQ(pack->Save(2), Success);
    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_TRUE(SameBytes(ReadFileBytes(EpkPath()), expected));
    auto reader = OpenArchive(provider);
    std::vector<uint8_t> data;
    ASSERT_EQ(reader->Get("third", data), Success);
    EXPECT_TRUE(SameBytes(data, third));
}

TEST_F(EterPackTest, OpenFailures) {
    {
        auto pack = NewArchive();
        // Compressible data with type 2 gives a real encoded file to tamper with. Type 2 for the
        // index as well gives a valid index whose bytes are damaged in the cases below.
        ASSERT_EQ(PutBytes(*pack, "a.txt", TestBytes::Compressible(3000), 2), Success);
        ASSERT_EQ(pack->Save(2), Success);
    }
    const std::vector<uint8_t> goodIndex = ReadFileBytes(EixPath());
    auto writeIndex = [&](const std::vector<uint8_t>& bytes) {
        dir.WriteFile("other.eix", std::string(bytes.begin(), bytes.end()));
    };

    struct Case {
        const char* what;
        // `index` is ignored when `missingIndex` is set.
        std::vector<uint8_t> index;  // written as other.eix unless `missing`
        bool missingIndex;
        std::string epkPath;
        std::vector<uint8_t> indexKey;
        ResultCode expected;
    };
    std::vector<uint8_t> flipped = goodIndex;
    // Flips one bit at byte 20, past the index container's start, so the damage lands in the
    // payload. Open reports AlgorithmFailure for it.
    flipped[20] ^= 0x10;
    std::vector<uint8_t> wrongKey = IndexKey();
    // A one-bit change to the index key makes decoding fail in the algorithm, not at the header.
    wrongKey[0] ^= 1;
    // An absent index gives FileDoesNotExist, an absent data file gives CannotOpenFile, an empty
    // or unrecognised index gives UnsupportedAlgorithm, a bad key or damage gives
    // AlgorithmFailure, and an index cut 8 bytes short gives InvalidFile.
    const Case cases[] = {
        {"no index file", {}, true, EpkPath(), IndexKey(), FileDoesNotExist},
        {"no data file", goodIndex, false, (dir / "absent.epk").generic_string(), IndexKey(),
         CannotOpenFile},
        {"empty index file", {}, false, EpkPath(), IndexKey(), UnsupportedAlgorithm},
        {"unknown code", TestBytes::FromText("XXXX and more bytes here"), false, EpkPath(),
         IndexKey(), UnsupportedAlgorithm},
        {"wrong index key", goodIndex, false, EpkPath(), wrongKey, AlgorithmFailure},
        {"damaged payload", flipped, false, EpkPath(), IndexKey(), AlgorithmFailure},
        {"cut short", std::vector<uint8_t>(goodIndex.begin(), goodIndex.end() - 8), false,
         EpkPath(), IndexKey(), InvalidFile},
    };
    for (const Case& c : cases) {
        // Removing first ensures the "no index file" case finds nothing left by an earlier case.
        std::filesystem::remove(dir / "other.eix");
        if (!c.missingIndex) {
            writeIndex(c.index);
        }
        EterPack reader(&provider);
        reader.SetKeys(c.indexKey.data(), DataKey().data());
        EXPECT_EQ(reader.Open((dir / "other.eix").generic_string(), c.epkPath, HeaderCheck{}, 0),
                  c.expected)
            << c.what;
    }

    // The header check's code comes back unchanged.
    EterPack reader(&provider);
    reader.SetKeys(IndexKey().data(), DataKey().data());
    // With a code other than Epkd, the header check refuses with InvalidCrcOrMagic, and Open
    // returns that code as it is.
    EXPECT_EQ(reader.Open(EixPath(), EpkPath(), ArchiveChecks::AcceptsEpkdVersion2(), 0x12345678),
              InvalidCrcOrMagic);
    EXPECT_EQ(reader.Open(EixPath(), EpkPath(), ArchiveChecks::AcceptsEpkdVersion2(), Epkd),
              Success);
}

// A directory as the index opens, but has no length to read.
TEST_F(EterPackTest, AnIndexThatIsADirectoryCannotBeRead) {
    // Checks the separator to detect Windows, where opening a directory as a file fails at the
    // open itself rather than at reading.
    if (std::filesystem::path::preferred_separator == '\\') {
        GTEST_SKIP() << "Windows opens no folder as a file: the open itself fails there";
    }
    {
        auto pack = NewArchive();
        ASSERT_EQ(PutBytes(*pack, "a.txt", TestBytes::Compressible(3000), 2), Success);
        ASSERT_EQ(pack->Save(2), Success);
    }
    EterPack directoryReader(&provider);
    // The directory opens as the index but has no length to read, so Open returns CannotReadFiles.
    EXPECT_EQ(directoryReader.Open(dir.Path().generic_string(), EpkPath(), HeaderCheck{}, 0),
              CannotReadFiles);
}

TEST_F(EterPackTest, GetChecksWhatTheDataFileHolds) {
    {
        auto pack = NewArchive();
        // Put order fixes the layout: "raw.bin" takes bytes 0 to 99 and "crypted.bin" starts at
        // 100.
        ASSERT_EQ(PutBytes(*pack, "raw.bin", TestBytes::Pattern(100), 0), Success);
        ASSERT_EQ(PutBytes(*pack, "crypted.bin", TestBytes::Compressible(1000), 2), Success);
        ASSERT_EQ(pack->Save(2), Success);
    }
    std::vector<uint8_t> data;
    {
        // A wrong data key passes the CRC and fails in the container.
        EterPack reader(&provider);
        std::vector<uint8_t> wrongKey = DataKey();
        // Only the data key changes, so the index still opens. The data CRC covers stored bytes
        // and still passes, and decryption fails in the container.
        wrongKey[15] ^= 0x80;
        reader.SetKeys(IndexKey().data(), wrongKey.data());
        ASSERT_EQ(reader.Open(EixPath(), EpkPath(), HeaderCheck{}, 0), Success);
        EXPECT_EQ(reader.Get("crypted.bin", data), AlgorithmFailure);
        // Type 0 data uses no key, so the wrong data key does not affect it.
        EXPECT_EQ(reader.Get("raw.bin", data), Success);
    }
    std::vector<uint8_t> dataFile = ReadFileBytes(EpkPath());
    // Byte 150 lies past 100, inside "crypted.bin", so its stored CRC no longer matches while
    // "raw.bin" stays intact.
    dataFile[150] ^= 1;  // inside crypted.bin
    dir.WriteFile("pack.epk", std::string(dataFile.begin(), dataFile.end()));
    {
        auto reader = OpenArchive(provider);
        EXPECT_EQ(reader->Get("crypted.bin", data), InvalidCrcOrMagic);
        EXPECT_EQ(reader->Get("raw.bin", data), Success);
    }
    // Cutting to 120 bytes keeps all of "raw.bin" (0 to 99) but ends "crypted.bin" after 20 bytes,
    // so reading it fails.
    std::filesystem::resize_file(EpkPath(), 120);
    {
        auto reader = OpenArchive(provider);
        EXPECT_EQ(reader->Get("crypted.bin", data), CannotReadFiles);
        EXPECT_EQ(reader->Get("raw.bin", data), Success);
    }
    // A type this provider does not know.
    AlgorithmProvider writerProvider;
    // Registers RawAlgorithm under type 9 in the writer's provider only, so the same archive can
    // be read once with a provider that lacks type 9 and once with one that has it.
    writerProvider.RegisterAlgorithm(std::make_unique<Algorithms::RawAlgorithm>(), 9);
    {
        EterPack pack(&writerProvider);
        pack.SetKeys(IndexKey().data(), DataKey().data());
        ASSERT_EQ(pack.Create(EixPath(), EpkPath(), Epkd, 2), Success);
        ASSERT_EQ(PutBytes(pack, "nine.bin", TestBytes::Pattern(10), 9), Success);
        ASSERT_EQ(pack.Save(2), Success);
    }
    auto reader = OpenArchive(provider);
    EXPECT_EQ(reader->Get("nine.bin", data), UnsupportedAlgorithm);
    auto knowing = OpenArchive(writerProvider);
    EXPECT_EQ(knowing->Get("nine.bin", data), Success);
}

TEST_F(EterPackTest, GetTrustsNoRecord) {
    // The data file is 64 bytes of 'd'. The index is built by hand so each record can point
    // anywhere in it.
    dir.WriteFile("pack.epk", std::string(64, 'd'));
    const std::vector<uint8_t> stored(64, 'd');
    const uint32_t storedCrc = Crc32(stored.data(), 64);
    struct Case {
        const char* name;
        uint32_t position;
        uint32_t size;
        uint32_t dataCrc;
        uint32_t realSize;
        uint8_t type;
        ResultCode expected;
    };
    // Each record's position, size, CRC, real size and type are chosen to hit one check in Get,
    // which must verify the record against the data file and not trust it.
    const Case cases[] = {
        {"whole", 0, 64, storedCrc, 64, 0, Success},
        {"past the end", 1, 64, storedCrc, 64, 0, CannotReadFiles},
        {"far past the end", 0xFFFFFF00u, 16, 0, 16, 0, CannotReadFiles},
        {"wraps around 4 gib", 0xFFFFFFF0u, 0x20, 0, 0x20, 0, CannotReadFiles},
        {"4 gib long", 0, 0xFFFFFFFFu, 0, 1, 0, CannotReadFiles},
        {"wrong crc", 0, 64, storedCrc ^ 1, 64, 0, InvalidCrcOrMagic},
        {"not a container", 0, 64, storedCrc, 64, 2, InvalidFile},
        {"empty but crypted", 0, 0, 0, 0, 2, Success},
    };
    // One 12-byte header plus a 192-byte record per case: 12 + 192 × 8 = 1548 bytes.
    std::vector<uint8_t> image(12 + 192 * std::size(cases), 0);
    TestBytes::StoreLe32(Epkd, &image[0]);
    TestBytes::StoreLe32(2, &image[4]);
    TestBytes::StoreLe32(static_cast<uint32_t>(std::size(cases)), &image[8]);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EterPackFileHeader record;
        record.id = static_cast<uint32_t>(i);
        std::strcpy(record.fileName, c.name);
        // Name CRCs are taken over the names as written. The case names are already lower case, as
        // Put would store them.
        record.fileNameCrc = Crc32(reinterpret_cast<const uint8_t*>(c.name), std::strlen(c.name));
        record.dataPosition = c.position;
        record.dataSize = c.size;
        record.dataCrc = c.dataCrc;
        record.realSize = c.realSize;
        record.algorithmType = c.type;
        // StoreFileHeader lays out each record in the same 192-byte form Save writes.
        StoreFileHeader(record, &image[12 + 192 * i]);
    }
    WriteIndexImage(image);
    auto reader = OpenArchive(provider);
    for (const Case& c : cases) {
        // Starts with one byte of 42 so a failed Get can be shown to leave the output untouched,
        // while a success must replace it with exactly realSize bytes.
        std::vector<uint8_t> data = {42};
        EXPECT_EQ(reader->Get(c.name, data), c.expected) << c.name;
        if (c.expected == Success) {
            EXPECT_EQ(data.size(), c.realSize) << c.name;
        } else {
            EXPECT_EQ(data, std::vector<uint8_t>{42}) << c.name;
        }
    }
}

TEST_F(EterPackTest, AStreamedFileThatEndsTooSoonLeavesNoTrace) {
    // The first file's bytes stop after one and a half pieces: it is not
    // recorded, the next file takes its position, and what was written of
    // it is cut at Save, so the archive is the one written without it.
    const size_t size = StreamPieceSize * 2 + 10;
    const std::vector<uint8_t> small = {1, 2, 3, 4, 5};
    std::unique_ptr<EterPack> pack = NewArchive();
    size_t handedOut = 0;
    const ReadPiece failing = [&handedOut](uint8_t* data, size_t length) {
        // Refuses any request that would take the total past 1.5 pieces, so the first full piece
        // is served and the next request fails.
        if (handedOut + length > StreamPieceSize * 3 / 2) {
            return false;
        }
        std::memset(data, 0xAB, length);
        handedOut += length;
        return true;
    };
    bool readFailed = false;
    EXPECT_EQ(pack->PutStreamed("large.bin", failing, static_cast<uint32_t>(size), 0, readFailed),
              CannotReadFiles);
    // readFailed tells a failure of the caller's reader apart from a failure to write, since both
    // return CannotReadFiles.
    EXPECT_TRUE(readFailed);
    // Nothing is recorded and the data end stays 0, so the next Put reuses position 0.
    EXPECT_EQ(pack->GetIndex().GetDataEnd(), 0u);
    EXPECT_EQ(PutBytes(*pack, "small.bin", small, 0), Success);
    ASSERT_EQ(pack->Save(2), Success);
    // Resetting closes the archive before the data file is read from disk.
    pack.reset();
    // After Save only "small.bin"'s 5 bytes remain, so the partial piece written for "large.bin"
    // was cut.
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "pack.epk"), small));

    // The refused name is checked before any byte is read.
    pack = NewArchive();
    ASSERT_EQ(PutBytes(*pack, "small.bin", small, 0), Success);
    bool read = false;
    // The assignment returns true, so any call counts as a read and lets it proceed.
    const ReadPiece counting = [&read](uint8_t*, size_t) { return read = true; };
    // "SMALL.BIN" lowers to the stored "small.bin" and is refused as a repeated name before the
    // reader is called.
    EXPECT_EQ(pack->PutStreamed("SMALL.BIN", counting, 100, 0, readFailed), InvalidCrcOrMagic);
    EXPECT_FALSE(read);
    // PutStreamed refuses type 2, which Put accepts, and also does so before reading any byte.
    EXPECT_EQ(pack->PutStreamed("x.bin", counting, 100, 2, readFailed), UnsupportedAlgorithm);
    EXPECT_FALSE(read);
}

}  // namespace
}  // namespace LibBrannock
