#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "CrcTable.h"

namespace LibBrannock {
namespace {

// Key sets that crowd an open-addressing table: runs of neighbours, CRCs
// that share their low bits or their high bits, and random ones.
std::vector<uint32_t> KeysOf(const char* kind, uint32_t count) {
    std::vector<uint32_t> keys;
    std::mt19937 random(count);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string k = kind;
        if (k == "sequential") {
            keys.push_back(i);
        } else if (k == "same low bits") {
            keys.push_back(i << 16 | 0x1234);
        } else if (k == "same high bits") {
            keys.push_back(0xABCD0000u | i);
        } else if (k == "extremes") {
            keys.push_back(i % 2 ? 0xFFFFFFFFu - i : i);
        } else {
            keys.push_back(static_cast<uint32_t>(random()));
        }
    }
    return keys;
}

TEST(CrcTableTest, FindsEveryStoredCrcAndNoOther) {
    for (const char* kind :
         {"sequential", "same low bits", "same high bits", "extremes", "random"}) {
        for (const uint32_t count : {1u, 47u, 48u, 49u, 1000u, 40000u}) {
            CrcTable table;
            std::map<uint32_t, uint32_t> expected;
            uint32_t record = 0;
            for (const uint32_t crc : KeysOf(kind, count)) {
                const bool isNew = !expected.contains(crc);
                EXPECT_EQ(table.Insert(crc, record), isNew) << kind << " " << crc;
                if (isNew) {
                    expected[crc] = record++;
                }
            }
            EXPECT_EQ(table.Size(), expected.size()) << kind << " " << count;
            for (const auto& [crc, stored] : expected) {
                ASSERT_EQ(table.Find(crc), stored) << kind << " " << count << " " << crc;
            }
            // Absent CRCs next to the stored ones.
            for (const auto& [crc, stored] : expected) {
                for (const uint32_t near : {crc + 1, crc ^ 0x80000000u, crc ^ 0x10000u}) {
                    if (!expected.contains(near)) {
                        ASSERT_EQ(table.Find(near), CrcTable::NoRecord) << kind << " " << near;
                    }
                }
            }
        }
    }
}

TEST(CrcTableTest, AProbeSavesTheSearchOnlyWhileTheTableIsUnchanged) {
    CrcTable table;
    ASSERT_TRUE(table.Insert(7, 0));
    const CrcTable::Probe forEight = table.Look(8);
    EXPECT_EQ(forEight.record, CrcTable::NoRecord);
    EXPECT_TRUE(table.IsCurrent(forEight));

    // Another insert may take the slot the probe found: the probe is void.
    const CrcTable::Probe forNine = table.Look(9);
    ASSERT_TRUE(table.Insert(9, 1, &forNine));
    EXPECT_FALSE(table.IsCurrent(forEight));
    ASSERT_TRUE(table.Insert(8, 2, &forEight));
    EXPECT_EQ(table.Find(7), 0u);
    EXPECT_EQ(table.Find(8), 2u);
    EXPECT_EQ(table.Find(9), 1u);

    // A probe for another CRC is not taken for this one.
    const CrcTable::Probe forTen = table.Look(10);
    ASSERT_TRUE(table.Insert(11, 3, &forTen));
    EXPECT_EQ(table.Find(10), CrcTable::NoRecord);
    EXPECT_EQ(table.Find(11), 3u);

    // A stored CRC, or the number that means none, is refused.
    EXPECT_FALSE(table.Insert(8, 4));
    EXPECT_FALSE(table.Insert(12, CrcTable::NoRecord));
    EXPECT_EQ(table.Size(), 4u);

    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(table.Find(8), CrcTable::NoRecord);
    EXPECT_TRUE(table.Insert(8, 0));
}

}  // namespace
}  // namespace LibBrannock
