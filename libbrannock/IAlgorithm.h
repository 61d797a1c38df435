#pragma once

// The interface the archive code encodes and decodes through. An algorithm
// turns the bytes of one file (or one index body) into the bytes stored in an
// archive and back, into a buffer of its own.

#include <cstddef>
#include <cstdint>

#include "ByteBuffer.h"
#include "EterPackIndex.h"
#include "ResultCode.h"

namespace LibBrannock {

// Handed to SetParameters before each Encode or Decode.
struct AlgorithmParameters {
    // The index record the bytes belong to: a record with only fileName set
    // when a new file is encoded, an empty one for an index body, the full
    // record when a stored file is read.
    EterPackFileHeader entry;
    // The 16-byte key to use. Only needs to stay valid during SetParameters:
    // algorithms copy the bytes.
    const uint8_t* key = nullptr;
};

class IAlgorithm {
public:
    virtual ~IAlgorithm() = default;

    // Encodes `size` bytes at `data` into the algorithm's buffer. `sizeHint` is
    // the worst-case size the caller expects; no algorithm of the library
    // reads it. Returns Success or the failure's code.
    virtual ResultCode Encode(const uint8_t* data, size_t size, size_t sizeHint) = 0;

    // Decodes `size` untrusted bytes at `data` into the algorithm's buffer.
    // `sizeHint` is the expected plain size, or 0 when it is not known.
    virtual ResultCode Decode(const uint8_t* data, size_t size, size_t sizeHint) = 0;
    // Decode for bytes the caller no longer needs, which the algorithm may
    // change on the way (decrypt where they lie). The same results.
    virtual ResultCode DecodeInPlace(uint8_t* data, size_t size, size_t sizeHint) {
        return Decode(data, size, sizeHint);
    }

    // The result of the last successful Encode or Decode. Valid until the next
    // call on this instance; consume it before the instance is used again.
    virtual const uint8_t* GetBuffer() const = 0;
    virtual size_t GetSize() const = 0;
    // Moves the result of the last successful Encode into `out`, so that a
    // caller that keeps it needs no copy; the algorithm's buffer is empty
    // afterwards. False (nothing moved) for an algorithm that cannot.
    virtual bool TakeBuffer(ByteBuffer& /*out*/) { return false; }

    // The most bytes Encode can need as a hint for `size` input bytes.
    virtual size_t GetWorstCaseSize(size_t size) const = 0;

    virtual void SetParameters(AlgorithmParameters parameters) = 0;

    // False only for the placeholder handed out for an unknown type.
    virtual bool IsValid() const { return false; }
};

}  // namespace LibBrannock
