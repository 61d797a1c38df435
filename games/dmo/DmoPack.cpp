#include "DmoPack.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "ConsolePrint.h"
#include "LittleEndian.h"
#include "DmoHashTable.h"
#include "DmoTransforms.h"
#include "TextCase.h"

namespace {

bool IsKnownHashFileVersion(uint32_t hfVersion) {
    return hfVersion >= DmoHashFileVersion16 && hfVersion <= DmoHashFileVersion19;
}

// True when both paths name one existing file (a link, say), which equal
// suffixes alone do not reveal.
bool AreSameFile(const std::string& first, const std::string& second) {
    std::error_code error;
    return std::filesystem::equivalent(first, second, error) && !error;
}

void PrintSamePath(const std::string& hashFilePath) {
    ConsolePrint("DMO HashFile %s would overwrite the PackFile\n", hashFilePath.c_str());
}

// The bytes that follow the version in a hash file of `hfVersion`, or false
// when they cannot be made. Version 19 has no table layout.
bool EncodeHashTable(const std::vector<DmoHashEntry>& entries, uint32_t hfVersion,
                     EdtKeyTime keyTime, std::vector<uint8_t>& body) {
    const std::vector<uint8_t> bufData = BuildHashTable(entries, hfVersion);
    if (hfVersion == DmoHashFileVersion16) {
        body = bufData;
        return true;
    }
    if (hfVersion != DmoHashFileVersion17 && hfVersion != DmoHashFileVersion18) {
        return false;
    }
    std::vector<uint8_t> compressed;
    if (!CompressBuffer(bufData, compressed)) {
        return false;
    }
    std::vector<uint8_t> outCrypt;
    if (hfVersion == DmoHashFileVersion17) {
        EdtEncode1(compressed, outCrypt, DmoHashFile17Flags, keyTime);
    } else {
        EdtEncode2(compressed, outCrypt, DmoHashFile18Flags, keyTime);
    }
    // The length field is 32 bits; a longer table cannot be described.
    if (outCrypt.size() > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    body.clear();
    body.reserve(DmoHashFileLengthSize + outCrypt.size());
    LibBrannock::AppendLe32(static_cast<uint32_t>(outCrypt.size()), body);
    body.insert(body.end(), outCrypt.begin(), outCrypt.end());
    return true;
}

}  // namespace

uint32_t HashEntryName(const std::string& name) {
    uint32_t hash = 5381;
    for (char c : LibBrannock::LowerCase(name)) {
        const uint8_t byte = static_cast<uint8_t>(c);
        // "/" would become "\", and "\" is skipped like ".": neither counts.
        if (byte == '.' || byte == '\\' || byte == '/') {
            continue;
        }
        hash = hash * 33 + byte;
    }
    return hash;
}

bool CheckDmoPackOpen(const std::string& hashFilePath, const std::string& packFilePath,
                      uint32_t pfVersion, uint32_t hfVersion) {
    if (pfVersion != DmoPackFileVersion) {
        ConsolePrint("Unsupported DMO PackFile %u\n", pfVersion);
        return false;
    }
    if (!IsKnownHashFileVersion(hfVersion)) {
        ConsolePrint("Unsupported DMO HashFile %u\n", hfVersion);
        return false;
    }
    // Equal suffixes (two empty ones too) name one file for both; the hash
    // file, written last, would replace the pack. Refused before anything
    // is created.
    if (hashFilePath == packFilePath) {
        PrintSamePath(hashFilePath);
        return false;
    }
    return true;
}

bool CheckDmoPackSave(const std::string& hashFilePath, const std::string& packFilePath) {
    if (AreSameFile(hashFilePath, packFilePath)) {
        PrintSamePath(hashFilePath);
        return false;
    }
    return true;
}

DmoHashEntry MakeHashEntry(const std::string& name, uint32_t size, uint64_t offset) {
    DmoHashEntry entry;
    entry.flag = DmoHashEntryFlag;
    entry.size = size;
    entry.sizeCopy = size;
    entry.hash = HashEntryName(name);
    entry.offset = offset;
    return entry;
}

bool DmoPack::Open(std::string hashFilePath, std::string packFilePath, uint32_t pfVersion,
                   uint32_t hfVersion, EdtKeyTime keyTime) {
    if (!CheckDmoPackOpen(hashFilePath, packFilePath, pfVersion, hfVersion)) {
        return false;
    }
    if (!packStream.Create(packFilePath)) {
        return false;
    }
    std::vector<uint8_t> header;
    LibBrannock::AppendLe64(DmoPackFileVersion, header);
    if (!packStream.Write(header.data(), header.size())) {
        packStream.Close();
        return false;
    }
    this->hashFilePath = std::move(hashFilePath);
    this->packFilePath = std::move(packFilePath);
    this->hfVersion = hfVersion;
    this->keyTime = keyTime;
    return true;
}

bool DmoPack::InsertFile(std::string name, const uint8_t* data, uint32_t size) {
    if (size == 0 || data == nullptr || entries.size() >= std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    // Taken from the file itself, so that bytes left by an earlier failed
    // write are counted.
    const std::optional<uint64_t> offset = packStream.Position();
    if (!offset) {
        return false;
    }
    if (!packStream.Write(data, size)) {
        return false;
    }
    entries.push_back(MakeHashEntry(name, size, *offset));
    return true;
}

bool DmoPack::Save() {
    if (!packStream.Close()) {
        return false;
    }
    if (!CheckDmoPackSave(hashFilePath, packFilePath)) {
        return false;
    }
    DmoOutputFile hashStream;
    if (!hashStream.Create(hashFilePath)) {
        return false;
    }
    std::vector<uint8_t> version;
    LibBrannock::AppendLe32(hfVersion, version);
    if (!hashStream.Write(version.data(), version.size())) {
        return false;
    }
    std::vector<uint8_t> body;
    if (!EncodeHashTable(entries, hfVersion, keyTime, body)) {
        return false;
    }
    if (!hashStream.Write(body.data(), body.size())) {
        return false;
    }
    return hashStream.Close();
}
