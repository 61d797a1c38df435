/*
 * Runs XTEA on single blocks and on buffers. The buffer routines pass the work to XteaSimd at the
 * CPU's best level, which hands any blocks it leaves back to XteaEncipher or XteaDecipher.
 * XteaKeyFromBytes makes the four key words that both expect.
 */
#include "Xtea.h"

#include "LittleEndian.h"
#include "XteaSimd.h"

namespace LibBrannock {

namespace {

constexpr uint32_t XteaDelta = 0x9E3779B9;

}  // namespace

void XteaEncipher(uint32_t cycles, uint32_t block[2], const uint32_t key[4]) {
    uint32_t left = block[0];
    uint32_t right = block[1];
    uint32_t sum = 0;
    for (uint32_t i = 0; i < cycles; ++i) {
        // The left half-round picks key word sum & 3 before sum advances, and the right one uses
        // (sum >> 11) & 3 after it.
        left += (((right << 4) ^ (right >> 5)) + right) ^ (sum + key[sum & 3]);
        sum += XteaDelta;
        right += (((left << 4) ^ (left >> 5)) + left) ^ (sum + key[(sum >> 11) & 3]);
    }
    block[0] = left;
    block[1] = right;
}

void XteaDecipher(uint32_t cycles, uint32_t block[2], const uint32_t key[4]) {
    uint32_t left = block[0];
    uint32_t right = block[1];
    // Starts from the sum that encipherment ends with and undoes the cycles from the last one
    // back. Right is undone first because encipherment changed it last.
    uint32_t sum = XteaDelta * cycles;  // modulo 2^32
    for (uint32_t i = 0; i < cycles; ++i) {
        right -= (((left << 4) ^ (left >> 5)) + left) ^ (sum + key[(sum >> 11) & 3]);
        sum -= XteaDelta;
        left -= (((right << 4) ^ (right >> 5)) + right) ^ (sum + key[sum & 3]);
    }
    block[0] = left;
    block[1] = right;
}

void XteaEncrypt(const uint8_t* source, uint8_t* destination, size_t size, const uint32_t key[4],
                 uint32_t cycles) {
    // The widest vector routine this CPU runs; every level gives the bytes of
    // the scalar one (XteaSimd.h).
    XteaSimd::Encrypt(XteaSimd::BestLevel(), source, destination, size, key, cycles);
}

void XteaDecrypt(const uint8_t* source, uint8_t* destination, size_t size, const uint32_t key[4],
                 uint32_t cycles) {
    XteaSimd::Decrypt(XteaSimd::BestLevel(), source, destination, size, key, cycles);
}

void XteaKeyFromBytes(const uint8_t* bytes, uint32_t key[4]) {
    for (size_t i = 0; i < 4; ++i) {
        // For example, bytes 01 02 03 04 give key[0] = 0x04030201.
        key[i] = LoadLe32(bytes + 4 * i);
    }
}

}  // namespace LibBrannock
