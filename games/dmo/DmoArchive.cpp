/*
 * Reads one pack in a fixed order. ReadIndex loads the hash file records into entries, sorted by
 * offset; CheckRecords, the listings and the JSON then work on them. OpenData keeps the pack file
 * open and records its length, so it must run before ReadEntry or ReadEntryPieces, which check
 * each entry against that length. Each entry keeps its index in the hash file table as `record`,
 * for messages and tie breaks. Names come from the optional name tree by hash; without a tree, or
 * for a hash the tree lacks, an entry is named by its hash text.
 */
#include "DmoArchive.h"

#include <algorithm>
#include <utility>

#include "DmoFormat.h"
#include "DmoHashFileReader.h"
#include "NameTree.h"

DmoArchive::DmoArchive(const DmoGameSettings& settings, const NameTree* names,
                       const std::string& basePath)
    : names(names),
      hashFilePath(basePath + settings.hfExt),
      packFilePath(basePath + settings.pfExt) {}

bool DmoArchive::ReadIndex(ProblemLog& log) {
    // The reader opens what it is given; a pipe would keep it waiting.
    LibBrannock::InputFile probe;
    uint64_t length = 0;
    if (!OpenRegularFile(hashFilePath, probe, length)) {
        log.Add("cannot open the hash file " + DisplayText(hashFilePath));
        return false;
    }
    probe.Close();
    DmoHashFileTable table;
    const DmoHashFileError error = ReadDmoHashFile(hashFilePath, table);
    // The version is kept even on failure, so the unsupported-version message and Describe can
    // show it.
    hashFileVersion = table.version;
    if (error != DmoHashFileError::None) {
        std::string text = DmoHashFileErrorText(error);
        if (error == DmoHashFileError::UnsupportedVersion) {
            text += FormatText(" %u", table.version);
        }
        log.Add("the hash file " + DisplayText(hashFilePath) + ": " + text);
        return false;
    }
    // Clearing lets a second call replace the index rather than append to it.
    entries.clear();
    entries.reserve(table.entries.size());
    for (size_t i = 0; i < table.entries.size(); ++i) {
        const DmoHashEntry& record = table.entries[i];
        ArchiveEntry entry;
        entry.record = static_cast<uint32_t>(i);
        entry.hash = record.hash;
        entry.realSize = record.size;
        // Files are stored as they are, so the stored size is the real size.
        entry.storedSize = record.size;
        entry.sizeCopy = record.sizeCopy;
        entry.flag = record.flag;
        entry.position = record.offset;
        entry.hasTreeName = names != nullptr && names->Find(record.hash) != nullptr;
        // Every entry can be named, at least by its hash text.
        entry.hasName = true;
        entries.push_back(entry);
    }
    // The records are already copied, so the table's memory is released before sorting.
    table.entries.clear();
    table.entries.shrink_to_fit();
    // The writer appends, so the table is normally in pack file order
    // already; equal offsets keep the record order.
    std::sort(entries.begin(), entries.end(), [](const ArchiveEntry& a, const ArchiveEntry& b) {
        // For example, offsets 8, 8 and 30 with records 2, 0 and 1 sort as record 0, record 2,
        // record 1.
        return a.position != b.position ? a.position < b.position : a.record < b.record;
    });
    return true;
}

std::string DmoArchive::NameOf(const ArchiveEntry& entry) const {
    const std::string* treeName = names != nullptr ? names->Find(entry.hash) : nullptr;
    return treeName != nullptr ? *treeName : HashText(entry.hash);
}

std::string DmoArchive::LabelOf(const ArchiveEntry& entry) const {
    const std::string* treeName = names != nullptr ? names->Find(entry.hash) : nullptr;
    // Messages lead with the hash and add the tree name in parentheses when there is one.
    return treeName != nullptr ? HashText(entry.hash) + " (" + DisplayText(*treeName) + ")"
                               : HashText(entry.hash);
}

std::string DmoArchive::Describe() const {
    return FormatText("Digimon Masters, hash file version %u, ", hashFileVersion) +
           CountText(entries.size(), "entry", "entries");
}

void DmoArchive::DescribeJson(nlohmann::json& archive) const {
    archive["game"] = "DigimonMasters";
    archive["hashFileVersion"] = hashFileVersion;
}

const char* DmoArchive::ListHeading() const {
    return "      real     stored        offset  hash      name";
}

std::string DmoArchive::ListLine(const ArchiveEntry& entry) const {
    // The name column appears only when the tree knew the hash; otherwise the line ends at the
    // hash.
    const std::string name = entry.hasTreeName ? "  " + DisplayText(NameOf(entry)) : std::string();
    return FormatText("%10u %10u %13llu  %08x", entry.realSize, entry.storedSize,
                      static_cast<unsigned long long>(entry.position), entry.hash) +
           name;
}

void DmoArchive::AddNameJson(const ArchiveEntry& entry, nlohmann::json& object) const {
    object["hash"] = HashText(entry.hash);
    if (entry.hasTreeName) {
        AddJsonName(object, NameOf(entry));
    }
}

nlohmann::json DmoArchive::EntryJson(const ArchiveEntry& entry) const {
    nlohmann::json object = nlohmann::json::object();
    AddNameJson(entry, object);
    object["realSize"] = entry.realSize;
    object["storedSize"] = entry.storedSize;
    object["offset"] = entry.position;
    object["flag"] = entry.flag;
    object["sizeCopy"] = entry.sizeCopy;
    return object;
}

void DmoArchive::CheckRecords(ProblemLog& log) const {
    for (const ArchiveEntry& entry : entries) {
        // Each record whose flag differs from the writer's flag is reported on its own line.
        if (entry.flag != DmoHashEntryFlag) {
            log.Add(LabelOf(entry) +
                    FormatText(": its flag is %u, not %u", entry.flag, DmoHashEntryFlag));
        }
    }
    // Records that share a hash: the client finds only one of them. A list of
    // 8-byte pairs, sorted, finds them without a table of the entries.
    std::vector<std::pair<uint32_t, uint32_t>> byHash;  // hash, entry
    byHash.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // The second member indexes the sorted entries vector, not the hash file table.
        byHash.emplace_back(entries[i].hash, static_cast<uint32_t>(i));
    }
    // Within one hash the lowest record comes first, and later duplicates are reported against it.
    std::sort(byHash.begin(), byHash.end(), [&](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first
                                  : entries[a.second].record < entries[b.second].record;
    });
    // The inner loop consumes a whole run of equal hashes, then `first` moves to the next run. For
    // hashes A, A, A, B, the records at 1 and 2 are reported against the one at 0; k stops at 3,
    // ++k makes it 4, and first becomes 3.
    for (size_t k = 1; k < byHash.size(); ++k) {
        const size_t first = k - 1;
        bool repeated = false;
        while (k < byHash.size() && byHash[k].first == byHash[first].first) {
            const ArchiveEntry& entry = entries[byHash[k].second];
            log.Add(HashText(entry.hash) + FormatText(" (record %u)", entry.record) +
                    FormatText(": its hash is that of record %u too; only one of them can be found",
                               entries[byHash[first].second].record));
            repeated = true;
            ++k;
        }
        // Tree names are listed only for a repeated hash and only when more than one name maps to
        // it.
        if (repeated && names != nullptr) {
            const std::vector<std::string> all = names->FindAll(byHash[first].first);
            if (all.size() > 1) {
                std::string text = HashText(byHash[first].first) +
                                   ": files of the names tree "
                                   "with this hash:";
                for (const std::string& name : all) {
                    text += ' ';
                    text += DisplayText(name);
                }
                log.Add(text);
            }
        }
    }
}

bool DmoArchive::OpenData(ProblemLog& log) {
    // The file stays open in packFile for the later entry reads.
    if (!OpenRegularFile(packFilePath, packFile, packLength)) {
        log.Add("cannot open the pack file " + DisplayText(packFilePath));
        return false;
    }
    // Zero-initialized, so a short read yields zeroes in the bytes not read.
    uint8_t header[DmoPackFileHeaderSize] = {};
    const bool headerRead =
        packFile.ReadExactlyAt(0, header, sizeof(header)) == LibBrannock::InputProblem::None;
    uint64_t version = 0;
    // The header is a little-endian 64-bit version.
    for (size_t i = 0; i < sizeof(header); ++i) {
        version |= static_cast<uint64_t>(header[i]) << (8 * i);
    }
    // A wrong or unreadable version is logged but does not fail: entries can still be read.
    if (!headerRead || version != DmoPackFileVersion) {
        log.Add("the pack file " + DisplayText(packFilePath) +
                FormatText(" does not start with version %u", DmoPackFileVersion));
    }
    return true;
}

bool DmoArchive::CheckRange(const ArchiveEntry& entry, const std::string& label,
                            ProblemLog& log) const {
    // The checks run in order and stop at the first failure: the two sizes, then the header, then
    // the end of the file.
    if (entry.sizeCopy != entry.realSize) {
        log.Add(label + FormatText(": its size %u and the copy %u disagree", entry.realSize,
                                   entry.sizeCopy));
        return false;
    }
    const unsigned long long offset = entry.position;
    if (entry.position < DmoPackFileHeaderSize) {
        log.Add(label +
                FormatText(": it starts at offset %llu, inside the pack file header", offset));
        return false;
    }
    // Testing position against packLength first keeps the subtraction from wrapping. With
    // packLength 100, position 90 and storedSize 20, 20 exceeds the 10 bytes left, so the entry is
    // reported.
    if (entry.position > packLength || entry.storedSize > packLength - entry.position) {
        log.Add(label +
                FormatText(": its %u bytes at offset %llu run past the end of the pack file "
                           "(%llu bytes)",
                           entry.storedSize, offset, static_cast<unsigned long long>(packLength)));
        return false;
    }
    return true;
}

bool DmoArchive::StreamsEntry(size_t index) const {
    // Only entries larger than one stream piece are streamed.
    return entries[index].storedSize > LibBrannock::StreamPieceSize;
}

bool DmoArchive::ReadEntryPieces(size_t index, const TakePiece& take, ProblemLog& log) {
    if (!StreamsEntry(index)) {
        // Entries that are not streamed go to the base class implementation.
        return IArchiveReader::ReadEntryPieces(index, take, log);
    }
    const ArchiveEntry& entry = entries[index];
    const std::string label = LabelOf(entry);
    if (!CheckRange(entry, label, log)) {
        return false;
    }
    const char* problem =
        ReadStoredPieces(packFile, entry.position, entry.storedSize, take, nullptr);
    if (problem != nullptr) {
        // An empty problem string still fails the read but adds no line.
        if (*problem != '\0') {
            log.Add(label + ": " + problem);
        }
        return false;
    }
    return true;
}

bool DmoArchive::ReadEntry(size_t index, std::span<const uint8_t>& data, ProblemLog& log) {
    const ArchiveEntry& entry = entries[index];
    const std::string label = LabelOf(entry);
    if (!CheckRange(entry, label, log)) {
        return false;
    }
    if (const char* problem = ReadStoredBytes(packFile, entry.position, entry.storedSize, bytes)) {
        log.Add(label + ": " + problem);
        return false;
    }
    // The span views the member buffer `bytes`, which the next ReadEntry refills.
    data = std::span<const uint8_t>(bytes.Data(), bytes.Size());
    return true;
}
