/*
 * Both operations ignore every argument, so even empty or null input gives a failure.
 */
#include "algorithms/InvalidAlgorithm.h"

namespace LibBrannock::Algorithms {

ResultCode InvalidAlgorithm::Encode(const uint8_t*, size_t, size_t) { return AlgorithmFailure; }

ResultCode InvalidAlgorithm::Decode(const uint8_t*, size_t, size_t) { return AlgorithmFailure; }

}  // namespace LibBrannock::Algorithms
