#pragma once

// For codecs whose compressor takes no output capacity and needs room for its
// worst case: runs it straight into the destination when the capacity allows
// (the usual case, nothing copied), otherwise into a temporary buffer whose
// result is copied when it fits. Never writes past the capacity.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ByteBuffer.h"
#include "ResultCode.h"

namespace LibBrannock::Algorithms {

// `compress(destination, destinationSize)` writes at most `bound` bytes and
// sets destinationSize to their number, returning Success or a failure code.
template <typename Compressor>
ResultCode CompressWithinCapacity(uint8_t* destination, size_t& destinationSize, size_t bound,
                                  Compressor compress) {
    if (destinationSize >= bound) {
        return compress(destination, destinationSize);
    }
    ByteBuffer temporary;
    if (!temporary.Resize(bound)) {
        return AlgorithmFailure;
    }
    size_t written = bound;
    const ResultCode result = compress(temporary.Data(), written);
    if (result != Success || written > destinationSize) {
        return AlgorithmFailure;
    }
    std::memcpy(destination, temporary.Data(), written);
    destinationSize = written;
    return Success;
}

}  // namespace LibBrannock::Algorithms
