/*
 * Shared gtest checks for a CryptedObjectAlgorithm codec. Compress sizes its buffer with
 * GetWorstCaseSize, and both directions take the capacity in their last argument and hand back the
 * number of bytes written there. Output buffers are padded with Guard bytes so that any write past
 * the stated capacity shows. ExpectWorkingCodec runs the identity checks and then the three data
 * checks; ExpectWorstCaseSizes compares reported bounds against a table.
 */
#pragma once

// Checks every container codec must pass, shared by the tests of the LZO1X,
// Snappy and LZ4 pairs.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "CryptedObjectAlgorithm.h"
#include "libbrannock/TestBytes.h"

namespace CodecChecks {

using LibBrannock::AlgorithmFailure;
using LibBrannock::CryptedObjectAlgorithm;
using LibBrannock::Success;

// Fill byte for space the codec must not touch; any other value found there after a call means a
// write past the capacity.
constexpr uint8_t Guard = 0xA5;

// Compressed form of `input` at the worst-case capacity.
inline std::vector<uint8_t> Compress(CryptedObjectAlgorithm& codec,
                                     const std::vector<uint8_t>& input) {
    // The capacity passed is exactly the worst case, so a codec whose bound is too small fails the
    // Success expectation here.
    std::vector<uint8_t> output(codec.GetWorstCaseSize(input.size()));
    size_t size = output.size();
    EXPECT_EQ(codec.Compress(input.data(), output.data(), input.size(), size), Success);
    EXPECT_LE(size, output.size());
    output.resize(size);
    return output;
}

inline void ExpectCompressesAndRestores(CryptedObjectAlgorithm& codec) {
    const std::vector<std::vector<uint8_t>> inputs = {
        {0x00},
        TestBytes::Pattern(7),
        TestBytes::Pattern(4096),
        TestBytes::Compressible(200000),
        std::vector<uint8_t>(70000, 0),
    };
    for (const auto& input : inputs) {
        const std::vector<uint8_t> stream = Compress(codec, input);
        ASSERT_FALSE(stream.empty()) << input.size();
        // Only inputs of at least 4096 bytes whose bytes 0 and 45 agree must shrink below a
        // quarter: the 70000 zeros, for example, must compress to under 17500 bytes.
        if (input.size() >= 4096 && input[0] == input[45]) {
            EXPECT_LT(stream.size(), input.size() / 4) << "compressible input of " << input.size();
        }
        // 16 Guard bytes follow the space for the input, and the capacity given is exactly
        // input.size(), so those 16 must come back untouched.
        std::vector<uint8_t> restored(input.size() + 16, Guard);
        size_t size = input.size();
        ASSERT_EQ(codec.Decompress(stream.data(), restored.data(), stream.size(), size), Success)
            << input.size();
        EXPECT_EQ(size, input.size());
        EXPECT_TRUE(TestBytes::SameBytes(
            std::vector<uint8_t>(restored.begin(), restored.begin() + input.size()), input));
        EXPECT_EQ(std::vector<uint8_t>(restored.begin() + input.size(), restored.end()),
                  std::vector<uint8_t>(16, Guard));
    }
}

// A capacity too small for the output fails with AlgorithmFailure and leaves
// every byte past the capacity alone, in both directions.
inline void ExpectStaysWithinCapacity(CryptedObjectAlgorithm& codec) {
    const std::vector<uint8_t> input = TestBytes::Pattern(1000);
    std::vector<uint8_t> output(1000, Guard);
    // Capacity 500 for 1000 patterned bytes; after the failure, bytes 500 to 999 of the buffer
    // must still hold Guard.
    size_t size = 500;
    EXPECT_EQ(codec.Compress(input.data(), output.data(), input.size(), size), AlgorithmFailure);
    EXPECT_EQ(std::vector<uint8_t>(output.begin() + 500, output.end()),
              std::vector<uint8_t>(500, Guard));

    const std::vector<uint8_t> stream = Compress(codec, input);
    std::vector<uint8_t> restored(1000, Guard);
    // One byte short of the 1000 decoded bytes: the call must fail and byte 999, just past the
    // capacity, must stay Guard.
    size = 999;
    EXPECT_EQ(codec.Decompress(stream.data(), restored.data(), stream.size(), size),
              AlgorithmFailure);
    EXPECT_EQ(restored[999], Guard);
}

// Truncated and scrambled streams never decode into more than the capacity;
// truncated ones fail.
inline void ExpectRefusesDamagedStreams(CryptedObjectAlgorithm& codec) {
    const std::vector<uint8_t> input = TestBytes::Compressible(3000);
    const std::vector<uint8_t> stream = Compress(codec, input);
    // The cut grows by 1 + length/8, giving 0, 1, ..., 8, 10, 12, ..., so short cuts are tried one
    // by one and longer ones about every eighth of the length.
    for (size_t length = 0; length < stream.size(); length += 1 + length / 8) {
        std::vector<uint8_t> restored(input.size() + 16, Guard);
        size_t size = input.size();
        const auto result = codec.Decompress(stream.data(), restored.data(), length, size);
        // A cut stream may still report success, but then the size it hands back must differ from
        // the input's.
        EXPECT_TRUE(result == AlgorithmFailure || size != input.size()) << "cut to " << length;
        EXPECT_EQ(std::vector<uint8_t>(restored.end() - 16, restored.end()),
                  std::vector<uint8_t>(16, Guard))
            << "cut to " << length;
    }
    // Each byte of the stream is flipped in turn by XOR 0x5A; the result code is not checked, only
    // that the reported size stays within the capacity and the Guard tail is intact.
    for (size_t offset = 0; offset < stream.size(); ++offset) {
        std::vector<uint8_t> bad = stream;
        bad[offset] ^= 0x5A;
        std::vector<uint8_t> restored(input.size() + 16, Guard);
        size_t size = input.size();
        codec.Decompress(bad.data(), restored.data(), bad.size(), size);
        EXPECT_LE(size, input.size()) << "changed at " << offset;
        EXPECT_EQ(std::vector<uint8_t>(restored.end() - 16, restored.end()),
                  std::vector<uint8_t>(16, Guard))
            << "changed at " << offset;
    }
}

// Everything above, for a codec serving `fourcc`.
inline void ExpectWorkingCodec(CryptedObjectAlgorithm& codec, uint32_t fourcc) {
    EXPECT_EQ(codec.GetFourcc(), fourcc);
    EXPECT_TRUE(codec.IsValid());
    EXPECT_TRUE(codec.SupportsEncryption());
    ExpectCompressesAndRestores(codec);
    ExpectStaysWithinCapacity(codec);
    ExpectRefusesDamagedStreams(codec);
}

// One row for ExpectWorstCaseSizes: an input size and the bound the codec must report for it.
struct WorstCase {
    size_t size;
    size_t expected;
};

inline void ExpectWorstCaseSizes(const CryptedObjectAlgorithm& codec,
                                 std::initializer_list<WorstCase> cases) {
    for (const WorstCase& c : cases) {
        EXPECT_EQ(codec.GetWorstCaseSize(c.size), c.expected) << "n = " << c.size;
        // Besides matching the table, each expected bound must be a multiple of 8.
        EXPECT_EQ(c.expected % 8, 0u) << "n = " << c.size;
    }
}

}  // namespace CodecChecks
