// The stored bytes of every algorithm type, pinned for fixed inputs and keys.
// The encoders are tuned for speed (vectorised XTEA, a fast CRC-32, reused
// buffers); none of that may change a single byte an archive holds, since game
// clients read these files. Small entries are compared byte for byte, large
// ones by length and zlib's CRC-32 of the whole entry, which the library does
// not use itself.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "AlgorithmProvider.h"
#include "EterPack.h"
#include "Lz4Algorithm.h"
#include "libbrannock/TestBytes.h"
#include "support/TempDir.h"

namespace LibBrannock {
namespace {

const uint8_t IndexKey[16] = {0xB9, 0x9E, 0xB0, 0x02, 0x6F, 0x69, 0x81, 0x05,
                              0x63, 0x98, 0x9B, 0x28, 0x79, 0x18, 0x1A, 0x00};
const uint8_t DataKey[16] = {0x22, 0xB8, 0xB4, 0x04, 0x64, 0xB2, 0x6E, 0x1F,
                             0xAE, 0xEA, 0x18, 0x00, 0xA6, 0xF6, 0xFB, 0x1C};

// Text with runs of noise: compresses, but not to nothing, so streams are
// long and their lengths are not multiples of 8.
std::vector<uint8_t> MixedInput(size_t size, uint32_t seed) {
    static const char text[] = "item_proto vnum 27001 name \"Red Potion\" type USE price 50\n";
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        const bool noise = (i / 64) % 3 == 2;
        bytes[i] = noise ? static_cast<uint8_t>(state >> 24)
                         : static_cast<uint8_t>(text[i % (sizeof(text) - 1)]);
    }
    return bytes;
}

uint32_t ZlibCrc(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// One archive holding the same inputs under every algorithm type, read back
// as the raw data and index files.
struct Archive {
    std::vector<uint8_t> data;
    std::vector<uint8_t> index;
    std::vector<EterPackFileHeader> records;
    std::vector<std::vector<uint8_t>> restored;  // read back through EterPack::Get
};

struct Input {
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<Input> Inputs() {
    return {
        {"small.txt", MixedInput(45, 7)},
        {"Data\\Item\\Proto.TXT", MixedInput(1000, 11)},
        {"big.bin", MixedInput(300001, 13)},
    };
}

Archive WriteArchive(uint8_t dataType, uint8_t indexType) {
    TestSupport::TempDir dir;
    AlgorithmProvider provider;
    RegisterLz4Algorithms(&provider);
    EterPack pack(&provider);
    pack.SetKeys(IndexKey, DataKey);
    const std::string eix = (dir / "p.eix").string();
    const std::string epk = (dir / "p.epk").string();
    EXPECT_EQ(pack.Create(eix, epk, MakeFourcc('E', 'P', 'K', 'D'), 2), Success);
    for (const Input& input : Inputs()) {
        EXPECT_EQ(pack.Put(input.name, input.bytes.data(),
                           static_cast<uint32_t>(input.bytes.size()), dataType),
                  Success)
            << input.name;
    }
    Archive archive;
    for (const Input& input : Inputs()) {
        EterPackFileHeader record;
        EXPECT_EQ(pack.GetIndex().FindByName(input.name, record), Success) << input.name;
        archive.records.push_back(record);
    }
    EXPECT_EQ(pack.Save(indexType), Success);
    archive.data = TestSupport::ReadFileBytes(epk);
    archive.index = TestSupport::ReadFileBytes(eix);

    EterPack reader(&provider);
    reader.SetKeys(IndexKey, DataKey);
    EXPECT_EQ(reader.Open(eix, epk, HeaderCheck{}, 0), Success);
    for (const Input& input : Inputs()) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(reader.Get(input.name, bytes), Success) << input.name;
        archive.restored.push_back(std::move(bytes));
    }
    return archive;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, const EterPackFileHeader& record) {
    return std::vector<uint8_t>(bytes.begin() + record.dataPosition,
                                bytes.begin() + record.dataPosition + record.dataSize);
}

struct Golden {
    uint8_t dataType;
    const char* smallEntry;  // whole entry of small.txt, hexadecimal
    const char* mediumHead;  // first 48 bytes of the 1000-byte entry
    uint32_t mediumSize, mediumCrc;
    uint32_t bigSize, bigCrc;      // the 300001-byte entry
    uint32_t dataFileCrc;          // the whole data file
    uint32_t indexSize, indexCrc;  // the index file, always written under type 2
};

const Golden Goldens[] = {
    {0,
     "6974656d5f70726f746f20766e756d203237303031206e616d65202252656420506f74696f6e22207479706520",
     "6974656d5f70726f746f20766e756d203237303031206e616d65202252656420506f74696f6e22207479706520555"
     "345",
     1000u, 29426601u, 300001u, 864941653u, 2125885360u, 168u, 4129156427u},
    {1,
     "4d434f5a00000000310000002d0000004d434f5a3e6974656d5f70726f746f20766e756d203237303031206e616d6"
     "5202252656420506f74696f6e22207479706520110000",
     "4d434f5a00000000c9010000e80300004d434f5a00286974656d5f70726f746f20766e756d203237303031206e616"
     "d65",
     477u, 1915912303u, 115622u, 3044822924u, 3088931821u, 168u, 1128942858u},
    {2,
     "4d434f5a38000000310000002d00000071b005f60fef59b1cda509ddef2509563634e65d44879d80d19cd98c77ffd"
     "56e7e929ffb61466bda8448c6ce5b6f2f380b99556ef7f21fbf",
     "4d434f5ad0010000c9010000e8030000e60d8eb51954fec840425fd40630349131487bfad8ca37dce6ce75103dbb3"
     "4a3",
     480u, 1669682754u, 115624u, 602776965u, 2616172292u, 168u, 1389918551u},
    {6,
     "4d435350380000002f0000002d000000cd243c614f8bd35a40425fd40630349131487bfad8ca37dce6ce75103dbb3"
     "4a300f07ad6fdad02d06b94f72665b9c2f0bc824ac709897adc",
     "4d435350c8010000c2010000e8030000e2b45ba24c7c8d8c3078ac1cf7b51f66b70e7590e8ed2059013799fc62f8b"
     "a4d",
     472u, 2672095903u, 122096u, 733410207u, 3959297815u, 176u, 3286372200u},
    {7,
     "4d434c34380000002f0000002d0000008bb772398624cf6f40425fd40630349131487bfad8ca37dce6ce75103dbb3"
     "4a300f07ad6fdad02d06b94f72665b9c2f0bc824ac709897adc",
     "4d434c34b8010000b1010000e80300005387c3ce21a4a7a040425fd40630349131487bfad8ca37dce6ce75103dbb3"
     "4a3",
     456u, 1082553515u, 115560u, 1721865993u, 3659936472u, 176u, 2063004367u},
};

class GoldenEntryTest : public testing::TestWithParam<Golden> {};

TEST_P(GoldenEntryTest, StoredBytesStayExactlyTheSame) {
    const Golden& golden = GetParam();
    const Archive archive = WriteArchive(golden.dataType, LzoEncryptAlgorithmType);
    ASSERT_EQ(archive.records.size(), 3u);

    const std::vector<uint8_t> small = Slice(archive.data, archive.records[0]);
    const std::vector<uint8_t> medium = Slice(archive.data, archive.records[1]);
    const std::vector<uint8_t> big = Slice(archive.data, archive.records[2]);
    const std::vector<uint8_t> mediumHead(medium.begin(),
                                          medium.begin() + std::min<size_t>(48, medium.size()));

    EXPECT_EQ(Hex(small), golden.smallEntry);
    EXPECT_EQ(Hex(mediumHead), golden.mediumHead);
    EXPECT_EQ(medium.size(), golden.mediumSize);
    EXPECT_EQ(ZlibCrc(medium), golden.mediumCrc);
    EXPECT_EQ(big.size(), golden.bigSize);
    EXPECT_EQ(ZlibCrc(big), golden.bigCrc);
    EXPECT_EQ(ZlibCrc(archive.data), golden.dataFileCrc);
    EXPECT_EQ(archive.index.size(), golden.indexSize);
    EXPECT_EQ(ZlibCrc(archive.index), golden.indexCrc);

    const std::vector<Input> inputs = Inputs();
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_TRUE(TestBytes::SameBytes(archive.restored[i], inputs[i].bytes)) << inputs[i].name;
    }
    // Each record's CRC is the CRC-32 of its stored bytes.
    for (const EterPackFileHeader& record : archive.records) {
        EXPECT_EQ(record.dataCrc, ZlibCrc(Slice(archive.data, record))) << record.fileName;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryAlgorithmType, GoldenEntryTest, testing::ValuesIn(Goldens),
                         [](const testing::TestParamInfo<Golden>& info) {
                             return "Type" + std::to_string(info.param.dataType);
                         });

}  // namespace
}  // namespace LibBrannock
