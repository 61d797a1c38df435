// CryptedObject::Decode over untrusted containers, for every container code
// the provider knows (LZO1X, Snappy, and LZ4 once registered) and any key.
// Input: one byte choosing the code, 16 key bytes, then the container.
// A container that decodes must give exactly realSize bytes, and those bytes
// must survive an encode and decode of their own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AlgorithmProvider.h"
#include "CryptedObject.h"
#include "EterPackFormat.h"
#include "FuzzProvider.h"
#include "FuzzSupport.h"

namespace {

uint32_t CodeOf(const char* text) {
    return LibBrannock::MakeFourcc(text[0], text[1], text[2], text[3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < FuzzSupport::CryptedObjectPrefixSize) {
        return 0;
    }
    const uint32_t code =
        CodeOf(FuzzSupport::ContainerCodes[data[0] % FuzzSupport::ContainerCodes.size()]);
    const uint8_t* key = data + 1;
    const uint8_t* container = data + FuzzSupport::CryptedObjectPrefixSize;
    const size_t containerSize = size - FuzzSupport::CryptedObjectPrefixSize;

    LibBrannock::CryptedObject object(&FuzzSupport::Provider());
    object.SetFourcc(code);
    object.SetKey(key);
    if (object.Decode(container, containerSize) != LibBrannock::Success) {
        return 0;
    }
    if (object.GetSize() != object.GetHeader().realSize) {
        std::abort();
    }

    // What decoded once must come back unchanged through our own writer.
    auto plain = std::make_unique<uint8_t[]>(object.GetSize());
    std::memcpy(plain.get(), object.GetBuffer(), object.GetSize());
    const size_t plainSize = object.GetSize();
    LibBrannock::CryptedObject again(&FuzzSupport::Provider());
    again.SetFourcc(code);
    again.SetKey(key);
    if (again.Encode(plain.get(), plainSize, LibBrannock::EncodeMode::CompressAndEncrypt) !=
        LibBrannock::Success) {
        std::abort();
    }
    auto encoded = std::make_unique<uint8_t[]>(again.GetSize());
    std::memcpy(encoded.get(), again.GetBuffer(), again.GetSize());
    const size_t encodedSize = again.GetSize();
    if (again.Decode(encoded.get(), encodedSize) != LibBrannock::Success ||
        again.GetSize() != plainSize ||
        std::memcmp(again.GetBuffer(), plain.get(), plainSize) != 0) {
        std::abort();
    }
    return 0;
}
