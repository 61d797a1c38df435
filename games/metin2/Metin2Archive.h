#pragma once

// Reads one Metin2 EterPack archive for korvath-inspect: the index file
// basePath + "eix-ext" and the data file basePath + "epk-ext".
//
// The index is decoded under the algorithm its bytes name (a crypted object
// "MCOZ", "MCSP" or, with LZ4 registered, "MCL4"), or taken as a plain index
// image when no algorithm recognises it: an index stored as is (type 0) has
// no mark of its own. Records are read in file order, each checked on its
// own (EterPackIndexRecords), so that one damaged record is reported without
// hiding the others. The decoded index image is held only while the records
// are copied out of it; an entry then costs its ArchiveEntry and its name.
//
// A wrong "epk-keys" (or a record type that does not fit the bytes) makes
// every encrypted entry fail to decode the same way: the entries that fail
// so are held back (their positions only) while none has decoded, and end
// as one line that names the likely cause. Once an encrypted entry decodes,
// or fails another way, the held ones get their own lines at that point.

#include <cstdint>
#include <string>
#include <vector>

#include "ArchiveReader.h"
#include "ByteBuffer.h"
#include "EterPackIndex.h"
#include "Metin2Game.h"
#include "ResultCode.h"

class Metin2Archive : public IArchiveReader {
public:
    // `provider` is not owned and outlives the archive. The keys are copied.
    Metin2Archive(LibBrannock::AlgorithmProvider* provider, const Metin2GameSettings& settings,
                  const std::string& basePath);

    bool ReadIndex(ProblemLog& log) override;
    const std::vector<ArchiveEntry>& GetEntries() const override { return entries; }
    std::string NameOf(const ArchiveEntry& entry) const override;
    std::string LabelOf(const ArchiveEntry& entry) const override;
    EntryKey KeyOf(const ArchiveEntry& entry) const override { return {StoredName(entry), 0}; }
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
    void FinishEntries(ProblemLog& log) override;

    // The stored name of `entry` exactly as the index holds it, valid as
    // long as the archive; empty for a name without its terminating NUL.
    std::string_view StoredName(const ArchiveEntry& entry) const;

private:
    bool ReadIndexFile(LibBrannock::ByteBuffer& bytes, ProblemLog& log) const;
    // Starts `records` on the index image and checks its header; false when
    // no record can be read.
    bool CheckIndexHeader(LibBrannock::EterPackIndexRecords& records, const uint8_t* image,
                          size_t size, ProblemLog& log);
    bool LoadRecords(const uint8_t* image, size_t size, ProblemLog& log);
    void CheckNames(ProblemLog& log) const;
    void CheckOverlaps(ProblemLog& log) const;
    // The checks of the stored bytes of entry `index`, read into `stored`.
    bool ReadStored(size_t index, const std::string& label, ProblemLog& log);
    // The checks of ReadStored before any byte is read.
    bool CheckStoredRange(size_t index, const std::string& label, ProblemLog& log) const;
    // Handles a failed decode of entry `index`: held back, or its line.
    void RefuseEntry(size_t index, LibBrannock::ResultCode code, bool encrypted, ProblemLog& log);
    // Gives every held entry its own line; none is held from then on.
    void ReleaseRefusals(ProblemLog& log);

    LibBrannock::AlgorithmProvider* provider;  // not owned
    std::string eixPath;
    std::string epkPath;
    Metin2Key eixKey;
    Metin2Key epkKey;

    std::string indexForm;  // "plain image", or the container's code and form
    LibBrannock::EterPackIndexHeader header;
    std::vector<ArchiveEntry> entries;  // in data file order
    std::string names;                  // every terminated name, back to back

    LibBrannock::InputFile dataFile;
    uint64_t dataLength = 0;
    LibBrannock::ByteBuffer stored;  // the stored bytes of the entry being read

    // Encrypted entries that failed to decode with `refusalCode`, while no
    // encrypted entry has decoded or failed otherwise (`refusalsHeld`).
    std::vector<uint32_t> refusedEntries;
    LibBrannock::ResultCode refusalCode = LibBrannock::Success;
    bool refusalsHeld = true;
};
