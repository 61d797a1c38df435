#pragma once

// The crypted-object container: a 16-byte header (fourcc, cryptedSize,
// compressedSize, realSize) and a payload that is stored, compressed, or
// compressed and XTEA-encrypted. It is how compressed entries and compressed
// index bodies are kept. The object does neither compressing nor encrypting
// itself: it drives the CryptedObjectAlgorithm registered for its code. The
// layout is in docs/formats.md ("Crypted-object container").

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "ByteBuffer.h"
#include "EterPackFormat.h"
#include "ResultCode.h"

namespace LibBrannock {

class AlgorithmProvider;

struct CryptedObjectHeader {
    uint32_t fourcc = 0;
    uint32_t cryptedSize = 0;     // encrypted payload length, 0 when not encrypted
    uint32_t compressedSize = 0;  // compressed stream length, 0 when stored
    uint32_t realSize = 0;        // plain length
};

enum class EncodeMode : uint8_t {
    Store = 0,               // header, then the plain bytes
    CompressOnly = 1,        // header, fourcc, compressed stream
    CompressAndEncrypt = 2,  // header, XTEA of (fourcc, stream, zero fill); CompressOnly
                             // when the algorithm cannot encrypt
};

class CryptedObject {
public:
    // `provider` is not owned and outlives the object.
    explicit CryptedObject(AlgorithmProvider* provider);
    virtual ~CryptedObject() = default;
    CryptedObject(const CryptedObject&) = delete;
    CryptedObject& operator=(const CryptedObject&) = delete;

    // The code of the algorithm this object works with; set once, by its owner.
    void SetFourcc(uint32_t code);

    // Copies the 16 bytes at `key` (all zero when `key` is null).
    void SetKey(const uint8_t* key);

    // Builds a container of `size` bytes at `data` in the buffer. Returns
    // Success; UnsupportedAlgorithm (buffer empty) when no valid algorithm is
    // registered for the code; InvalidFile when the input or its compressed
    // form does not fit the header's 32-bit fields; OutOfMemory; or the code
    // of the failing primitive.
    ResultCode Encode(const uint8_t* data, size_t size, EncodeMode mode);

    // Restores the plain bytes of the untrusted container of `size` bytes at
    // `data` into the buffer. Returns Success; InvalidFile for a container
    // that is short, empty (realSize 0), of another code, or whose sizes do not
    // agree with each other or with `size`; UnsupportedAlgorithm; AlgorithmFailure
    // when the decrypted payload does not start with the fourcc (a wrong key);
    // InvalidCrcOrMagic when an unencrypted payload does not; OutOfMemory; or
    // the code of the failing primitive.
    ResultCode Decode(const uint8_t* data, size_t size);

    // Decode for a container the caller no longer needs: an encrypted
    // payload is decrypted where it lies, so that reading an entry takes its
    // stored bytes and its plain bytes and nothing in between. Same results.
    ResultCode DecodeInPlace(uint8_t* data, size_t size);

    // The container after Encode, the plain bytes after Decode; meaningful
    // only after Success, valid until the next Encode, Decode or destruction.
    const uint8_t* GetBuffer() const { return buffer.Data(); }
    size_t GetSize() const { return buffer.Size(); }

    // Moves the container or plain bytes out into `out`; the buffer is empty
    // afterwards.
    void TakeBuffer(ByteBuffer& out) { out = std::move(buffer); }

    // The header of the container last built or read.
    const CryptedObjectHeader& GetHeader() const { return header; }

private:
    // Decode; an encrypted payload is decrypted into `writable` (the same
    // bytes as `data`) when it is given, into a staging buffer otherwise.
    ResultCode DecodeInto(const uint8_t* data, size_t size, uint8_t* writable);

    CryptedObjectHeader header;
    std::array<uint8_t, KeySize> key{};
    uint32_t fourcc = 0;
    ByteBuffer buffer;
    AlgorithmProvider* provider;  // not owned
};

// Serialise and parse the 16-byte container header (little-endian).
void StoreCryptedObjectHeader(const CryptedObjectHeader& header, uint8_t* out);
CryptedObjectHeader LoadCryptedObjectHeader(const uint8_t* in);

}  // namespace LibBrannock
