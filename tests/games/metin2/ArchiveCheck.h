#pragma once

// Reading back what the Metin2 back end wrote, through the archive library's
// own reader.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "AlgorithmProvider.h"
#include "EterPack.h"
#include "Metin2Pack.h"

namespace Metin2Test {

struct InputFile {
    std::string name;  // in-pack name as handed to InsertFile
    std::vector<uint8_t> data;
};

using Key = std::array<uint8_t, 16>;

// Accepts only the header the Metin2 back end writes.
inline LibBrannock::ResultCode CheckMetin2Header(uint32_t,
                                                 LibBrannock::EterPackIndexHeader header) {
    return header.magic == EterPackMagic && header.version == EterPackVersion
               ? LibBrannock::ResultCode::Success
               : LibBrannock::ResultCode::InvalidCrcOrMagic;
}

// The first offset at which the two differ, or the shorter length.
inline size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

// Opens the archive with the two keys and expects it to hold exactly `files`,
// each stored under `algorithmType` and read back byte for byte.
inline void ExpectArchiveHolds(const std::string& eixPath, const std::string& epkPath,
                               const Key& indexKey, const Key& dataKey,
                               const std::vector<InputFile>& files, uint8_t algorithmType) {
    LibBrannock::AlgorithmProvider provider;
    LibBrannock::EterPack archive(&provider);
    archive.SetKeys(indexKey.data(), dataKey.data());
    ASSERT_EQ(archive.Open(eixPath, epkPath, CheckMetin2Header, 0),
              LibBrannock::ResultCode::Success)
        << eixPath;
    EXPECT_EQ(archive.GetIndex().GetHeader().count, files.size()) << eixPath;
    for (const InputFile& file : files) {
        std::vector<uint8_t> data;
        ASSERT_EQ(archive.Get(file.name, data), LibBrannock::ResultCode::Success) << file.name;
        EXPECT_EQ(data.size(), file.data.size()) << file.name;
        EXPECT_TRUE(data == file.data)
            << file.name << ": first difference at offset " << FirstDifference(data, file.data);
        LibBrannock::EterPackFileHeader record;
        ASSERT_EQ(archive.GetIndex().FindByName(file.name, record),
                  LibBrannock::ResultCode::Success);
        EXPECT_EQ(record.algorithmType, algorithmType) << file.name;
    }
}

}  // namespace Metin2Test
