#include "Crc32.h"

#include <libdeflate.h>

namespace LibBrannock {

uint32_t Crc32(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // libdeflate picks a carry-less-multiply routine where the CPU has one; it
    // computes the same CRC as zlib's crc32 and takes a size_t length.
    return libdeflate_crc32(0, data, size);
}

uint32_t Crc32Continue(uint32_t crc, const uint8_t* data, size_t size) {
    return size == 0 ? crc : libdeflate_crc32(crc, data, size);
}

}  // namespace LibBrannock
