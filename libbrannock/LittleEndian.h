#pragma once

// Little-endian access to the integer fields of every stored layout (EterPack
// indexes and crypted objects, Digimon Masters pack and hash files),
// independent of the host's byte order and alignment. Stores take the value
// first and the destination second.

#include <cstdint>
#include <vector>

namespace LibBrannock {

inline uint32_t LoadLe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

inline uint64_t LoadLe64(const uint8_t* in) {
    return static_cast<uint64_t>(LoadLe32(in)) | static_cast<uint64_t>(LoadLe32(in + 4)) << 32;
}

inline void StoreLe32(uint32_t value, uint8_t* out) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

inline void AppendLe32(uint32_t value, std::vector<uint8_t>& out) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

inline void AppendLe64(uint64_t value, std::vector<uint8_t>& out) {
    AppendLe32(static_cast<uint32_t>(value), out);
    AppendLe32(static_cast<uint32_t>(value >> 32), out);
}

}  // namespace LibBrannock
