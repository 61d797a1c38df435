#pragma once

// The index of an EterPack archive: the 12-byte header and one 192-byte record
// per stored file, keyed by the CRC-32 of the file's escaped name. The index
// does no file input or output; EterPack writes and reads it. Layout constants
// are in EterPackFormat.h, the byte layout in docs/formats.md.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CrcTable.h"
#include "EterPackFormat.h"
#include "RecordOrder.h"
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

// A name made ready for the index, once per file: escaped, with the CRC-32
// that keys it and whether it fits a record. Every step that checks,
// records or looks up the file takes it as it is.
struct IndexName {
    std::string escaped;  // EscapeFileName of the name
    uint32_t crc = 0;     // CRC-32 of `escaped`
    // Success, or InvalidFile when `escaped` does not fit a record: longer
    // than 160 bytes, or holding a NUL byte (readers stop at the first NUL,
    // so it would not hash to its CRC).
    ResultCode form = Success;
};

// What an archive tells about a step that failed, beyond its result code:
// the refusal it made, and what a line about it needs. Every field is left
// as it is where it does not apply, so a caller starts from a fresh one.
struct ArchiveProblem {
    Refusal refusal = Refusal::None;
    size_t nameLength = 0;   // NameTooLong: the length of the escaped name
    std::string storedName;  // NameStored, CrcCollision: the stored name ("" when not found)
    int systemError = 0;     // a failed write, cut or creation: the platform's error, 0 if unknown
};

// Escapes `name` and takes the CRC-32 of the result.
IndexName PrepareIndexName(const std::string& name);

// Why an escaped name does not fit a record (NulInName before NameTooLong),
// or Refusal::None when it does.
Refusal NameFormRefusal(const std::string& escaped);

// Threads: one at a time. The checks (CheckNewName, PrepareRecord) keep
// their look-up for the step that follows, so they count as changes here.
class EterPackIndex {
public:
    class Entries;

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
    // 4 GiB - 1 (InvalidFile); OutOfMemory when the table cannot grow.
    // `problem`, when given, receives the refusal (Explain).
    ResultCode Add(const std::string& name, const uint8_t* data, uint32_t dataSize,
                   uint8_t algorithmType, uint32_t realSize, EterPackFileHeader& stored,
                   ArchiveProblem* problem = nullptr);

    // Tells in `problem` (when given) which refusal `code` stands for, as a
    // check of `name` returned it now (CheckNewName, PrepareRecord), and
    // hands `code` back. InvalidFile of a name that fits a record is the
    // data file's limit, or the index's when it numbers all it can.
    ResultCode Explain(const IndexName& name, ResultCode code, ArchiveProblem* problem) const;

    // The checks Add makes on a name, alone: Success when `name` could be
    // added now, otherwise the code Add would return for it.
    ResultCode CheckNewName(const std::string& name) const;
    ResultCode CheckNewName(const IndexName& name) const;

    // Add in two steps, for a caller that must do something between the
    // checks and the recording (EterPack writes the bytes in between).
    // PrepareRecord makes the record Add would store, with the same checks,
    // and changes nothing. CommitRecord stores a record made by PrepareRecord
    // when nothing was added since; otherwise it returns InvalidFile and
    // changes nothing (OutOfMemory when the table cannot grow).
    ResultCode PrepareRecord(const std::string& name, const uint8_t* data, uint32_t dataSize,
                             uint8_t algorithmType, uint32_t realSize,
                             EterPackFileHeader& record) const;
    // The same for bytes whose CRC-32 the caller has already taken.
    ResultCode PrepareRecord(const std::string& name, uint32_t dataSize, uint32_t dataCrc,
                             uint8_t algorithmType, uint32_t realSize,
                             EterPackFileHeader& record) const;
    ResultCode PrepareRecord(const IndexName& name, uint32_t dataSize, uint32_t dataCrc,
                             uint8_t algorithmType, uint32_t realSize,
                             EterPackFileHeader& record) const;
    ResultCode CommitRecord(const EterPackFileHeader& record);

    // Rebuilds the header and the records from a plain index image of `size`
    // bytes. `image` is untrusted. Returns InvalidFile for an image too short
    // for its header or its records, or a record whose name has no NUL; the
    // HeaderCheck's code when it refuses the header (the header stays loaded);
    // InvalidCrcOrMagic for a record whose name does not hash to its
    // fileNameCrc (the records before it stay); OutOfMemory when the table
    // cannot hold the records (those before stay). The data end is not
    // changed.
    ResultCode Load(const uint8_t* image, size_t size, const HeaderCheck& headerCheck,
                    uint32_t checkValue);

    // Copies out the record stored under `fileNameCrc`; FileDoesNotExist,
    // leaving `record` as it was, when there is none.
    ResultCode Find(uint32_t fileNameCrc, EterPackFileHeader& record) const;

    // Escapes `name`, takes its CRC-32 and finds the record.
    ResultCode FindByName(const std::string& name, EterPackFileHeader& record) const;
    ResultCode FindByName(const IndexName& name, EterPackFileHeader& record) const;

    EterPackIndexHeader GetHeader() const { return header; }
    // The records, in the order they were added (or, for a loaded table, in
    // the image's order, a repeated CRC in the place of its first record).
    // Valid until the table changes.
    Entries GetEntries() const;
    // Offset in the data file where the next new file's bytes go.
    uint32_t GetDataEnd() const { return dataEnd; }

    // Length of the plain index image: 12 + 192 x count.
    size_t GetImageSize() const;
    // Writes the plain image (header, then every record, in the order this
    // packer has always written them) into `out`, which has room for
    // GetImageSize() bytes. Returns Success, or OutOfMemory (nothing useful
    // written) when the memory to put the records in order cannot be had.
    ResultCode StoreImage(uint8_t* out) const;

private:
    // The records, in blocks that never move: the table grows without
    // copying them and without holding two copies at once.
    class RecordStore {
    public:
        RecordStore() = default;
        RecordStore(const RecordStore& other) { *this = other; }
        RecordStore& operator=(const RecordStore& other);
        size_t Size() const { return count; }
        const EterPackFileHeader& operator[](size_t i) const {
            return blocks[i >> BlockBits][i & (BlockSize - 1)];
        }
        EterPackFileHeader& operator[](size_t i) {
            return blocks[i >> BlockBits][i & (BlockSize - 1)];
        }
        // False, changing nothing, when no memory can be had.
        bool Append(const EterPackFileHeader& record);
        void RemoveLast();
        void Clear();

    private:
        static constexpr unsigned BlockBits = 10;
        static constexpr size_t BlockSize = size_t{1} << BlockBits;
        std::vector<std::unique_ptr<EterPackFileHeader[]>> blocks;
        size_t count = 0;
    };

    ResultCode CheckName(const IndexName& name) const;
    // Empties the records and the table.
    void Clear();

    EterPackIndexHeader header;
    RecordStore records;
    CrcTable crcs;  // fileNameCrc -> position in records
    // The last look-up for a new name, so that the steps of one add search
    // the table once.
    mutable CrcTable::Probe lastProbe;
    RecordOrder order;
    // Invariant: dataEnd is the sum of every dataSize added so far.
    uint32_t dataEnd = 0;
};

// The records of an index, each as a (fileNameCrc, record) pair.
class EterPackIndex::Entries {
public:
    class Iterator {
    public:
        using value_type = std::pair<uint32_t, const EterPackFileHeader&>;
        Iterator(const RecordStore* records, size_t position)
            : records(records), position(position) {}
        value_type operator*() const {
            const EterPackFileHeader& record = (*records)[position];
            return {record.fileNameCrc, record};
        }
        Iterator& operator++() {
            ++position;
            return *this;
        }
        bool operator==(const Iterator& other) const { return position == other.position; }

    private:
        const RecordStore* records;
        size_t position;
    };

    explicit Entries(const RecordStore& records) : records(&records) {}
    Iterator begin() const { return Iterator(records, 0); }
    Iterator end() const { return Iterator(records, records->Size()); }
    size_t size() const { return records->Size(); }
    bool empty() const { return records->Size() == 0; }

private:
    const RecordStore* records;
};

}  // namespace LibBrannock
