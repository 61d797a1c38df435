#include "EterPackIndex.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "Crc32.h"
#include "LittleEndian.h"
#include "TextCase.h"

namespace LibBrannock {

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
    std::memcpy(record.fileName, in + FileNameOffset, FileNameFieldSize);
    record.fileNameCrc = LoadLe32(in + FileNameCrcOffset);
    record.realSize = LoadLe32(in + FileRealSizeOffset);
    record.dataSize = LoadLe32(in + FileDataSizeOffset);
    record.dataCrc = LoadLe32(in + FileDataCrcOffset);
    record.dataPosition = LoadLe32(in + FileDataPositionOffset);
    record.algorithmType = in[FileAlgorithmTypeOffset];
    return record;
}

void EterPackIndex::Reset(uint32_t magic, uint32_t version) {
    header.magic = magic;
    header.version = version;
    header.count = 0;
    entries.clear();
    crcFilter.clear();
    try {
        crcFilter.assign((size_t{1} << CrcFilterBits) / 64, 0);
    } catch (const std::bad_alloc&) {
        crcFilter.clear();  // every look goes to the table
    }
}

namespace {

// The place of a CRC in the name filter: its low `filterBits` bits.
constexpr uint32_t FilterBit(uint32_t crc, unsigned filterBits) {
    return crc & ((uint32_t{1} << filterBits) - 1);
}

}  // namespace

bool EterPackIndex::MayHoldCrc(uint32_t crc) const {
    if (crcFilter.empty()) {
        return true;
    }
    const uint32_t bit = FilterBit(crc, CrcFilterBits);
    return (crcFilter[bit / 64] >> (bit % 64) & 1) != 0;
}

ResultCode EterPackIndex::Add(const std::string& name, const uint8_t* data, uint32_t dataSize,
                              uint8_t algorithmType, uint32_t realSize,
                              EterPackFileHeader& stored) {
    EterPackFileHeader record;
    const ResultCode result = PrepareRecord(name, data, dataSize, algorithmType, realSize, record);
    if (result != Success) {
        return result;
    }
    const ResultCode committed = CommitRecord(record);
    if (committed == Success) {
        stored = record;
    }
    return committed;
}

namespace {

uint32_t NameCrc(const std::string& escaped) {
    return Crc32(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size());
}

}  // namespace

ResultCode EterPackIndex::CheckEscapedName(const std::string& escaped) const {
    // Readers stop at the first NUL, so a name holding one would not hash to
    // its stored CRC; a longer name would not fit the field. Neither is cut.
    if (escaped.size() > MaxFileNameLength || escaped.find('\0') != std::string::npos) {
        return InvalidFile;
    }
    // One record per CRC: a second record under a CRC would have to share the
    // first one's data position, so the same name again, or a colliding one,
    // is refused rather than let two entries claim the same bytes.
    const uint32_t crc = NameCrc(escaped);
    if (MayHoldCrc(crc) && entries.contains(crc)) {
        return InvalidCrcOrMagic;
    }
    return Success;
}

ResultCode EterPackIndex::CheckNewName(const std::string& name) const {
    return CheckEscapedName(EscapeFileName(name));
}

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
    const std::string escaped = EscapeFileName(name);
    const ResultCode nameResult = CheckEscapedName(escaped);
    if (nameResult != Success) {
        return nameResult;
    }
    if (static_cast<uint64_t>(dataEnd) + dataSize > MaxDataFileSize ||
        entries.size() >= std::numeric_limits<uint32_t>::max()) {
        return InvalidFile;
    }

    record = EterPackFileHeader{};
    record.id = static_cast<uint32_t>(entries.size());
    std::memcpy(record.fileName, escaped.data(), escaped.size());
    record.fileNameCrc = NameCrc(escaped);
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
    if (record.id != entries.size() || record.dataPosition != dataEnd ||
        static_cast<uint64_t>(dataEnd) + record.dataSize > MaxDataFileSize) {
        return InvalidFile;
    }
    // One look-up: the insert itself tells whether the CRC was taken.
    if (!entries.try_emplace(record.fileNameCrc, record).second) {
        return InvalidFile;
    }
    if (!crcFilter.empty()) {
        const uint32_t bit = FilterBit(record.fileNameCrc, CrcFilterBits);
        crcFilter[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    header.count = static_cast<uint32_t>(entries.size());
    dataEnd += record.dataSize;
    return Success;
}

ResultCode EterPackIndexRecords::Begin(const uint8_t* newImage, size_t newSize) {
    image = nullptr;
    size = 0;
    room = 0;
    header = EterPackIndexHeader{};
    if (newImage == nullptr || newSize < IndexHeaderSize) {
        return InvalidFile;
    }
    image = newImage;
    size = newSize;
    room = (size - IndexHeaderSize) / FileHeaderSize;
    header = LoadIndexHeader(image);
    return Success;
}

size_t EterPackIndexRecords::GetTrailingBytes() const {
    if (image == nullptr || !CountFits()) {
        return 0;
    }
    return size - IndexHeaderSize - FileHeaderSize * static_cast<size_t>(header.count);
}

RecordFault EterPackIndexRecords::Read(uint32_t i, EterPackFileHeader& record) const {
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
    EterPackIndexRecords records;
    if (records.Begin(image, size) != Success) {
        return InvalidFile;
    }
    header = records.GetHeader();
    if (headerCheck) {
        const ResultCode checked = headerCheck(checkValue, header);
        if (checked != Success) {
            return checked;
        }
    }
    if (header.count == 0) {
        return Success;
    }
    if (!records.CountFits()) {
        return InvalidFile;
    }

    entries.clear();
    crcFilter.clear();  // the records read here are not in it
    for (uint32_t i = 0; i < header.count; ++i) {
        EterPackFileHeader record;
        switch (records.Read(i, record)) {
            case RecordFault::None:
                break;
            case RecordFault::NameNotTerminated:
                return InvalidFile;
            case RecordFault::NameCrcMismatch:
                return InvalidCrcOrMagic;
        }
        entries.insert_or_assign(record.fileNameCrc, record);
    }
    return Success;
}

ResultCode EterPackIndex::Find(uint32_t fileNameCrc, EterPackFileHeader& record) const {
    const auto found = entries.find(fileNameCrc);
    if (found == entries.end()) {
        return FileDoesNotExist;
    }
    record = found->second;
    return Success;
}

ResultCode EterPackIndex::FindByName(const std::string& name, EterPackFileHeader& record) const {
    return Find(NameCrc(EscapeFileName(name)), record);
}

size_t EterPackIndex::GetImageSize() const {
    return IndexHeaderSize + FileHeaderSize * entries.size();
}

void EterPackIndex::StoreImage(uint8_t* out) const {
    // The count written is the number of records that follow, so the image is
    // self-consistent even for a table rebuilt by Load from an image that
    // repeated a CRC.
    EterPackIndexHeader imageHeader = header;
    imageHeader.count = static_cast<uint32_t>(entries.size());
    StoreIndexHeader(imageHeader, out);
    uint8_t* recordBytes = out + IndexHeaderSize;
    for (const auto& entry : entries) {
        StoreFileHeader(entry.second, recordBytes);
        recordBytes += FileHeaderSize;
    }
}

}  // namespace LibBrannock
