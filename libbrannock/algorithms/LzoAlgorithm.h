#pragma once

// LZO1X (liblzo2): types 1 (compress only) and 2 (compress and encrypt),
// container code "MCOZ".

#include <cstddef>
#include <cstdint>

#include "algorithms/CompressingAlgorithm.h"

namespace LibBrannock::Algorithms {

// n + n/16 + 67, rounded up to a multiple of 8.
size_t LzoWorstCaseSize(size_t size);

class LzoAlgorithm : public CompressingAlgorithm {
public:
    // Encodes in mode CompressAndEncrypt, or CompressOnly when `compressOnly`.
    explicit LzoAlgorithm(AlgorithmProvider* provider, bool compressOnly = false);
    size_t GetWorstCaseSize(size_t size) const override { return LzoWorstCaseSize(size); }
};

class DefaultAlgorithmLzo1x : public XteaCryptedObjectAlgorithm {
public:
    DefaultAlgorithmLzo1x();
    // LZO1X-1. Fails with AlgorithmFailure when the output does not fit.
    ResultCode Compress(const uint8_t* source, uint8_t* destination, size_t sourceSize,
                        size_t& destinationSize) override;
    // Bounded decompression (lzo1x_decompress_safe); AlgorithmFailure on any
    // damage, overrun or left-over input.
    ResultCode Decompress(const uint8_t* source, uint8_t* destination, size_t sourceSize,
                          size_t& destinationSize) override;
    size_t GetWorstCaseSize(size_t size) const override { return LzoWorstCaseSize(size); }
};

// True for a blob of at least 4 bytes starting with "MCOZ".
bool DetectLzo(const uint8_t* data, size_t size);

}  // namespace LibBrannock::Algorithms
