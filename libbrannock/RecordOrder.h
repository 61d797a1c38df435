#pragma once

// The order of the records in an index image. The packer has always written
// them in the iteration order of the std::unordered_map, keyed by name CRC,
// that held its index: with the GNU C++ library, one singly linked list
// threaded through prime-numbered buckets, where a new key goes first in its
// bucket, or first in the list when its bucket is empty, and the list is
// threaded anew each time the bucket count grows. The index keeps its records
// in a flat table now; RecordOrder replays that layout from the keys alone,
// so that a pack keeps the very bytes it had.
//
// The layout depends on the keys, the order they came in, and the bucket
// count the table had when it was last emptied (emptying keeps it), which
// RecordOrder follows through AfterClear.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace LibBrannock {

class RecordOrder {
public:
    // Follows an emptying of the table after `count` keys were inserted
    // since the one before.
    void AfterClear(size_t count);

    // Fills `order` with the positions 0 to keys.size() - 1 of `keys`
    // (distinct, in the order they were inserted since the last emptying)
    // in the order the table visits them. False, with `order` empty, when
    // the memory for it cannot be had.
    bool Order(const std::vector<uint32_t>& keys, std::vector<uint32_t>& order) const;

private:
#if defined(__GLIBCXX__)
    // The growth policy of the GNU library's tables (its own code, so that
    // the bucket counts are its own) and the bucket count.
    std::__detail::_Prime_rehash_policy policy;
    size_t bucketCount = 1;
#else
    // Elsewhere the table itself, kept empty, answers.
    std::unordered_map<uint32_t, uint32_t> shape;
#endif
};

}  // namespace LibBrannock
