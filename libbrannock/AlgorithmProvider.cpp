/*
 * Keeps every algorithm in one vector, and maps a type byte and each detector to a position in it.
 * Position 0 holds the invalid placeholder that failed lookups fall back to. Container algorithms
 * live in a separate map keyed by fourcc, with code 0 as their fallback. The constructor fills
 * both tables in a fixed order, and later registrations never replace an earlier entry. Some
 * algorithms are given this provider, so destruction clears the algorithms before the other
 * tables.
 */
#include "AlgorithmProvider.h"

#include "EterPackFormat.h"
#include "algorithms/InvalidAlgorithm.h"
#include "algorithms/InvalidCOAlgorithm.h"
#include "algorithms/LzoAlgorithm.h"
#include "algorithms/RawAlgorithm.h"
#include "algorithms/SnappyAlgorithm.h"

namespace LibBrannock {

using namespace Algorithms;

AlgorithmProvider::AlgorithmProvider() {
    // The order fixes the positions and the order in which detectors are tried.
    AddAlgorithm(std::make_unique<InvalidAlgorithm>());
    RegisterAlgorithm(std::make_unique<RawAlgorithm>(), RawAlgorithmType);
    RegisterAlgorithm(std::make_unique<LzoAlgorithm>(this, true), LzoCompressAlgorithmType);
    RegisterAlgorithm(std::make_unique<LzoAlgorithm>(this), DetectLzo, LzoEncryptAlgorithmType);
    RegisterAlgorithm(std::make_unique<SnappyAlgorithm>(this), DetectSnappy, SnappyAlgorithmType);

    RegisterCryptedObjectAlgorithm(0, std::make_unique<InvalidCOAlgorithm>());
    RegisterCryptedObjectAlgorithm(LzoFourcc, std::make_unique<DefaultAlgorithmLzo1x>());
    RegisterCryptedObjectAlgorithm(SnappyFourcc, std::make_unique<DefaultAlgorithmSnappy>());
}

AlgorithmProvider::~AlgorithmProvider() {
    // The algorithms go first: their crypted objects point back at us.
    algorithms.clear();
    detectors.clear();
    types.clear();
    cryptedObjectAlgorithms.clear();
}

size_t AlgorithmProvider::AddAlgorithm(std::unique_ptr<IAlgorithm> algorithm) {
    // A null algorithm gives 0, the placeholder's position, so callers treat 0 as nothing added;
    // the constructor's own placeholder also lands at 0 and so gets no type.
    if (!algorithm) {
        return 0;
    }
    algorithms.push_back(std::move(algorithm));
    return algorithms.size() - 1;
}

size_t AlgorithmProvider::RegisterAlgorithm(std::unique_ptr<IAlgorithm> algorithm, uint8_t type) {
    const size_t position = AddAlgorithm(std::move(algorithm));
    if (position != 0) {
        // A second algorithm for an existing type is still appended, at position 5 for example,
        // but GetAlgorithm for that type keeps returning the first one.
        types.try_emplace(type, position);  // the first registration of a type wins
    }
    return position;
}

size_t AlgorithmProvider::RegisterAlgorithm(std::unique_ptr<IAlgorithm> algorithm,
                                            AlgorithmDetector detector, uint8_t type) {
    const size_t position = RegisterAlgorithm(std::move(algorithm), type);
    if (position != 0 && detector) {
        // Detectors are tried in the order they are registered, so the LZO encrypt detector is
        // asked before the Snappy one.
        detectors.emplace_back(std::move(detector), position);
    }
    return position;
}

void AlgorithmProvider::RegisterCryptedObjectAlgorithm(
    uint32_t fourcc, std::unique_ptr<CryptedObjectAlgorithm> algorithm) {
    if (!algorithm) {
        return;
    }
    cryptedObjectAlgorithms.try_emplace(fourcc, std::move(algorithm));
}

IAlgorithm* AlgorithmProvider::GetAlgorithm(uint8_t type) const {
    const auto found = types.find(type);
    // A type that was never registered reads position 0, the invalid placeholder, instead of
    // failing.
    return algorithms[found != types.end() ? found->second : 0].get();
}

IAlgorithm* AlgorithmProvider::GetAlgorithmFromData(const uint8_t* data, size_t size) const {
    for (const auto& [detector, position] : detectors) {
        if (detector(data, size)) {
            return algorithms[position].get();
        }
    }
    // Algorithms registered without a detector, such as Raw and LZO compress-only, are never
    // returned here; an unrecognised blob gets the placeholder.
    return algorithms[0].get();
}

CryptedObjectAlgorithm* AlgorithmProvider::GetCryptedObjectAlgorithm(uint32_t fourcc) const {
    const auto found = cryptedObjectAlgorithms.find(fourcc);
    if (found != cryptedObjectAlgorithms.end()) {
        return found->second.get();
    }
    // The constructor registers code 0 first, and try_emplace stops any later code 0 from
    // replacing it.
    return cryptedObjectAlgorithms.find(0)->second.get();  // always registered
}

}  // namespace LibBrannock
