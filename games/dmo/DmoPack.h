#pragma once

// The Digimon Masters pack writer. One DmoPack writes one pack as two files:
// the pack file, which holds the data of every inserted file back to back,
// and the hash file, whose table locates each file by the hash of its name.
// File data goes to the pack file as it arrives; the table stays in memory
// until Save writes the hash file. Both files are written under temporary
// names and take their final names only when Save succeeds (the pack file
// first, then the hash file); a pack destroyed unsaved leaves the files at
// the final names as they were.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DmoFormat.h"
#include "DmoTransforms.h"
#include "GameInterfaces.h"
#include "output/AtomicFile.h"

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

// The first name of each name hash in a pack, to warn of a later name with
// the same hash. Names are kept back to back in one string and the hashes in
// an open table, so that recording a name costs no allocation of its own.
class DmoNameHashes {
public:
    // Records `name` as the first name of `hash`, or returns the warning that
    // an earlier name has that hash (empty when none has). At most 2^32 - 1
    // names.
    std::string Note(uint32_t hash, std::string_view name);

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t name = 0;  // 1 + the index of its name; 0: the slot is free
    };
    size_t SlotOf(uint32_t hash) const;
    std::string_view NameAt(size_t index) const;
    // Doubles the table (at most half of it is in use).
    void Grow();

    std::vector<Slot> slots;  // 2^bits of them
    unsigned bits = 0;
    std::string names;
    std::vector<size_t> nameEnds;  // where each name ends in `names`
};

class DmoPack : public IPack {
public:
    DmoPack() = default;
    ~DmoPack() override = default;  // the pack file closes with packStream

    // Checks the versions (pack file 16; hash file 16 to 19), refuses a hash
    // file that is the pack file (see LibBrannock::IsSameOutputFile), creates
    // the pack file's temporary and writes its header. Prints "Unsupported
    // DMO PackFile %u\n", "Unsupported DMO HashFile %u\n" or the same-path
    // line when it refuses; when the file cannot be created or written,
    // LastProblem says why. Returns false then, with no file open. Called
    // once, before anything else.
    // `keyTime` seeds the scramble keys of hash files 17 and 18 (see
    // RandomKey); nothing draws them at the clock's time of Save.
    bool Open(std::string hashFilePath, std::string packFilePath, uint32_t pfVersion,
              uint32_t hfVersion, EdtKeyTime keyTime = std::nullopt);

    // Appends `size` bytes at `data` to the pack file and records them under
    // HashEntryName(name) at the offset where they start. Returns false, with
    // no record, when the write does not complete (size 0 counts as such) or
    // no pack file is open; bytes a failed write left stay in the pack file
    // and later offsets count them, and Save then fails. Reads `data` only
    // during the call. A name whose hash an earlier name of the pack has is
    // stored all the same, with a warning naming both (the client finds one).
    bool InsertFile(std::string name, const uint8_t* data, uint32_t size) override;

    // Every file is stored as it is; large ones are copied into the pack
    // file in pieces. A source that fails leaves the pack file as it was.
    bool StoresAsIs(uint32_t /*storageType*/) const override { return true; }
    bool InsertStreamed(std::string name, IFileSource& source, uint32_t size,
                        uint32_t storageType) override;

    // Closes the pack file and writes the hash file: its version, then the
    // table (versions 17 and 18 compressed and scrambled, with their length).
    // Then both files take their final names. Returns false, removing both
    // temporaries, when the pack file could not be completed (also after a
    // failed write of InsertFile), the hash file cannot be created or
    // written, the version is 19, or a file cannot take its final name.
    bool Save() override;

    std::string LastProblem() const override { return problem; }
    std::string TakeWarning() override { return std::exchange(warning, std::string()); }

    // The pack file, then the hash file, as given to Open.
    std::vector<std::string> OutputPaths() const override { return {packFilePath, hashFilePath}; }

    // The records so far, in insertion order.
    const std::vector<DmoHashEntry>& Entries() const { return entries; }

private:
    // Clears the last problem and warning and checks that a file of `size`
    // bytes can start a new entry; its offset in the pack file, or nothing
    // with `problem` set.
    std::optional<uint64_t> StartEntry(uint32_t size, bool hasData);
    // Notes `what` failed with the last error of `file` as the problem.
    bool Fail(const std::string& what, const LibBrannock::AtomicFile& file);

    LibBrannock::AtomicFile packStream;
    std::vector<DmoHashEntry> entries;
    DmoNameHashes namesByHash;
    std::string problem;
    std::string warning;
    bool writeFailed = false;
    std::string hashFilePath;
    std::string packFilePath;
    uint32_t hfVersion = DmoHashFileVersion19;
    EdtKeyTime keyTime;
};
