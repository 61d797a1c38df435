/*
 * Encode copies the input unchanged into the owned buffer and Decode forwards to it, so both
 * directions store identical bytes.
 */
#include "algorithms/RawAlgorithm.h"

#include <cstring>

namespace LibBrannock::Algorithms {

ResultCode RawAlgorithm::Encode(const uint8_t* data, size_t size, size_t) {
    // Null data with a nonzero size empties the buffer before failing.
    if (data == nullptr && size > 0) {
        buffer.Clear();
        return InvalidFile;
    }
    if (!buffer.Resize(size)) {
        return OutOfMemory;
    }
    if (size > 0) {
        std::memcpy(buffer.Data(), data, size);
    }
    return Success;
}

ResultCode RawAlgorithm::Decode(const uint8_t* data, size_t size, size_t sizeHint) {
    // Stored bytes are the file itself.
    return Encode(data, size, sizeHint);
}

}  // namespace LibBrannock::Algorithms
