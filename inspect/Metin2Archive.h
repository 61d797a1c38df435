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

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ArchiveReader.h"
#include "ByteBuffer.h"
#include "EterPackIndex.h"

class Metin2Archive : public IArchiveReader {
public:
    // `provider` is not owned and outlives the archive. The keys are copied.
    Metin2Archive(LibBrannock::AlgorithmProvider* provider, const InspectSettings& settings,
                  const std::string& basePath);

    InspectGame GetGame() const override { return InspectGame::Metin2; }
    bool ReadIndex(ProblemLog& log) override;
    const std::vector<ArchiveEntry>& GetEntries() const override { return entries; }
    std::string NameOf(const ArchiveEntry& entry) const override;
    std::string LabelOf(const ArchiveEntry& entry) const override;
    std::string Describe() const override;
    void DescribeJson(nlohmann::json& archive) const override;
    void CheckRecords(ProblemLog& log) const override;
    bool OpenData(ProblemLog& log) override;
    bool ReadEntry(size_t entry, std::span<const uint8_t>& data, ProblemLog& log) override;

private:
    bool ReadIndexFile(LibBrannock::ByteBuffer& bytes, ProblemLog& log) const;
    bool LoadRecords(const uint8_t* image, size_t size, ProblemLog& log);

    LibBrannock::AlgorithmProvider* provider;  // not owned
    std::string eixPath;
    std::string epkPath;
    Metin2Key eixKey;
    Metin2Key epkKey;

    std::string indexForm;  // "plain image", or the container's code and form
    LibBrannock::EterPackIndexHeader header;
    std::vector<ArchiveEntry> entries;  // in data file order
    std::string names;                  // every terminated name, back to back

    std::ifstream dataFile;
    uint64_t dataLength = 0;
    LibBrannock::ByteBuffer stored;  // the stored bytes of the entry being read
};
