#pragma once

// The registry of algorithms: maps an algorithm type, a container fourcc, or
// the first bytes of a blob to an algorithm instance it owns. One provider
// serves any number of archives and outlives all of them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "CryptedObjectAlgorithm.h"
#include "IAlgorithm.h"

namespace LibBrannock {

// Answers whether a blob (`size` bytes, possibly fewer than 4) belongs to an
// algorithm.
using AlgorithmDetector = std::function<bool(const uint8_t* data, size_t size)>;

class AlgorithmProvider {
public:
    // Registers the defaults, in this order: position 0 InvalidAlgorithm (no
    // type), 1 RawAlgorithm (type 0), 2 LZO1X compress-only (type 1), 3 LZO1X
    // with encryption (type 2, detector "MCOZ"), 4 Snappy (type 6, detector
    // "MCSP"); then the container algorithms for codes 0 (placeholder),
    // "MCOZ" and "MCSP".
    AlgorithmProvider();
    virtual ~AlgorithmProvider();
    AlgorithmProvider(const AlgorithmProvider&) = delete;
    AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;

    // Appends an algorithm that no type reaches. Returns its position. A null
    // algorithm is not taken; the result is then 0.
    size_t AddAlgorithm(std::unique_ptr<IAlgorithm> algorithm);

    // Appends an algorithm and maps `type` to it, unless `type` is mapped
    // already: the first registration of a type wins, the later algorithm is
    // still appended (with its detector, if any). Returns its position; a null
    // algorithm is not taken and gives 0.
    size_t RegisterAlgorithm(std::unique_ptr<IAlgorithm> algorithm, uint8_t type);
    size_t RegisterAlgorithm(std::unique_ptr<IAlgorithm> algorithm, AlgorithmDetector detector,
                             uint8_t type);

    // Adds a container algorithm under `fourcc`, unless the code is taken: the
    // first registration wins and a later one is discarded, as is a null one.
    void RegisterCryptedObjectAlgorithm(uint32_t fourcc,
                                        std::unique_ptr<CryptedObjectAlgorithm> algorithm);

    // Lookups never fail: what is not registered gives the invalid placeholder
    // (IsValid false). The pointers stay valid for the provider's lifetime.
    IAlgorithm* GetAlgorithm(uint8_t type) const;
    // Asks the detectors in registration order; the first that recognises
    // the blob decides.
    IAlgorithm* GetAlgorithmFromData(const uint8_t* data, size_t size) const;
    CryptedObjectAlgorithm* GetCryptedObjectAlgorithm(uint32_t fourcc) const;

private:
    // Invariant: position 0 holds an InvalidAlgorithm that no type maps to.
    std::vector<std::unique_ptr<IAlgorithm>> algorithms;
    std::map<uint8_t, size_t> types;
    std::vector<std::pair<AlgorithmDetector, size_t>> detectors;
    // Invariant: code 0 maps to an InvalidCOAlgorithm.
    std::map<uint32_t, std::unique_ptr<CryptedObjectAlgorithm>> cryptedObjectAlgorithms;
};

}  // namespace LibBrannock
