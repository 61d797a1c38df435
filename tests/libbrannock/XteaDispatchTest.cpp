// Every vectorised XTEA level this CPU runs must give the bytes of the scalar
// reference, for any length (whole registers, partial ones, a tail that is
// not a whole block) and in place as well as into another buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>
#include <vector>

#include "Xtea.h"
#include "XteaSimd.h"
#include "libbrannock/TestBytes.h"

namespace LibBrannock {
namespace {

using XteaSimd::Level;

// Scalar is left out because it is the reference; only the vector levels this CPU reports as
// supported are tested against it.
std::vector<Level> SupportedVectorLevels() {
    std::vector<Level> levels;
    for (Level level : {Level::Sse2, Level::Avx2, Level::Avx512}) {
        if (XteaSimd::IsSupported(level)) {
            levels.push_back(level);
        }
    }
    return levels;
}

// Keeps the low byte of each 32-bit draw.
std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Lengths around every register width, group of four registers and block.
std::vector<size_t> Lengths(std::mt19937& random) {
    // Every length from 0 to 1100 inclusive, then 40 random lengths from 1100 to 71099.
    std::vector<size_t> lengths;
    for (size_t size = 0; size <= 1100; ++size) {
        lengths.push_back(size);
    }
    for (int i = 0; i < 40; ++i) {
        lengths.push_back(1100 + random() % 70000);
    }
    return lengths;
}

TEST(XteaDispatchTest, ScalarIsAlwaysSupportedAndTheBestLevelIsSupported) {
    EXPECT_TRUE(XteaSimd::IsSupported(Level::Scalar));
    EXPECT_TRUE(XteaSimd::IsSupported(XteaSimd::BestLevel()));
    // Printing the chosen level shows in the test log which routine the public calls will use on
    // this machine.
    std::cout << "XTEA level: " << XteaSimd::LevelName(XteaSimd::BestLevel()) << "\n";
}

TEST(XteaDispatchTest, EveryLevelMatchesTheScalarReference) {
    // A fixed seed makes lengths, data and keys repeatable across runs.
    std::mt19937 random(20260613);
    const std::vector<Level> levels = SupportedVectorLevels();
    for (size_t size : Lengths(random)) {
        const std::vector<uint8_t> source = RandomBytes(random, size);
        const uint32_t key[4] = {static_cast<uint32_t>(random()), static_cast<uint32_t>(random()),
                                 static_cast<uint32_t>(random()), static_cast<uint32_t>(random())};
        // The tail past the last whole block must stay as it was.
        std::vector<uint8_t> encrypted(size, 0x5A);
        // Decrypting random bytes as if they were ciphertext still gives a valid reference,
        // because any input has a defined output.
        std::vector<uint8_t> decrypted(size, 0x5A);
        XteaSimd::Encrypt(Level::Scalar, source.data(), encrypted.data(), size, key, 32);
        XteaSimd::Decrypt(Level::Scalar, source.data(), decrypted.data(), size, key, 32);
        // size / 8 * 8 rounds down to whole 8-byte blocks: for size 13 that is 8, so bytes 8 to 12
        // must still be 0x5A.
        for (size_t i = size / 8 * 8; i < size; ++i) {
            ASSERT_EQ(encrypted[i], 0x5A) << size;
        }

        for (Level level : levels) {
            const char* name = XteaSimd::LevelName(level);
            // Filled with the same 0x5A as the reference so an untouched tail compares equal.
            std::vector<uint8_t> out(size, 0x5A);
            XteaSimd::Encrypt(level, source.data(), out.data(), size, key, 32);
            ASSERT_TRUE(TestBytes::SameBytes(out, encrypted)) << name << " encrypt " << size;
            // Refilled so that bytes left over from encryption cannot hide a tail that decryption
            // wrote or skipped.
            std::fill(out.begin(), out.end(), 0x5A);
            XteaSimd::Decrypt(level, source.data(), out.data(), size, key, 32);
            ASSERT_TRUE(TestBytes::SameBytes(out, decrypted)) << name << " decrypt " << size;

            // In place: the tail is the source's own.
            std::vector<uint8_t> inPlace = source;
            XteaSimd::Encrypt(level, inPlace.data(), inPlace.data(), size, key, 32);
            std::vector<uint8_t> expected = encrypted;
            // Encrypting in place leaves the tail as the source's own bytes, so the expected tail
            // is copied from the source.
            std::copy(source.begin() + size / 8 * 8, source.end(), expected.begin() + size / 8 * 8);
            ASSERT_TRUE(TestBytes::SameBytes(inPlace, expected)) << name << " in place " << size;
            XteaSimd::Decrypt(level, inPlace.data(), inPlace.data(), size, key, 32);
            // Decrypting the in-place result must restore the whole source, tail included.
            ASSERT_TRUE(TestBytes::SameBytes(inPlace, source)) << name << " round trip " << size;
        }
    }
}

TEST(XteaDispatchTest, OtherCycleCountsMatchTheScalarReference) {
    // Counts past the vector routines' table go the scalar way; all must agree.
    std::mt19937 random(7);
    // 37 whole blocks plus a 5-byte tail.
    const std::vector<uint8_t> source = RandomBytes(random, 8 * 37 + 5);
    const uint32_t key[4] = {1, 0x9E3779B9u, 0xFFFFFFFFu, 12345};
    for (uint32_t cycles : {0u, 1u, 8u, 31u, 32u, 64u, 65u, 100u}) {
        // Both outputs start as zeros, so their untouched tails agree.
        std::vector<uint8_t> expected(source.size());
        XteaSimd::Encrypt(Level::Scalar, source.data(), expected.data(), source.size(), key,
                          cycles);
        for (Level level : SupportedVectorLevels()) {
            std::vector<uint8_t> out(source.size());
            XteaSimd::Encrypt(level, source.data(), out.data(), source.size(), key, cycles);
            EXPECT_TRUE(TestBytes::SameBytes(out, expected))
                << XteaSimd::LevelName(level) << " cycles " << cycles;
            // Only the 37 whole blocks are compared after decrypting, because the tail stayed zero
            // rather than taking the source's bytes.
            XteaSimd::Decrypt(level, out.data(), out.data(), out.size(), key, cycles);
            EXPECT_TRUE(
                TestBytes::SameBytes(std::vector<uint8_t>(out.begin(), out.begin() + 8 * 37),
                                     std::vector<uint8_t>(source.begin(), source.begin() + 8 * 37)))
                << XteaSimd::LevelName(level) << " cycles " << cycles;
        }
    }
}

TEST(XteaDispatchTest, PublicRoutinesUseAMatchingLevel) {
    std::mt19937 random(3);
    // 4099 bytes is 512 whole blocks and a 3-byte tail, so only the first 4096 bytes can
    // round-trip back to the source.
    const std::vector<uint8_t> source = RandomBytes(random, 4099);
    const uint32_t key[4] = {0xDEADBEEFu, 2, 3, 4};
    std::vector<uint8_t> expected(source.size(), 0);
    std::vector<uint8_t> out(source.size(), 0);
    XteaSimd::Encrypt(Level::Scalar, source.data(), expected.data(), source.size(), key, 32);
    // XteaEncrypt and XteaDecrypt pick a level themselves; matching the scalar output shows that
    // the level they use gives the same bytes.
    XteaEncrypt(source.data(), out.data(), source.size(), key, 32);
    EXPECT_TRUE(TestBytes::SameBytes(out, expected));
    XteaDecrypt(out.data(), out.data(), out.size(), key, 32);
    EXPECT_TRUE(TestBytes::SameBytes(std::vector<uint8_t>(out.begin(), out.begin() + 4096),
                                     std::vector<uint8_t>(source.begin(), source.begin() + 4096)));
}

}  // namespace
}  // namespace LibBrannock
