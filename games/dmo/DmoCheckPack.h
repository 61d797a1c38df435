#pragma once

// The writer of a dry run for Digimon Masters: makes the checks of DmoPack
// that can be made without the files' bytes and writes nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "DmoFormat.h"
#include "GameInterfaces.h"

class DmoCheckPack : public IPack {
public:
    // The checks of DmoPack::Open, with its lines; instead of creating the
    // pack file, false when it could not be created.
    bool Open(std::string hashFilePath, std::string packFilePath, uint32_t pfVersion,
              uint32_t hfVersion);

    // Records the name's hash; false for size 0, as DmoPack. `data` is not read.
    bool InsertFile(std::string name, const uint8_t* data, uint32_t size) override;

    // False where DmoPack::Save would fail without a write error: the two
    // files are one, the hash file could not be created, version 19.
    bool Save() override;

    std::vector<std::string> OutputPaths() const override { return {packFilePath, hashFilePath}; }

    // The records so far, in insertion order, offsets as DmoPack would give them.
    const std::vector<DmoHashEntry>& Entries() const { return entries; }

private:
    std::vector<DmoHashEntry> entries;
    uint64_t packFileSize = 0;
    std::string hashFilePath;
    std::string packFilePath;
    uint32_t hfVersion = DmoHashFileVersion19;
};
