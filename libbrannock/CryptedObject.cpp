#include "CryptedObject.h"

#include <cstring>
#include <limits>

#include "AlgorithmProvider.h"
#include "CryptedObjectAlgorithm.h"
#include "LittleEndian.h"

namespace LibBrannock {

namespace {

constexpr uint64_t MaxFieldValue = std::numeric_limits<uint32_t>::max();

uint64_t RoundUpToBlock(uint64_t size) {
    return (size + XteaBlockSize - 1) / XteaBlockSize * XteaBlockSize;
}

}  // namespace

void StoreCryptedObjectHeader(const CryptedObjectHeader& header, uint8_t* out) {
    StoreLe32(header.fourcc, out + CryptedFourccOffset);
    StoreLe32(header.cryptedSize, out + CryptedCryptedSizeOffset);
    StoreLe32(header.compressedSize, out + CryptedCompressedSizeOffset);
    StoreLe32(header.realSize, out + CryptedRealSizeOffset);
}

CryptedObjectHeader LoadCryptedObjectHeader(const uint8_t* in) {
    CryptedObjectHeader header;
    header.fourcc = LoadLe32(in + CryptedFourccOffset);
    header.cryptedSize = LoadLe32(in + CryptedCryptedSizeOffset);
    header.compressedSize = LoadLe32(in + CryptedCompressedSizeOffset);
    header.realSize = LoadLe32(in + CryptedRealSizeOffset);
    return header;
}

CryptedObject::CryptedObject(AlgorithmProvider* provider) : provider(provider) {}

void CryptedObject::SetFourcc(uint32_t code) { fourcc = code; }

void CryptedObject::SetKey(const uint8_t* newKey) {
    if (newKey == nullptr) {
        key.fill(0);
        return;
    }
    std::memcpy(key.data(), newKey, KeySize);
}

ResultCode CryptedObject::Encode(const uint8_t* data, size_t size, EncodeMode mode) {
    buffer.Clear();
    header = CryptedObjectHeader{};
    header.fourcc = fourcc;
    header.realSize = static_cast<uint32_t>(size);

    CryptedObjectAlgorithm* algorithm =
        provider != nullptr ? provider->GetCryptedObjectAlgorithm(fourcc) : nullptr;
    if (algorithm == nullptr || !algorithm->IsValid()) {
        return UnsupportedAlgorithm;
    }
    // realSize would lose the top bits of a larger input.
    if (size > MaxFieldValue || (data == nullptr && size > 0)) {
        return InvalidFile;
    }

    if (mode == EncodeMode::Store) {
        if (!buffer.Resize(CryptedHeaderSize + size)) {
            return OutOfMemory;
        }
        if (size > 0) {
            std::memcpy(buffer.Data() + CryptedHeaderSize, data, size);
        }
        StoreCryptedObjectHeader(header, buffer.Data());
        return Success;
    }

    // Staging: the fourcc, the longest stream the algorithm can produce, and
    // the zero fill up to the next whole XTEA block.
    const size_t worstCaseSize = algorithm->GetWorstCaseSize(size);
    ByteBuffer staging;
    if (!staging.ResizeZeroed(RoundUpToBlock(worstCaseSize + CryptedPayloadFourccSize))) {
        return OutOfMemory;
    }
    size_t compressedSize = worstCaseSize;
    const ResultCode compressed =
        algorithm->Compress(data, staging.Data() + CryptedPayloadFourccSize, size, compressedSize);
    if (compressed != Success) {
        return compressed;
    }
    // A stream of 0 bytes would read back as a stored payload, one longer than
    // the capacity would mean the primitive overran the staging buffer.
    if (compressedSize == 0 || compressedSize > worstCaseSize) {
        return AlgorithmFailure;
    }
    const uint64_t cryptedSize = RoundUpToBlock(compressedSize + CryptedPayloadFourccSize);
    if (cryptedSize > MaxFieldValue) {
        return InvalidFile;
    }
    header.compressedSize = static_cast<uint32_t>(compressedSize);
    StoreLe32(fourcc, staging.Data());

    if (mode == EncodeMode::CompressAndEncrypt && algorithm->SupportsEncryption()) {
        header.cryptedSize = static_cast<uint32_t>(cryptedSize);
        if (!buffer.Resize(CryptedHeaderSize + header.cryptedSize)) {
            return OutOfMemory;
        }
        // The zero bytes behind the stream are encrypted with it.
        const ResultCode encrypted = algorithm->Encrypt(
            staging.Data(), buffer.Data() + CryptedHeaderSize, header.cryptedSize, key.data());
        if (encrypted != Success) {
            buffer.Clear();
            return encrypted;
        }
    } else {
        const size_t payloadSize = CryptedPayloadFourccSize + compressedSize;
        if (!buffer.Resize(CryptedHeaderSize + payloadSize)) {
            return OutOfMemory;
        }
        std::memcpy(buffer.Data() + CryptedHeaderSize, staging.Data(), payloadSize);
    }
    StoreCryptedObjectHeader(header, buffer.Data());
    return Success;
}

ResultCode CryptedObject::Decode(const uint8_t* data, size_t size) {
    if (data == nullptr || size < MinCryptedObjectSize) {
        return InvalidFile;
    }
    buffer.Clear();
    header = LoadCryptedObjectHeader(data);
    if (header.realSize == 0 || header.fourcc != fourcc) {
        return InvalidFile;
    }
    CryptedObjectAlgorithm* algorithm =
        provider != nullptr ? provider->GetCryptedObjectAlgorithm(fourcc) : nullptr;
    if (algorithm == nullptr || !algorithm->IsValid()) {
        return UnsupportedAlgorithm;
    }

    const uint8_t* payload = data + CryptedHeaderSize;
    const uint64_t payloadSize = size - CryptedHeaderSize;
    const uint8_t* stream = nullptr;
    ByteBuffer staging;
    if (header.cryptedSize > 0) {
        // Every size is checked against the input before anything is
        // allocated: the encrypted block lies inside the input, holds the
        // fourcc and the whole stream, and fits the staging buffer. Our
        // encoder never writes an encrypted payload without a stream.
        const uint64_t streamEnd =
            static_cast<uint64_t>(header.compressedSize) + CryptedPayloadFourccSize;
        if (header.compressedSize == 0 || header.cryptedSize > payloadSize ||
            header.cryptedSize < streamEnd ||
            header.cryptedSize >
                static_cast<uint64_t>(header.compressedSize) + CryptedDecodeSlack) {
            return InvalidFile;
        }
        if (!staging.ResizeZeroed(header.compressedSize + CryptedDecodeSlack)) {
            return OutOfMemory;
        }
        const ResultCode decrypted =
            algorithm->Decrypt(payload, staging.Data(), header.cryptedSize, key.data());
        if (decrypted != Success) {
            return decrypted;
        }
        // A wrong key or a damaged payload shows here.
        if (LoadLe32(staging.Data()) != header.fourcc) {
            return AlgorithmFailure;
        }
        stream = staging.Data() + CryptedPayloadFourccSize;
    }

    if (header.compressedSize > 0) {
        if (!algorithm->SupportsEncryption()) {
            return UnsupportedAlgorithm;
        }
        if (stream == nullptr) {
            if (payloadSize <
                static_cast<uint64_t>(header.compressedSize) + CryptedPayloadFourccSize) {
                return InvalidFile;
            }
            if (LoadLe32(payload) != header.fourcc) {
                return InvalidCrcOrMagic;
            }
            stream = payload + CryptedPayloadFourccSize;
        }
        if (!buffer.Resize(header.realSize)) {
            return OutOfMemory;
        }
        size_t realLength = header.realSize;
        const ResultCode decompressed =
            algorithm->Decompress(stream, buffer.Data(), header.compressedSize, realLength);
        if (decompressed != Success) {
            buffer.Clear();
            return decompressed;
        }
        if (realLength != header.realSize) {
            buffer.Clear();
            return InvalidFile;
        }
        return Success;
    }

    if (payloadSize != header.realSize) {
        return InvalidFile;
    }
    if (!buffer.Resize(header.realSize)) {
        return OutOfMemory;
    }
    std::memcpy(buffer.Data(), payload, header.realSize);
    return Success;
}

}  // namespace LibBrannock
