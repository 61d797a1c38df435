#pragma once

#include <cstddef>
#include <cstdint>

namespace LibBrannock {

// The standard reflected CRC-32 (polynomial 0xEDB88320, preset and final
// inversion): the value zlib's crc32 returns when started from 0. Every CRC of
// the archive formats goes through here. `data` may be null when `size` is 0.
uint32_t Crc32(const uint8_t* data, size_t size);

// The CRC-32 of bytes that follow bytes whose CRC-32 is `crc`, for data read
// in pieces: Crc32Continue(Crc32(a), b) is the CRC-32 of a followed by b.
uint32_t Crc32Continue(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace LibBrannock
