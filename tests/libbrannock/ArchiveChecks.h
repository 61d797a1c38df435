/*
 * Holds inline helpers for archive round trips. ExpectRoundTrip writes the sample files through
 * EterPack under one data type, checks the data file's layout against the index records sorted by
 * id, and saves the index under another type. It then reopens the archive with a header check that
 * accepts only version 2 and reads each file under two spellings. Writer and reader share one
 * provider and the same key pair, returned by the two key functions.
 */
#pragma once

// Writes an EterPack archive of a few files under given algorithm types and
// reads it back; shared by the archive tests of the library and of the LZ4
// pair.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "AlgorithmProvider.h"
#include "Crc32.h"
#include "EterPack.h"
#include "EterPackIndex.h"
#include "Platform.h"
#include "libbrannock/TestBytes.h"
#include "support/TempDir.h"

namespace ArchiveChecks {

using namespace LibBrannock;

inline constexpr uint32_t Epkd = 0x444B5045;  // "EPKD"

// Function-local statics build each key once on first call and return the same vector on every
// later call.
inline const std::vector<uint8_t>& IndexKey() {
    static const std::vector<uint8_t> key = TestBytes::FromHex("b99eb0026f69810563989b2879181a00");
    return key;
}
inline const std::vector<uint8_t>& DataKey() {
    static const std::vector<uint8_t> key = TestBytes::FromHex("22b8b40464b26e1faeea1800a6f6fb1c");
    return key;
}

struct StoredFile {
    std::string name;           // as handed to Put
    std::string otherSpelling;  // the same file, named otherwise
    std::vector<uint8_t> data;
};

// Each pair of spellings differs in case or separator, so reading under otherSpelling shows
// lookups ignore both. The set covers an empty file, a 2 MiB compressible file and a patterned
// file of 4099 bytes.
inline std::vector<StoredFile> SampleFiles() {
    return {
        {"Data\\Readme.TXT", "data/readme.txt", TestBytes::FromText("Korvath packs its files.\n")},
        {"data/empty.bin", "DATA\\EMPTY.BIN", {}},
        {"data/large/map.dat", "Data/Large/Map.dat", TestBytes::Compressible(2 * 1024 * 1024)},
        {"random.bin", "RANDOM.BIN", TestBytes::Pattern(4099)},
    };
}

inline HeaderCheck AcceptsEpkdVersion2() {
    // Returns Success only when the magic equals the expected value and the version is 2; anything
    // else yields InvalidCrcOrMagic.
    return [](uint32_t expectedMagic, EterPackIndexHeader header) {
        return header.magic == expectedMagic && header.version == 2 ? Success : InvalidCrcOrMagic;
    };
}

// Writes SampleFiles() under `dataType` with the index under `indexType`,
// checks the data file's layout, then opens the archive with `readerProvider`
// and reads every file back under both spellings.
inline void ExpectRoundTrip(AlgorithmProvider& provider, uint8_t dataType, uint8_t indexType) {
    SCOPED_TRACE("data type " + std::to_string(dataType) + ", index type " +
                 std::to_string(indexType));
    const TestSupport::TempDir dir;
    const std::string eixPath = LibBrannock::Platform::PathText(dir / "pack.eix");
    const std::string epkPath = LibBrannock::Platform::PathText(dir / "pack.epk");
    const std::vector<StoredFile> files = SampleFiles();

    {
        // The writer lives in this block, so it is destroyed before the reader opens the same two
        // files.
        EterPack pack(&provider);
        pack.SetKeys(IndexKey().data(), DataKey().data());
        ASSERT_EQ(pack.Create(eixPath, epkPath, Epkd, 2), Success);
        for (const StoredFile& file : files) {
            ASSERT_EQ(pack.Put(file.name, file.data.data(), static_cast<uint32_t>(file.data.size()),
                               dataType),
                      Success)
                << file.name;
        }
        // The data file holds every entry back to back, in the order stored.
        std::vector<EterPackFileHeader> records;
        // The index's entries are copied and sorted by id, because the map's order is not the
        // storage order.
        for (const auto& entry : pack.GetIndex().GetEntries()) {
            records.push_back(entry.second);
        }
        std::sort(records.begin(), records.end(),
                  [](const auto& a, const auto& b) { return a.id < b.id; });
        // One record per Put confirms that no two sample names collapsed into one entry.
        ASSERT_EQ(records.size(), files.size());
        ASSERT_EQ(pack.Save(indexType), Success);

        const std::vector<uint8_t> dataFile = TestSupport::ReadFileBytes(epkPath);
        uint64_t position = 0;
        // The loop pairs records[i] with files[i], since each id must equal its Put order starting
        // at 0. Each entry must begin where the previous one ended, and its CRC must match the
        // stored bytes.
        for (size_t i = 0; i < records.size(); ++i) {
            const EterPackFileHeader& record = records[i];
            EXPECT_EQ(record.id, i);
            EXPECT_EQ(record.dataPosition, position) << record.fileName;
            EXPECT_EQ(record.realSize, files[i].data.size()) << record.fileName;
            EXPECT_EQ(record.algorithmType, dataType) << record.fileName;
            ASSERT_LE(position + record.dataSize, dataFile.size());
            EXPECT_EQ(Crc32(dataFile.data() + position, record.dataSize), record.dataCrc)
                << record.fileName;
            position += record.dataSize;
        }
        // The summed data sizes must equal the file length, so the data file has no gaps and no
        // trailing bytes.
        EXPECT_EQ(position, dataFile.size());
    }

    EterPack reader(&provider);
    reader.SetKeys(IndexKey().data(), DataKey().data());
    ASSERT_EQ(reader.Open(eixPath, epkPath, AcceptsEpkdVersion2(), Epkd), Success);
    EXPECT_EQ(reader.GetIndex().GetHeader().count, files.size());
    for (const StoredFile& file : files) {
        for (const std::string& name : {file.name, file.otherSpelling}) {
            // The buffer starts with three bytes, so a successful Get must replace its contents,
            // not append to them.
            std::vector<uint8_t> data = {1, 2, 3};
            ASSERT_EQ(reader.Get(name, data), Success) << name;
            EXPECT_TRUE(TestBytes::SameBytes(data, file.data)) << name;
        }
    }
    std::vector<uint8_t> untouched = {9};
    // A failed lookup returns FileDoesNotExist and leaves the caller's buffer as it was.
    EXPECT_EQ(reader.Get("data/absent.txt", untouched), FileDoesNotExist);
    EXPECT_EQ(untouched, std::vector<uint8_t>{9});
}

}  // namespace ArchiveChecks
