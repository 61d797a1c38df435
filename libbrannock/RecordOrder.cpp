#include "RecordOrder.h"

#include <limits>
#include <new>

namespace LibBrannock {

#if defined(__GLIBCXX__)

namespace {

// Links of the replayed list: a node is a key's position.
constexpr uint32_t NoNode = std::numeric_limits<uint32_t>::max();
// The list's head, which a bucket names when its first node heads the list.
constexpr uint32_t Head = NoNode - 1;

class Replay {
public:
    Replay(size_t keyCount, size_t bucketCount, const std::vector<uint32_t>& keys)
        : keys(keys), next(keyCount, NoNode), buckets(bucketCount, NoNode) {}

    // The GNU table's insertion of a key that is not there yet.
    void Insert(uint32_t node) {
        const size_t bucket = keys[node] % buckets.size();
        if (buckets[bucket] != NoNode) {
            // After the node before the bucket's first.
            next[node] = NextOf(buckets[bucket]);
            NextOf(buckets[bucket]) = node;
            return;
        }
        // First in the list; the bucket of the former first node now
        // starts after this one.
        next[node] = first;
        first = node;
        if (next[node] != NoNode) {
            buckets[keys[next[node]] % buckets.size()] = node;
        }
        buckets[bucket] = Head;
    }

    // The GNU table's rehash for unique keys: the list is taken from its
    // start, each node put first in its new bucket, or first in the list
    // when that bucket is still empty.
    void Rehash(size_t bucketCount) {
        std::vector<uint32_t> newBuckets(bucketCount, NoNode);
        uint32_t node = first;
        first = NoNode;
        size_t headBucket = 0;
        while (node != NoNode) {
            const uint32_t following = next[node];
            const size_t bucket = keys[node] % bucketCount;
            if (newBuckets[bucket] == NoNode) {
                next[node] = first;
                first = node;
                newBuckets[bucket] = Head;
                if (next[node] != NoNode) {
                    newBuckets[headBucket] = node;
                }
                headBucket = bucket;
            } else {
                uint32_t& before = newBuckets[bucket] == Head ? first : next[newBuckets[bucket]];
                next[node] = before;
                before = node;
            }
            node = following;
        }
        buckets.swap(newBuckets);
    }

    size_t BucketCount() const { return buckets.size(); }

    void Visit(std::vector<uint32_t>& order) const {
        for (uint32_t node = first; node != NoNode; node = next[node]) {
            order.push_back(node);
        }
    }

private:
    uint32_t& NextOf(uint32_t node) { return node == Head ? first : next[node]; }

    const std::vector<uint32_t>& keys;
    std::vector<uint32_t> next;     // the node after each node, NoNode for the last
    std::vector<uint32_t> buckets;  // per bucket the node before its first, Head, or NoNode
    uint32_t first = NoNode;
};

}  // namespace

void RecordOrder::AfterClear(size_t count) {
    for (size_t inserted = 0; inserted < count; ++inserted) {
        const auto [grows, newCount] = policy._M_need_rehash(bucketCount, inserted, 1);
        if (grows) {
            bucketCount = newCount;
        }
    }
}

bool RecordOrder::Order(const std::vector<uint32_t>& keys, std::vector<uint32_t>& order) const {
    order.clear();
    if (keys.size() >= Head) {
        return false;
    }
    try {
        order.reserve(keys.size());
        auto growth = policy;  // its next growth point changes as the table grows
        Replay replay(keys.size(), bucketCount, keys);
        for (uint32_t node = 0; node < keys.size(); ++node) {
            const auto [grows, newCount] = growth._M_need_rehash(replay.BucketCount(), node, 1);
            if (grows) {
                replay.Rehash(newCount);
            }
            replay.Insert(node);
        }
        replay.Visit(order);
    } catch (const std::bad_alloc&) {
        std::vector<uint32_t>().swap(order);
        return false;
    }
    return true;
}

#else

void RecordOrder::AfterClear(size_t count) {
    for (size_t key = 0; key < count; ++key) {
        shape.try_emplace(static_cast<uint32_t>(key), 0);
    }
    shape.clear();
}

bool RecordOrder::Order(const std::vector<uint32_t>& keys, std::vector<uint32_t>& order) const {
    order.clear();
    try {
        std::unordered_map<uint32_t, uint32_t> table = shape;
        for (size_t i = 0; i < keys.size(); ++i) {
            table.try_emplace(keys[i], static_cast<uint32_t>(i));
        }
        order.reserve(keys.size());
        for (const auto& entry : table) {
            order.push_back(entry.second);
        }
    } catch (const std::bad_alloc&) {
        std::vector<uint32_t>().swap(order);
        return false;
    }
    return true;
}

#endif

}  // namespace LibBrannock
