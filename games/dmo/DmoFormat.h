#pragma once

// Sizes, versions and record layouts of the Digimon Masters pack file and hash
// file, shared by the writer (DmoPack) and the reader (DmoHashFileReader).
// docs/formats.md describes both files in the section "Digimon Masters pack
// and hash files"; the scrambling of the table is in "Digimon Masters hash
// table transforms".

#include <cstddef>
#include <cstdint>

#include "DmoTransforms.h"

// Pack file: a 64-bit version, then the data of every file back to back.
inline constexpr uint32_t DmoPackFileVersion = 16;
inline constexpr size_t DmoPackFileHeaderSize = 8;

// Hash file versions. 19 is accepted when a pack is created but has no table
// layout, so no pack of that version can be saved.
inline constexpr uint32_t DmoHashFileVersion16 = 16;
inline constexpr uint32_t DmoHashFileVersion17 = 17;
inline constexpr uint32_t DmoHashFileVersion18 = 18;
inline constexpr uint32_t DmoHashFileVersion19 = 19;

// Every hash file starts with its 32-bit version; versions 17 and 18 follow it
// with the 32-bit length of the scrambled table.
inline constexpr size_t DmoHashFileVersionSize = 4;
inline constexpr size_t DmoHashFileLengthSize = 4;

// The table: a 32-bit entry count, then one 24-byte record per entry.
inline constexpr size_t DmoHashCountSize = 4;
inline constexpr size_t DmoHashRecordSize = 24;

// Record layout of version 16: flag, size, sizeCopy, hash, offset.
inline constexpr size_t DmoRecord16Flag = 0;
inline constexpr size_t DmoRecord16Size = 4;
inline constexpr size_t DmoRecord16SizeCopy = 8;
inline constexpr size_t DmoRecord16Hash = 12;
inline constexpr size_t DmoRecord16Offset = 16;

// Record layout of versions 17 and 18: hash, flag, offset, size, sizeCopy.
inline constexpr size_t DmoRecord17Hash = 0;
inline constexpr size_t DmoRecord17Flag = 4;
inline constexpr size_t DmoRecord17Offset = 8;
inline constexpr size_t DmoRecord17Size = 16;
inline constexpr size_t DmoRecord17SizeCopy = 20;

// The steps that scramble the compressed table of versions 17 and 18.
inline constexpr uint32_t DmoHashFile17Flags = EdtReverse | EdtRotate | EdtXor;        // 0x13
inline constexpr uint32_t DmoHashFile18Flags = EdtShuffle | EdtHalfWords | EdtRotate;  // 0x2A

// The `flag` of every record the writer makes.
inline constexpr uint32_t DmoHashEntryFlag = 1;

// One file of a pack, as the hash file records it.
struct DmoHashEntry {
    uint32_t flag = DmoHashEntryFlag;
    uint32_t size = 0;      // byte length of the file's data
    uint32_t sizeCopy = 0;  // the same length again
    uint32_t hash = 0;      // HashEntryName of the in-pack name
    uint64_t offset = 0;    // where the data starts, from the start of the pack file

    bool operator==(const DmoHashEntry&) const = default;
};
