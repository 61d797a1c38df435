#pragma once

#include "ByteBuffer.h"
#include "IAlgorithm.h"

namespace LibBrannock::Algorithms {

// Type 0: stores bytes as they are. Encode and Decode are the same copy.
class RawAlgorithm : public IAlgorithm {
public:
    // Copy the input into the buffer; OutOfMemory when it cannot be had.
    ResultCode Encode(const uint8_t* data, size_t size, size_t sizeHint) override;
    ResultCode Decode(const uint8_t* data, size_t size, size_t sizeHint) override;
    const uint8_t* GetBuffer() const override { return buffer.Data(); }
    size_t GetSize() const override { return buffer.Size(); }
    size_t GetWorstCaseSize(size_t size) const override { return size; }
    void SetParameters(AlgorithmParameters) override {}
    bool IsValid() const override { return true; }

private:
    ByteBuffer buffer;
};

}  // namespace LibBrannock::Algorithms
