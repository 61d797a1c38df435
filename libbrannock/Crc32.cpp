#include "Crc32.h"

#include <zlib.h>

namespace LibBrannock {

uint32_t Crc32(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // crc32_z takes a size_t length, so inputs past 4 GiB need no splitting.
    return static_cast<uint32_t>(crc32_z(0, data, size));
}

}  // namespace LibBrannock
