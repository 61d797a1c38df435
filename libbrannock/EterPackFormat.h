#pragma once

// Sizes, offsets and codes of the on-disk layouts of the archive library: the
// EterPack index image, the data file and the crypted-object container. The
// writer and the readers both take them from here. The byte-level description
// of each layout is in docs/formats.md ("EterPack index file", "EterPack data
// file", "Crypted-object container").
//
// Every integer of these layouts is unsigned and little-endian.

#include <cstddef>
#include <cstdint>

namespace LibBrannock {

// ---- Index image: a 12-byte header, then `count` records of 192 bytes. ----

inline constexpr size_t IndexHeaderSize = 12;
inline constexpr size_t IndexMagicOffset = 0;
inline constexpr size_t IndexVersionOffset = 4;
inline constexpr size_t IndexCountOffset = 8;

inline constexpr size_t FileHeaderSize = 192;
inline constexpr size_t FileIdOffset = 0;
inline constexpr size_t FileNameOffset = 4;
inline constexpr size_t FileNameFieldSize = 161;  // name bytes and their NUL
inline constexpr size_t MaxFileNameLength = FileNameFieldSize - 1;
inline constexpr size_t FileNameCrcOffset = 168;
inline constexpr size_t FileRealSizeOffset = 172;
inline constexpr size_t FileDataSizeOffset = 176;
inline constexpr size_t FileDataCrcOffset = 180;
inline constexpr size_t FileDataPositionOffset = 184;
inline constexpr size_t FileAlgorithmTypeOffset = 188;

// ---- Data file: the encoded entries back to back, no header. ----

// Positions and sizes in the index are 32-bit, so the data file ends at or
// before this length.
inline constexpr uint64_t MaxDataFileSize = 0xFFFFFFFFu;

// ---- Algorithm types, as stored in a record's algorithmType. ----

inline constexpr uint8_t RawAlgorithmType = 0;          // stored as is
inline constexpr uint8_t LzoCompressAlgorithmType = 1;  // LZO1X, compressed only
inline constexpr uint8_t LzoEncryptAlgorithmType = 2;   // LZO1X, compressed and XTEA-encrypted
inline constexpr uint8_t SnappyAlgorithmType = 6;       // Snappy, compressed and encrypted
inline constexpr uint8_t Lz4AlgorithmType = 7;          // LZ4, compressed and encrypted

// ---- Crypted-object container: a 16-byte header, then the payload. ----

inline constexpr size_t CryptedHeaderSize = 16;
inline constexpr size_t CryptedFourccOffset = 0;
inline constexpr size_t CryptedCryptedSizeOffset = 4;
inline constexpr size_t CryptedCompressedSizeOffset = 8;
inline constexpr size_t CryptedRealSizeOffset = 12;
// The payload of a compressed container starts with a copy of the fourcc.
inline constexpr size_t CryptedPayloadFourccSize = 4;
// No container is shorter than its header and four payload bytes.
inline constexpr size_t MinCryptedObjectSize = CryptedHeaderSize + CryptedPayloadFourccSize;
// The longest container the 32-bit header fields can describe: header,
// fourcc and a stream of 4 GiB - 1 bytes.
inline constexpr uint64_t MaxCryptedObjectSize = MinCryptedObjectSize + 0xFFFFFFFFull;
// Room after the compressed stream in the staging buffer of Decode.
inline constexpr size_t CryptedDecodeSlack = 40;

// Container codes: four ASCII bytes, read as a little-endian u32.
inline constexpr uint32_t MakeFourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
inline constexpr uint32_t LzoFourcc = MakeFourcc('M', 'C', 'O', 'Z');     // 0x5A4F434D
inline constexpr uint32_t SnappyFourcc = MakeFourcc('M', 'C', 'S', 'P');  // 0x5053434D
inline constexpr uint32_t Lz4Fourcc = MakeFourcc('M', 'C', 'L', '4');     // 0x344C434D
static_assert(LzoFourcc == 0x5A4F434D && SnappyFourcc == 0x5053434D && Lz4Fourcc == 0x344C434D);

// ---- Keys and cipher. ----

inline constexpr size_t KeySize = 16;  // an XTEA key: four little-endian u32 words
inline constexpr uint32_t XteaCycles = 32;
inline constexpr size_t XteaBlockSize = 8;

}  // namespace LibBrannock
