/*
 * Compresses and decompresses raw Snappy blocks into caller-owned buffers, turning every library
 * failure, including exceptions, into AlgorithmFailure. Compress hands the library's own bound,
 * snappy::MaxCompressedLength, to CompressWithinCapacity along with a callback that does the
 * actual compression. Decompress reads the stream's length prefix first, so an output too large
 * for the caller's capacity is rejected before any byte is written. DetectSnappy matches the
 * container code at the front of a blob.
 */
#include "algorithms/SnappyAlgorithm.h"

#include <snappy.h>

#include "EterPackFormat.h"
#include "algorithms/BoundedCompress.h"

namespace LibBrannock::Algorithms {

// For 100 bytes: 100 + 100/6 + 32 = 100 + 16 + 32 = 148, rounded up to 152.
size_t SnappyWorstCaseSize(size_t size) { return RoundUpToMultipleOf8(size + size / 6 + 32); }

SnappyAlgorithm::SnappyAlgorithm(AlgorithmProvider* provider)
    : CompressingAlgorithm(provider, SnappyFourcc, EncodeMode::CompressAndEncrypt) {}

DefaultAlgorithmSnappy::DefaultAlgorithmSnappy() : XteaCryptedObjectAlgorithm(SnappyFourcc) {}

ResultCode DefaultAlgorithmSnappy::Compress(const uint8_t* source, uint8_t* destination,
                                            size_t sourceSize, size_t& destinationSize) {
    if (source == nullptr && sourceSize > 0) {
        return AlgorithmFailure;
    }
    // Empty input still gets a valid pointer, so the library is never handed null even when there
    // are no bytes to read.
    static const char emptyInput = 0;
    const char* input = sourceSize > 0 ? reinterpret_cast<const char*>(source) : &emptyInput;
    return CompressWithinCapacity(
        destination, destinationSize, snappy::MaxCompressedLength(sourceSize),
        [&](uint8_t* output, size_t& outputSize) {
            try {
                snappy::RawCompress(input, sourceSize, reinterpret_cast<char*>(output),
                                    &outputSize);
            } catch (...) {  // the library's own allocations
                return AlgorithmFailure;
            }
            // A zero-length result counts as failure, since a raw Snappy stream always holds at
            // least its length prefix.
            return outputSize == 0 ? AlgorithmFailure : Success;
        });
}

ResultCode DefaultAlgorithmSnappy::Decompress(const uint8_t* source, uint8_t* destination,
                                              size_t sourceSize, size_t& destinationSize) {
    if (source == nullptr || destination == nullptr) {
        return AlgorithmFailure;
    }
    const char* input = reinterpret_cast<const char*>(source);
    size_t declaredSize = 0;
    try {
        // The prefix gives the exact decoded size, which is compared with the capacity below and
        // becomes the reported size.
        if (!snappy::GetUncompressedLength(input, sourceSize, &declaredSize)) {
            return AlgorithmFailure;
        }
        // Checked before anything is written.
        if (declaredSize > destinationSize) {
            return AlgorithmFailure;
        }
        if (!snappy::RawUncompress(input, sourceSize, reinterpret_cast<char*>(destination))) {
            return AlgorithmFailure;
        }
    } catch (...) {
        return AlgorithmFailure;
    }
    // destinationSize changes only on success; every failure path leaves the caller's capacity as
    // it was.
    destinationSize = declaredSize;
    return Success;
}

bool DetectSnappy(const uint8_t* data, size_t size) {
    return StartsWithFourcc(data, size, SnappyFourcc);
}

}  // namespace LibBrannock::Algorithms
