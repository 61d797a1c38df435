#pragma once

// What the fuzz targets and the seed-corpus maker share: the fixed keys the
// seed archives are encrypted with, the framing of inputs that stand for two
// files, and a scratch directory for targets whose entry point reads files.

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "LittleEndian.h"

namespace FuzzSupport {

using LibBrannock::LoadLe32;

// The index and data keys of every archive seed; the archive target reads
// with the same keys, so the seeds decrypt and the fuzzer starts deep.
inline constexpr std::array<uint8_t, 16> IndexKey = {
    0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
inline constexpr std::array<uint8_t, 16> DataKey = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18,
                                                    0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90};

// The container codes the crypted-object target selects with its first byte.
inline constexpr std::array<const char*, 3> ContainerCodes = {"MCOZ", "MCSP", "MCL4"};
inline constexpr size_t CryptedObjectPrefixSize = 1 + 16;  // code selector, key

inline void AppendLe32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// An input that stands for two files: a 32-bit little-endian length L, then
// the first file (L bytes, or what is left), then the second file.
struct TwoFiles {
    std::string first;
    std::string second;
};

inline TwoFiles SplitTwoFiles(const uint8_t* data, size_t size) {
    TwoFiles files;
    if (size < 4) {
        files.first.assign(reinterpret_cast<const char*>(data), size);
        return files;
    }
    const size_t rest = size - 4;
    const size_t firstSize = LoadLe32(data) < rest ? LoadLe32(data) : rest;
    files.first.assign(reinterpret_cast<const char*>(data + 4), firstSize);
    files.second.assign(reinterpret_cast<const char*>(data + 4 + firstSize), rest - firstSize);
    return files;
}

inline std::string JoinTwoFiles(const std::string& first, const std::string& second) {
    std::string joined;
    AppendLe32(joined, static_cast<uint32_t>(first.size()));
    return joined + first + second;
}

inline bool WriteFile(const std::filesystem::path& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// A directory of this process's own, removed when the process ends normally.
inline const std::filesystem::path& ScratchDirectory() {
    static const std::filesystem::path directory = [] {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("korvath-fuzz-" + std::to_string(::getpid()));
        std::error_code error;
        std::filesystem::create_directories(path, error);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("korvath-fuzz-" + std::to_string(::getpid())),
                                        ignored);
        });
        return path;
    }();
    return directory;
}

// The program's messages go to standard output; libFuzzer reports on standard
// error. Sending the messages away keeps the fuzzer's report readable.
inline void SilenceStandardOutput() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
}

}  // namespace FuzzSupport
