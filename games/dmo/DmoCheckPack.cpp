/*
 * Runs a dry pack write without writing anything. Open makes DmoPack's opening checks and tests
 * whether the pack file could be created. InsertFile assigns each file the offset a real pack
 * would give it, starting after the header. Save rejects hash file version 19 and tests whether
 * the hash file could be created. Each InsertFile and Save clears the previous problem first.
 */
#include "DmoCheckPack.h"

#include <cstring>
#include <limits>
#include <utility>

#include "DmoPack.h"
#include "Platform.h"

bool DmoCheckPack::Open(std::string hashFilePath, std::string packFilePath, uint32_t pfVersion,
                        uint32_t hfVersion) {
    if (!CheckDmoPackOpen(hashFilePath, packFilePath, pfVersion, hfVersion)) {
        return false;
    }
    if (const int error = OutputFileError(packFilePath); error != 0) {
        problem = "cannot create " + packFilePath + ": " + LibBrannock::Platform::ErrorText(error);
        return false;
    }
    // The first file starts behind the header: sizes 10 and 5 get offsets 8 and 18.
    packFileSize = DmoPackFileHeaderSize;
    this->hashFilePath = std::move(hashFilePath);
    this->packFilePath = std::move(packFilePath);
    this->hfVersion = hfVersion;
    return true;
}

bool DmoCheckPack::InsertFile(std::string name, const uint8_t* /*data*/, uint32_t size) {
    problem.clear();
    warning.clear();
    // The entry count must fit in 32 bits.
    if (size == 0 || entries.size() >= std::numeric_limits<uint32_t>::max()) {
        problem = size == 0 ? "the file is empty" : "the pack holds too many files";
        return false;
    }
    entries.push_back(MakeHashEntry(name, size, packFileSize));
    // A warning is left when the name's hash was already noted for another name.
    warning = namesByHash.Note(entries.back().hash, name);
    packFileSize += size;
    return true;
}

bool DmoCheckPack::Save() {
    problem.clear();
    if (hfVersion == DmoHashFileVersion19) {
        problem = "hash file version 19 cannot be written";
        return false;
    }
    if (const int error = OutputFileError(hashFilePath); error != 0) {
        problem = "cannot create " + hashFilePath + ": " + LibBrannock::Platform::ErrorText(error);
        return false;
    }
    return true;
}
