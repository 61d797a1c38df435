// EterPackIndex::Load over untrusted plain index images. An image that loads
// must serialise again to an image that loads to the same records.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "EterPackIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LibBrannock::EterPackIndex index;
    if (index.Load(data, size, {}, 0) != LibBrannock::Success) {
        return 0;
    }
    // Every record the index lists must be found again under its own crc, and its name field must
    // hold a NUL somewhere inside its fixed size, so that the name can always be read as a C
    // string.
    for (const auto& [crc, record] : index.GetEntries()) {
        LibBrannock::EterPackFileHeader found;
        if (index.Find(crc, found) != LibBrannock::Success || found.fileNameCrc != crc ||
            std::memchr(found.fileName, 0, sizeof(found.fileName)) == nullptr) {
            std::abort();
        }
    }

    // The loaded index is stored into a buffer of exactly the size it reports and then loaded
    // afresh; the second index must accept that image and hold as many records as the first.
    std::vector<uint8_t> image(index.GetImageSize());
    index.StoreImage(image.data());
    LibBrannock::EterPackIndex reloaded;
    if (reloaded.Load(image.data(), image.size(), {}, 0) != LibBrannock::Success ||
        reloaded.GetEntries().size() != index.GetEntries().size()) {
        std::abort();
    }
    // Names are compared over the whole fixed field with memcmp, so the bytes after the NUL must
    // survive the round trip as well.
    for (const auto& [crc, record] : index.GetEntries()) {
        LibBrannock::EterPackFileHeader found;
        if (reloaded.Find(crc, found) != LibBrannock::Success ||
            std::memcmp(found.fileName, record.fileName, sizeof(record.fileName)) != 0 ||
            found.dataPosition != record.dataPosition || found.dataSize != record.dataSize ||
            found.dataCrc != record.dataCrc || found.realSize != record.realSize ||
            found.algorithmType != record.algorithmType) {
            std::abort();
        }
    }
    return 0;
}
