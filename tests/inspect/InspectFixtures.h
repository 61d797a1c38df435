#pragma once

// Shared pieces of the korvath-inspect tests: server configurations, a
// small client tree, and Metin2 archives made by hand with a plain index, so
// that names and fields can be exactly what a test needs.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "AlgorithmProvider.h"
#include "Crc32.h"
#include "EterPack.h"
#include "EterPackFormat.h"
#include "EterPackIndex.h"
#include "Metin2Pack.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace InspectTest {

namespace fs = std::filesystem;

// The keys of the test configurations, as written in them.
inline const std::string EixKeyText = "B99EB0026F69810563989B2879181A00";
inline const std::string EpkKeyText = "22B8B40464B26E1FAEEA1800A6F6FB1C";

// The same keys as bytes.
inline constexpr std::array<uint8_t, 16> EixKey = {0xB9, 0x9E, 0xB0, 0x02, 0x6F, 0x69, 0x81, 0x05,
                                                   0x63, 0x98, 0x9B, 0x28, 0x79, 0x18, 0x1A, 0x00};
inline constexpr std::array<uint8_t, 16> EpkKey = {0x22, 0xB8, 0xB4, 0x04, 0x64, 0xB2, 0x6E, 0x1F,
                                                   0xAE, 0xEA, 0x18, 0x00, 0xA6, 0xF6, 0xFB, 0x1C};

inline std::string Metin2ServerConfig(unsigned eixType, unsigned epkType, bool useUtf8 = true) {
    return std::string(R"({"id": 1, "server": "Test", "includes": ["p"],)") +
           R"( "client": {"game": "Metin2", "use-utf8": )" + (useUtf8 ? "true" : "false") +
           R"(}, "game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": )" +
           std::to_string(eixType) + R"(, "epk-cryptation": )" + std::to_string(epkType) +
           R"(, "eix-keys": ")" + EixKeyText + R"(", "epk-keys": ")" + EpkKeyText + R"("}})";
}

inline std::string DmoServerConfig(unsigned hfVersion, bool useUtf8 = true) {
    return std::string(R"({"id": 1, "server": "Test", "includes": ["p"],)") +
           R"( "client": {"game": "DigimonMasters", "use-utf8": )" + (useUtf8 ? "true" : "false") +
           R"(}, "game": {"pf-ext": ".pf", "hf-ext": ".hf", "hf-version": )" +
           std::to_string(hfVersion) + "}}";
}

inline std::string BytesText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A client tree of a few files: text, binary, a large compressible one and a
// one-byte one, in nested directories. Keys are the paths below the tree's
// parent, as the packer names them with the root "client" and no "basic".
inline std::map<std::string, std::string> ClientFiles() {
    std::string binary;
    for (int i = 0; i < 40 * 256; ++i) {
        binary += static_cast<char>(i % 256);
    }
    std::string large;
    for (int i = 0; i < 4000; ++i) {
        large += "line " + std::to_string(i % 17) + " of a compressible text\n";
    }
    return {
        {"client/a.txt", "alpha\n"},
        {"client/one.dat", "1"},
        {"client/sub/b.bin", binary},
        {"client/sub/deep/c.txt", large},
    };
}

inline void WriteClientTree(const TestSupport::TempDir& dir,
                            const std::map<std::string, std::string>& files) {
    for (const auto& [name, content] : files) {
        dir.WriteFile(name, content);
    }
}

// Runs korvath-packer on the tree "client" as the one pack "p", writing
// out/p.* in `dir`. Expects it to succeed.
inline void PackClientTree(const TestSupport::TempDir& dir, const std::string& serverConfig) {
    dir.WriteFile("server.json", serverConfig);
    dir.WriteFile("emerge.json", R"({"p": {"path": ["client"]}})");
    dir.MakeDir("out");
    const TestSupport::ProgramRun run = TestSupport::RunProgram(
        KORVATH_PACKER_EXE, {"-s", "server.json", "-o", "out/"}, dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
    ASSERT_EQ(run.standardOutput.find("ERROR"), std::string::npos) << run.standardOutput;
    // An index stored as is (type 0) is what some of these tests read, and
    // the packer warns that the game client could not open it.
    std::string printed = run.standardOutput;
    const std::string plainIndex = "--> WARNING: file server.json: \"eix-cryptation\" is 0:";
    if (const size_t at = printed.find(plainIndex); at != std::string::npos) {
        printed.erase(at, printed.find('\n', at) + 1 - at);
    }
    ASSERT_EQ(printed.find("WARNING"), std::string::npos) << run.standardOutput;
}

// One record of a hand-made Metin2 archive.
struct HandEntry {
    std::string name;  // stored exactly, not escaped
    std::string data;  // stored as is (type 0)
};

// The two files of a hand-made archive, kept in memory so that tests can
// damage them before writing.
struct HandArchive {
    std::vector<uint8_t> index;  // plain index image
    std::vector<uint8_t> data;

    // Offset of field `fieldOffset` of record `record` in the index image.
    static size_t FieldAt(size_t record, size_t fieldOffset) {
        return LibBrannock::IndexHeaderSize + LibBrannock::FileHeaderSize * record + fieldOffset;
    }
    void SetU32(size_t record, size_t fieldOffset, uint32_t value) {
        const size_t at = FieldAt(record, fieldOffset);
        for (int i = 0; i < 4; ++i) {
            index[at + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }

    void Write(const fs::path& base) const {
        WriteBytes(base.string() + ".eix", index);
        WriteBytes(base.string() + ".epk", data);
    }
    static void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }
};

// An archive as the Metin2 writer lays it out (magic "EPKD", version 2,
// entries back to back in record order, type 0, right CRCs), with an index
// stored as is, and names taken exactly as given.
inline HandArchive MakeHandArchive(const std::vector<HandEntry>& entries) {
    HandArchive archive;
    LibBrannock::EterPackIndexHeader header;
    header.magic = EterPackMagic;
    header.version = EterPackVersion;
    header.count = static_cast<uint32_t>(entries.size());
    archive.index.resize(LibBrannock::IndexHeaderSize +
                         LibBrannock::FileHeaderSize * entries.size());
    LibBrannock::StoreIndexHeader(header, archive.index.data());
    for (size_t i = 0; i < entries.size(); ++i) {
        const HandEntry& entry = entries[i];
        LibBrannock::EterPackFileHeader record;
        record.id = static_cast<uint32_t>(i);
        entry.name.copy(record.fileName, LibBrannock::MaxFileNameLength);
        record.fileNameCrc = LibBrannock::Crc32(reinterpret_cast<const uint8_t*>(entry.name.data()),
                                                entry.name.size());
        record.realSize = static_cast<uint32_t>(entry.data.size());
        record.dataSize = record.realSize;
        record.dataCrc = LibBrannock::Crc32(reinterpret_cast<const uint8_t*>(entry.data.data()),
                                            entry.data.size());
        record.dataPosition = static_cast<uint32_t>(archive.data.size());
        LibBrannock::StoreFileHeader(record, archive.index.data() + HandArchive::FieldAt(i, 0));
        archive.data.insert(archive.data.end(), entry.data.begin(), entry.data.end());
    }
    return archive;
}

// Writes `files` as the archive `base` (.eix and .epk) through the library's
// own writer: every file under `dataType`, the index under `indexType`.
inline void WriteLibraryArchive(LibBrannock::AlgorithmProvider& provider, const fs::path& base,
                                const std::array<uint8_t, 16>& indexKey,
                                const std::array<uint8_t, 16>& dataKey,
                                const std::vector<HandEntry>& files, uint8_t dataType,
                                uint8_t indexType) {
    LibBrannock::EterPack writer(&provider);
    writer.SetKeys(indexKey.data(), dataKey.data());
    ASSERT_EQ(writer.Create(base.string() + ".eix", base.string() + ".epk", EterPackMagic,
                            EterPackVersion),
              LibBrannock::Success);
    for (const HandEntry& file : files) {
        ASSERT_EQ(writer.Put(file.name, reinterpret_cast<const uint8_t*>(file.data.data()),
                             static_cast<uint32_t>(file.data.size()), dataType),
                  LibBrannock::Success)
            << file.name;
    }
    ASSERT_EQ(writer.Save(indexType), LibBrannock::Success);
}

// Every regular file below `root`, by relative path, with its bytes.
inline std::map<std::string, std::string> ReadTree(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) {
            files[it->path().lexically_relative(root).generic_string()] =
                BytesText(TestSupport::ReadFileBytes(it->path()));
        }
    }
    return files;
}

}  // namespace InspectTest
