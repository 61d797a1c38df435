#pragma once

// What every compressing algorithm pair has in common. The IAlgorithm side
// (CompressingAlgorithm) owns one CryptedObject and hands its container out;
// the container side (XteaCryptedObjectAlgorithm) supplies XTEA with 32 cycles
// for encryption. A concrete pair adds its code, its worst-case size and its
// codec.

#include <cstddef>
#include <cstdint>

#include "CryptedObject.h"
#include "CryptedObjectAlgorithm.h"
#include "IAlgorithm.h"

namespace LibBrannock::Algorithms {

class CompressingAlgorithm : public IAlgorithm {
public:
    // Encode builds a container of the data in the algorithm's mode; Decode
    // restores a container of any mode. The hints are not used.
    ResultCode Encode(const uint8_t* data, size_t size, size_t sizeHint) override;
    ResultCode Decode(const uint8_t* data, size_t size, size_t sizeHint) override;
    ResultCode DecodeInPlace(uint8_t* data, size_t size, size_t) override {
        return crypted.DecodeInPlace(data, size);
    }
    const uint8_t* GetBuffer() const override { return crypted.GetBuffer(); }
    size_t GetSize() const override { return crypted.GetSize(); }
    bool TakeBuffer(ByteBuffer& out) override {
        crypted.TakeBuffer(out);
        return true;
    }
    // Takes the key; the entry record is not used.
    void SetParameters(AlgorithmParameters parameters) override;
    bool IsValid() const override { return true; }

    EncodeMode GetMode() const { return mode; }
    const CryptedObject& GetCryptedObject() const { return crypted; }

protected:
    // `provider` is not owned and outlives the algorithm.
    CompressingAlgorithm(AlgorithmProvider* provider, uint32_t fourcc, EncodeMode mode);

private:
    CryptedObject crypted;
    EncodeMode mode;
};

class XteaCryptedObjectAlgorithm : public CryptedObjectAlgorithm {
public:
    // XteaEncrypt / XteaDecrypt with 32 cycles; never fail.
    ResultCode Encrypt(const uint8_t* source, uint8_t* destination, size_t size,
                       const uint8_t* key) override;
    ResultCode Decrypt(const uint8_t* source, uint8_t* destination, size_t size,
                       const uint8_t* key) override;
    bool SupportsEncryption() const override { return true; }
    bool IsValid() const override { return true; }

protected:
    explicit XteaCryptedObjectAlgorithm(uint32_t code);
};

// `size` rounded up to a multiple of 8 (a multiple of 8 stays as it is).
size_t RoundUpToMultipleOf8(size_t size);

// True when the blob has at least 4 bytes and begins with `fourcc`.
bool StartsWithFourcc(const uint8_t* data, size_t size, uint32_t fourcc);

}  // namespace LibBrannock::Algorithms
