/*
 * Checks the XTEA routines: the single-block XteaEncipher and XteaDecipher against the listed
 * vectors and as inverses for several cycle counts, and the buffer routines XteaKeyFromBytes,
 * XteaEncrypt and XteaDecrypt for little-endian word order, block-by-block output, untouched
 * trailing bytes and in-place round trips. The buffer tests build their expected bytes with
 * XteaEncipher, so they lean on the vector test having pinned that routine down.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Xtea.h"
#include "libbrannock/TestBytes.h"

namespace LibBrannock {
namespace {

// Published XTEA vectors (32 cycles). They write keys and blocks big-endian,
// so the words are read that way here; the byte order of our buffer routines
// is tested separately below.
struct Vector {
    // Hex text for TestBytes::FromHex: 32 digits for the 16-byte key, 16 for each 8-byte block.
    const char* key;
    const char* plain;
    const char* cipher;
};
const Vector PublishedVectors[] = {
    {"000102030405060708090a0b0c0d0e0f", "4142434445464748", "497df3d072612cb5"},
    {"000102030405060708090a0b0c0d0e0f", "4141414141414141", "e78f2d13744341d8"},
    {"000102030405060708090a0b0c0d0e0f", "5a5b6e278948d77f", "4141414141414141"},
    {"00000000000000000000000000000000", "4142434445464748", "a0390589f8b8efa5"},
    {"00000000000000000000000000000000", "4141414141414141", "ed23375a821a8c2d"},
    {"00000000000000000000000000000000", "70e1225d6e4e7655", "4141414141414141"},
};

// Reads four bytes from offset as one big-endian word, first byte highest: bytes 00 01 02 03 give
// 0x00010203. At least four bytes must follow offset.
uint32_t BigEndianWord(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) << 24 |
           static_cast<uint32_t>(bytes[offset + 1]) << 16 |
           static_cast<uint32_t>(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

TEST(XteaTest, EnciphersAndDeciphersThePublishedVectors) {
    for (const Vector& v : PublishedVectors) {
        const auto keyBytes = TestBytes::FromHex(v.key);
        const auto plain = TestBytes::FromHex(v.plain);
        const auto cipher = TestBytes::FromHex(v.cipher);
        // The 16 key bytes become four words, each built from its own group of four bytes in
        // big-endian order.
        const uint32_t key[4] = {BigEndianWord(keyBytes, 0), BigEndianWord(keyBytes, 4),
                                 BigEndianWord(keyBytes, 8), BigEndianWord(keyBytes, 12)};

        uint32_t block[2] = {BigEndianWord(plain, 0), BigEndianWord(plain, 4)};
        // Enciphers in place with 32 cycles, so block then holds the words the cipher column
        // should give.
        XteaEncipher(32, block, key);
        EXPECT_EQ(block[0], BigEndianWord(cipher, 0)) << v.key << " " << v.plain;
        EXPECT_EQ(block[1], BigEndianWord(cipher, 4)) << v.key << " " << v.plain;

        // Deciphering the result must give the plain words back, so one pass checks both
        // directions with the same key array.
        XteaDecipher(32, block, key);
        EXPECT_EQ(block[0], BigEndianWord(plain, 0)) << v.key << " " << v.cipher;
        EXPECT_EQ(block[1], BigEndianWord(plain, 4)) << v.key << " " << v.cipher;
    }
}

TEST(XteaTest, BufferRoutinesReadAndWriteLittleEndianWordsBlockByBlock) {
    const auto keyBytes = TestBytes::FromHex("00112233445566778899aabbccddeeff");
    uint32_t key[4];
    // XteaKeyFromBytes reads each group of four bytes little-endian: bytes 00 11 22 33 make key[0]
    // = 0x33221100, and cc dd ee ff make key[3] = 0xFFEEDDCC.
    XteaKeyFromBytes(keyBytes.data(), key);
    EXPECT_EQ(key[0], 0x33221100u);
    EXPECT_EQ(key[3], 0xFFEEDDCCu);

    const auto source = TestBytes::FromHex(
        "0102030405060708"
        "1112131415161718");
    std::vector<uint8_t> destination(source.size());
    // Two whole 8-byte blocks go through the buffer routine; the loop below recomputes each one
    // alone with XteaEncipher and compares.
    XteaEncrypt(source.data(), destination.data(), source.size(), key, 32);

    struct Block {
        size_t offset;
        uint32_t left;
        uint32_t right;
    };
    // Each block's words are its source bytes read little-endian, so 01 02 03 04 becomes
    // 0x04030201. Enciphered on their own and stored back little-endian, they must equal the
    // destination at the same offset, which shows the second block does not depend on the first.
    for (const Block& b :
         {Block{0, 0x04030201u, 0x08070605u}, Block{8, 0x14131211u, 0x18171615u}}) {
        uint32_t block[2] = {b.left, b.right};
        XteaEncipher(32, block, key);
        std::vector<uint8_t> expected(8);
        TestBytes::StoreLe32(block[0], &expected[0]);
        TestBytes::StoreLe32(block[1], &expected[4]);
        EXPECT_EQ(std::vector<uint8_t>(destination.begin() + b.offset,
                                       destination.begin() + b.offset + 8),
                  expected)
            << "block at " << b.offset;
    }
}

TEST(XteaTest, LeavesTheBytesBehindTheLastWholeBlockAlone) {
    const uint32_t key[4] = {1, 2, 3, 4};
    const std::vector<uint8_t> source = TestBytes::Pattern(20, 7);
    std::vector<uint8_t> destination(20, 0xEE);
    // 20 bytes hold two whole blocks (16 bytes) and 4 left over; the 4 leftover destination bytes
    // must keep their 0xEE fill instead of receiving anything.
    XteaEncrypt(source.data(), destination.data(), 20, key, 32);
    EXPECT_EQ(std::vector<uint8_t>(destination.begin() + 16, destination.end()),
              std::vector<uint8_t>(4, 0xEE));
    EXPECT_NE(std::vector<uint8_t>(destination.begin(), destination.begin() + 16),
              std::vector<uint8_t>(source.begin(), source.begin() + 16));

    std::vector<uint8_t> decrypted(20, 0xDD);
    // Decrypting likewise restores the first 16 bytes and leaves the last 4 at the 0xDD fill.
    XteaDecrypt(destination.data(), decrypted.data(), 20, key, 32);
    EXPECT_EQ(std::vector<uint8_t>(decrypted.begin(), decrypted.begin() + 16),
              std::vector<uint8_t>(source.begin(), source.begin() + 16));
    EXPECT_EQ(std::vector<uint8_t>(decrypted.begin() + 16, decrypted.end()),
              std::vector<uint8_t>(4, 0xDD));
}

TEST(XteaTest, RoundTripsOddLengthsInPlace) {
    const uint32_t key[4] = {0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u};
    // Sizes 0 to 33 cover no whole block, exact multiples of 8 and every remainder; source and
    // destination are the same buffer.
    for (size_t size = 0; size <= 33; ++size) {
        const std::vector<uint8_t> original = TestBytes::Pattern(size, static_cast<uint8_t>(size));
        std::vector<uint8_t> buffer = original;
        XteaEncrypt(buffer.data(), buffer.data(), size, key, 32);
        // Below 8 bytes there is no whole block, so nothing changes and only the round trip is
        // checked.
        if (size >= 8) {
            EXPECT_NE(buffer, original) << "size " << size;
        }
        XteaDecrypt(buffer.data(), buffer.data(), size, key, 32);
        EXPECT_EQ(buffer, original) << "size " << size;
    }
}

TEST(XteaTest, DecipherUndoesEncipherForAnyNumberOfCycles) {
    const uint32_t key[4] = {0xDEADBEEFu, 0, 0xFFFFFFFFu, 42};
    // A count of 0 is included; whatever the count, deciphering with the same count and key must
    // undo enciphering.
    for (uint32_t cycles : {0u, 1u, 16u, 32u, 64u}) {
        uint32_t block[2] = {0x12345678u, 0x9ABCDEF0u};
        XteaEncipher(cycles, block, key);
        XteaDecipher(cycles, block, key);
        EXPECT_EQ(block[0], 0x12345678u) << cycles;
        EXPECT_EQ(block[1], 0x9ABCDEF0u) << cycles;
    }
}

}  // namespace
}  // namespace LibBrannock
