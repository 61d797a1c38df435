/*
 * Checks that RecordOrder::Order gives the same sequence of key positions that iterating a
 * std::unordered_map over the same keys gives, for several key shapes and sizes. MapOrder builds
 * that reference order, and KeysOf makes the keys from a fixed seed so every run is repeatable.
 * The second test replays earlier rounds of inserts followed by clear() on both sides. On the
 * RecordOrder side those rounds are told to it through AfterClear, which is called before Order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "RecordOrder.h"

namespace LibBrannock {
namespace {

// The order a std::unordered_map visits `keys` in, after `earlier` rounds of
// inserts each followed by clear(): what index images always held.
std::vector<uint32_t> MapOrder(const std::vector<std::vector<uint32_t>>& earlier,
                               const std::vector<uint32_t>& keys) {
    // Each value is the key's position in `keys`, so walking the map yields positions in the order
    // the table visits them.
    std::unordered_map<uint32_t, uint32_t> map;
    // The earlier rounds only shape the table's bucket layout; clear() removes their entries, and
    // the later inserts land in whatever buckets the cleared map still has.
    for (const std::vector<uint32_t>& round : earlier) {
        for (const uint32_t key : round) {
            map.try_emplace(key, 0);
        }
        map.clear();
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        // try_emplace keeps the first position of a repeated key, so a random key drawn twice is
        // visited once, at its first index.
        map.try_emplace(keys[i], static_cast<uint32_t>(i));
    }
    std::vector<uint32_t> order;
    // The structured binding ignores the key; only the stored position is collected.
    for (const auto& [key, position] : map) {
        order.push_back(position);
    }
    return order;
}

// Builds `count` keys of the named shape from an mt19937 seeded with `seed`; any kind not named
// below gets the generator's raw values.
std::vector<uint32_t> KeysOf(const std::string& kind, size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; keys.size() < count; ++i) {
        // A number is drawn on every pass, even when the kind then overwrites it, so the generator
        // advances the same way for every kind.
        uint32_t key = static_cast<uint32_t>(random());
        if (kind == "sequential") {
            key = i;
        } else if (kind == "one bucket of 13") {
            // For example, i = 2 gives 31, which like every key here leaves 5 over when divided by
            // 13.
            key = 13 * i + 5;  // the first bucket count
        } else if (kind == "one bucket of 29") {
            key = 29 * i;  // the second
        } else if (kind == "descending") {
            // Counts down from the largest 32-bit value: i = 0 gives 0xFFFFFFFF and i = 1 gives
            // 0xFFFFFFFE.
            key = 0xFFFFFFFFu - i;
        }
        keys.push_back(key);
    }
    return keys;
}

TEST(RecordOrderTest, VisitsKeysAsTheStandardLibrarysTableDoes) {
    // Sizes around the points where the table grows, and large ones.
    const size_t sizes[] = {0, 1, 2, 12, 13, 14, 29, 30, 31, 59, 60, 61, 127, 1000, 25000};
    for (const char* kind :
         {"random", "sequential", "one bucket of 13", "one bucket of 29", "descending"}) {
        for (const size_t size : sizes) {
            // The size doubles as the seed, so each size gets its own keys while the runs stay
            // repeatable.
            const std::vector<uint32_t> keys = KeysOf(kind, size, static_cast<uint32_t>(size));
            RecordOrder order;
            std::vector<uint32_t> visit;
            // Order reports success as a bool; the visit order is checked only after it returns
            // true.
            ASSERT_TRUE(order.Order(keys, visit));
            ASSERT_EQ(visit, MapOrder({}, keys)) << kind << " " << size;
        }
    }
}

// Each case lists how many random keys the earlier rounds inserted before each clear, then the
// size of the final key set.
TEST(RecordOrderTest, FollowsTheBucketsAnEmptiedTableKeeps) {
    struct Case {
        std::vector<size_t> earlierRounds;
        size_t size;
    };
    const Case cases[] = {
        {{0}, 20}, {{5}, 20}, {{13}, 5}, {{14}, 5}, {{500}, 40}, {{40, 500}, 700}, {{500, 40}, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<uint32_t>> earlier;
        RecordOrder order;
        uint32_t seed = 1;
        for (const size_t count : c.earlierRounds) {
            earlier.push_back(KeysOf("random", count, seed++));
            // RecordOrder learns only the count of each cleared round, matched one to one and in
            // order with the rounds fed to MapOrder.
            order.AfterClear(count);
        }
        const std::vector<uint32_t> keys = KeysOf("random", c.size, 99);
        std::vector<uint32_t> visit;
        ASSERT_TRUE(order.Order(keys, visit));
        EXPECT_EQ(visit, MapOrder(earlier, keys)) << c.size << " after " << c.earlierRounds.size();
    }
}

}  // namespace
}  // namespace LibBrannock
