/*
 * Tests the Snappy codec and its SnappyAlgorithm wrapper: bounds against the library's own, the
 * shared CodecChecks, refusal of a declared length above the capacity before any write, the
 * detector, and the header sizes of an encrypted container.
 */
#include <gtest/gtest.h>
#include <snappy.h>

#include <vector>

#include "AlgorithmProvider.h"
#include "algorithms/SnappyAlgorithm.h"
#include "libbrannock/TestBytes.h"
#include "libbrannock/algorithms/CodecChecks.h"

namespace LibBrannock::Algorithms {
namespace {

TEST(SnappyAlgorithmTest, WorstCaseSizesNeverUndercutTheLibrarysBound) {
    DefaultAlgorithmSnappy codec;
    CodecChecks::ExpectWorstCaseSizes(codec, {{0, 32}, {1, 40}, {1000, 1200}, {65536, 76496}});
    // The table pins only four sizes; here several more, up to 1000003, must never fall below
    // snappy::MaxCompressedLength.
    for (size_t n : {0u, 1u, 5u, 6u, 1000u, 65536u, 1000003u}) {
        EXPECT_GE(codec.GetWorstCaseSize(n), snappy::MaxCompressedLength(n)) << n;
    }
    AlgorithmProvider provider;
    EXPECT_EQ(SnappyAlgorithm(&provider).GetWorstCaseSize(1000), 1200u);
}

TEST(SnappyAlgorithmTest, CodecRestoresWhatItCompresses) {
    DefaultAlgorithmSnappy codec;
    CodecChecks::ExpectWorkingCodec(codec, 0x5053434Du);
}

TEST(SnappyAlgorithmTest, RefusesADeclaredLengthAboveTheCapacityBeforeWriting) {
    DefaultAlgorithmSnappy codec;
    const std::vector<uint8_t> input = TestBytes::Compressible(100);
    const std::vector<uint8_t> stream = CodecChecks::Compress(codec, input);
    std::vector<uint8_t> restored(100, CodecChecks::Guard);
    // Capacity 99 for 100 encoded bytes: the whole buffer, not just its tail, must stay Guard, so
    // the codec refuses before writing anything.
    size_t size = 99;
    EXPECT_EQ(codec.Decompress(stream.data(), restored.data(), stream.size(), size),
              AlgorithmFailure);
    EXPECT_EQ(restored, std::vector<uint8_t>(100, CodecChecks::Guard));

    const uint8_t unreadablePrefix[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    size = 100;
    // A stream made of only these six bytes must fail even with room for 100 bytes.
    EXPECT_EQ(codec.Decompress(unreadablePrefix, restored.data(), sizeof(unreadablePrefix), size),
              AlgorithmFailure);
}

TEST(SnappyAlgorithmTest, DetectorWantsTheFourUpperCaseLetters) {
    EXPECT_TRUE(DetectSnappy(reinterpret_cast<const uint8_t*>("MCSPxx"), 6));
    EXPECT_FALSE(DetectSnappy(reinterpret_cast<const uint8_t*>("MCS"), 3));
    EXPECT_FALSE(DetectSnappy(reinterpret_cast<const uint8_t*>("mcsp"), 4));
    EXPECT_FALSE(DetectSnappy(reinterpret_cast<const uint8_t*>("MCOZ"), 4));
}

TEST(SnappyAlgorithmTest, EncodesEncryptedContainers) {
    AlgorithmProvider provider;
    SnappyAlgorithm algorithm(&provider);
    const std::vector<uint8_t> key(16, 0x77);
    AlgorithmParameters parameters;
    parameters.key = key.data();
    algorithm.SetParameters(parameters);
    const std::vector<uint8_t> input = TestBytes::Pattern(333);
    ASSERT_EQ(algorithm.Encode(input.data(), input.size(), 0), Success);
    const CryptedObjectHeader& header = algorithm.GetCryptedObject().GetHeader();
    EXPECT_EQ(header.fourcc, SnappyFourcc);
    // The crypted size is the compressed size plus 4, rounded up to a multiple of 8: a compressed
    // size of 301 gives (305 + 7) / 8 * 8 = 312.
    EXPECT_EQ(header.cryptedSize, (header.compressedSize + 4 + 7) / 8 * 8);
    EXPECT_EQ(header.realSize, 333u);
    // The buffer must hold exactly 16 bytes beyond the crypted part.
    EXPECT_EQ(algorithm.GetSize(), 16u + header.cryptedSize);
}

}  // namespace
}  // namespace LibBrannock::Algorithms
