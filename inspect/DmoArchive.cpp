/*
 * Reads a Digimon Masters archive made of a hash file (the index) and a pack file (the data),
 * turning each hash record into an ArchiveEntry. ReadIndex must run first: it fills and orders the
 * entries that CheckRecords, Describe and ReadEntry use, and it sets the version that Describe and
 * DescribeJson report. OpenData then opens the pack file and records its length, which ReadEntry
 * needs for its bounds checks. ReadEntry hands out spans into the object's own `bytes` buffer,
 * which each call passes to ReadStoredBytes again.
 */
#include "DmoArchive.h"

#include <algorithm>

#include "DmoFormat.h"
#include "DmoHashFileReader.h"
#include "NameTree.h"

// Both paths are the base path plus the configured suffixes; `names` is not owned and may be null.
DmoArchive::DmoArchive(const InspectSettings& settings, const NameTree* names,
                       const std::string& basePath)
    : names(names),
      hashFilePath(basePath + settings.hfExtension),
      packFilePath(basePath + settings.pfExtension) {}

bool DmoArchive::ReadIndex(ProblemLog& log) {
    // The reader opens what it is given; a pipe would keep it waiting.
    std::ifstream probe;
    uint64_t length = 0;
    // A missing or unreadable hash file becomes a plain line here, before ReadDmoHashFile is ever
    // called.
    if (!OpenInputFile(hashFilePath, probe, length)) {
        log.Add("cannot open the hash file " + DisplayText(hashFilePath));
        return false;
    }
    probe.close();
    DmoHashFileTable table;
    const DmoHashFileError error = ReadDmoHashFile(hashFilePath, table);
    // Stored before the error check so that the UnsupportedVersion line can append the version
    // that was read.
    hashFileVersion = table.version;
    if (error != DmoHashFileError::None) {
        std::string text = DmoHashFileErrorText(error);
        if (error == DmoHashFileError::UnsupportedVersion) {
            text += FormatText(" %u", table.version);
        }
        log.Add("the hash file " + DisplayText(hashFilePath) + ": " + text);
        return false;
    }
    entries.clear();
    entries.reserve(table.entries.size());
    for (size_t i = 0; i < table.entries.size(); ++i) {
        const DmoHashEntry& record = table.entries[i];
        ArchiveEntry entry;
        entry.record = i;
        entry.hash = record.hash;
        entry.realSize = record.size;
        // The hash file carries a single size, so the stored size and the real size are the same;
        // ReadEntry compares sizeCopy with it.
        entry.storedSize = record.size;
        entry.sizeCopy = record.sizeCopy;
        entry.flag = record.flag;
        entry.position = record.offset;
        // An entry is named by its hash text unless the name tree knows the hash. In that case the
        // tree's name becomes the output name, and the label shows both.
        entry.label = HashText(record.hash);
        entry.outputName = HashText(record.hash);
        const std::string* treeName = names != nullptr ? names->Find(record.hash) : nullptr;
        if (treeName != nullptr) {
            entry.hasTreeName = true;
            entry.outputName = *treeName;
            entry.label += " (" + DisplayText(*treeName) + ")";
        }
        // Every record counts as named, so extraction never refuses one for lacking a name.
        entry.hasName = true;
        entries.push_back(std::move(entry));
    }
    // The writer appends, so the table is normally in pack file order already.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.position < b.position; });
    return true;
}

std::string DmoArchive::Describe() const {
    return FormatText("Digimon Masters, hash file version %u, ", hashFileVersion) +
           CountText(entries.size(), "entry", "entries");
}

void DmoArchive::DescribeJson(nlohmann::json& archive) const {
    archive["game"] = "DigimonMasters";
    archive["hashFileVersion"] = hashFileVersion;
}

void DmoArchive::CheckRecords(ProblemLog& log) const {
    for (const ArchiveEntry& entry : entries) {
        // Only the flag is checked here; faults in size and offset are reported by ReadEntry.
        if (entry.flag != DmoHashEntryFlag) {
            log.Add(entry.label +
                    FormatText(": its flag is %u, not %u", entry.flag, DmoHashEntryFlag));
        }
    }
}

bool DmoArchive::OpenData(ProblemLog& log) {
    if (!OpenInputFile(packFilePath, packFile, packLength)) {
        log.Add("cannot open the pack file " + DisplayText(packFilePath));
        return false;
    }
    uint8_t header[DmoPackFileHeaderSize] = {};
    // A short file leaves the rest of `header` at zero; the gcount check below catches that.
    packFile.read(reinterpret_cast<char*>(header), sizeof(header));
    uint64_t version = 0;
    for (size_t i = 0; i < sizeof(header); ++i) {
        // The header is read as a little-endian number: bytes 0x10 followed by zeros give 16.
        version |= static_cast<uint64_t>(header[i]) << (8 * i);
    }
    // A wrong or short header is logged, but OpenData still returns true, so each entry is still
    // read and checked on its own.
    if (packFile.gcount() != static_cast<std::streamsize>(sizeof(header)) ||
        version != DmoPackFileVersion) {
        log.Add("the pack file " + DisplayText(packFilePath) +
                FormatText(" does not start with version %u", DmoPackFileVersion));
    }
    return true;
}

bool DmoArchive::ReadEntry(size_t index, std::span<const uint8_t>& data, ProblemLog& log) {
    const ArchiveEntry& entry = entries[index];
    // Both copies of the size must agree before any byte is read.
    if (entry.sizeCopy != entry.realSize) {
        log.Add(entry.label + FormatText(": its size %u and the copy %u disagree", entry.realSize,
                                         entry.sizeCopy));
        return false;
    }
    const unsigned long long offset = entry.position;
    if (entry.position < DmoPackFileHeaderSize) {
        log.Add(entry.label +
                FormatText(": it starts at offset %llu, inside the pack file header", offset));
        return false;
    }
    // The position is checked against the length first, then the size against what remains, so no
    // sum can overflow. With a 100-byte pack, offset 90 and 20 bytes, 20 > 10 is refused.
    if (entry.position > packLength || entry.storedSize > packLength - entry.position) {
        log.Add(entry.label +
                FormatText(": its %u bytes at offset %llu run past the end of the pack file "
                           "(%llu bytes)",
                           entry.storedSize, offset, static_cast<unsigned long long>(packLength)));
        return false;
    }
    if (const char* problem = ReadStoredBytes(packFile, entry.position, entry.storedSize, bytes)) {
        log.Add(entry.label + ": " + problem);
        return false;
    }
    // The span points into `bytes`, which the next ReadEntry fills again.
    data = std::span<const uint8_t>(bytes.Data(), bytes.Size());
    return true;
}
