#pragma once

// The look-up table of EterPackIndex: from the name CRC of each record to
// the record's number. One flat array of slots, each holding a CRC and a
// number, searched by open addressing with linear probing and kept at most
// three quarters full: a look-up reads one slot, or a few that share its
// cache line, and a table of millions of records costs 11 to 21 bytes a
// record, with no allocation per record.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace LibBrannock {

class CrcTable {
public:
    // Not a record number: an empty slot, a CRC not found.
    static constexpr uint32_t NoRecord = std::numeric_limits<uint32_t>::max();

    // Where a look-up for a CRC ended: the record found (or NoRecord) and
    // the slot that holds it, or the empty slot where it would go. Insert
    // uses it while the table has not changed since.
    struct Probe {
        uint32_t crc = 0;
        uint32_t record = NoRecord;
        size_t slot = 0;
        uint64_t change = 0;  // the table's change count at the look-up
    };

    // The number stored under `crc`, or NoRecord.
    uint32_t Find(uint32_t crc) const { return Look(crc).record; }

    // Looks `crc` up.
    Probe Look(uint32_t crc) const;

    // Whether `probe` still tells where its CRC is or would go.
    bool IsCurrent(const Probe& probe) const { return probe.change == changes; }

    // Stores `record` (not NoRecord) under `crc`. `probe`, when given, is a
    // Look for `crc`; it saves the search when nothing changed since. False,
    // changing nothing, when `crc` is in the table already or the table
    // needs room and none can be had.
    bool Insert(uint32_t crc, uint32_t record, const Probe* probe = nullptr);

    // Empties the table and gives its memory back.
    void Clear();

    size_t Size() const { return used; }

private:
    struct Slot {
        uint32_t crc = 0;
        uint32_t record = NoRecord;  // NoRecord: empty
    };

    size_t Home(uint32_t crc) const;
    bool Grow();

    // Empty, or a power of two of slots, of which `used` hold a record and
    // more than a quarter are empty, so that every search ends.
    std::vector<Slot> slots;
    unsigned slotBits = 0;  // slots.size() == 1 << slotBits when not empty
    size_t used = 0;
    uint64_t changes = 1;  // counts every change; no Probe made here has 0
};

}  // namespace LibBrannock
