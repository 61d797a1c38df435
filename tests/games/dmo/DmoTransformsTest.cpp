/*
 * Tests the byte transforms of the EDT encoding. These are zlib compression and decompression with
 * their failure results, the single word and block steps, the count-prefixed block append,
 * time-seeded key bytes, and the two encoders and decoders built from them. Most tests build
 * expected bytes by hand with the little-endian Words helper and Concat. Others rebuild an
 * encoder's output by running the single steps in order, with the key read back out of that
 * output. The Lengths table drives the loops so that empty input, partial words, partial 16-byte
 * blocks and the 31-word rotation cycle are all reached.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "DmoTestBytes.h"
#include "DmoTransforms.h"
#include "KeyRandom.h"

using DmoTest::Hex;
using DmoTest::Pattern;
using DmoTest::SameBytes;

namespace {

// Lengths that cover the empty buffer, tails of 1 to 3 bytes, one word, part
// of a 16-byte block, a whole key cycle of 16 words and the 31-word rotation
// cycle.
const size_t Lengths[] = {0, 1, 2, 3, 4, 5, 7, 15, 16, 17, 31, 64, 67, 124, 125, 131, 200};

// Lays each word out least significant byte first, so Words({0x12345678}) gives 78 56 34 12. Every
// expected buffer below depends on this byte order.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t word : words) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
        }
    }
    return bytes;
}

// Takes the first buffer by value and appends to that copy, so the caller's buffer is never
// changed.
std::vector<uint8_t> Concat(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The 4-byte little-endian count that AppendBlock and the encoders write in front of a block.
std::vector<uint8_t> CountBytes(uint32_t count) { return Words({count}); }

// Key word m is the byte m+1 repeated four times, so word 0 is 0x01010101 and word 15 is
// 0x10101010. Every word differs, so a key word used at the wrong position shows in the output.
EdtKeyWordArray CountingKey() {
    EdtKeyWordArray key{};
    for (uint32_t m = 0; m < EdtKeyWords; ++m) {
        key[m] = 0x01010101u * (m + 1);
    }
    return key;
}

}  // namespace

// Even with no input the compressor must give a whole stream with header and trailer, here eight
// fixed bytes.
TEST(CompressBufferTest, EmptyInputGivesACompleteZlibStream) {
    std::vector<uint8_t> output;
    ASSERT_TRUE(CompressBuffer({}, output));
    EXPECT_TRUE(SameBytes(output, Hex("78 9C 03 00 00 00 00 01")));
}

TEST(CompressBufferTest, RoundTripsThroughDecompressBuffer) {
    std::vector<uint8_t> input = Pattern(5000);
    // The pattern part barely shrinks, so these 3000 equal bytes are what make the compressed size
    // smaller than the input for the check below.
    input.insert(input.end(), 3000, 0x41);  // something to compress
    std::vector<uint8_t> compressed;
    ASSERT_TRUE(CompressBuffer(input, compressed));
    EXPECT_LT(compressed.size(), input.size());
    EXPECT_EQ(compressed[0], 0x78);  // zlib header, default level
    EXPECT_EQ(compressed[1], 0x9C);
    std::vector<uint8_t> restored;
    // The third argument is the largest output size DecompressBuffer accepts; exactly the real
    // size must be allowed.
    ASSERT_EQ(DecompressBuffer(compressed, restored, input.size()), DecompressResult::Success);
    EXPECT_TRUE(SameBytes(restored, input));
}

TEST(DecompressBufferTest, RefusesStreamsThatAreDamagedIncompleteOrTooLarge) {
    const std::vector<uint8_t> input = Pattern(300000);  // more than one inflate chunk
    std::vector<uint8_t> compressed;
    ASSERT_TRUE(CompressBuffer(input, compressed));

    // The output starts as one marker byte, so the test can see that no failing call writes to it.
    std::vector<uint8_t> output = {0xAA};
    // A limit one byte below the real size, or zero, must be refused as TooLarge rather than cut
    // short.
    EXPECT_EQ(DecompressBuffer(compressed, output, input.size() - 1), DecompressResult::TooLarge);
    EXPECT_EQ(DecompressBuffer(compressed, output, 0), DecompressResult::TooLarge);
    EXPECT_EQ(output, std::vector<uint8_t>{0xAA}) << "output changed on failure";

    // Dropping the last byte leaves the stream unfinished, and an extra trailing byte follows its
    // end; both count as Damaged.
    std::vector<uint8_t> truncated(compressed.begin(), compressed.end() - 1);
    EXPECT_EQ(DecompressBuffer(truncated, output, input.size()), DecompressResult::Damaged);
    std::vector<uint8_t> trailing = compressed;
    trailing.push_back(0);
    EXPECT_EQ(DecompressBuffer(trailing, output, input.size()), DecompressResult::Damaged);
    std::vector<uint8_t> badChecksum = compressed;
    // The last byte belongs to zlib's trailing Adler-32 checksum, so flipping its low bit breaks
    // only that check.
    badChecksum.back() ^= 1;
    EXPECT_EQ(DecompressBuffer(badChecksum, output, input.size()), DecompressResult::Damaged);
    EXPECT_EQ(DecompressBuffer({}, output, input.size()), DecompressResult::Damaged);
    EXPECT_EQ(output, std::vector<uint8_t>{0xAA});

    // After every failure the same vector still takes a good result, replacing the marker byte
    // with the whole input.
    ASSERT_EQ(DecompressBuffer(compressed, output, input.size()), DecompressResult::Success);
    EXPECT_TRUE(SameBytes(output, input));
}

TEST(RotateWordsTest, RotatesWordIByOnePlusIModulo31Bits) {
    // Word i holds 1, so rotating it left by k gives 1 << k: word 30 goes
    // by 31 bits, word 31 starts again at 1 bit.
    std::vector<uint8_t> input;
    std::vector<uint8_t> expected;
    // 33 words run past the 31-word cycle, so words 31 and 32 rotate by 1 and 2 bits again.
    for (uint32_t i = 0; i < 33; ++i) {
        input = Concat(input, Words({1}));
        expected = Concat(expected, Words({1u << (1 + i % 31)}));
    }
    input.push_back(0xEE);  // a tail byte stays
    expected.push_back(0xEE);
    std::vector<uint8_t> output;
    RotateWords(input, output, RotateDirection::Left);
    EXPECT_TRUE(SameBytes(output, expected));
    // Word 30 becomes 0x80000000, whose top byte sits at offset 4 * 30 + 3 in little-endian order.
    EXPECT_EQ(output[4 * 30 + 3], 0x80);
    EXPECT_EQ(output[4 * 31], 0x02);

    // Word 0 turns by one bit and word 1 by two. Left, 0x80000001 wraps its top bit to give 3 and
    // 6. Right, it gives 0xC0000000 and 0x60000000.
    RotateWords(Words({0x80000001, 0x80000001}), output, RotateDirection::Left);
    EXPECT_TRUE(SameBytes(output, Words({0x00000003, 0x00000006})));
    RotateWords(Words({0x80000001, 0x80000001}), output, RotateDirection::Right);
    EXPECT_TRUE(SameBytes(output, Words({0xC0000000, 0x60000000})));
}

TEST(ReverseComplementTest, ReversesTheWordsAndComplementsThem) {
    std::vector<uint8_t> output;
    // The word order is reversed and each word complemented: the last word 0xFFFFFFF0 comes first
    // as 0x0000000F. The two tail bytes stay where they are, unchanged.
    ReverseComplement(Concat(Words({0x00000000, 0x12345678, 0xFFFFFFF0}), Hex("AB CD")), output);
    EXPECT_TRUE(
        SameBytes(output, Concat(Words({0x0000000F, 0xEDCBA987, 0xFFFFFFFF}), Hex("AB CD"))));
    ReverseComplement(Words({0x11111111, 0x22222222}), output);
    EXPECT_TRUE(SameBytes(output, Words({0xDDDDDDDD, 0xEEEEEEEE})));
}

TEST(InvertHalfWordsTest, ComplementsHighHalfOfEvenAndLowHalfOfOddWords) {
    std::vector<uint8_t> output;
    // Word 0 flips its upper half to give 0xFFFF0000, and word 1 its lower half to give
    // 0x0000FFFF. Word 2 is even again, so 0x12345678 becomes 0xEDCB5678. The tail byte 01 passes
    // through.
    InvertHalfWords(Concat(Words({0, 0, 0x12345678}), Hex("01")), output);
    EXPECT_TRUE(SameBytes(output, Concat(Words({0xFFFF0000, 0x0000FFFF, 0xEDCB5678}), Hex("01"))));
}

TEST(XorWithKeyTest, XorsWordsWithKeyAndConstantAndTailWithHighKeyBytes) {
    // The constant of the format shows in a zero word under a zero key.
    std::vector<uint8_t> output;
    // A zero word under a zero key leaves only EdtXorConstant, whose four bytes the check pins.
    XorWithKey(Words({0}), output, EdtKeyWordArray{});
    EXPECT_TRUE(SameBytes(output, Hex("E1 96 3C 5A")));

    // 17 words wrap around the 16 key words; the 3-byte tail then meets the
    // three high bytes of key word 17 % 16 = 1, without the constant.
    EdtKeyWordArray key = CountingKey();
    // Key word 1 gets four distinct bytes, so the tail check shows which of them reach the tail.
    key[1] = 0x44332211;
    std::vector<uint8_t> input(4 * 17 + 3, 0);
    XorWithKey(input, output, key);
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < 17; ++i) {
        expected = Concat(expected, Words({key[i % 16] ^ EdtXorConstant}));
    }
    // The tail takes 22 33 44, the upper three bytes of 0x44332211 in little-endian order; its low
    // byte 11 is not used.
    expected = Concat(expected, Hex("22 33 44"));
    EXPECT_TRUE(SameBytes(output, expected));
}

// With no whole word the tail meets key word 0. One byte takes DD, two take CC DD and three take
// BB CC DD. The 01 in the last case shows a XOR, since 01 ^ DD is DC.
TEST(XorWithKeyTest, ShortInputsMeetTheTopBytesOfTheFirstKeyWord) {
    EdtKeyWordArray key{};
    key[0] = 0xDDCCBBAA;
    struct Case {
        std::vector<uint8_t> input;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {{}, {}},
        {Hex("00"), Hex("DD")},
        {Hex("00 00"), Hex("CC DD")},
        {Hex("00 00 01"), Hex("BB CC DC")},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> output;
        XorWithKey(c.input, output, key);
        EXPECT_TRUE(SameBytes(output, c.expected)) << "length " << c.input.size();
    }
}

TEST(ShuffleBlocksTest, SwapsBytesNamedByEachKeyByteInKeyOrder) {
    std::vector<uint8_t> block(16);
    for (uint8_t i = 0; i < 16; ++i) {
        block[i] = i;
    }
    const std::vector<uint8_t> input = Concat(Concat(block, block), Hex("AA BB"));
    // Each key byte names two positions in a 16-byte block, its high nibble and its low nibble:
    // 0x12 swaps bytes 1 and 2, and 0xF0 swaps 15 and 0.
    const uint8_t key[] = {0x01, 0x12, 0x33, 0xF0};  // 0x33 swaps a byte with itself

    std::vector<uint8_t> forward;
    ShuffleBlocks(input, forward, key, sizeof key, ShuffleOrder::Forward);
    // swap(0,1), swap(1,2), nothing, swap(15,0).
    const std::vector<uint8_t> forwardBlock =
        Hex("0F 02 00 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 01");
    // Both whole blocks are shuffled the same way, and the 2-byte tail after them is left alone.
    EXPECT_TRUE(SameBytes(forward, Concat(Concat(forwardBlock, forwardBlock), Hex("AA BB"))));

    std::vector<uint8_t> reverse;
    // Reverse applies the key bytes from last to first. Tracing from 0..15: swap(15,0), then
    // swap(1,2), then swap(0,1) gives 02 0F 01 … 00.
    ShuffleBlocks(input, reverse, key, sizeof key, ShuffleOrder::Reverse);
    // swap(15,0), nothing, swap(1,2), swap(0,1).
    const std::vector<uint8_t> reverseBlock =
        Hex("02 0F 01 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 00");
    EXPECT_TRUE(SameBytes(reverse, Concat(Concat(reverseBlock, reverseBlock), Hex("AA BB"))));

    // Fifteen bytes hold no whole block, so the shuffle copies them unchanged.
    const std::vector<uint8_t> shortInput = Pattern(15);
    ShuffleBlocks(shortInput, forward, key, sizeof key, ShuffleOrder::Forward);
    EXPECT_TRUE(SameBytes(forward, shortInput));
}

TEST(TransformStepsTest, EveryStepIsUndoneByItsInverse) {
    // One set of pattern bytes serves as the shuffle key and, through KeyWordsOf, as the XOR key
    // words.
    std::vector<uint8_t> keyBytes = Pattern(EdtKeySize, 7);
    const EdtKeyWordArray key = KeyWordsOf(keyBytes.data());
    for (size_t length : Lengths) {
        const std::vector<uint8_t> input = Pattern(length, static_cast<uint8_t>(length));
        std::vector<uint8_t> once;
        std::vector<uint8_t> twice;

        // Reverse-complement, half-word inversion and key XOR each undo themselves. Left rotation
        // is undone by right. A reverse shuffle is undone by a forward one, because forward runs
        // the same swaps in the opposite order.
        ReverseComplement(input, once);
        ReverseComplement(once, twice);
        EXPECT_TRUE(SameBytes(twice, input)) << "ReverseComplement, length " << length;

        InvertHalfWords(input, once);
        InvertHalfWords(once, twice);
        EXPECT_TRUE(SameBytes(twice, input)) << "InvertHalfWords, length " << length;

        XorWithKey(input, once, key);
        XorWithKey(once, twice, key);
        EXPECT_TRUE(SameBytes(twice, input)) << "XorWithKey, length " << length;

        RotateWords(input, once, RotateDirection::Left);
        RotateWords(once, twice, RotateDirection::Right);
        EXPECT_TRUE(SameBytes(twice, input)) << "RotateWords, length " << length;

        ShuffleBlocks(input, once, keyBytes.data(), keyBytes.size(), ShuffleOrder::Reverse);
        ShuffleBlocks(once, twice, keyBytes.data(), keyBytes.size(), ShuffleOrder::Forward);
        EXPECT_TRUE(SameBytes(twice, input)) << "ShuffleBlocks, length " << length;
    }
}

// Fewer than four bytes hold no whole word, so the three word steps copy them through unchanged.
TEST(TransformStepsTest, InputsShorterThanAWordPassTheWordStepsUnchanged) {
    for (size_t length : {0, 1, 2, 3}) {
        const std::vector<uint8_t> input = Pattern(length);
        std::vector<uint8_t> output;
        RotateWords(input, output, RotateDirection::Left);
        EXPECT_EQ(output, input) << length;
        ReverseComplement(input, output);
        EXPECT_EQ(output, input) << length;
        InvertHalfWords(input, output);
        EXPECT_EQ(output, input) << length;
    }
}

// One vector given as both input and output must give the same result as separate buffers. The
// encoder tests below call the steps this way.
TEST(TransformStepsTest, WorkInPlaceWhenInputAndOutputAreOneBuffer) {
    const std::vector<uint8_t> input = Pattern(131);
    std::vector<uint8_t> separate;
    std::vector<uint8_t> inPlace = input;
    RotateWords(input, separate, RotateDirection::Left);
    RotateWords(inPlace, inPlace, RotateDirection::Left);
    EXPECT_EQ(inPlace, separate);
    ReverseComplement(input, separate);
    inPlace = input;
    ReverseComplement(inPlace, inPlace);
    EXPECT_EQ(inPlace, separate);
}

// Each call writes a 4-byte count of the bytes divided by the unit, then the bytes, after what the
// destination already holds. So 64 bytes in unit 4 count 16, and three bytes in unit 1 count 3.
TEST(AppendBlockTest, CountsInTheGivenUnitThenAppendsTheBytes) {
    std::vector<uint8_t> destination = Hex("FF");
    AppendBlock(Pattern(64), destination, 4);
    AppendBlock(Hex("01 02 03"), destination, 1);
    const std::vector<uint8_t> expected =
        Concat(Concat(Concat(Concat(Hex("FF"), CountBytes(16)), Pattern(64)), CountBytes(3)),
               Hex("01 02 03"));
    EXPECT_TRUE(SameBytes(destination, expected));
}

TEST(RandomKeyTest, AppendsLowBytesOfRandSeededWithTheTime) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The seed is the current second, so it is known only if the clock reads the same before
        // and after both keys are drawn.
        const std::time_t before = std::time(nullptr);
        std::vector<uint8_t> key = Hex("77");
        // The key is appended after the 0x77 already in the vector, not written over it.
        RandomKey(key, EdtKeySize);
        std::vector<uint8_t> again;
        RandomKey(again, EdtKeySize);
        if (std::time(nullptr) != before) {
            continue;  // the second changed in between: the seed is not known
        }
        ASSERT_EQ(key.size(), 1 + EdtKeySize);
        EXPECT_EQ(key[0], 0x77);
        // GNU libc's rand() on every system (KeyRandomTest holds it to the C
        // library's own where that is GNU libc); the rand() of Windows'
        // C library is another generator.
        KeyRandom random(static_cast<uint32_t>(before));
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < EdtKeySize; ++i) {
            // Only the low byte of each generator output goes into the key.
            expected.push_back(static_cast<uint8_t>(random.Next() & 0xFF));
        }
        EXPECT_TRUE(SameBytes(std::vector<uint8_t>(key.begin() + 1, key.end()), expected));
        EXPECT_TRUE(SameBytes(again, expected)) << "keys of one second are equal";
        // One attempt inside a single second is enough. Only when all five attempts straddle a
        // second change is the test skipped.
        return;
    }
    GTEST_SKIP() << "the clock kept changing seconds";
}

TEST(EdtEncodeTest, Version17FlagsWrapTheXorOfTheRotatedComplementedInput) {
    for (size_t length : Lengths) {
        const std::vector<uint8_t> input = Pattern(length, 3);
        std::vector<uint8_t> output;
        // With these flags the input is reverse-complemented, rotated left and XORed with the new
        // key, in that order. It is then put after the count 16, the 64 key bytes and the data
        // length.
        ASSERT_TRUE(EdtEncode1(input, output, EdtReverse | EdtRotate | EdtXor));
        // The wrapping adds EdtWrapOverhead bytes, 72 by the empty-input test below.
        ASSERT_EQ(output.size(), length + EdtWrapOverhead);
        // The key is random, so it is read back from bytes 4 to 67 of the output and used to
        // rebuild the expected data.
        const std::vector<uint8_t> key(output.begin() + 4, output.begin() + 68);

        std::vector<uint8_t> data;
        ReverseComplement(input, data);
        RotateWords(data, data, RotateDirection::Left);
        XorWithKey(data, data, KeyWordsOf(key.data()));
        const std::vector<uint8_t> expected = Concat(
            Concat(Concat(CountBytes(16), key), CountBytes(static_cast<uint32_t>(length))), data);
        EXPECT_TRUE(SameBytes(output, expected)) << "length " << length;
    }
}

TEST(EdtEncodeTest, Version18FlagsScrambleTheWholeWrappedBuffer) {
    for (size_t length : Lengths) {
        const std::vector<uint8_t> input = Pattern(length, 4);
        std::vector<uint8_t> output;
        // Here only the data is shuffled before wrapping. Half-word inversion and left rotation
        // then run over the whole wrapped buffer, counts and key included.
        ASSERT_TRUE(EdtEncode2(input, output, EdtShuffle | EdtHalfWords | EdtRotate));
        ASSERT_EQ(output.size(), length + EdtWrapOverhead);
        // The key sits in bytes 4 to 67 of the buffer before its last two
        // steps; undo those to find it.
        std::vector<uint8_t> wrapped;
        RotateWords(output, wrapped, RotateDirection::Right);
        InvertHalfWords(wrapped, wrapped);
        const std::vector<uint8_t> key(wrapped.begin() + 4, wrapped.begin() + 68);

        std::vector<uint8_t> shuffled;
        // The encoder shuffles in Reverse order with the 64 key bytes.
        ShuffleBlocks(input, shuffled, key.data(), key.size(), ShuffleOrder::Reverse);
        std::vector<uint8_t> expected =
            Concat(Concat(Concat(CountBytes(16), key), CountBytes(static_cast<uint32_t>(length))),
                   shuffled);
        InvertHalfWords(expected, expected);
        RotateWords(expected, expected, RotateDirection::Left);
        EXPECT_TRUE(SameBytes(output, expected)) << "length " << length;
    }
}

TEST(EdtEncodeTest, EmptyInputIsWrappedIntoSeventyTwoBytes) {
    // Either flag wraps even empty input: count 16, 64 key bytes, then a zero data length, 72
    // bytes in all.
    for (uint32_t flags : {EdtXor, EdtShuffle}) {
        std::vector<uint8_t> output;
        EdtEncode1({}, output, flags);
        ASSERT_EQ(output.size(), 72u) << flags;
        EXPECT_TRUE(
            SameBytes(std::vector<uint8_t>(output.begin(), output.begin() + 4), CountBytes(16)));
        EXPECT_TRUE(
            SameBytes(std::vector<uint8_t>(output.begin() + 68, output.end()), CountBytes(0)));
    }
    std::vector<uint8_t> output = Hex("01");
    // Without EdtXor or EdtShuffle these flags add no wrapping. Empty input gives empty output,
    // replacing the 01 that was there.
    EdtEncode2({}, output, EdtReverse | EdtRotate | EdtHalfWords);
    EXPECT_TRUE(output.empty());
}

TEST(EdtEncodeTest, IgnoresTheUnusedFlagBit) {
    const std::vector<uint8_t> input = Pattern(40);
    std::vector<uint8_t> output;
    // Bit 0x04 selects no step. Alone it leaves the input unchanged, and beside EdtHalfWords only
    // the half-word inversion shows.
    EdtEncode1(input, output, 0x04);
    EXPECT_EQ(output, input);
    EdtEncode2(input, output, 0x04 | EdtHalfWords);
    std::vector<uint8_t> expected;
    InvertHalfWords(input, expected);
    EXPECT_EQ(output, expected);
}

class EdtRoundTripTest : public ::testing::TestWithParam<uint32_t> {};

// Each encoder must be undone by its own decoder, for every flag set and every length in Lengths.
TEST_P(EdtRoundTripTest, DecodeUndoesEncodeForEveryLength) {
    const uint32_t flags = GetParam();
    for (size_t length : Lengths) {
        const std::vector<uint8_t> input = Pattern(length, 9);
        std::vector<uint8_t> encoded;
        std::vector<uint8_t> decoded;
        EdtEncode1(input, encoded, flags);
        ASSERT_TRUE(EdtDecode1(encoded, decoded, flags)) << "EdtEncode1, length " << length;
        EXPECT_TRUE(SameBytes(decoded, input)) << "EdtEncode1, length " << length;
        EdtEncode2(input, encoded, flags);
        ASSERT_TRUE(EdtDecode2(encoded, decoded, flags)) << "EdtEncode2, length " << length;
        EXPECT_TRUE(SameBytes(decoded, input)) << "EdtEncode2, length " << length;
    }
}

// The range end is exclusive, so all 64 combinations of the six flag bits are run.
INSTANTIATE_TEST_SUITE_P(EveryFlagSet, EdtRoundTripTest, ::testing::Range<uint32_t>(0, 0x40));

TEST(EdtDecodeTest, RefusesMalformedBlocks) {
    std::vector<uint8_t> encoded;
    EdtEncode1(Pattern(20), encoded, EdtXor);
    std::vector<uint8_t> output;

    // Byte 0 is the low byte of the key count. The data length occupies bytes 68 to 71, so byte 68
    // changes 20 to 21 and byte 71 makes the length huge. Each of these must be refused.
    std::vector<uint8_t> badKeyCount = encoded;
    badKeyCount[0] = 15;
    EXPECT_FALSE(EdtDecode1(badKeyCount, output, EdtXor));
    std::vector<uint8_t> badDataCount = encoded;
    badDataCount[68] = 21;
    EXPECT_FALSE(EdtDecode1(badDataCount, output, EdtXor));
    std::vector<uint8_t> hugeDataCount = encoded;
    hugeDataCount[71] = 0xFF;
    EXPECT_FALSE(EdtDecode1(hugeDataCount, output, EdtXor));

    // Every strict prefix of a valid block, from empty up to one byte short, must be refused by
    // both decoders.
    for (size_t length = 0; length < encoded.size(); ++length) {
        const std::vector<uint8_t> prefix(encoded.begin(), encoded.begin() + length);
        EXPECT_FALSE(EdtDecode1(prefix, output, EdtXor)) << "prefix of " << length;
        EXPECT_FALSE(EdtDecode2(prefix, output, EdtShuffle | EdtXor)) << "prefix of " << length;
    }
}
