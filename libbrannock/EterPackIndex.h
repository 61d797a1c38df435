#pragma once

// The index of an EterPack archive: the 12-byte header and one 192-byte record
// per stored file, keyed by the CRC-32 of the file's escaped name. The index
// does no file input or output; EterPack writes and reads it. Layout constants
// are in EterPackFormat.h, the byte layout in docs/formats.md.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "EterPackFormat.h"
#include "ResultCode.h"

namespace LibBrannock {

// The 12-byte header of an index image.
struct EterPackIndexHeader {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t count = 0;  // records that follow the header
};

// The 192-byte record of one stored file. The in-memory field order and
// widths match the stored record; StoreFileHeader/LoadFileHeader convert.
struct EterPackFileHeader {
    uint32_t id = 0;                        // records the index held when this one was added
    char fileName[FileNameFieldSize] = {};  // escaped name, NUL-terminated
    uint8_t reserved1[3] = {};
    uint32_t fileNameCrc = 0;   // CRC-32 of fileName up to its NUL
    uint32_t realSize = 0;      // length of the file before encoding
    uint32_t dataSize = 0;      // length of the encoded bytes in the data file
    uint32_t dataCrc = 0;       // CRC-32 of the encoded bytes
    uint32_t dataPosition = 0;  // offset of the encoded bytes in the data file
    uint8_t algorithmType = 0;
    uint8_t reserved2[3] = {};
};
static_assert(sizeof(EterPackFileHeader) == FileHeaderSize);

// Decides whether a loaded index header is acceptable. Receives the
// `checkValue` given to Load unchanged and a copy of the header; returns
// Success to accept it or a nonzero code to refuse it. An empty HeaderCheck
// accepts every header.
using HeaderCheck = std::function<ResultCode(uint32_t checkValue, EterPackIndexHeader header)>;

// Lower-cases `name` through the global locale (Unicode letters too, when the
// name is UTF-8 and the locale is a UTF-8 one; the byte length can change) and
// turns every backslash into a slash. Nothing else changes.
std::string EscapeFileName(const std::string& name);

// Serialise and parse the stored forms (little-endian). `out` must have room
// for IndexHeaderSize / FileHeaderSize bytes, `in` must hold as many.
void StoreIndexHeader(const EterPackIndexHeader& header, uint8_t* out);
EterPackIndexHeader LoadIndexHeader(const uint8_t* in);
void StoreFileHeader(const EterPackFileHeader& record, uint8_t* out);
EterPackFileHeader LoadFileHeader(const uint8_t* in);

// What is wrong with one record of an index image, judged on its own.
enum class RecordFault : uint8_t {
    None,
    NameNotTerminated,  // the name field holds no NUL
    NameCrcMismatch,    // the name does not hash to fileNameCrc
};

// Reads a plain index image record by record, so that a reader can report
// every bad record and go on; EterPackIndex::Load stops at the first one.
// Holds nothing but the image's address: `image` is not owned, must outlive
// the reader, and is untrusted.
class EterPackIndexRecords {
public:
    // Takes the image of `size` bytes and reads its header. Returns
    // InvalidFile when the image is null or shorter than its header.
    ResultCode Begin(const uint8_t* image, size_t size);

    const EterPackIndexHeader& GetHeader() const { return header; }
    // How many whole records the image holds after its header.
    size_t GetRoom() const { return room; }
    // Whether the header's count fits the image; no record can be read when
    // it does not.
    bool CountFits() const { return header.count <= room; }
    // Bytes after the last record the header announces (when it fits).
    size_t GetTrailingBytes() const;

    // Copies out record `i` (below the header's count, which fits) and
    // judges it.
    RecordFault Read(uint32_t i, EterPackFileHeader& record) const;

private:
    const uint8_t* image = nullptr;
    size_t size = 0;
    size_t room = 0;
    EterPackIndexHeader header;
};

class EterPackIndex {
public:
    using Entries = std::unordered_map<uint32_t, EterPackFileHeader>;

    EterPackIndex() = default;
    virtual ~EterPackIndex() = default;

    // Starts a new table: sets magic and version, count 0, no records. The
    // data end is kept.
    void Reset(uint32_t magic, uint32_t version);

    // Records one file whose encoded bytes are `data` (`dataSize` bytes; may be
    // null when dataSize is 0). On success `stored` receives the record as
    // stored; its dataPosition is where the caller writes the bytes.
    // Refuses, changing nothing: a name longer than 160 bytes after escaping
    // or holding a NUL byte (InvalidFile), a name whose CRC-32 is already in
    // the table (InvalidCrcOrMagic), bytes that would take the data file past
    // 4 GiB - 1 (InvalidFile).
    ResultCode Add(const std::string& name, const uint8_t* data, uint32_t dataSize,
                   uint8_t algorithmType, uint32_t realSize, EterPackFileHeader& stored);

    // The checks Add makes on a name, alone: Success when `name` could be
    // added now, otherwise the code Add would return for it.
    ResultCode CheckNewName(const std::string& name) const;

    // Add in two steps, for a caller that must do something between the
    // checks and the recording (EterPack writes the bytes in between).
    // PrepareRecord makes the record Add would store, with the same checks,
    // and changes nothing. CommitRecord stores a record made by PrepareRecord
    // when nothing was added since; otherwise it returns InvalidFile and
    // changes nothing.
    ResultCode PrepareRecord(const std::string& name, const uint8_t* data, uint32_t dataSize,
                             uint8_t algorithmType, uint32_t realSize,
                             EterPackFileHeader& record) const;
    // The same for bytes whose CRC-32 the caller has already taken.
    ResultCode PrepareRecord(const std::string& name, uint32_t dataSize, uint32_t dataCrc,
                             uint8_t algorithmType, uint32_t realSize,
                             EterPackFileHeader& record) const;
    ResultCode CommitRecord(const EterPackFileHeader& record);

    // Rebuilds the header and the records from a plain index image of `size`
    // bytes. `image` is untrusted. Returns InvalidFile for an image too short
    // for its header or its records, or a record whose name has no NUL; the
    // HeaderCheck's code when it refuses the header (the header stays loaded);
    // InvalidCrcOrMagic for a record whose name does not hash to its
    // fileNameCrc (the records before it stay). The data end is not changed.
    ResultCode Load(const uint8_t* image, size_t size, const HeaderCheck& headerCheck,
                    uint32_t checkValue);

    // Copies out the record stored under `fileNameCrc`; FileDoesNotExist,
    // leaving `record` as it was, when there is none.
    ResultCode Find(uint32_t fileNameCrc, EterPackFileHeader& record) const;

    // Escapes `name`, takes its CRC-32 and finds the record.
    ResultCode FindByName(const std::string& name, EterPackFileHeader& record) const;

    EterPackIndexHeader GetHeader() const { return header; }
    // The records in the table's own iteration order, which means nothing.
    const Entries& GetEntries() const { return entries; }
    // Offset in the data file where the next new file's bytes go.
    uint32_t GetDataEnd() const { return dataEnd; }

    // Length of the plain index image: 12 + 192 x count.
    size_t GetImageSize() const;
    // Writes the plain image (header, then every record in iteration order)
    // into `out`, which has room for GetImageSize() bytes.
    void StoreImage(uint8_t* out) const;

private:
    ResultCode CheckEscapedName(const std::string& escaped) const;
    bool MayHoldCrc(uint32_t crc) const;

    EterPackIndexHeader header;
    Entries entries;
    // One bit for each value of the low CrcFilterBits bits of the name CRCs
    // stored since Reset: a clear bit tells that a CRC is not stored (as for
    // nearly every new name) without a look into the table, whose nodes are
    // scattered in memory. Empty, and not consulted, when Reset could not get
    // it and after Load.
    static constexpr unsigned CrcFilterBits = 20;
    std::vector<uint64_t> crcFilter;
    // Invariant: dataEnd is the sum of every dataSize added so far.
    uint32_t dataEnd = 0;
};

}  // namespace LibBrannock
