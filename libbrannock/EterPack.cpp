#include "EterPack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "AlgorithmProvider.h"
#include "ByteBuffer.h"
#include "Crc32.h"
#include "IAlgorithm.h"
#include "Platform.h"
#include "algorithms/RawAlgorithm.h"
#include "output/AtomicFile.h"

namespace LibBrannock {

namespace {

void CopyKey(const uint8_t* from, std::array<uint8_t, KeySize>& to) {
    if (from == nullptr) {
        to.fill(0);
        return;
    }
    std::memcpy(to.data(), from, KeySize);
}

// Opens the data file without a stream buffer: every write goes straight to
// the file, so a write that fails leaves nothing pending that a later flush
// could put at the wrong place.
void OpenUnbuffered(std::fstream& stream, const std::string& path, std::ios::openmode mode) {
    stream.rdbuf()->pubsetbuf(nullptr, 0);
    stream.open(Platform::NativePath(path), mode);
}

// Opens the data file for reading and writing, empty. A file that is already
// empty is opened as it is: truncating one, even to the size it has, makes
// ext4 write the whole file out when it is closed, which stalls the close of
// a large archive for a long while.
void OpenEmptied(std::fstream& stream, const std::string& path) {
    std::error_code error;
    const std::filesystem::path nativePath = Platform::NativePath(path);
    if (std::filesystem::is_regular_file(nativePath, error) &&
        std::filesystem::file_size(nativePath, error) == 0 && !error) {
        OpenUnbuffered(stream, path, std::ios::in | std::ios::out | std::ios::binary);
        if (stream.is_open() && stream.seekp(0, std::ios::end) && stream.tellp() == 0) {
            return;
        }
        stream.close();
        stream.clear();
    }
    OpenUnbuffered(stream, path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
}

AlgorithmParameters MakeParameters(const EterPackFileHeader& entry,
                                   const std::array<uint8_t, KeySize>& key) {
    AlgorithmParameters parameters;
    parameters.entry = entry;
    parameters.key = key.data();
    return parameters;
}

// Encodes one file of `size` bytes at `data` with `algorithm` (a valid one)
// and `key`. `encoded` receives the caller's own bytes when the algorithm is
// the raw one (type 0 always is: the provider maps it first and a type's
// first registration wins), so that they go to the data file without the raw
// algorithm's copy; otherwise the algorithm's buffer, valid until its next use.
ResultCode EncodeEntry(IAlgorithm& algorithm, const std::array<uint8_t, KeySize>& key,
                       const std::string& name, const uint8_t* data, uint32_t size,
                       const uint8_t*& encoded, size_t& encodedSize) {
    if (dynamic_cast<Algorithms::RawAlgorithm*>(&algorithm) != nullptr) {
        encoded = data;
        encodedSize = size;
        return Success;
    }
    // The algorithm sees the name as given, for information only, in a field
    // as wide as the index's. Lowering can shorten a name, so one that fits
    // the index may not fit here whole; no algorithm reads the field.
    EterPackFileHeader entry;
    std::memcpy(entry.fileName, name.data(), std::min(name.size(), MaxFileNameLength));
    algorithm.SetParameters(MakeParameters(entry, key));
    const ResultCode result = algorithm.Encode(data, size, algorithm.GetWorstCaseSize(size));
    if (result != Success) {
        return result;
    }
    encoded = algorithm.GetBuffer();
    encodedSize = algorithm.GetSize();
    return Success;
}

// Hands `code` back, with the platform's `error` told in `problem` (when given).
ResultCode Failed(ResultCode code, int error, ArchiveProblem* problem) {
    if (problem != nullptr) {
        problem->systemError = error;
    }
    return code;
}

}  // namespace

EterPack::EterPack(AlgorithmProvider* provider) : provider(provider) {}

EterPack::~EterPack() {
    if (dataStream.is_open()) {
        dataStream.close();
    }
}

void EterPack::SetKeys(const uint8_t* newIndexKey, const uint8_t* newDataKey) {
    CopyKey(newIndexKey, indexKey);
    CopyKey(newDataKey, dataKey);
}

ResultCode EterPack::Create(AtomicFile& dataFile, AtomicFile& indexFile, uint32_t magic,
                            uint32_t version) {
    if (dataStream.is_open()) {
        dataStream.close();
    }
    if (!dataFile.IsOpen() || !indexFile.IsOpen()) {
        return CannotOpenFile;
    }
    dataOutput = &dataFile;
    indexOutput = &indexFile;
    eixPath = indexFile.FinalPath();
    epkPath = dataFile.FinalPath();
    writePosition.reset();
    index = EterPackIndex();
    index.Reset(magic, version);
    dataFileHasTail = false;
    return Success;
}

ResultCode EterPack::Create(const std::string& newEixPath, const std::string& newEpkPath,
                            uint32_t magic, uint32_t version) {
    dataOutput = nullptr;
    indexOutput = nullptr;
    if (dataStream.is_open()) {
        dataStream.close();
    }
    dataStream.clear();
    writePosition.reset();
    OpenEmptied(dataStream, newEpkPath);
    if (!dataStream.is_open()) {
        dataStream.clear();
        return CannotOpenFile;
    }
    eixPath = newEixPath;
    epkPath = newEpkPath;
    // A fresh table: the data file was just emptied, so the data end starts at
    // 0 again even on an object that served an archive before.
    index = EterPackIndex();
    index.Reset(magic, version);
    dataFileHasTail = false;
    return Success;
}

EterPackEncoder::EterPackEncoder(std::unique_ptr<AlgorithmProvider> provider,
                                 const uint8_t* dataKey, uint8_t algorithmType)
    : provider(std::move(provider)), algorithmType(algorithmType) {
    CopyKey(dataKey, this->dataKey);
}

EterPackEncoder::~EterPackEncoder() = default;

void EterPackEncoder::Encode(const std::string& name, const uint8_t* data, uint32_t size,
                             EncodedFile& encoded) {
    Encode(name, data, size, algorithmType, encoded);
}

void EterPackEncoder::Encode(const std::string& name, const uint8_t* data, uint32_t size,
                             uint8_t algorithmType, EncodedFile& encoded) {
    encoded.storedAsIs = false;
    encoded.bytes.Clear();
    encoded.name = PrepareIndexName(name);
    IAlgorithm* algorithm = provider != nullptr ? provider->GetAlgorithm(algorithmType) : nullptr;
    if (algorithm == nullptr || !algorithm->IsValid()) {
        encoded.result = UnsupportedAlgorithm;
        return;
    }
    if (data == nullptr && size > 0) {
        encoded.result = InvalidFile;
        return;
    }
    const uint8_t* bytes = nullptr;
    size_t byteCount = 0;
    encoded.result = EncodeEntry(*algorithm, dataKey, name, data, size, bytes, byteCount);
    if (encoded.result != Success) {
        return;
    }
    // The CRC is taken here, on the encoding thread, so that storing the
    // file has only to write it.
    encoded.dataCrc = Crc32(bytes, byteCount);
    if (bytes == data) {
        encoded.storedAsIs = true;
        return;
    }
    // The algorithm's buffer is overwritten by the next file, so the bytes
    // move into the result: handed over where the algorithm can (no copy, and
    // the encoder keeps no buffer of a large file), copied otherwise.
    if (algorithm->TakeBuffer(encoded.bytes)) {
        return;
    }
    if (!encoded.bytes.Resize(byteCount)) {
        encoded.result = OutOfMemory;
        return;
    }
    if (byteCount > 0) {
        std::memcpy(encoded.bytes.Data(), bytes, byteCount);
    }
}

ResultCode EterPack::Put(const std::string& name, const uint8_t* data, uint32_t size,
                         uint8_t algorithmType, ArchiveProblem* problem) {
    IAlgorithm* algorithm = provider != nullptr ? provider->GetAlgorithm(algorithmType) : nullptr;
    if (algorithm == nullptr || !algorithm->IsValid()) {
        return UnsupportedAlgorithm;
    }
    if (!IsWritable()) {
        return CannotReadFiles;
    }
    if (data == nullptr && size > 0) {
        return InvalidFile;
    }
    // The stored (escaped) name is checked before the possibly long encoding.
    const IndexName indexName = PrepareIndexName(name);
    const ResultCode nameResult = index.CheckNewName(indexName);
    if (nameResult != Success) {
        return index.Explain(indexName, nameResult, problem);
    }
    const uint8_t* encoded = nullptr;
    size_t encodedSize = 0;
    const ResultCode result =
        EncodeEntry(*algorithm, dataKey, name, data, size, encoded, encodedSize);
    if (result != Success) {
        // An encoding too large for the fields is the data file's limit.
        return index.Explain(indexName, result, problem);
    }
    return Place(indexName, encoded, encodedSize, std::nullopt, algorithmType, size, problem);
}

bool StoresAsIs(AlgorithmProvider* provider, uint8_t algorithmType) {
    IAlgorithm* algorithm = provider != nullptr ? provider->GetAlgorithm(algorithmType) : nullptr;
    return algorithm != nullptr && algorithm->IsValid() &&
           dynamic_cast<Algorithms::RawAlgorithm*>(algorithm) != nullptr;
}

bool EterPack::StoresAsIs(uint8_t algorithmType) const {
    return LibBrannock::StoresAsIs(provider, algorithmType);
}

ResultCode EterPack::PutStreamed(const std::string& name, const ReadPiece& read, uint32_t size,
                                 uint8_t algorithmType, bool& readFailed, ArchiveProblem* problem) {
    readFailed = false;
    if (!StoresAsIs(algorithmType)) {
        return UnsupportedAlgorithm;
    }
    if (!IsWritable()) {
        return CannotReadFiles;
    }
    const IndexName indexName = PrepareIndexName(name);
    EterPackFileHeader record;
    const ResultCode prepared =
        index.PrepareRecord(indexName, size, 0, algorithmType, size, record);
    if (prepared != Success) {
        return index.Explain(indexName, prepared, problem);
    }
    ByteBuffer piece;
    if (size > 0 && !piece.Resize(std::min<size_t>(size, StreamPieceSize))) {
        return OutOfMemory;
    }
    // The CRC is taken piece by piece as the bytes go out; the record is
    // made only once all of them are on disk.
    uint32_t crc = Crc32(nullptr, 0);
    uint32_t done = 0;
    while (done < size) {
        const size_t length = std::min<size_t>(size - done, piece.Size());
        if (!read(piece.Data(), length)) {
            readFailed = true;
            // What went out lies past the data end; Save cuts it.
            dataFileHasTail = dataFileHasTail || done > 0;
            return CannotReadFiles;
        }
        crc = Crc32Continue(crc, piece.Data(), length);
        const ResultCode written =
            WriteData(record.dataPosition + done, piece.Data(), length, problem);
        if (written != Success) {
            dataFileHasTail = true;
            return written;
        }
        done += static_cast<uint32_t>(length);
    }
    record.dataCrc = crc;
    return index.CommitRecord(record);
}

ResultCode EterPack::PutEncoded(const std::string& name, const EncodedFile& encoded,
                                const uint8_t* data, uint32_t size, uint8_t algorithmType,
                                ArchiveProblem* problem) {
    return PutEncoded(PrepareIndexName(name), encoded, data, size, algorithmType, problem);
}

ResultCode EterPack::PutEncoded(const IndexName& name, const EncodedFile& encoded,
                                const uint8_t* data, uint32_t size, uint8_t algorithmType,
                                ArchiveProblem* problem) {
    // Put's checks, in Put's order; the encoding, and with it the check of
    // the data pointer, happened in the encoder.
    if (encoded.result == UnsupportedAlgorithm) {
        return UnsupportedAlgorithm;
    }
    if (!IsWritable()) {
        return CannotReadFiles;
    }
    if (encoded.result != Success) {
        const ResultCode nameResult = index.CheckNewName(name);
        return index.Explain(name, nameResult != Success ? nameResult : encoded.result, problem);
    }
    // Place checks the name, as it records it.
    if (encoded.storedAsIs) {
        return Place(name, data, size, encoded.dataCrc, algorithmType, size, problem);
    }
    return Place(name, encoded.bytes.Data(), encoded.bytes.Size(), encoded.dataCrc, algorithmType,
                 size, problem);
}

ResultCode EterPack::Place(const IndexName& name, const uint8_t* encoded, size_t encodedSize,
                           std::optional<uint32_t> dataCrc, uint8_t algorithmType,
                           uint32_t realSize, ArchiveProblem* problem) {
    // The name's checks come before the size's, as in Put.
    if (encodedSize > std::numeric_limits<uint32_t>::max()) {
        const ResultCode nameResult = index.CheckNewName(name);
        return index.Explain(name, nameResult != Success ? nameResult : InvalidFile, problem);
    }

    // Checked and positioned first, recorded only once the bytes are on disk:
    // a failed write leaves the index as it was, and the next file goes to
    // the same position. The checks come before the CRC of a large file.
    EterPackFileHeader record;
    const uint32_t storedSize = static_cast<uint32_t>(encodedSize);
    const ResultCode prepared =
        index.PrepareRecord(name, storedSize, dataCrc.value_or(0), algorithmType, realSize, record);
    if (prepared != Success) {
        return index.Explain(name, prepared, problem);
    }
    if (!dataCrc) {
        record.dataCrc = Crc32(encoded, storedSize);
    }
    const ResultCode written = WriteData(record.dataPosition, encoded, encodedSize, problem);
    if (written != Success) {
        return written;
    }
    return index.CommitRecord(record);
}

ResultCode EterPack::WriteData(uint32_t position, const uint8_t* data, size_t size,
                               ArchiveProblem* problem) {
    if (size == 0) {
        return Success;
    }
    if (dataOutput != nullptr) {
        if (!dataOutput->WriteAt(position, data, size)) {
            dataFileHasTail = true;
            return Failed(CannotReadFiles, dataOutput->LastError(), problem);
        }
        return Success;
    }
    dataStream.clear();
    if (writePosition != position) {
        writePosition.reset();
        dataStream.seekp(static_cast<std::streamoff>(position));
        if (!dataStream) {
            const int error = errno;
            dataStream.clear();
            return Failed(CannotReadFiles, error, problem);
        }
    }
    writePosition.reset();
    dataStream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    dataStream.flush();
    if (!dataStream) {
        // Part of the bytes may have reached the file behind the data end.
        const int error = errno;
        dataStream.clear();
        dataFileHasTail = true;
        return Failed(CannotReadFiles, error, problem);
    }
    writePosition = uint64_t{position} + size;
    return Success;
}

ResultCode EterPack::TrimDataFile(ArchiveProblem* problem) {
    if (!dataFileHasTail) {
        return Success;
    }
    if (dataOutput != nullptr) {
        if (!dataOutput->Truncate(index.GetDataEnd())) {
            return Failed(CannotReadFiles, dataOutput->LastError(), problem);
        }
        dataFileHasTail = false;
        return Success;
    }
    std::error_code error;
    std::filesystem::resize_file(Platform::NativePath(epkPath), index.GetDataEnd(), error);
    if (error) {
        return Failed(CannotReadFiles, error.value(), problem);
    }
    dataFileHasTail = false;
    return Success;
}

ResultCode EterPack::EncodeIndex(uint8_t indexAlgorithmType, IAlgorithm*& algorithm) {
    algorithm = provider != nullptr ? provider->GetAlgorithm(indexAlgorithmType) : nullptr;
    if (algorithm == nullptr || !algorithm->IsValid()) {
        return UnsupportedAlgorithm;
    }
    ByteBuffer image;
    if (!image.Resize(index.GetImageSize())) {
        return OutOfMemory;
    }
    if (const ResultCode stored = index.StoreImage(image.Data()); stored != Success) {
        return stored;
    }
    algorithm->SetParameters(MakeParameters(EterPackFileHeader{}, indexKey));
    return algorithm->Encode(image.Data(), image.Size(), algorithm->GetWorstCaseSize(image.Size()));
}

ResultCode EterPack::PrepareIndex(uint8_t indexAlgorithmType, IAlgorithm*& algorithm,
                                  ArchiveProblem* problem) {
    if (const ResultCode encoded = EncodeIndex(indexAlgorithmType, algorithm); encoded != Success) {
        return encoded;
    }
    // Bytes of failed writes behind the data end go before the archive is
    // declared complete.
    return TrimDataFile(problem);
}

ResultCode EterPack::SaveInto(AtomicFile& indexFile, uint8_t indexAlgorithmType,
                              ArchiveProblem* problem) {
    if (!indexFile.IsOpen()) {
        return Failed(CannotOpenFile, indexFile.LastError(), problem);
    }
    IAlgorithm* algorithm = nullptr;
    if (const ResultCode prepared = PrepareIndex(indexAlgorithmType, algorithm, problem);
        prepared != Success) {
        return prepared;
    }
    if (!indexFile.Write(algorithm->GetBuffer(), algorithm->GetSize())) {
        return Failed(CannotReadFiles, indexFile.LastError(), problem);
    }
    // The caller puts both files on disk and gives them their final names.
    dataOutput = nullptr;
    indexOutput = nullptr;
    return Success;
}

ResultCode EterPack::Save(uint8_t indexAlgorithmType, ArchiveProblem* problem) {
    if (indexOutput != nullptr) {
        return SaveInto(*indexOutput, indexAlgorithmType, problem);
    }
    std::ofstream indexFile(Platform::NativePath(eixPath),
                            std::ios::out | std::ios::trunc | std::ios::binary);
    if (!indexFile.is_open()) {
        return Failed(CannotOpenFile, errno, problem);
    }
    IAlgorithm* algorithm = nullptr;
    if (const ResultCode prepared = PrepareIndex(indexAlgorithmType, algorithm, problem);
        prepared != Success) {
        return prepared;
    }
    indexFile.write(reinterpret_cast<const char*>(algorithm->GetBuffer()),
                    static_cast<std::streamsize>(algorithm->GetSize()));
    indexFile.close();
    if (!indexFile) {
        return Failed(CannotReadFiles, errno, problem);
    }
    dataStream.close();
    if (!dataStream) {
        const int error = errno;
        dataStream.clear();
        return Failed(CannotReadFiles, error, problem);
    }
    return Success;
}

ResultCode EterPack::Open(const std::string& newEixPath, const std::string& newEpkPath,
                          const HeaderCheck& headerCheck, uint32_t checkValue) {
    if (dataStream.is_open()) {
        dataStream.close();
    }
    dataStream.clear();
    writePosition.reset();
    std::ifstream indexFile(Platform::NativePath(newEixPath), std::ios::in | std::ios::binary);
    if (!indexFile.is_open()) {
        return FileDoesNotExist;
    }
    OpenUnbuffered(dataStream, newEpkPath, std::ios::in | std::ios::out | std::ios::binary);
    if (!dataStream.is_open()) {
        dataStream.clear();
        return CannotOpenFile;
    }

    // The length of a regular file only: a directory or a device has none
    // worth trusting.
    std::error_code error;
    const uintmax_t length = std::filesystem::file_size(Platform::NativePath(newEixPath), error);
    if (error) {
        return CannotReadFiles;
    }
    // Every index a detector recognises is a crypted object; one longer than
    // the largest container is damaged, and is refused before it is read.
    if (length > MaxCryptedObjectSize) {
        return InvalidFile;
    }
    ByteBuffer bytes;
    if (!bytes.Resize(static_cast<size_t>(length))) {
        return OutOfMemory;
    }
    indexFile.read(reinterpret_cast<char*>(bytes.Data()), static_cast<std::streamsize>(length));
    if (static_cast<uintmax_t>(indexFile.gcount()) != length) {
        return CannotReadFiles;
    }
    indexFile.close();

    IAlgorithm* algorithm =
        provider != nullptr ? provider->GetAlgorithmFromData(bytes.Data(), bytes.Size()) : nullptr;
    if (algorithm == nullptr || !algorithm->IsValid()) {
        return UnsupportedAlgorithm;
    }
    algorithm->SetParameters(MakeParameters(EterPackFileHeader{}, indexKey));
    const ResultCode decoded = algorithm->Decode(bytes.Data(), bytes.Size(), 0);
    if (decoded != Success) {
        return decoded;
    }
    const ResultCode loaded =
        index.Load(algorithm->GetBuffer(), algorithm->GetSize(), headerCheck, checkValue);
    if (loaded != Success) {
        return loaded;
    }
    eixPath = newEixPath;
    epkPath = newEpkPath;
    return Success;
}

ResultCode EterPack::Get(const std::string& name, std::vector<uint8_t>& data) {
    EterPackFileHeader record;
    const ResultCode found = index.FindByName(name, record);
    if (found != Success) {
        return found;
    }
    IAlgorithm* algorithm =
        provider != nullptr ? provider->GetAlgorithm(record.algorithmType) : nullptr;
    if (algorithm == nullptr || !algorithm->IsValid()) {
        return UnsupportedAlgorithm;
    }
    if (!dataStream.is_open()) {
        return CannotReadFiles;
    }

    // The record is untrusted: its bytes must lie inside the data file before
    // anything is allocated for them.
    dataStream.clear();
    writePosition.reset();  // reading moves the one position reads and writes share
    dataStream.seekg(0, std::ios::end);
    const std::streamoff fileLength = dataStream.tellg();
    if (!dataStream || fileLength < 0 ||
        static_cast<uint64_t>(record.dataPosition) + record.dataSize >
            static_cast<uint64_t>(fileLength)) {
        dataStream.clear();
        return CannotReadFiles;
    }
    ByteBuffer bytes;
    if (!bytes.Resize(record.dataSize)) {
        return OutOfMemory;
    }
    if (record.dataSize > 0) {
        dataStream.seekg(static_cast<std::streamoff>(record.dataPosition));
        dataStream.read(reinterpret_cast<char*>(bytes.Data()), record.dataSize);
        if (dataStream.gcount() != static_cast<std::streamsize>(record.dataSize)) {
            dataStream.clear();
            return CannotReadFiles;
        }
    }
    if (Crc32(bytes.Data(), bytes.Size()) != record.dataCrc) {
        return InvalidCrcOrMagic;
    }
    // An empty file has no plain bytes to restore, and no container of an
    // empty input decodes (realSize 0 is refused), so compressed empty files
    // would be unreadable otherwise.
    if (record.realSize == 0) {
        data.clear();
        return Success;
    }

    algorithm->SetParameters(MakeParameters(record, dataKey));
    const ResultCode decoded =
        algorithm->DecodeInPlace(bytes.Data(), bytes.Size(), record.realSize);
    if (decoded != Success) {
        return decoded;
    }
    try {
        data.assign(algorithm->GetBuffer(), algorithm->GetBuffer() + algorithm->GetSize());
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    return Success;
}

}  // namespace LibBrannock
