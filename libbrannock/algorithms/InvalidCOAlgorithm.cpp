/*
 * Defines the container placeholder's four primitives. Each ignores its arguments and returns a
 * failure, so no buffer is read or written and destinationSize stays as the caller set it.
 */
#include "algorithms/InvalidCOAlgorithm.h"

namespace LibBrannock::Algorithms {

ResultCode InvalidCOAlgorithm::Compress(const uint8_t*, uint8_t*, size_t, size_t&) {
    return AlgorithmFailure;
}

ResultCode InvalidCOAlgorithm::Decompress(const uint8_t*, uint8_t*, size_t, size_t&) {
    return AlgorithmFailure;
}

ResultCode InvalidCOAlgorithm::Encrypt(const uint8_t*, uint8_t*, size_t, const uint8_t*) {
    return AlgorithmFailure;
}

ResultCode InvalidCOAlgorithm::Decrypt(const uint8_t*, uint8_t*, size_t, const uint8_t*) {
    return AlgorithmFailure;
}

}  // namespace LibBrannock::Algorithms
