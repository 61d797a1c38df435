#include "DmoHashTable.h"

#include "DmoBytes.h"

namespace {

void AppendRecord(std::vector<uint8_t>& table, const DmoHashEntry& entry, uint32_t hfVersion) {
    if (hfVersion == DmoHashFileVersion16) {
        DmoBytes::AppendU32(table, entry.flag);
        DmoBytes::AppendU32(table, entry.size);
        DmoBytes::AppendU32(table, entry.sizeCopy);
        DmoBytes::AppendU32(table, entry.hash);
        DmoBytes::AppendU64(table, entry.offset);
        return;
    }
    DmoBytes::AppendU32(table, entry.hash);
    DmoBytes::AppendU32(table, entry.flag);
    DmoBytes::AppendU64(table, entry.offset);
    DmoBytes::AppendU32(table, entry.size);
    DmoBytes::AppendU32(table, entry.sizeCopy);
}

DmoHashEntry LoadRecord(const uint8_t* record, uint32_t hfVersion) {
    DmoHashEntry entry;
    if (hfVersion == DmoHashFileVersion16) {
        entry.flag = DmoBytes::LoadU32(record + DmoRecord16Flag);
        entry.size = DmoBytes::LoadU32(record + DmoRecord16Size);
        entry.sizeCopy = DmoBytes::LoadU32(record + DmoRecord16SizeCopy);
        entry.hash = DmoBytes::LoadU32(record + DmoRecord16Hash);
        entry.offset = DmoBytes::LoadU64(record + DmoRecord16Offset);
        return entry;
    }
    entry.hash = DmoBytes::LoadU32(record + DmoRecord17Hash);
    entry.flag = DmoBytes::LoadU32(record + DmoRecord17Flag);
    entry.offset = DmoBytes::LoadU64(record + DmoRecord17Offset);
    entry.size = DmoBytes::LoadU32(record + DmoRecord17Size);
    entry.sizeCopy = DmoBytes::LoadU32(record + DmoRecord17SizeCopy);
    return entry;
}

}  // namespace

std::vector<uint8_t> BuildHashTable(const std::vector<DmoHashEntry>& entries, uint32_t hfVersion) {
    std::vector<uint8_t> table;
    table.reserve(DmoHashCountSize + DmoHashRecordSize * entries.size());
    DmoBytes::AppendU32(table, static_cast<uint32_t>(entries.size()));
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
    const uint64_t count = DmoBytes::LoadU32(table.data());
    // 64-bit arithmetic: 24 x 0xFFFFFFFF does not fit 32 bits.
    if (table.size() != DmoHashCountSize + DmoHashRecordSize * count) {
        return false;
    }
    entries.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        entries.push_back(
            LoadRecord(table.data() + DmoHashCountSize + DmoHashRecordSize * i, hfVersion));
    }
    return true;
}
