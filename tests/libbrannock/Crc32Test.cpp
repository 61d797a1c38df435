// The CRC-32 of names and stored entries must be zlib's, whichever routine
// computes it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Crc32.h"
#include "libbrannock/TestBytes.h"

namespace LibBrannock {
namespace {

// Offsets 0 to 15 and sizes on both sides of 16 and 64, with 0 and 65521, are compared against
// zlib's crc32_z seeded with 0.
TEST(Crc32Test, MatchesZlibForEveryLengthAndAlignment) {
    const std::vector<uint8_t> bytes = TestBytes::Pattern(70000);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{15}, size_t{16}, size_t{63},
                            size_t{64}, size_t{255}, size_t{4096}, size_t{65521}}) {
            EXPECT_EQ(Crc32(bytes.data() + offset, size),
                      static_cast<uint32_t>(crc32_z(0, bytes.data() + offset, size)))
                << offset << " " << size;
        }
    }
    // A null pointer with zero length yields 0, the same as zlib's starting value.
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    const auto check = TestBytes::FromText("123456789");
    // 0xCBF43926 is the well-known CRC-32 check value for "123456789".
    EXPECT_EQ(Crc32(check.data(), check.size()), 0xCBF43926u);
}

}  // namespace
}  // namespace LibBrannock
