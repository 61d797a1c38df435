#pragma once

// Snappy (raw format, no framing): type 6, container code "MCSP".

#include <cstddef>
#include <cstdint>

#include "algorithms/CompressingAlgorithm.h"

namespace LibBrannock::Algorithms {

// n + n/6 + 32, rounded up to a multiple of 8; never below
// snappy::MaxCompressedLength(n).
size_t SnappyWorstCaseSize(size_t size);

class SnappyAlgorithm : public CompressingAlgorithm {
public:
    // Encodes in mode CompressAndEncrypt.
    explicit SnappyAlgorithm(AlgorithmProvider* provider);
    size_t GetWorstCaseSize(size_t size) const override { return SnappyWorstCaseSize(size); }
};

class DefaultAlgorithmSnappy : public XteaCryptedObjectAlgorithm {
public:
    DefaultAlgorithmSnappy();
    // Raw Snappy. AlgorithmFailure when the output does not fit or is empty.
    ResultCode Compress(const uint8_t* source, uint8_t* destination, size_t sourceSize,
                        size_t& destinationSize) override;
    // AlgorithmFailure for an unreadable length prefix, a declared length
    // above the capacity (before anything is written) or a damaged stream.
    ResultCode Decompress(const uint8_t* source, uint8_t* destination, size_t sourceSize,
                          size_t& destinationSize) override;
    size_t GetWorstCaseSize(size_t size) const override { return SnappyWorstCaseSize(size); }
};

// True for a blob of at least 4 bytes starting with "MCSP".
bool DetectSnappy(const uint8_t* data, size_t size);

}  // namespace LibBrannock::Algorithms
