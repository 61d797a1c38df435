#pragma once

// Little-endian reads and writes of the unsigned integers in the Digimon
// Masters files. Every integer of the pack file, the hash file and the
// scrambled hash table is little-endian.

#include <cstdint>
#include <vector>

namespace DmoBytes {

inline uint32_t LoadU32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline uint64_t LoadU64(const uint8_t* bytes) {
    return static_cast<uint64_t>(LoadU32(bytes)) | static_cast<uint64_t>(LoadU32(bytes + 4)) << 32;
}

inline void StoreU32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline void AppendU32(std::vector<uint8_t>& buffer, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        buffer.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

inline void AppendU64(std::vector<uint8_t>& buffer, uint64_t value) {
    AppendU32(buffer, static_cast<uint32_t>(value));
    AppendU32(buffer, static_cast<uint32_t>(value >> 32));
}

}  // namespace DmoBytes
