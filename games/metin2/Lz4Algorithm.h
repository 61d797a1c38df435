#pragma once

// LZ4 (block format, liblz4) for EterPack archives: type 7, container code
// "MCL4". Not registered by default; RegisterLz4Algorithms adds it to a
// provider.

#include <cstddef>
#include <cstdint>

#include "AlgorithmProvider.h"
#include "algorithms/CompressingAlgorithm.h"

// LZ4_compressBound of `size` taken as a 32-bit signed integer, rounded up to a
// multiple of 8. 0 for sizes LZ4 cannot compress.
size_t Lz4WorstCaseSize(size_t size);

class Lz4Algorithm : public LibBrannock::Algorithms::CompressingAlgorithm {
public:
    // Encodes in mode CompressAndEncrypt. `provider` is not owned.
    explicit Lz4Algorithm(LibBrannock::AlgorithmProvider* provider);
    size_t GetWorstCaseSize(size_t size) const override { return Lz4WorstCaseSize(size); }
};

class DefaultAlgorithmLz4 : public LibBrannock::Algorithms::XteaCryptedObjectAlgorithm {
public:
    DefaultAlgorithmLz4();
    // LZ4_compress_fast with acceleration 1; AlgorithmFailure when the output
    // does not fit or a size does not fit a 32-bit signed integer.
    LibBrannock::ResultCode Compress(const uint8_t* source, uint8_t* destination, size_t sourceSize,
                                     size_t& destinationSize) override;
    // LZ4_decompress_safe; AlgorithmFailure on damage and on an empty result.
    LibBrannock::ResultCode Decompress(const uint8_t* source, uint8_t* destination,
                                       size_t sourceSize, size_t& destinationSize) override;
    size_t GetWorstCaseSize(size_t size) const override { return Lz4WorstCaseSize(size); }
};

// True for a blob of at least 4 bytes starting with "MCL4".
bool DetectLz4(const uint8_t* data, size_t size);

// Registers the container algorithm under "MCL4", then an Lz4Algorithm on the
// same provider with DetectLz4 under type 7 (first registrations win).
void RegisterLz4Algorithms(LibBrannock::AlgorithmProvider* provider);
