#include "CrcTable.h"

#include <new>
#include <stdexcept>

namespace LibBrannock {

namespace {

constexpr unsigned FirstSlotBits = 6;

}  // namespace

size_t CrcTable::Home(uint32_t crc) const {
    // Multiplied by the golden ratio, the CRC's bits all reach the top bits
    // that pick the slot: names whose CRCs share their low bits, or differ
    // only there, do not crowd together.
    return static_cast<size_t>((uint64_t{crc} * 0x9E3779B97F4A7C15u) >> (64 - slotBits));
}

CrcTable::Probe CrcTable::Look(uint32_t crc) const {
    Probe probe;
    probe.crc = crc;
    probe.change = changes;
    if (slots.empty()) {
        return probe;
    }
    const size_t mask = slots.size() - 1;
    for (size_t slot = Home(crc);; slot = (slot + 1) & mask) {
        const Slot& at = slots[slot];
        if (at.record == NoRecord || at.crc == crc) {
            probe.record = at.record;
            probe.slot = slot;
            return probe;
        }
    }
}

bool CrcTable::Grow() {
    const unsigned newBits = slots.empty() ? FirstSlotBits : slotBits + 1;
    if (newBits >= 8 * sizeof(size_t) - 4) {
        return false;
    }
    std::vector<Slot> newSlots;
    try {
        newSlots.resize(size_t{1} << newBits);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    slots.swap(newSlots);
    slotBits = newBits;
    ++changes;  // every earlier probe is void
    const size_t mask = slots.size() - 1;
    for (const Slot& old : newSlots) {
        if (old.record == NoRecord) {
            continue;
        }
        size_t slot = Home(old.crc);
        while (slots[slot].record != NoRecord) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = old;
    }
    return true;
}

bool CrcTable::Insert(uint32_t crc, uint32_t record, const Probe* probe) {
    if (record == NoRecord) {
        return false;
    }
    // At most three quarters full after the insert.
    if (4 * (used + 1) > 3 * slots.size()) {
        if (!Grow()) {
            return false;
        }
    }
    const Probe found =
        probe != nullptr && probe->change == changes && probe->crc == crc ? *probe : Look(crc);
    if (found.record != NoRecord) {
        return false;
    }
    slots[found.slot] = Slot{crc, record};
    ++used;
    ++changes;
    return true;
}

void CrcTable::Clear() {
    std::vector<Slot>().swap(slots);
    slotBits = 0;
    used = 0;
    ++changes;
}

}  // namespace LibBrannock
