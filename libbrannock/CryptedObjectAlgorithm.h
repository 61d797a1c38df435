#pragma once

// The primitives a crypted-object container drives: compress, decompress,
// worst-case size, encrypt, decrypt. Looked up by the container's fourcc.

#include <cstddef>
#include <cstdint>

#include "ResultCode.h"

namespace LibBrannock {

class CryptedObjectAlgorithm {
public:
    virtual ~CryptedObjectAlgorithm() = default;

    // Compresses `sourceSize` bytes into `destination`. `destinationSize` goes
    // in as the capacity of `destination` and comes back as the bytes written.
    // Never writes past the capacity. Returns Success or a failure code.
    virtual ResultCode Compress(const uint8_t* source, uint8_t* destination, size_t sourceSize,
                                size_t& destinationSize) = 0;

    // Decompresses an untrusted stream; the same shape as Compress.
    virtual ResultCode Decompress(const uint8_t* source, uint8_t* destination, size_t sourceSize,
                                  size_t& destinationSize) = 0;

    // The largest compressed size of `size` bytes, a multiple of 8.
    virtual size_t GetWorstCaseSize(size_t size) const = 0;

    // Encrypt or decrypt the whole 8-byte blocks of `size` bytes from `source`
    // into `destination` (which may be the same) with the 16-byte `key`.
    virtual ResultCode Encrypt(const uint8_t* source, uint8_t* destination, size_t size,
                               const uint8_t* key) = 0;
    virtual ResultCode Decrypt(const uint8_t* source, uint8_t* destination, size_t size,
                               const uint8_t* key) = 0;

    virtual bool SupportsEncryption() const { return false; }
    virtual bool IsValid() const { return false; }

    // The container code this algorithm serves; 0 for the placeholder.
    uint32_t GetFourcc() const { return fourcc; }

protected:
    uint32_t fourcc = 0;
};

}  // namespace LibBrannock
