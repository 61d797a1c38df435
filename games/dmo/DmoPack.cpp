#include "DmoPack.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ByteBuffer.h"
#include "ConsolePrint.h"
#include "DmoHashTable.h"
#include "DmoTransforms.h"
#include "LittleEndian.h"
#include "Platform.h"
#include "TextCase.h"
#include "output/Replacement.h"

namespace {

bool IsKnownHashFileVersion(uint32_t hfVersion) {
    return hfVersion >= DmoHashFileVersion16 && hfVersion <= DmoHashFileVersion19;
}

void PrintSamePath(const std::string& hashFilePath) {
    ConsolePrint(
        "--> ERROR: the hash file %s would overwrite the pack file; give \"hf-ext\" and "
        "\"pf-ext\" different values\n",
        Printable(hashFilePath).c_str());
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
    // Equal suffixes (two empty ones too), a link from one to the other, or
    // names equal up to a NUL name one file for both; the hash file, written
    // last, would replace the pack. Refused before anything is created.
    if (LibBrannock::IsSameOutputFile(hashFilePath, packFilePath)) {
        PrintSamePath(hashFilePath);
        return false;
    }
    return true;
}

std::string NoteNameHash(std::unordered_map<uint32_t, std::string>& namesByHash, uint32_t hash,
                         const std::string& name) {
    const auto [earlier, isFirst] = namesByHash.try_emplace(hash, name);
    if (isFirst) {
        return {};
    }
    return name + " has the name hash of " + earlier->second +
           " (case, dots and separators do not count); the client finds only one of them";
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
        return Fail("cannot create " + packFilePath, packStream);
    }
    packStream.GatherSmallWrites(LibBrannock::PackDataGathering);
    std::vector<uint8_t> header;
    LibBrannock::AppendLe64(DmoPackFileVersion, header);
    if (!packStream.Write(header.data(), header.size())) {
        Fail("cannot write " + packFilePath, packStream);
        packStream.Discard();
        return false;
    }
    this->hashFilePath = std::move(hashFilePath);
    this->packFilePath = std::move(packFilePath);
    this->hfVersion = hfVersion;
    this->keyTime = keyTime;
    return true;
}

std::optional<uint64_t> DmoPack::StartEntry(uint32_t size, bool hasData) {
    problem.clear();
    warning.clear();
    if (size == 0 || !hasData || entries.size() >= std::numeric_limits<uint32_t>::max()) {
        problem = size == 0 ? "the file is empty" : "the pack holds too many files";
        return std::nullopt;
    }
    // Taken from the file itself, so that bytes left by an earlier failed
    // write are counted.
    const std::optional<uint64_t> offset = packStream.Position();
    if (!offset) {
        problem = "the pack file is not open";
    }
    return offset;
}

bool DmoPack::InsertFile(std::string name, const uint8_t* data, uint32_t size) {
    const std::optional<uint64_t> offset = StartEntry(size, data != nullptr);
    if (!offset) {
        return false;
    }
    if (!packStream.Write(data, size)) {
        writeFailed = true;
        return Fail("cannot write " + packFilePath, packStream);
    }
    entries.push_back(MakeHashEntry(name, size, *offset));
    warning = NoteNameHash(namesByHash, entries.back().hash, name);
    return true;
}

bool DmoPack::InsertStreamed(std::string name, IFileSource& source, uint32_t size,
                             uint32_t /*storageType*/) {
    const std::optional<uint64_t> offset = StartEntry(size, true);
    if (!offset) {
        return false;
    }
    LibBrannock::ByteBuffer piece;
    if (!piece.Resize(std::min<size_t>(size, LibBrannock::StreamPieceSize))) {
        problem = "out of memory";
        return false;
    }
    for (uint32_t done = 0; done < size;) {
        const size_t length = std::min<size_t>(size - done, piece.Size());
        if (!source.Read(piece.Data(), length)) {
            // The pieces already written go again: the next file starts
            // where this one did.
            if (done > 0 && !packStream.Truncate(*offset)) {
                writeFailed = true;
                return Fail("cannot write " + packFilePath, packStream);
            }
            return false;
        }
        if (!packStream.Write(piece.Data(), length)) {
            writeFailed = true;
            return Fail("cannot write " + packFilePath, packStream);
        }
        done += static_cast<uint32_t>(length);
    }
    entries.push_back(MakeHashEntry(name, size, *offset));
    warning = NoteNameHash(namesByHash, entries.back().hash, name);
    return true;
}

bool DmoPack::Fail(const std::string& what, const LibBrannock::AtomicFile& file) {
    problem = what;
    // The temporary failed: name it as well.
    if (!file.FailedPath().empty() && file.FailedPath() != file.FinalPath()) {
        problem += " (" + file.FailedPath() + ")";
    }
    problem += std::string(": ") + LibBrannock::Platform::ErrorText(file.LastError());
    return false;
}

bool DmoPack::Save() {
    problem.clear();
    if (!packStream.IsOpen()) {
        problem = "the pack file is not open";
        return false;
    }
    if (writeFailed) {
        problem = "files could not be written to " + packFilePath;
        packStream.Discard();
        return false;
    }
    if (hfVersion == DmoHashFileVersion19) {
        problem = "hash file version 19 cannot be written";
        packStream.Discard();
        return false;
    }
    std::vector<uint8_t> version;
    LibBrannock::AppendLe32(hfVersion, version);
    std::vector<uint8_t> table;
    if (!EncodeHashTable(entries, hfVersion, keyTime, table)) {
        problem = "the hash table cannot be encoded";
        packStream.Discard();
        return false;
    }

    LibBrannock::AtomicFile hashStream;
    if (!hashStream.Create(hashFilePath)) {
        Fail("cannot create " + hashFilePath, hashStream);
        packStream.Discard();
        return false;
    }
    if (!hashStream.Write(version.data(), version.size()) ||
        !hashStream.Write(table.data(), table.size())) {
        Fail("cannot write " + hashFilePath, hashStream);
        packStream.Discard();
        return false;
    }
    // Both files take their final names as one: no crash leaves the new
    // pack file beside the old hash file, or the other way round.
    int replaceError = 0;
    std::string failedPath;
    if (!LibBrannock::ReplaceOrHold({&packStream, &hashStream}, replaceError, failedPath)) {
        problem =
            "cannot complete " + failedPath + ": " + LibBrannock::Platform::ErrorText(replaceError);
        return false;
    }
    return true;
}
