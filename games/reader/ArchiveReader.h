#pragma once

// The reading side of one archive, as korvath-inspect sees it: the index (or
// hash file) first, then the entries one at a time in the order their bytes
// lie in the data file, so that a whole archive is read in one forward pass
// and only one entry is held at any time. Metin2Archive and DmoArchive
// implement it; the game's entry in the registry (GameRegistry.h) makes one.
//
// Every problem is reported to the ProblemLog as one line; nothing throws.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ByteBuffer.h"
#include "EterPackIndex.h"
#include "InputFile.h"
#include "ProblemLog.h"

namespace LibBrannock {
class AlgorithmProvider;
}
class NameTree;

// One entry as the index or hash file records it. Kept small (48 bytes):
// an archive may hold millions of records, and every one is in memory. The
// name lives with the reader (NameOf, LabelOf).
struct ArchiveEntry {
    uint64_t position = 0;      // where the stored bytes start in the data file
    uint32_t realSize = 0;      // length of the plain bytes
    uint32_t storedSize = 0;    // length of the bytes in the data file
    uint32_t hash = 0;          // Metin2: the stored name CRC; Digimon Masters: the name hash
    uint32_t dataCrc = 0;       // Metin2 only
    uint32_t flag = 0;          // Digimon Masters only
    uint32_t sizeCopy = 0;      // Digimon Masters only
    uint32_t record = 0;        // position of the record in the index or hash file
    uint32_t nameOffset = 0;    // Metin2: where the name starts in the reader's name store
    uint8_t nameLength = 0;     // Metin2: its length (the field holds at most 160 bytes)
    uint8_t algorithmType = 0;  // Metin2 only
    bool hasName = false;       // false for a Metin2 record whose name is not terminated
    bool hasTreeName = false;   // Digimon Masters: a file of --names matched the hash
    LibBrannock::RecordFault fault = LibBrannock::RecordFault::None;  // Metin2 only
};

// How diff matches the entries of two builds of an archive: by the stored
// name (Metin2) or by the name hash (Digimon Masters). A reader sets the
// part its game uses and leaves the other empty, so that keys of one game
// order as that game's keys.
struct EntryKey {
    std::string_view name;
    uint32_t hash = 0;

    auto operator<=>(const EntryKey&) const = default;
};

class IArchiveReader {
public:
    virtual ~IArchiveReader() = default;

    // Reads and decodes the index file (Metin2) or hash file (Digimon
    // Masters). Returns false when the entries cannot be known at all; the
    // problems found are in `log` either way.
    virtual bool ReadIndex(ProblemLog& log) = 0;

    // After ReadIndex: the entries, in data file order (equal positions keep
    // the record order).
    virtual const std::vector<ArchiveEntry>& GetEntries() const = 0;

    // The relative path extraction writes `entry` to: the stored name
    // (Metin2, untrusted), or the matching file of --names, or else the hash
    // in hexadecimal (Digimon Masters).
    virtual std::string NameOf(const ArchiveEntry& entry) const = 0;
    // How lines name `entry`, already safe to print: the stored name
    // (Metin2), or the name hash in hexadecimal followed by the matching file
    // of --names in parentheses (Digimon Masters).
    virtual std::string LabelOf(const ArchiveEntry& entry) const = 0;
    // The key of `entry`, valid as long as the reader. A Metin2 name
    // without its terminating NUL has none: its name is empty.
    virtual EntryKey KeyOf(const ArchiveEntry& entry) const = 0;

    // After ReadIndex: a short description of the index for list, e.g.
    // "index MCSP encrypted, 3 entries", and the same facts for --json.
    virtual std::string Describe() const = 0;
    virtual void DescribeJson(nlohmann::json& archive) const = 0;
    // list: the heading of the entry lines, and the line of `entry` (both
    // without a line end).
    virtual const char* ListHeading() const = 0;
    virtual std::string ListLine(const ArchiveEntry& entry) const = 0;
    // list --json: the item of `entry`.
    virtual nlohmann::json EntryJson(const ArchiveEntry& entry) const = 0;
    // The members of a JSON object that name `entry` ("name" and "nameHex",
    // or "hash" and the name of --names).
    virtual void AddNameJson(const ArchiveEntry& entry, nlohmann::json& object) const = 0;

    // After ReadIndex: the checks that need no data bytes (names and their
    // CRCs, records that share a name, a name CRC or a hash, records that
    // overlap, flags). Each problem is one line in `log`.
    virtual void CheckRecords(ProblemLog& log) const = 0;

    // After ReadIndex: opens the data file (Metin2) or pack file (Digimon
    // Masters) and checks what it can of it as a whole. Returns false when
    // no entry can be read.
    virtual bool OpenData(ProblemLog& log) = 0;

    // After OpenData: reads entry `entry` of GetEntries, checks it and
    // decodes it. On success `data` shows the plain bytes until the next call
    // of ReadEntry or the reader's destruction. On failure the entry is a
    // problem in `log`: one line that names it and the problem, or one that
    // FinishEntries gives for many alike.
    virtual bool ReadEntry(size_t entry, std::span<const uint8_t>& data, ProblemLog& log) = 0;

    // Receives the plain bytes of an entry in order; false stops the reading.
    using TakePiece = std::function<bool(std::span<const uint8_t> piece)>;
    // Whether entry `entry` is read in pieces by ReadEntryPieces: a large
    // entry stored as it is, whose stored bytes are its plain bytes.
    virtual bool StreamsEntry(size_t /*entry*/) const { return false; }
    // ReadEntry with the plain bytes handed to `take`: for an entry that
    // StreamsEntry names, in pieces of at most StreamPieceSize read one at a
    // time (so no buffer of its size is needed), its CRC-32 checked once the
    // last piece is read; for any other, whole once decoded. True when the
    // entry is sound and `take` took every piece; a problem is logged as
    // ReadEntry logs it (`take` may then have had pieces of a damaged entry);
    // nothing is logged when `take` refused a piece.
    virtual bool ReadEntryPieces(size_t entry, const TakePiece& take, ProblemLog& log) {
        std::span<const uint8_t> data;
        return ReadEntry(entry, data, log) && take(data);
    }
    // After the entries have been read (all or some): reports what only
    // they together show. Metin2: when every encrypted entry failed to
    // decode the same way, one line names the likely cause for all of them,
    // each still counted as a problem.
    virtual void FinishEntries(ProblemLog& log) = 0;
};

// Runs the work on one archive. Running out of memory (a container or a
// table larger than the machine can hold) is one problem of that archive,
// and the next archive is read as usual.
template <typename Work>
void RunGuardedArchive(ProblemLog& log, Work work) {
    try {
        work();
    } catch (const std::bad_alloc&) {
        log.Add("not enough memory to read this archive");
    }
}

// Sets "name" of a JSON object to `name`. A name that is not UTF-8 (a code
// page 949 name) cannot be shown as it is, so its bytes are also given in
// hexadecimal as "nameHex".
void AddJsonName(nlohmann::json& object, const std::string& name);

// The hexadecimal text of a name hash, as list prints it and extraction
// names files: eight lower-case digits.
std::string HashText(uint32_t hash);

// Opens the file at `path` for reading and takes its length. False when it
// is no regular file (a directory, a pipe) or cannot be opened.
bool OpenRegularFile(const std::string& path, LibBrannock::InputFile& file, uint64_t& length);

// Reads the `size` bytes at `position` of `file` in pieces of at most
// StreamPieceSize, handing each to `take` and, when `crc` is given, folding
// it into the CRC-32 there. Returns null, or the problem in words as
// ReadStoredBytes does; "" when `take` refused a piece. The caller has checked
// that the range lies inside the file.
const char* ReadStoredPieces(LibBrannock::InputFile& file, uint64_t position, uint32_t size,
                             const IArchiveReader::TakePiece& take, uint32_t* crc);

// Reads the `size` bytes at `position` of `file` into `bytes`. Returns null,
// or the problem in words ("not enough memory for ...", "cannot read ...")
// for a line about the entry. The caller has checked that the range lies
// inside the file.
const char* ReadStoredBytes(LibBrannock::InputFile& file, uint64_t position, uint32_t size,
                            LibBrannock::ByteBuffer& bytes);
