#pragma once

// The writer of a dry run for Digimon Masters: makes the checks of DmoPack
// that can be made without the files' bytes and writes nothing.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DmoFormat.h"
#include "DmoPack.h"
#include "GameInterfaces.h"

class DmoCheckPack : public IPack {
public:
    // The checks of DmoPack::Open, with its lines; instead of creating the
    // pack file, false when it could not be created.
    bool Open(std::string hashFilePath, std::string packFilePath, uint32_t pfVersion,
              uint32_t hfVersion);

    // Records the name's hash; false for size 0, as DmoPack. `data` is not read.
    bool InsertFile(std::string name, const uint8_t* data, uint32_t size) override;

    // False where DmoPack::Save would fail without a write error: version
    // 19, a hash file that could not be created.
    bool Save() override;

    std::vector<std::string> OutputPaths() const override { return {packFilePath, hashFilePath}; }
    std::string LastProblem() const override { return problem; }
    std::string TakeWarning() override { return std::exchange(warning, std::string()); }

    // The records so far, in insertion order, offsets as DmoPack would give them.
    const std::vector<DmoHashEntry>& Entries() const { return entries; }

private:
    std::vector<DmoHashEntry> entries;
    DmoNameHashes namesByHash;
    std::string problem;
    std::string warning;
    uint64_t packFileSize = 0;
    std::string hashFilePath;
    std::string packFilePath;
    uint32_t hfVersion = DmoHashFileVersion19;
};
