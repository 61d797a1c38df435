// Decode allocates the plain bytes before it decompresses, so the header's
// realSize must be bounded by what the stream can restore: a few hostile bytes
// must not demand gigabytes. The bound must still admit every stream the
// codecs really produce, the most compressible ones included.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AlgorithmProvider.h"
#include "CryptedObject.h"
#include "EterPackFormat.h"
#include "Lz4Algorithm.h"
#include "Xtea.h"
#include "libbrannock/TestBytes.h"

namespace LibBrannock {
namespace {

const uint8_t Key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Codec {
    const char* name;
    uint32_t fourcc;
};
const Codec Codecs[] = {{"lzo", LzoFourcc}, {"snappy", SnappyFourcc}, {"lz4", Lz4Fourcc}};

class CryptedObjectBoundTest : public testing::TestWithParam<Codec> {
protected:
    CryptedObjectBoundTest() : object(&provider) {
        RegisterLz4Algorithms(&provider);
        object.SetFourcc(GetParam().fourcc);
        object.SetKey(Key);
    }

    // A container header followed by `payload`.
    std::vector<uint8_t> Container(uint32_t cryptedSize, uint32_t compressedSize, uint32_t realSize,
                                   const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> bytes(CryptedHeaderSize);
        TestBytes::StoreLe32(GetParam().fourcc, &bytes[0]);
        TestBytes::StoreLe32(cryptedSize, &bytes[4]);
        TestBytes::StoreLe32(compressedSize, &bytes[8]);
        TestBytes::StoreLe32(realSize, &bytes[12]);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }

    AlgorithmProvider provider;
    CryptedObject object;
};

TEST_P(CryptedObjectBoundTest, RefusesARealSizeNoStreamOfThatLengthCanRestore) {
    // fourcc, then a one-byte "stream", asking for 4 GiB - 1.
    std::vector<uint8_t> plainPayload(4);
    TestBytes::StoreLe32(GetParam().fourcc, plainPayload.data());
    plainPayload.push_back(0x11);
    const std::vector<uint8_t> plain = Container(0, 1, 0xFFFFFFFFu, plainPayload);
    EXPECT_EQ(plain.size(), 21u);
    EXPECT_EQ(object.Decode(plain.data(), plain.size()), InvalidFile);
    EXPECT_EQ(object.GetSize(), 0u);

    // The same behind XTEA: fourcc and a 4-byte stream in one block.
    std::vector<uint8_t> block(8, 0);
    TestBytes::StoreLe32(GetParam().fourcc, block.data());
    uint32_t key[4];
    XteaKeyFromBytes(Key, key);
    XteaEncrypt(block.data(), block.data(), block.size(), key, XteaCycles);
    for (uint32_t realSize : {0xFFFFFFFFu, 0x10000000u, 4u * 256u + 4096u}) {
        const std::vector<uint8_t> crypted = Container(8, 4, realSize, block);
        EXPECT_EQ(object.Decode(crypted.data(), crypted.size()), InvalidFile) << realSize;
    }
}

TEST_P(CryptedObjectBoundTest, TheMostCompressibleInputsStillRestore) {
    for (size_t size : {size_t{1}, size_t{300}, size_t{70000}, size_t{4} << 20}) {
        for (uint8_t fill : {uint8_t{0}, uint8_t{0xAB}}) {
            const std::vector<uint8_t> input(size, fill);
            ASSERT_EQ(object.Encode(input.data(), input.size(), EncodeMode::CompressAndEncrypt),
                      Success);
            const std::vector<uint8_t> container(object.GetBuffer(),
                                                 object.GetBuffer() + object.GetSize());
            ASSERT_EQ(object.Decode(container.data(), container.size()), Success) << size;
            EXPECT_TRUE(TestBytes::SameBytes(
                std::vector<uint8_t>(object.GetBuffer(), object.GetBuffer() + object.GetSize()),
                input))
                << size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, CryptedObjectBoundTest, testing::ValuesIn(Codecs),
                         [](const testing::TestParamInfo<Codec>& info) {
                             return std::string(info.param.name);
                         });

TEST(CryptedObjectSnappyBoundTest, RefusesARealSizeAboveTheStreamsDeclaredLength) {
    AlgorithmProvider provider;
    CryptedObject object(&provider);
    object.SetFourcc(SnappyFourcc);
    object.SetKey(Key);
    const std::vector<uint8_t> input = TestBytes::Compressible(1000);
    ASSERT_EQ(object.Encode(input.data(), input.size(), EncodeMode::CompressOnly), Success);
    std::vector<uint8_t> container(object.GetBuffer(), object.GetBuffer() + object.GetSize());
    // Within the ratio bound, but more than the stream says it holds.
    TestBytes::StoreLe32(1001, &container[12]);
    EXPECT_EQ(object.Decode(container.data(), container.size()), InvalidFile);
    TestBytes::StoreLe32(1000, &container[12]);
    EXPECT_EQ(object.Decode(container.data(), container.size()), Success);
}

TEST(CryptedObjectSnappyBoundTest, RefusesADeclaredLengthTheStreamCannotProduce) {
    // 32 bytes: a plain container whose 12-byte Snappy stream declares
    // 4 GiB - 1, as does the header. Twelve bytes restore at most 264.
    AlgorithmProvider provider;
    CryptedObject object(&provider);
    object.SetFourcc(SnappyFourcc);
    object.SetKey(Key);
    std::vector<uint8_t> container(CryptedHeaderSize + 4);
    TestBytes::StoreLe32(SnappyFourcc, &container[0]);
    TestBytes::StoreLe32(0, &container[4]);
    TestBytes::StoreLe32(12, &container[8]);
    TestBytes::StoreLe32(0xFFFFFFFFu, &container[12]);
    TestBytes::StoreLe32(SnappyFourcc, &container[16]);
    const uint8_t stream[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFE, 0xFF, 0xFF, 0x00, 0x00, 0, 0};
    container.insert(container.end(), std::begin(stream), std::end(stream));
    ASSERT_EQ(container.size(), 32u);
    EXPECT_EQ(object.Decode(container.data(), container.size()), InvalidFile);
    EXPECT_EQ(object.GetSize(), 0u);
}

}  // namespace
}  // namespace LibBrannock
