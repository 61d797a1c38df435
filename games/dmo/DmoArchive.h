#pragma once

// Reads one Digimon Masters pack for korvath-inspect: the hash file
// basePath + "hf-ext" (versions 16, 17 and 18, through the back end's own
// reader) and the pack file basePath + "pf-ext". The pack file stores every
// entry as is, so the checks are those of the records: each lies inside the
// pack file behind its header, its flag is 1 and its two sizes agree.

#include <cstdint>
#include <string>
#include <vector>

#include "ArchiveReader.h"
#include "ByteBuffer.h"
#include "DmoGame.h"

class DmoArchive : public IArchiveReader {
public:
    // `names` may be null and is not owned; it outlives the archive.
    DmoArchive(const DmoGameSettings& settings, const NameTree* names, const std::string& basePath);

    bool ReadIndex(ProblemLog& log) override;
    const std::vector<ArchiveEntry>& GetEntries() const override { return entries; }
    std::string NameOf(const ArchiveEntry& entry) const override;
    std::string LabelOf(const ArchiveEntry& entry) const override;
    EntryKey KeyOf(const ArchiveEntry& entry) const override { return {{}, entry.hash}; }
    std::string Describe() const override;
    void DescribeJson(nlohmann::json& archive) const override;
    const char* ListHeading() const override;
    std::string ListLine(const ArchiveEntry& entry) const override;
    nlohmann::json EntryJson(const ArchiveEntry& entry) const override;
    void AddNameJson(const ArchiveEntry& entry, nlohmann::json& object) const override;
    void CheckRecords(ProblemLog& log) const override;
    bool OpenData(ProblemLog& log) override;
    bool ReadEntry(size_t entry, std::span<const uint8_t>& data, ProblemLog& log) override;
    bool StreamsEntry(size_t entry) const override;
    bool ReadEntryPieces(size_t entry, const TakePiece& take, ProblemLog& log) override;
    // The pack file stores every entry as is: each problem is its own.
    void FinishEntries(ProblemLog&) override {}

private:
    // The checks of ReadEntry before any byte is read.
    bool CheckRange(const ArchiveEntry& entry, const std::string& label, ProblemLog& log) const;

    const NameTree* names;  // not owned; may be null
    std::string hashFilePath;
    std::string packFilePath;

    uint32_t hashFileVersion = 0;
    std::vector<ArchiveEntry> entries;  // in pack file order

    LibBrannock::InputFile packFile;
    uint64_t packLength = 0;
    LibBrannock::ByteBuffer bytes;  // the entry being read
};
