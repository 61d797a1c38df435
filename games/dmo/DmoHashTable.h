#pragma once

// The hash table of a Digimon Masters hash file: an entry count followed by
// one record per entry, in the record layout of the hash-file version.

#include <cstdint>
#include <span>
#include <vector>

#include "DmoFormat.h"

// Builds the table of `entries` in the record layout of `hfVersion`: the
// version 16 layout for 16, the layout of 17 and 18 for every other version.
// The caller keeps the count below 2^32 (DmoPack refuses more entries).
std::vector<uint8_t> BuildHashTable(const std::vector<DmoHashEntry>& entries, uint32_t hfVersion);

// Reads a table built by BuildHashTable back into `entries`. `table` must be
// exactly 4 + 24 x count bytes, count being its first word; returns false
// otherwise, leaving `entries` empty. Reads nothing outside `table`.
bool ParseHashTable(std::span<const uint8_t> table, uint32_t hfVersion,
                    std::vector<DmoHashEntry>& entries);
