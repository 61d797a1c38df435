#include "DmoCheckPack.h"

#include <limits>
#include <utility>

#include "DmoPack.h"

bool DmoCheckPack::Open(std::string hashFilePath, std::string packFilePath, uint32_t pfVersion,
                        uint32_t hfVersion) {
    if (!CheckDmoPackOpen(hashFilePath, packFilePath, pfVersion, hfVersion) ||
        !CanCreateOutputFile(packFilePath)) {
        return false;
    }
    packFileSize = DmoPackFileHeaderSize;
    this->hashFilePath = std::move(hashFilePath);
    this->packFilePath = std::move(packFilePath);
    this->hfVersion = hfVersion;
    return true;
}

bool DmoCheckPack::InsertFile(std::string name, const uint8_t* /*data*/, uint32_t size) {
    if (size == 0 || entries.size() >= std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    entries.push_back(MakeHashEntry(name, size, packFileSize));
    packFileSize += size;
    return true;
}

bool DmoCheckPack::Save() {
    return CheckDmoPackSave(hashFilePath, packFilePath) && CanCreateOutputFile(hashFilePath) &&
           hfVersion != DmoHashFileVersion19;
}
