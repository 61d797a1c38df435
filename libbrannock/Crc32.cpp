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

}  // namespace LibBrannock
