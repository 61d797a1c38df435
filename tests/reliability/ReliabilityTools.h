#pragma once

// What the reliability tests share: random trees written to disk, runs of
// korvath-packer over them, and reading the archives back through the
// library's own readers.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "AlgorithmProvider.h"
#include "Crc32.h"
#include "DmoHashFileReader.h"
#include "DmoPack.h"
#include "EterPack.h"
#include "EterPackIndex.h"
#include "Platform.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace Reliability {

namespace fs = std::filesystem;

// One file of a test tree: its path below the tree's root ("/" between the
// levels, bytes as written to disk) and its contents.
struct TreeFile {
    std::string path;
    std::string data;
};

using Key = std::array<uint8_t, 16>;

inline std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first offset at which the two differ, or the shorter length.
inline size_t FirstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

// The seeds of the random cases: fixed ones, unless KORVATH_RELIABILITY_SEED
// gives a number (that seed alone) or "random" (a fresh one, printed by the
// tests). KORVATH_RELIABILITY_CASES limits how many are used.
inline std::vector<uint64_t> CaseSeeds() {
    std::vector<uint64_t> seeds = {20240601, 7, 99991};
    if (const char* text = std::getenv("KORVATH_RELIABILITY_SEED"); text != nullptr && *text) {
        if (std::string(text) == "random") {
            seeds = {std::random_device{}() * uint64_t{0x100000000} + std::random_device{}()};
            std::printf("KORVATH_RELIABILITY_SEED=%llu\n",
                        static_cast<unsigned long long>(seeds.front()));
        } else {
            seeds = {std::strtoull(text, nullptr, 10)};
        }
    }
    if (const char* text = std::getenv("KORVATH_RELIABILITY_CASES"); text != nullptr && *text) {
        const size_t cases = std::strtoul(text, nullptr, 10);
        if (cases > 0 && cases < seeds.size()) seeds.resize(cases);
    }
    return seeds;
}

inline void WriteTree(const fs::path& root, const std::vector<TreeFile>& files) {
    for (const TreeFile& file : files) {
        // The names are UTF-8 text: on Windows a narrow string would be read
        // in the ANSI code page.
        const fs::path full = root / LibBrannock::Platform::NativePath(file.path);
        std::error_code error;
        fs::create_directories(full.parent_path(), error);
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(file.data.data(), static_cast<std::streamsize>(file.data.size()));
        ASSERT_TRUE(out) << "cannot write " << full;
    }
}

// The server configuration of a run: the client, the game object, the packs
// to include.
inline std::string ServerConfig(const std::string& game, bool useUtf8,
                                const nlohmann::json& gameObject,
                                const std::vector<std::string>& includes) {
    nlohmann::json config = {{"client", {{"game", game}, {"use-utf8", useUtf8}}},
                             {"game", gameObject},
                             {"id", 1},
                             {"server", "reliability"},
                             {"includes", includes}};
    return config.dump();
}

inline std::string KeyText(const Key& key) {
    static const char* const digits = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : key) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Writes server.json and emerge.json into `workDir` and runs the packer
// there with -o out/ (created first).
inline TestSupport::ProgramRun RunPacker(const fs::path& workDir, const std::string& serverConfig,
                                         const nlohmann::json& packList) {
    std::error_code error;
    fs::create_directories(workDir / "out", error);
    std::ofstream(workDir / "server.json", std::ios::binary) << serverConfig;
    std::ofstream(workDir / "emerge.json", std::ios::binary) << packList.dump();
    return TestSupport::RunProgram(
        KORVATH_PACKER_EXE, {"-s", "server.json", "-c", "emerge.json", "-o", "out/"}, workDir);
}

// Expects the EterPack archive to hold exactly `files`, each under
// `prefix` + its path, read back byte for byte with the two keys.
inline void ExpectMetin2ArchiveHolds(const fs::path& eixPath, const fs::path& epkPath,
                                     const Key& indexKey, const Key& dataKey,
                                     const std::string& prefix, const std::vector<TreeFile>& files,
                                     LibBrannock::AlgorithmProvider& provider) {
    LibBrannock::EterPack archive(&provider);
    archive.SetKeys(indexKey.data(), dataKey.data());
    ASSERT_EQ(archive.Open(eixPath.string(), epkPath.string(), {}, 0), LibBrannock::Success)
        << eixPath;
    EXPECT_EQ(archive.GetIndex().GetEntries().size(), files.size()) << eixPath;
    for (const TreeFile& file : files) {
        std::vector<uint8_t> data;
        ASSERT_EQ(archive.Get(prefix + file.path, data), LibBrannock::Success)
            << prefix + file.path;
        const std::string read(data.begin(), data.end());
        EXPECT_EQ(read.size(), file.data.size()) << file.path;
        EXPECT_TRUE(read == file.data)
            << file.path << ": first difference at offset " << FirstDifference(read, file.data);
    }
}

// Every record of the archive can be read and checks out; returns the names
// of the records. For an archive that may be incomplete: whatever the index
// claims must be there.
inline std::vector<std::string> ExpectEveryClaimHolds(const fs::path& eixPath,
                                                      const fs::path& epkPath, const Key& indexKey,
                                                      const Key& dataKey,
                                                      LibBrannock::AlgorithmProvider& provider) {
    std::vector<std::string> names;
    LibBrannock::EterPack archive(&provider);
    archive.SetKeys(indexKey.data(), dataKey.data());
    if (archive.Open(eixPath.string(), epkPath.string(), {}, 0) != LibBrannock::Success) {
        return names;  // no index, no claim
    }
    for (const auto& [crc, record] : archive.GetIndex().GetEntries()) {
        std::vector<uint8_t> data;
        EXPECT_EQ(archive.Get(record.fileName, data), LibBrannock::Success) << record.fileName;
        names.push_back(record.fileName);
    }
    return names;
}

// Reads a Digimon Masters pack back: the hash file through the library's
// reader, every record's bytes from the pack file. Entries by hash.
struct DmoPackContents {
    bool readable = false;
    uint32_t version = 0;
    std::map<uint32_t, std::string> files;  // by hash
    size_t recordCount = 0;
};

inline DmoPackContents ReadDmoPack(const fs::path& hashPath, const fs::path& packPath) {
    DmoPackContents contents;
    DmoHashFileTable table;
    if (ReadDmoHashFile(hashPath.string(), table) != DmoHashFileError::None) {
        return contents;
    }
    const std::string pack = ReadWholeFile(packPath);
    EXPECT_GE(pack.size(), 8u) << packPath;
    if (pack.size() < 8) return contents;
    EXPECT_EQ(pack.substr(0, 8), std::string("\x10\0\0\0\0\0\0\0", 8)) << packPath;
    contents.version = table.version;
    contents.recordCount = table.entries.size();
    for (const DmoHashEntry& entry : table.entries) {
        EXPECT_EQ(entry.flag, 1u);
        EXPECT_EQ(entry.size, entry.sizeCopy);
        EXPECT_LE(entry.offset + entry.size, pack.size()) << "record " << entry.hash;
        if (entry.offset + entry.size > pack.size()) return contents;
        contents.files[entry.hash] = pack.substr(entry.offset, entry.size);
    }
    contents.readable = true;
    return contents;
}

}  // namespace Reliability
