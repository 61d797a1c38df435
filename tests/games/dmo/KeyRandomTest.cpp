#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "KeyRandom.h"

namespace {

TEST(KeyRandomTest, GivesTheKnownSequenceOfSeedOne) {
    // srand(1) (and no srand at all) gives these on GNU libc.
    KeyRandom random(1);
    const std::vector<int32_t> expected = {1804289383, 846930886, 1681692777, 1714636915,
                                           1957747793};
    for (const int32_t value : expected) {
        EXPECT_EQ(random.Next(), value);
    }
}

TEST(KeyRandomTest, SeedZeroCountsAsOne) {
    KeyRandom zero(0);
    KeyRandom one(1);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(zero.Next(), one.Next());
    }
}

#ifdef __GLIBC__
// Where the C library is GNU libc, its own rand() is the reference, for
// seeds with the top bit set (negative as a 32-bit word) among them.
TEST(KeyRandomTest, MatchesTheCLibraryForEverySeedTried) {
    std::vector<uint32_t> seeds = {0u,          1u,          2u,          12345u,
                                   127773u,     0x7fffffffu, 0x80000000u, 0x80000001u,
                                   0xfffffffeu, 0xffffffffu, 1765000000u, 3000000000u};
    uint32_t seed = 2463534242u;
    for (int i = 0; i < 500; ++i) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        seeds.push_back(seed);
    }
    for (const uint32_t s : seeds) {
        std::srand(s);
        KeyRandom random(s);
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(random.Next(), std::rand()) << "seed " << s << ", value " << i;
        }
    }
}
#endif

}  // namespace
