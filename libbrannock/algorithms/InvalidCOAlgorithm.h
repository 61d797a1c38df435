#pragma once

#include "CryptedObjectAlgorithm.h"

namespace LibBrannock::Algorithms {

// The container placeholder, registered under code 0 and handed out for every
// unknown code. Not valid; its working primitives fail with AlgorithmFailure.
class InvalidCOAlgorithm : public CryptedObjectAlgorithm {
public:
    ResultCode Compress(const uint8_t* source, uint8_t* destination, size_t sourceSize,
                        size_t& destinationSize) override;
    ResultCode Decompress(const uint8_t* source, uint8_t* destination, size_t sourceSize,
                          size_t& destinationSize) override;
    size_t GetWorstCaseSize(size_t size) const override { return size; }
    ResultCode Encrypt(const uint8_t* source, uint8_t* destination, size_t size,
                       const uint8_t* key) override;
    ResultCode Decrypt(const uint8_t* source, uint8_t* destination, size_t size,
                       const uint8_t* key) override;
};

}  // namespace LibBrannock::Algorithms
