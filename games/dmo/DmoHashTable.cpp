/*
 * Writes and reads the table held in a hash file: a little-endian 32-bit entry count, then one
 * 24-byte record per entry. BuildHashTable appends each record through AppendRecord, and
 * ParseHashTable checks the exact size before LoadRecord reads record i at 4 + 24 x i. Version 16
 * and all other versions store the same five fields in different orders, so a table must be read
 * with the version it was built for.
 */
#include "DmoHashTable.h"

#include "LittleEndian.h"

namespace {

// Both layouts take 4 + 4 + 4 + 4 + 8 = 24 bytes; only the field order differs, and any version
// other than 16 gets the second order.
void AppendRecord(std::vector<uint8_t>& table, const DmoHashEntry& entry, uint32_t hfVersion) {
    if (hfVersion == DmoHashFileVersion16) {
        LibBrannock::AppendLe32(entry.flag, table);
        LibBrannock::AppendLe32(entry.size, table);
        LibBrannock::AppendLe32(entry.sizeCopy, table);
        LibBrannock::AppendLe32(entry.hash, table);
        LibBrannock::AppendLe64(entry.offset, table);
        return;
    }
    LibBrannock::AppendLe32(entry.hash, table);
    LibBrannock::AppendLe32(entry.flag, table);
    LibBrannock::AppendLe64(entry.offset, table);
    LibBrannock::AppendLe32(entry.size, table);
    LibBrannock::AppendLe32(entry.sizeCopy, table);
}

// The caller has already checked that all 24 bytes of `record` lie inside the table.
DmoHashEntry LoadRecord(const uint8_t* record, uint32_t hfVersion) {
    DmoHashEntry entry;
    if (hfVersion == DmoHashFileVersion16) {
        entry.flag = LibBrannock::LoadLe32(record + DmoRecord16Flag);
        entry.size = LibBrannock::LoadLe32(record + DmoRecord16Size);
        entry.sizeCopy = LibBrannock::LoadLe32(record + DmoRecord16SizeCopy);
        entry.hash = LibBrannock::LoadLe32(record + DmoRecord16Hash);
        entry.offset = LibBrannock::LoadLe64(record + DmoRecord16Offset);
        return entry;
    }
    entry.hash = LibBrannock::LoadLe32(record + DmoRecord17Hash);
    entry.flag = LibBrannock::LoadLe32(record + DmoRecord17Flag);
    entry.offset = LibBrannock::LoadLe64(record + DmoRecord17Offset);
    entry.size = LibBrannock::LoadLe32(record + DmoRecord17Size);
    entry.sizeCopy = LibBrannock::LoadLe32(record + DmoRecord17SizeCopy);
    return entry;
}

}  // namespace

std::vector<uint8_t> BuildHashTable(const std::vector<DmoHashEntry>& entries, uint32_t hfVersion) {
    std::vector<uint8_t> table;
    table.reserve(DmoHashCountSize + DmoHashRecordSize * entries.size());
    // The cast is exact only while the caller keeps the count below 2^32.
    LibBrannock::AppendLe32(static_cast<uint32_t>(entries.size()), table);
    for (const DmoHashEntry& entry : entries) {
        AppendRecord(table, entry, hfVersion);
    }
    return table;
}

bool ParseHashTable(std::span<const uint8_t> table, uint32_t hfVersion,
                    std::vector<DmoHashEntry>& entries) {
    entries.clear();
    if (table.size() < DmoHashCountSize) {
        return false;
    }
    const uint64_t count = LibBrannock::LoadLe32(table.data());
    // 64-bit arithmetic: 24 x 0xFFFFFFFF does not fit 32 bits.
    if (table.size() != DmoHashCountSize + DmoHashRecordSize * count) {
        return false;
    }
    // Reserving only after the exact-size check keeps a forged count from allocating more than the
    // bytes present: a 52-byte table with count 2 passes (4 + 24 x 2), while count 3 would need 76
    // bytes and is refused.
    entries.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        entries.push_back(
            LoadRecord(table.data() + DmoHashCountSize + DmoHashRecordSize * i, hfVersion));
    }
    return true;
}
