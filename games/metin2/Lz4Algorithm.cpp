/*
 * Wraps liblz4's block functions for the LibBrannock algorithm framework. It provides two
 * algorithms under the LZ4 container code: a crypted-object codec, and a compressing algorithm
 * built on the same provider. DetectLz4 decides when the compressing algorithm is chosen. Both
 * report the same worst-case size, which is LZ4's bound rounded up to a multiple of 8. LZ4 takes
 * every size as an int, so each entry point first rejects sizes that an int cannot hold.
 */
#include "Lz4Algorithm.h"

#include <lz4.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "EterPackFormat.h"

using LibBrannock::AlgorithmFailure;
using LibBrannock::ResultCode;
using LibBrannock::Success;

namespace {

// LZ4's API takes int sizes, so this is the largest size_t that converts to one without wrapping.
constexpr size_t MaxLz4Size = static_cast<size_t>(std::numeric_limits<int>::max());

}  // namespace

size_t Lz4WorstCaseSize(size_t size) {
    // LZ4 sizes are ints; the bound is 0 for what LZ4 cannot compress.
    if (size > MaxLz4Size) {
        return 0;
    }
    // Example: a size of 1000 gives LZ4's bound of 1000 + 1000/255 + 16 = 1019, which rounds up to
    // 1024.
    const int bound = LZ4_compressBound(static_cast<int>(size));
    return LibBrannock::Algorithms::RoundUpToMultipleOf8(static_cast<size_t>(bound));
}

Lz4Algorithm::Lz4Algorithm(LibBrannock::AlgorithmProvider* provider)
    : CompressingAlgorithm(provider, LibBrannock::Lz4Fourcc,
                           LibBrannock::EncodeMode::CompressAndEncrypt) {}

DefaultAlgorithmLz4::DefaultAlgorithmLz4() : XteaCryptedObjectAlgorithm(LibBrannock::Lz4Fourcc) {}

ResultCode DefaultAlgorithmLz4::Compress(const uint8_t* source, uint8_t* destination,
                                         size_t sourceSize, size_t& destinationSize) {
    // A null source is let through only when sourceSize is 0.
    if (sourceSize > MaxLz4Size || (source == nullptr && sourceSize > 0)) {
        return AlgorithmFailure;
    }
    // A capacity beyond what an int holds is more than LZ4 can use.
    const int capacity = static_cast<int>(std::min(destinationSize, MaxLz4Size));
    const int written = LZ4_compress_fast(reinterpret_cast<const char*>(source),
                                          reinterpret_cast<char*>(destination),
                                          static_cast<int>(sourceSize), capacity, 1);
    // LZ4_compress_fast returns 0 when the output does not fit in capacity, so a zero here means
    // destinationSize was too small, not an empty output.
    if (written < 1) {
        return AlgorithmFailure;
    }
    destinationSize = static_cast<size_t>(written);
    return Success;
}

ResultCode DefaultAlgorithmLz4::Decompress(const uint8_t* source, uint8_t* destination,
                                           size_t sourceSize, size_t& destinationSize) {
    // Unlike Compress, both pointers must be non-null here, even for an empty input.
    if (sourceSize > MaxLz4Size || source == nullptr || destination == nullptr) {
        return AlgorithmFailure;
    }
    const int capacity = static_cast<int>(std::min(destinationSize, MaxLz4Size));
    // The capacity caps what LZ4_decompress_safe may write; a negative result means malformed
    // input or a destination too small.
    const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(source),
                                             reinterpret_cast<char*>(destination),
                                             static_cast<int>(sourceSize), capacity);
    // An empty result counts as a failure: no container holds an empty file.
    if (produced < 1) {
        return AlgorithmFailure;
    }
    destinationSize = static_cast<size_t>(produced);
    return Success;
}

bool DetectLz4(const uint8_t* data, size_t size) {
    return LibBrannock::Algorithms::StartsWithFourcc(data, size, LibBrannock::Lz4Fourcc);
}

void RegisterLz4Algorithms(LibBrannock::AlgorithmProvider* provider) {
    if (provider == nullptr) {
        return;
    }
    // The crypted-object codec is registered before the Lz4Algorithm that is built on the same
    // provider and container code.
    provider->RegisterCryptedObjectAlgorithm(LibBrannock::Lz4Fourcc,
                                             std::make_unique<DefaultAlgorithmLz4>());
    provider->RegisterAlgorithm(std::make_unique<Lz4Algorithm>(provider), DetectLz4,
                                LibBrannock::Lz4AlgorithmType);
}
