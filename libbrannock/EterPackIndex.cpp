/*
 * Keeps an archive's index in memory: a block store of 192-byte records, a CrcTable from each
 * escaped name's CRC-32 to its record's position, the header, and dataEnd, the running end of the
 * data file. A new file goes through PrepareRecord, which checks the name and the limits and fills
 * a record without changing anything, then CommitRecord, which rechecks the record against the
 * current state and stores it. Add does both and takes the data CRC in between. lastProbe carries
 * one CRC look-up from the check to the commit of the same add. Load rebuilds the table from an
 * untrusted image through EterPackIndexRecords, and StoreImage writes it back in the order
 * RecordOrder picks.
 */
#include "EterPackIndex.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "Crc32.h"
#include "LittleEndian.h"
#include "TextCase.h"

namespace LibBrannock {

// Lower-casing comes before the slash swap. For an ASCII name, "Data\Map.TXT" becomes
// "data/map.txt".
std::string EscapeFileName(const std::string& name) {
    std::string escaped = LowerCase(name);
    std::replace(escaped.begin(), escaped.end(), '\\', '/');
    return escaped;
}

void StoreIndexHeader(const EterPackIndexHeader& header, uint8_t* out) {
    StoreLe32(header.magic, out + IndexMagicOffset);
    StoreLe32(header.version, out + IndexVersionOffset);
    StoreLe32(header.count, out + IndexCountOffset);
}

EterPackIndexHeader LoadIndexHeader(const uint8_t* in) {
    EterPackIndexHeader header;
    header.magic = LoadLe32(in + IndexMagicOffset);
    header.version = LoadLe32(in + IndexVersionOffset);
    header.count = LoadLe32(in + IndexCountOffset);
    return header;
}

// The memset zeroes the gaps between fields, such as bytes 165 to 167 after the 161-byte name
// field at 4 and bytes 189 to 191. An image built from the same records is then byte-for-byte the
// same.
void StoreFileHeader(const EterPackFileHeader& record, uint8_t* out) {
    std::memset(out, 0, FileHeaderSize);
    StoreLe32(record.id, out + FileIdOffset);
    std::memcpy(out + FileNameOffset, record.fileName, FileNameFieldSize);
    StoreLe32(record.fileNameCrc, out + FileNameCrcOffset);
    StoreLe32(record.realSize, out + FileRealSizeOffset);
    StoreLe32(record.dataSize, out + FileDataSizeOffset);
    StoreLe32(record.dataCrc, out + FileDataCrcOffset);
    StoreLe32(record.dataPosition, out + FileDataPositionOffset);
    out[FileAlgorithmTypeOffset] = record.algorithmType;
}

EterPackFileHeader LoadFileHeader(const uint8_t* in) {
    EterPackFileHeader record;
    record.id = LoadLe32(in + FileIdOffset);
    // The field is copied as stored and may hold no NUL; EterPackIndexRecords::Read checks for
    // that before the name is used as a string.
    std::memcpy(record.fileName, in + FileNameOffset, FileNameFieldSize);
    record.fileNameCrc = LoadLe32(in + FileNameCrcOffset);
    record.realSize = LoadLe32(in + FileRealSizeOffset);
    record.dataSize = LoadLe32(in + FileDataSizeOffset);
    record.dataCrc = LoadLe32(in + FileDataCrcOffset);
    record.dataPosition = LoadLe32(in + FileDataPositionOffset);
    record.algorithmType = in[FileAlgorithmTypeOffset];
    return record;
}

Refusal NameFormRefusal(const std::string& escaped) {
    // Readers stop at the first NUL, so a name holding one would not hash to
    // its stored CRC; a longer name would not fit the field. Neither is cut.
    if (escaped.find('\0') != std::string::npos) {
        return Refusal::NulInName;
    }
    if (escaped.size() > MaxFileNameLength) {
        return Refusal::NameTooLong;
    }
    return Refusal::None;
}

// The CRC is taken even for a name that does not fit a record; `form` marks it, and CheckName
// refuses it before any look-up.
IndexName PrepareIndexName(const std::string& name) {
    IndexName prepared;
    prepared.escaped = EscapeFileName(name);
    prepared.crc =
        Crc32(reinterpret_cast<const uint8_t*>(prepared.escaped.data()), prepared.escaped.size());
    if (NameFormRefusal(prepared.escaped) != Refusal::None) {
        prepared.form = InvalidFile;
    }
    return prepared;
}

// A block is allocated only when count is a multiple of 1024 and every existing block is full. At
// count 1024 with one block, block 1 is allocated. After RemoveLast drops count from 1025 to 1024,
// two blocks remain and the second is reused.
bool EterPackIndex::RecordStore::Append(const EterPackFileHeader& record) {
    if ((count & (BlockSize - 1)) == 0 && (count >> BlockBits) == blocks.size()) {
        try {
            // Reserving first means emplace_back cannot reallocate after `new` succeeds, so the
            // new block cannot be lost. If `new` itself throws, only spare capacity has changed.
            blocks.reserve(blocks.size() + 1);
            blocks.emplace_back(new EterPackFileHeader[BlockSize]);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    (*this)[count] = record;
    ++count;
    return true;
}

// The copy is built in a local vector and swapped in, so a bad_alloc partway through leaves this
// store as it was. Whole blocks are copied, slots past count included.
EterPackIndex::RecordStore& EterPackIndex::RecordStore::operator=(const RecordStore& other) {
    if (this == &other) {
        return *this;
    }
    // As a copy of any standard container: only an exhausted memory fails it.
    std::vector<std::unique_ptr<EterPackFileHeader[]>> copied;
    copied.reserve(other.blocks.size());
    for (const auto& block : other.blocks) {
        copied.emplace_back(new EterPackFileHeader[BlockSize]);
        std::copy(block.get(), block.get() + BlockSize, copied.back().get());
    }
    blocks.swap(copied);
    count = other.count;
    return *this;
}

// The block stays allocated, so the next Append reuses it.
void EterPackIndex::RecordStore::RemoveLast() { --count; }

void EterPackIndex::RecordStore::Clear() {
    // Swapping with an empty vector releases the blocks and the vector's capacity too.
    std::vector<std::unique_ptr<EterPackFileHeader[]>>().swap(blocks);
    count = 0;
}

void EterPackIndex::Clear() {
    // The record order of the images follows the table's past (see
    // RecordOrder.h), emptying included.
    order.AfterClear(records.Size());
    records.Clear();
    crcs.Clear();
}

// dataEnd is left alone, so records added after a Reset still get positions after the bytes
// already counted.
void EterPackIndex::Reset(uint32_t magic, uint32_t version) {
    header.magic = magic;
    header.version = version;
    header.count = 0;
    Clear();
}

ResultCode EterPackIndex::Add(const std::string& name, const uint8_t* data, uint32_t dataSize,
                              uint8_t algorithmType, uint32_t realSize, EterPackFileHeader& stored,
                              ArchiveProblem* problem) {
    const IndexName indexName = PrepareIndexName(name);
    EterPackFileHeader record;
    const ResultCode result =
        PrepareRecord(indexName, dataSize, 0, algorithmType, realSize, record);
    if (result != Success) {
        return Explain(indexName, result, problem);
    }
    // The checks come first: the CRC of a large file is not taken in vain.
    record.dataCrc = Crc32(data, dataSize);
    // An OutOfMemory from here is not passed to Explain, so `problem` stays as the caller gave it.
    const ResultCode committed = CommitRecord(record);
    if (committed == Success) {
        stored = record;
    }
    return committed;
}

ResultCode EterPackIndex::CheckName(const IndexName& name) const {
    // The form is checked first, so a name that cannot fit a record never replaces lastProbe.
    if (name.form != Success) {
        return name.form;
    }
    // One record per CRC: a second record under a CRC would have to share the
    // first one's data position, so the same name again, or a colliding one,
    // is refused rather than let two entries claim the same bytes. The
    // look-up is kept for the next step of the same add.
    if (lastProbe.crc != name.crc || !crcs.IsCurrent(lastProbe)) {
        lastProbe = crcs.Look(name.crc);
    }
    if (lastProbe.record != CrcTable::NoRecord) {
        return InvalidCrcOrMagic;
    }
    return Success;
}

ResultCode EterPackIndex::CheckNewName(const IndexName& name) const { return CheckName(name); }

// Each branch fills only the fields its refusal needs. A code other than InvalidCrcOrMagic or
// InvalidFile for a name that fits leaves `problem` unchanged.
ResultCode EterPackIndex::Explain(const IndexName& name, ResultCode code,
                                  ArchiveProblem* problem) const {
    if (problem == nullptr) {
        return code;
    }
    if (name.form != Success) {
        problem->refusal = NameFormRefusal(name.escaped);
        problem->nameLength = name.escaped.size();
    } else if (code == InvalidCrcOrMagic) {
        // One record per CRC-32: the record that holds it tells whether the
        // name is stored already or only shares its CRC.
        EterPackFileHeader stored;
        if (Find(name.crc, stored) == Success) {
            // strnlen is bounded by the 161-byte field, so a stored name without a NUL cannot make
            // it read past the record.
            problem->storedName.assign(stored.fileName,
                                       strnlen(stored.fileName, sizeof(stored.fileName)));
        }
        problem->refusal =
            problem->storedName == name.escaped ? Refusal::NameStored : Refusal::CrcCollision;
    } else if (code == InvalidFile) {
        // For a name that fits, InvalidFile comes from one of the two limits in PrepareRecord. A
        // header count at NoRecord points to the record limit, anything below it to the data
        // file's size.
        problem->refusal =
            header.count >= CrcTable::NoRecord ? Refusal::IndexFull : Refusal::DataFileFull;
    }
    return code;
}

ResultCode EterPackIndex::CheckNewName(const std::string& name) const {
    return CheckNewName(PrepareIndexName(name));
}

// The checks run with a data CRC of 0, and the real CRC is filled in only when they pass.
ResultCode EterPackIndex::PrepareRecord(const std::string& name, const uint8_t* data,
                                        uint32_t dataSize, uint8_t algorithmType, uint32_t realSize,
                                        EterPackFileHeader& record) const {
    // The checks come first: the CRC of a large file is not taken in vain.
    const ResultCode result = PrepareRecord(name, dataSize, 0, algorithmType, realSize, record);
    if (result == Success) {
        record.dataCrc = Crc32(data, dataSize);
    }
    return result;
}

ResultCode EterPackIndex::PrepareRecord(const std::string& name, uint32_t dataSize,
                                        uint32_t dataCrc, uint8_t algorithmType, uint32_t realSize,
                                        EterPackFileHeader& record) const {
    return PrepareRecord(PrepareIndexName(name), dataSize, dataCrc, algorithmType, realSize,
                         record);
}

ResultCode EterPackIndex::PrepareRecord(const IndexName& name, uint32_t dataSize, uint32_t dataCrc,
                                        uint8_t algorithmType, uint32_t realSize,
                                        EterPackFileHeader& record) const {
    const ResultCode nameResult = CheckName(name);
    if (nameResult != Success) {
        return nameResult;
    }
    // The sum is taken in 64 bits so that it cannot wrap. With dataEnd 0xFFFFFF00 and dataSize
    // 0x200 it is 0x100000100, which is refused; a 32-bit sum would wrap to 0x100 and pass.
    // Keeping the record count below NoRecord keeps every id and position distinct from that
    // sentinel.
    if (static_cast<uint64_t>(dataEnd) + dataSize > MaxDataFileSize ||
        records.Size() >= CrcTable::NoRecord) {
        return InvalidFile;
    }

    // Value-initialising zeroes the name field, so the memcpy of at most 160 bytes always leaves a
    // terminating NUL and zeroed tail bytes.
    record = EterPackFileHeader{};
    record.id = static_cast<uint32_t>(records.Size());
    std::memcpy(record.fileName, name.escaped.data(), name.escaped.size());
    record.fileNameCrc = name.crc;
    record.realSize = realSize;
    record.dataSize = dataSize;
    record.dataCrc = dataCrc;
    record.dataPosition = dataEnd;
    record.algorithmType = algorithmType;
    return Success;
}

ResultCode EterPackIndex::CommitRecord(const EterPackFileHeader& record) {
    // Only the record PrepareRecord would make now keeps the invariants: ids
    // 0 to count - 1 in order, every entry right behind the previous one.
    if (record.id != records.Size() || record.dataPosition != dataEnd ||
        static_cast<uint64_t>(dataEnd) + record.dataSize > MaxDataFileSize) {
        return InvalidFile;
    }
    // The look-up PrepareRecord made for this name, unless the table changed.
    const CrcTable::Probe probe = lastProbe.crc == record.fileNameCrc && crcs.IsCurrent(lastProbe)
                                      ? lastProbe
                                      : crcs.Look(record.fileNameCrc);
    if (probe.record != CrcTable::NoRecord) {
        return InvalidFile;
    }
    if (!records.Append(record)) {
        return OutOfMemory;
    }
    // If the CRC insert fails, the append is undone so that records and crcs keep the same count.
    if (!crcs.Insert(record.fileNameCrc, record.id, &probe)) {
        records.RemoveLast();
        return OutOfMemory;
    }
    // header.count and dataEnd move only after both stores succeed. The limit checked above keeps
    // dataEnd from wrapping.
    header.count = static_cast<uint32_t>(records.Size());
    dataEnd += record.dataSize;
    return Success;
}

ResultCode EterPackIndexRecords::Begin(const uint8_t* newImage, size_t newSize) {
    // The fields are reset first, so a failed Begin leaves a reader with no image, no room and an
    // empty header.
    image = nullptr;
    size = 0;
    room = 0;
    header = EterPackIndexHeader{};
    if (newImage == nullptr || newSize < IndexHeaderSize) {
        return InvalidFile;
    }
    image = newImage;
    size = newSize;
    // For example, a size of 12 + 3 x 192 + 5 = 593 bytes gives a room of 3 records.
    room = (size - IndexHeaderSize) / FileHeaderSize;
    header = LoadIndexHeader(image);
    return Success;
}

size_t EterPackIndexRecords::GetTrailingBytes() const {
    if (image == nullptr || !CountFits()) {
        return 0;
    }
    // For the 593-byte image above, a count of 3 gives 5 trailing bytes and a count of 2 gives
    // 197.
    return size - IndexHeaderSize - FileHeaderSize * static_cast<size_t>(header.count);
}

RecordFault EterPackIndexRecords::Read(uint32_t i, EterPackFileHeader& record) const {
    // There is no bounds check here. The caller keeps `i` below a count for which CountFits holds.
    record = LoadFileHeader(image + IndexHeaderSize + FileHeaderSize * static_cast<size_t>(i));
    // A name without its NUL would make every later use of fileName as a
    // string run past the field.
    const size_t nameLength = strnlen(record.fileName, FileNameFieldSize);
    if (nameLength == FileNameFieldSize) {
        return RecordFault::NameNotTerminated;
    }
    if (Crc32(reinterpret_cast<const uint8_t*>(record.fileName), nameLength) !=
        record.fileNameCrc) {
        return RecordFault::NameCrcMismatch;
    }
    return RecordFault::None;
}

ResultCode EterPackIndex::Load(const uint8_t* image, size_t size, const HeaderCheck& headerCheck,
                               uint32_t checkValue) {
    EterPackIndexRecords imageRecords;
    if (imageRecords.Begin(image, size) != Success) {
        return InvalidFile;
    }
    // The header is stored before the check, so a refused header stays loaded.
    header = imageRecords.GetHeader();
    if (headerCheck) {
        const ResultCode checked = headerCheck(checkValue, header);
        if (checked != Success) {
            return checked;
        }
    }
    if (header.count == 0) {
        return Success;
    }
    if (!imageRecords.CountFits()) {
        return InvalidFile;
    }

    // The table is emptied only once the header has been accepted and its count fits the image.
    Clear();
    for (uint32_t i = 0; i < header.count; ++i) {
        EterPackFileHeader record;
        switch (imageRecords.Read(i, record)) {
            case RecordFault::None:
                break;
            case RecordFault::NameNotTerminated:
                return InvalidFile;
            case RecordFault::NameCrcMismatch:
                return InvalidCrcOrMagic;
        }
        // A later record under a CRC replaces the earlier one in its place.
        const CrcTable::Probe probe = crcs.Look(record.fileNameCrc);
        if (probe.record != CrcTable::NoRecord) {
            records[probe.record] = record;
            continue;
        }
        // The position is read before Append, which stores the record at exactly this index.
        const auto position = static_cast<uint32_t>(records.Size());
        if (!records.Append(record)) {
            return OutOfMemory;
        }
        if (!crcs.Insert(record.fileNameCrc, position, &probe)) {
            records.RemoveLast();
            return OutOfMemory;
        }
    }
    return Success;
}

ResultCode EterPackIndex::Find(uint32_t fileNameCrc, EterPackFileHeader& record) const {
    // The CrcTable gives a position in the records, and the record there is copied out.
    const uint32_t position = crcs.Find(fileNameCrc);
    if (position == CrcTable::NoRecord) {
        return FileDoesNotExist;
    }
    record = records[position];
    return Success;
}

ResultCode EterPackIndex::FindByName(const IndexName& name, EterPackFileHeader& record) const {
    return Find(name.crc, record);
}

ResultCode EterPackIndex::FindByName(const std::string& name, EterPackFileHeader& record) const {
    return FindByName(PrepareIndexName(name), record);
}

EterPackIndex::Entries EterPackIndex::GetEntries() const { return Entries(records); }

size_t EterPackIndex::GetImageSize() const {
    // This uses the record count, not header.count, to match the count StoreImage writes. Three
    // records give 12 + 576 = 588 bytes.
    return IndexHeaderSize + FileHeaderSize * records.Size();
}

ResultCode EterPackIndex::StoreImage(uint8_t* out) const {
    std::vector<uint32_t> keys;
    std::vector<uint32_t> visit;
    // With the reservation done, the push_back calls below cannot throw. Nothing is written to
    // `out` unless the ordering succeeds as well.
    try {
        keys.reserve(records.Size());
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    for (size_t i = 0; i < records.Size(); ++i) {
        keys.push_back(records[i].fileNameCrc);
    }
    if (!order.Order(keys, visit)) {
        return OutOfMemory;
    }
    // The count written is the number of records that follow, so the image is
    // self-consistent even for a table rebuilt by Load from an image that
    // repeated a CRC.
    EterPackIndexHeader imageHeader = header;
    imageHeader.count = static_cast<uint32_t>(records.Size());
    StoreIndexHeader(imageHeader, out);
    uint8_t* recordBytes = out + IndexHeaderSize;
    // `visit` holds positions in the store, listed in the order the records are written.
    for (const uint32_t position : visit) {
        StoreFileHeader(records[position], recordBytes);
        recordBytes += FileHeaderSize;
    }
    return Success;
}

}  // namespace LibBrannock
