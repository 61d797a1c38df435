#pragma once

// Whole-buffer transforms of the Digimon Masters hash table: zlib compression
// and two scramble encoders built from five steps, with the inverse of each.
// docs/formats.md, section "Digimon Masters hash table transforms", describes
// the bytes.
//
// Every operation reads its input and writes a separate output; the same
// buffer may be passed as both. Nothing here prints or throws.
//
// Word view: a buffer of n bytes is n / 4 little-endian 32-bit words followed
// by n % 4 tail bytes. Word steps write exactly n bytes and leave the tail
// bytes in place unless said otherwise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Mixed into every whole word by XorWithKey. Fixed by the hash-file format:
// whoever reads a version 17 hash file must use the same value.
inline constexpr uint32_t EdtXorConstant = 0x5A3C96E1u;

// Scramble flags, one bit per step. 0x04 is no step; the encoders ignore it.
inline constexpr uint32_t EdtXor = 0x01;        // XorWithKey, wrapped with its key
inline constexpr uint32_t EdtRotate = 0x02;     // RotateWords to the left
inline constexpr uint32_t EdtHalfWords = 0x08;  // InvertHalfWords
inline constexpr uint32_t EdtReverse = 0x10;    // ReverseComplement
inline constexpr uint32_t EdtShuffle =
    0x20;  // ShuffleBlocks in reverse key order, wrapped with its key

// Length of the random key that the two wrapping steps draw and store.
inline constexpr size_t EdtKeySize = 64;
inline constexpr size_t EdtKeyWords = EdtKeySize / 4;

// A wrapping step turns n bytes into n + EdtWrapOverhead: the key block
// (count 16, 64 key bytes) and the count of the data block.
inline constexpr size_t EdtBlockCountSize = 4;
inline constexpr size_t EdtWrapOverhead = EdtBlockCountSize + EdtKeySize + EdtBlockCountSize;

enum class RotateDirection { Left, Right };
enum class ShuffleOrder { Forward, Reverse };

using EdtKeyWordArray = std::array<uint32_t, EdtKeyWords>;

// Compresses `input` into a zlib stream (RFC 1950) at zlib's default level.
// Returns false on a zlib error (including an input or output too large for
// zlib's length types); `output` is then unspecified.
bool CompressBuffer(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);

enum class DecompressResult { Success, Damaged, TooLarge };

// Inflates the zlib stream `input` into `output`. Returns Damaged when the
// stream is broken or does not end exactly at the end of `input`, TooLarge
// when it would inflate to more than `maxOutputSize` bytes; `output` is left
// unchanged then. Never allocates much more than that bound.
DecompressResult DecompressBuffer(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                                  size_t maxOutputSize);

// The time, in whole seconds, that seeds the keys of the wrapping steps:
// nothing for the clock's current time (see RandomKey).
using EdtKeyTime = std::optional<uint32_t>;

// Runs the steps chosen by `flags` in the order reverse, rotate, xor,
// half-words, shuffle; the keys are drawn at `keyTime`. Always returns true.
bool EdtEncode1(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, uint32_t flags,
                EdtKeyTime keyTime = std::nullopt);

// Same steps, in the order reverse, shuffle, half-words, xor, rotate. Always
// returns true.
bool EdtEncode2(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, uint32_t flags,
                EdtKeyTime keyTime = std::nullopt);

// Undo EdtEncode1 / EdtEncode2 with the same flags, taking the keys from the
// key blocks of `input`. Return false when a block is malformed (a key count
// other than 16, a data count that does not match the rest of the buffer);
// `output` is then unspecified. Safe on any input.
bool EdtDecode1(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, uint32_t flags);
bool EdtDecode2(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, uint32_t flags);

// out[i] = NOT w[W-1-i]. Its own inverse.
void ReverseComplement(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);

// Rotates word i by 1 + (i % 31) bits. Right undoes left.
void RotateWords(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                 RotateDirection direction);

// Complements the high half of even words and the low half of odd words. Its
// own inverse.
void InvertHalfWords(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);

// out[i] = w[i] ^ key[i % 16] ^ EdtXorConstant; the r tail bytes are XORed
// with the r high-order bytes of key[W % 16] (no constant). Its own inverse.
void XorWithKey(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                const EdtKeyWordArray& keyWords);

// In every whole 16-byte block, swaps the bytes at positions b >> 4 and b & 15
// for each key byte b, taking `key` first to last (Forward) or last to first
// (Reverse). The n % 16 tail bytes stay. Forward undoes Reverse with the same
// key and the other way round. `key` may be null when `keyLength` is 0.
void ShuffleBlocks(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                   const uint8_t* key, size_t keyLength, ShuffleOrder order);

// Reads 64 key bytes as 16 little-endian words.
EdtKeyWordArray KeyWordsOf(const uint8_t* key);

// Appends the 32-bit count source.size() / unit, then every byte of `source`.
// `unit` is 4 for a key block, 1 for a data block; the caller keeps the count
// below 2^32.
void AppendBlock(const std::vector<uint8_t>& source, std::vector<uint8_t>& destination,
                 uint32_t unit);

// Appends `count` pseudo-random bytes: seeds the C library generator with
// `keyTime`, or with the current calendar time in whole seconds when it holds
// nothing, then takes the low 8 bits of one rand() per byte. Keys drawn with
// the same seed (within the same second) are equal.
void RandomKey(std::vector<uint8_t>& destination, size_t count, EdtKeyTime keyTime = std::nullopt);

// Splits a wrapped buffer (key block of 16 words, then a data block) into its
// key and data. Returns false unless the key count is 16 and the data count
// is exactly the number of bytes after it.
bool SplitWrappedBlocks(const std::vector<uint8_t>& input, std::vector<uint8_t>& key,
                        std::vector<uint8_t>& data);
