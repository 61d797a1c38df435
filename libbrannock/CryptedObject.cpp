#include "CryptedObject.h"

#include <algorithm>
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

// Snappy's length prefix: a little-endian base-128 varint of at most five
// bytes. False when the stream ends inside it or it overflows 32 bits.
bool ReadSnappyLength(const uint8_t* stream, uint32_t streamSize, uint64_t& length) {
    length = 0;
    for (uint32_t i = 0; i < 5 && i < streamSize; ++i) {
        length |= static_cast<uint64_t>(stream[i] & 0x7F) << (7 * i);
        if ((stream[i] & 0x80) == 0) {
            return length <= MaxFieldValue;
        }
    }
    return false;
}

// The most plain bytes a compressed stream of `streamSize` bytes can restore,
// by the formats' largest expansion per stream byte:
// - LZO1X: a match gains 255 bytes of length for each zero extension byte,
//   and no instruction gives more per byte, so under 256 per stream byte.
// - LZ4 block: the same, 255 more bytes of match per extension byte.
// - Snappy: the longest copy (64 bytes) takes a 3-byte element, so under 22
//   per stream byte; the stream also declares its length in front, and a
//   header asking for more than that cannot be met. The smaller of the two
//   holds: a stream may declare far more than its elements can produce.
// A registered algorithm of another code gets the LZO1X / LZ4 bound.
uint64_t MaxRestoredSize(uint32_t fourcc, const uint8_t* stream, uint32_t streamSize) {
    constexpr uint64_t ByteCodecRatio = 256;
    constexpr uint64_t SnappyRatio = 22;
    if (fourcc == SnappyFourcc) {
        uint64_t declared = 0;
        if (ReadSnappyLength(stream, streamSize, declared)) {
            return std::min(declared, SnappyRatio * streamSize);
        }
        return SnappyRatio * streamSize;
    }
    return ByteCodecRatio * streamSize;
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

    // The container is built in place, in one allocation: the compressor
    // writes behind the header and the fourcc, the zero fill up to the next
    // whole XTEA block follows the stream, and XTEA runs over fourcc, stream
    // and fill where they are. Only the bytes written are ever touched, so the
    // worst-case room costs no memory beyond the stream.
    const size_t worstCaseSize = algorithm->GetWorstCaseSize(size);
    if (!buffer.Resize(CryptedHeaderSize +
                       RoundUpToBlock(worstCaseSize + CryptedPayloadFourccSize))) {
        return OutOfMemory;
    }
    uint8_t* payload = buffer.Data() + CryptedHeaderSize;
    size_t compressedSize = worstCaseSize;
    const ResultCode compressed =
        algorithm->Compress(data, payload + CryptedPayloadFourccSize, size, compressedSize);
    if (compressed != Success) {
        buffer.Clear();
        return compressed;
    }
    // A stream of 0 bytes would read back as a stored payload, one longer than
    // the capacity would mean the primitive overran the buffer.
    if (compressedSize == 0 || compressedSize > worstCaseSize) {
        buffer.Clear();
        return AlgorithmFailure;
    }
    const size_t streamEnd = CryptedPayloadFourccSize + compressedSize;
    const uint64_t cryptedSize = RoundUpToBlock(streamEnd);
    if (cryptedSize > MaxFieldValue) {
        buffer.Clear();
        return InvalidFile;
    }
    header.compressedSize = static_cast<uint32_t>(compressedSize);
    StoreLe32(fourcc, payload);

    if (mode == EncodeMode::CompressAndEncrypt && algorithm->SupportsEncryption()) {
        header.cryptedSize = static_cast<uint32_t>(cryptedSize);
        // The zero bytes behind the stream are encrypted with it.
        std::memset(payload + streamEnd, 0, header.cryptedSize - streamEnd);
        const ResultCode encrypted =
            algorithm->Encrypt(payload, payload, header.cryptedSize, key.data());
        if (encrypted != Success) {
            buffer.Clear();
            return encrypted;
        }
        buffer.Shrink(CryptedHeaderSize + header.cryptedSize);
    } else {
        buffer.Shrink(CryptedHeaderSize + streamEnd);
    }
    StoreCryptedObjectHeader(header, buffer.Data());
    return Success;
}

ResultCode CryptedObject::Decode(const uint8_t* data, size_t size) {
    return DecodeInto(data, size, nullptr);
}

ResultCode CryptedObject::DecodeInPlace(uint8_t* data, size_t size) {
    return DecodeInto(data, size, data);
}

ResultCode CryptedObject::DecodeInto(const uint8_t* data, size_t size, uint8_t* writable) {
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
        // Decrypt writes the whole blocks of cryptedSize; the rest reads as
        // zero.
        const size_t decrypted = header.cryptedSize / XteaBlockSize * XteaBlockSize;
        uint8_t* plain = nullptr;
        if (writable != nullptr) {
            plain = writable + CryptedHeaderSize;
            std::memset(plain + decrypted, 0, header.cryptedSize - decrypted);
        } else {
            if (!staging.Resize(header.compressedSize + CryptedDecodeSlack)) {
                return OutOfMemory;
            }
            plain = staging.Data();
            std::memset(plain + decrypted, 0, staging.Size() - decrypted);
        }
        const ResultCode decryptResult =
            algorithm->Decrypt(payload, plain, header.cryptedSize, key.data());
        if (decryptResult != Success) {
            return decryptResult;
        }
        // A wrong key or a damaged payload shows here.
        if (LoadLe32(plain) != header.fourcc) {
            return AlgorithmFailure;
        }
        stream = plain + CryptedPayloadFourccSize;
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
        // The header's realSize is untrusted: no more is allocated than the
        // stream can restore.
        if (header.realSize > MaxRestoredSize(header.fourcc, stream, header.compressedSize)) {
            return InvalidFile;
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
