/*
 * Tests the LZO1X codec and its LzoAlgorithm wrapper: the worst-case bounds, the shared
 * CodecChecks, refusal of input left after the stream's end, the four-byte detector, and that
 * compress-only mode governs encoding while decoding follows the container header.
 */
#include <gtest/gtest.h>

#include <vector>

#include "AlgorithmProvider.h"
#include "algorithms/LzoAlgorithm.h"
#include "libbrannock/TestBytes.h"
#include "libbrannock/algorithms/CodecChecks.h"

namespace LibBrannock::Algorithms {
namespace {

TEST(LzoAlgorithmTest, WorstCaseSizes) {
    DefaultAlgorithmLzo1x codec;
    // The bound grows with the input, 1136 bytes for 1000, while 0 and 1 both give 72.
    CodecChecks::ExpectWorstCaseSizes(codec, {{0, 72}, {1, 72}, {1000, 1136}, {65536, 69704}});
    AlgorithmProvider provider;
    // The wrapper built on a provider must report the same bound as the bare codec.
    LzoAlgorithm algorithm(&provider);
    EXPECT_EQ(algorithm.GetWorstCaseSize(1000), 1136u);
}

TEST(LzoAlgorithmTest, CodecRestoresWhatItCompresses) {
    DefaultAlgorithmLzo1x codec;
    CodecChecks::ExpectWorkingCodec(codec, 0x5A4F434Du);
}

TEST(LzoAlgorithmTest, DecompressRefusesInputLeftOverAfterTheEnd) {
    DefaultAlgorithmLzo1x codec;
    const std::vector<uint8_t> input = TestBytes::Compressible(500);
    std::vector<uint8_t> stream = CodecChecks::Compress(codec, input);
    // One byte past the end of a valid stream turns an otherwise good decode into
    // AlgorithmFailure.
    stream.push_back(0);
    std::vector<uint8_t> restored(500);
    size_t size = restored.size();
    EXPECT_EQ(codec.Decompress(stream.data(), restored.data(), stream.size(), size),
              AlgorithmFailure);
}

TEST(LzoAlgorithmTest, DetectorWantsTheFourUpperCaseLetters) {
    struct Case {
        const char* bytes;
        size_t size;
        bool expected;
    };
    // Only the first four bytes are checked, case-sensitively: longer input with the right prefix
    // passes, while three bytes, lower case or the Snappy letters fail.
    const Case cases[] = {
        {"MCOZ", 4, true},  {"MCOZ and more", 13, true}, {"MCO", 3, false},
        {"mcoz", 4, false}, {"MCSP", 4, false},          {"", 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectLzo(reinterpret_cast<const uint8_t*>(c.bytes), c.size), c.expected)
            << c.bytes;
    }
    // A null pointer is refused even when the size claims four bytes.
    EXPECT_FALSE(DetectLzo(nullptr, 4));
}

TEST(LzoAlgorithmTest, CompressOnlyInstanceWritesPlainContainersAndReadsEncryptedOnes) {
    AlgorithmProvider provider;
    // The true argument selects CompressOnly; without it the instance compresses and encrypts.
    LzoAlgorithm compressOnly(&provider, true);
    LzoAlgorithm encrypting(&provider);
    EXPECT_EQ(compressOnly.GetMode(), EncodeMode::CompressOnly);
    EXPECT_EQ(encrypting.GetMode(), EncodeMode::CompressAndEncrypt);

    const std::vector<uint8_t> key = TestBytes::FromHex("000102030405060708090a0b0c0d0e0f");
    const std::vector<uint8_t> input = TestBytes::Compressible(5000);
    AlgorithmParameters parameters;
    parameters.key = key.data();

    compressOnly.SetParameters(parameters);
    ASSERT_EQ(compressOnly.Encode(input.data(), input.size(), 0), Success);
    // A key is set, yet the compress-only container records a crypted size of 0, so it has no
    // encrypted part.
    EXPECT_EQ(compressOnly.GetCryptedObject().GetHeader().cryptedSize, 0u);

    encrypting.SetParameters(parameters);
    ASSERT_EQ(encrypting.Encode(input.data(), input.size(), 0), Success);
    EXPECT_GT(encrypting.GetCryptedObject().GetHeader().cryptedSize, 0u);
    // The encrypted container's bytes are copied out so that the other instance can decode them.
    const std::vector<uint8_t> container(encrypting.GetBuffer(),
                                         encrypting.GetBuffer() + encrypting.GetSize());

    // Decoding follows the container's header, not the instance's mode.
    ASSERT_EQ(compressOnly.Decode(container.data(), container.size(), 0), Success);
    // The compress-only instance restores the input from the encrypted container, using the key it
    // was given.
    EXPECT_TRUE(TestBytes::SameBytes(
        std::vector<uint8_t>(compressOnly.GetBuffer(),
                             compressOnly.GetBuffer() + compressOnly.GetSize()),
        input));
}

}  // namespace
}  // namespace LibBrannock::Algorithms
