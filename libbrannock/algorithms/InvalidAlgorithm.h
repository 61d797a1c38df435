#pragma once

#include "IAlgorithm.h"

namespace LibBrannock::Algorithms {

// The placeholder handed out for a type or a blob that nothing is registered
// for. Not valid; Encode and Decode fail with AlgorithmFailure.
class InvalidAlgorithm : public IAlgorithm {
public:
    ResultCode Encode(const uint8_t* data, size_t size, size_t sizeHint) override;
    ResultCode Decode(const uint8_t* data, size_t size, size_t sizeHint) override;
    const uint8_t* GetBuffer() const override { return nullptr; }
    size_t GetSize() const override { return 0; }
    size_t GetWorstCaseSize(size_t size) const override { return size; }
    void SetParameters(AlgorithmParameters) override {}
};

}  // namespace LibBrannock::Algorithms
