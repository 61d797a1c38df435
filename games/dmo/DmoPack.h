#pragma once

// The Digimon Masters pack writer. One DmoPack writes one pack as two files:
// the pack file, which holds the data of every inserted file back to back,
// and the hash file, whose table locates each file by the hash of its name.
// File data goes to the pack file as it arrives; the table stays in memory
// until Save writes the hash file. Both files are always created new.

#include <cstdint>
#include <string>
#include <vector>

#include "DmoFormat.h"
#include "DmoOutputFile.h"
#include "DmoTransforms.h"
#include "GameInterfaces.h"

// The hash under which the hash file records an in-pack name: the name is
// lowered through the global locale (LibBrannock::LowerCase: Unicode for UTF-8
// names, A to Z only for other bytes), every "/" becomes "\", and djb2
// (h = 5381, h = h * 33 + c) runs over the bytes that are neither "." nor "\".
// "abc" gives 193485963, the empty name 5381.
uint32_t HashEntryName(const std::string& name);

// The record of a file of `size` bytes stored at `offset` under `name`.
DmoHashEntry MakeHashEntry(const std::string& name, uint32_t size, uint64_t offset);

// The checks DmoPack::Open makes before it creates anything, with its lines:
// the versions (pack file 16; hash file 16 to 19) and two equal paths.
bool CheckDmoPackOpen(const std::string& hashFilePath, const std::string& packFilePath,
                      uint32_t pfVersion, uint32_t hfVersion);

// The check DmoPack::Save makes before it writes the hash file: the two paths
// must not lead to one existing file (a link, say). Prints the same-path line.
bool CheckDmoPackSave(const std::string& hashFilePath, const std::string& packFilePath);

class DmoPack : public IPack {
public:
    DmoPack() = default;
    ~DmoPack() override = default;  // the pack file closes with packStream

    // Checks the versions (pack file 16; hash file 16 to 19), refuses a hash
    // file on the pack file's path, creates the pack file (truncating an
    // existing one) and writes its header. Prints "Unsupported DMO PackFile
    // %u\n", "Unsupported DMO HashFile %u\n" or the same-path line when it
    // refuses; nothing when the file cannot be created or written. Returns
    // false then, with no file open. Called once, before anything else.
    // `keyTime` seeds the scramble keys of hash files 17 and 18 (see
    // RandomKey); nothing draws them at the clock's time of Save.
    bool Open(std::string hashFilePath, std::string packFilePath, uint32_t pfVersion,
              uint32_t hfVersion, EdtKeyTime keyTime = std::nullopt);

    // Appends `size` bytes at `data` to the pack file and records them under
    // HashEntryName(name) at the offset where they start. Returns false, with
    // no record, when the write does not complete (size 0 counts as such) or
    // no pack file is open; bytes a failed write left stay in the pack file
    // and later offsets count them. Reads `data` only during the call.
    bool InsertFile(std::string name, const uint8_t* data, uint32_t size) override;

    // Closes the pack file and writes the hash file: its version, then the
    // table (versions 17 and 18 compressed and scrambled, with their length).
    // Returns false when the pack file could not be completed, the hash file
    // would replace the pack file, the hash file cannot be created or written,
    // or the version is 19 (whose hash file then holds only its version).
    bool Save() override;

    // The pack file, then the hash file, as given to Open.
    std::vector<std::string> OutputPaths() const override { return {packFilePath, hashFilePath}; }

    // The records so far, in insertion order.
    const std::vector<DmoHashEntry>& Entries() const { return entries; }

private:
    DmoOutputFile packStream;
    std::vector<DmoHashEntry> entries;
    std::string hashFilePath;
    std::string packFilePath;
    uint32_t hfVersion = DmoHashFileVersion19;
    EdtKeyTime keyTime;
};
