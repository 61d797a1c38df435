#pragma once

// XTEA (Needham and Wheeler, 1997): 64-bit blocks as two u32 words, a 128-bit
// key as four u32 words, delta 0x9E3779B9. One cycle is two half-rounds; the
// archive formats use 32 cycles.

#include <cstddef>
#include <cstdint>

namespace LibBrannock {

// Encrypts or decrypts one block, `block[0]` the left word and `block[1]` the
// right one, in place.
void XteaEncipher(uint32_t cycles, uint32_t block[2], const uint32_t key[4]);
void XteaDecipher(uint32_t cycles, uint32_t block[2], const uint32_t key[4]);

// Process the size / 8 whole blocks of `source` into `destination`, in
// ascending order, each word little-endian. The last size % 8 bytes are neither
// read nor written. `source` and `destination` may be the same buffer.
void XteaEncrypt(const uint8_t* source, uint8_t* destination, size_t size, const uint32_t key[4],
                 uint32_t cycles);
void XteaDecrypt(const uint8_t* source, uint8_t* destination, size_t size, const uint32_t key[4],
                 uint32_t cycles);

// The four key words of a 16-byte key, word i read little-endian from bytes
// 4i to 4i + 3.
void XteaKeyFromBytes(const uint8_t* bytes, uint32_t key[4]);

}  // namespace LibBrannock
