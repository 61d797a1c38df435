/*
 * Links a compressing IAlgorithm to its container. CompressingAlgorithm forwards encoding,
 * decoding and the key to one CryptedObject built from the provider and code.
 * XteaCryptedObjectAlgorithm supplies XTEA over whole 8-byte blocks, and two helpers round sizes
 * to that block and check a blob's leading code.
 */
#include "algorithms/CompressingAlgorithm.h"

#include "EterPackFormat.h"
#include "LittleEndian.h"
#include "Xtea.h"

namespace LibBrannock::Algorithms {

CompressingAlgorithm::CompressingAlgorithm(AlgorithmProvider* provider, uint32_t fourcc,
                                           EncodeMode mode)
    : crypted(provider), mode(mode) {
    crypted.SetFourcc(fourcc);
}

ResultCode CompressingAlgorithm::Encode(const uint8_t* data, size_t size, size_t) {
    return crypted.Encode(data, size, mode);
}

ResultCode CompressingAlgorithm::Decode(const uint8_t* data, size_t size, size_t) {
    // The container's header says how it was made, so any mode decodes.
    return crypted.Decode(data, size);
}

void CompressingAlgorithm::SetParameters(AlgorithmParameters parameters) {
    crypted.SetKey(parameters.key);
}

XteaCryptedObjectAlgorithm::XteaCryptedObjectAlgorithm(uint32_t code) { fourcc = code; }

ResultCode XteaCryptedObjectAlgorithm::Encrypt(const uint8_t* source, uint8_t* destination,
                                               size_t size, const uint8_t* key) {
    uint32_t words[4];
    XteaKeyFromBytes(key, words);
    // Any final size % 8 bytes of source are neither read nor written here.
    XteaEncrypt(source, destination, size, words, XteaCycles);
    return Success;
}

ResultCode XteaCryptedObjectAlgorithm::Decrypt(const uint8_t* source, uint8_t* destination,
                                               size_t size, const uint8_t* key) {
    uint32_t words[4];
    XteaKeyFromBytes(key, words);
    XteaDecrypt(source, destination, size, words, XteaCycles);
    return Success;
}

size_t RoundUpToMultipleOf8(size_t size) {
    const size_t remainder = size % 8;
    // For example, 13 leaves remainder 5 and becomes 13 + 3 = 16, while 16 stays 16.
    return remainder == 0 ? size : size + (8 - remainder);
}

bool StartsWithFourcc(const uint8_t* data, size_t size, uint32_t fourcc) {
    // The first four bytes are read little-endian, so bytes 01 02 03 04 match code 0x04030201. A
    // null or shorter blob gives false.
    return data != nullptr && size >= 4 && LoadLe32(data) == fourcc;
}

}  // namespace LibBrannock::Algorithms
