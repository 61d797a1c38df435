#pragma once

// One EterPack archive: a data file holding the encoded bytes of every stored
// file back to back, and an index file holding the encoded index. Writes a new
// archive (SetKeys, Create, Put..., Save) or reads one back (SetKeys, Open,
// Get...). Knows no game: paths, magic, version, keys and algorithm types come
// from the caller. Prints nothing.
//
// Threads: an EterPack is used by one thread at a time, and so is its
// provider, whose algorithms keep state between calls. A writer that encodes
// on several threads gives each thread its own EterPackEncoder (which owns its
// provider) and hands the results to PutEncoded, from one thread at a time,
// in the order the files are to be stored.

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ByteBuffer.h"
#include "EterPackFormat.h"
#include "EterPackIndex.h"
#include "ResultCode.h"

namespace LibBrannock {

class AlgorithmProvider;
class AtomicFile;
class IAlgorithm;

// One file encoded for an archive by EterPackEncoder, to be stored by
// EterPack::PutEncoded.
struct EncodedFile {
    ResultCode result = Success;  // of the encoding; nothing else is valid without Success
    bool storedAsIs = false;      // the encoded bytes are the file's own (type 0)
    ByteBuffer bytes;             // the encoded bytes, unless storedAsIs
    uint32_t dataCrc = 0;         // CRC-32 of the bytes stored (the file's own when storedAsIs)
    IndexName name;               // the file's name made ready for the index, whatever the result
};

// Encodes files the way EterPack::Put does, apart from any archive, so that
// several threads can encode at once: each thread owns one encoder, and an
// encoder owns its provider. Encode is a pure function of its arguments and
// the encoder's settings.
class EterPackEncoder {
public:
    // `provider` must map `algorithmType` as the archive's provider does;
    // `dataKey` (16 bytes, null for all zero) is copied.
    EterPackEncoder(std::unique_ptr<AlgorithmProvider> provider, const uint8_t* dataKey,
                    uint8_t algorithmType);
    ~EterPackEncoder();
    EterPackEncoder(const EterPackEncoder&) = delete;
    EterPackEncoder& operator=(const EterPackEncoder&) = delete;

    // Encodes `size` bytes at `data` (null allowed when size is 0) for the
    // file `name` into `encoded`, and prepares the name for the index there
    // too, so that the thread that stores the file has not to. The result is UnsupportedAlgorithm
    // for an unknown type, InvalidFile for null data of a nonzero size or encoded bytes longer than
    // 4 GiB - 1, or the algorithm's code; PutEncoded returns it in the place where Put would.
    void Encode(const std::string& name, const uint8_t* data, uint32_t size, EncodedFile& encoded);

    // The same with the algorithm of `algorithmType` instead of the
    // encoder's own, for archives whose files have types of their own.
    void Encode(const std::string& name, const uint8_t* data, uint32_t size, uint8_t algorithmType,
                EncodedFile& encoded);

private:
    std::unique_ptr<AlgorithmProvider> provider;
    std::array<uint8_t, KeySize> dataKey{};
    uint8_t algorithmType;
};

// Reads the next `size` bytes of a file into `data`; false when the file
// ends sooner or the read fails.
using ReadPiece = std::function<bool(uint8_t* data, size_t size)>;

// Whether `provider` stores files of `algorithmType` as they are (the raw
// algorithm): their stored bytes are their plain bytes.
bool StoresAsIs(AlgorithmProvider* provider, uint8_t algorithmType);

class EterPack {
public:
    // `provider` is not owned and outlives the archive.
    explicit EterPack(AlgorithmProvider* provider);
    // Closes the data file if it is still open.
    virtual ~EterPack();
    EterPack(const EterPack&) = delete;
    EterPack& operator=(const EterPack&) = delete;

    // Copies 16 bytes from each key; a null pointer leaves that key all zero.
    void SetKeys(const uint8_t* indexKey, const uint8_t* dataKey);

    // Starts a new, empty archive: creates (or truncates) the data file at
    // `epkPath` and resets the index with `magic` and `version`. The index file
    // is not touched until Save. Returns Success or CannotOpenFile.
    ResultCode Create(const std::string& eixPath, const std::string& epkPath, uint32_t magic,
                      uint32_t version);

    // Starts a new, empty archive written into `dataFile` and `indexFile`,
    // both created and empty, borrowed until Save or destruction. Save writes
    // the index into `indexFile` and leaves committing both to the caller.
    ResultCode Create(AtomicFile& dataFile, AtomicFile& indexFile, uint32_t magic,
                      uint32_t version);

    // Encodes `size` bytes at `data` (null allowed when size is 0) with the
    // algorithm of `algorithmType` and the data key, records them in the index
    // and writes them to the data file. Requires a successful Create. Returns
    // Success, or: UnsupportedAlgorithm for an unknown type; InvalidFile for a
    // name longer than 160 bytes once escaped, or holding a NUL byte,
    // or for bytes that would take the data file past 4 GiB - 1;
    // InvalidCrcOrMagic for a name whose CRC-32 is already stored (the same
    // name again or a collision); CannotReadFiles when no archive is open or
    // the write fails or comes up short; the encoder's code. On failure the
    // index is unchanged and the next Put writes at the right position.
    // `problem`, when given, receives the refusal behind InvalidFile and
    // InvalidCrcOrMagic and the platform's error of a failed write.
    ResultCode Put(const std::string& name, const uint8_t* data, uint32_t size,
                   uint8_t algorithmType, ArchiveProblem* problem = nullptr);

    // Whether files of `algorithmType` are stored as they are (the raw
    // algorithm), so that PutStreamed can take them.
    bool StoresAsIs(uint8_t algorithmType) const;

    // Put for a type StoresAsIs accepts, the file's `size` bytes read by
    // `read` in pieces of at most StreamPieceSize, so that no buffer of the
    // file's size is needed: the same bytes, record and result as Put, in the
    // same order of checks. When `read` fails, `readFailed` is set, the result
    // is CannotReadFiles and the index is unchanged: the next file goes to the
    // same position, and bytes written past the data end are cut at Save.
    ResultCode PutStreamed(const std::string& name, const ReadPiece& read, uint32_t size,
                           uint8_t algorithmType, bool& readFailed,
                           ArchiveProblem* problem = nullptr);

    // Stores a file encoded by an EterPackEncoder of the same algorithm type
    // and data key: the same bytes, record and result as Put(name, data,
    // size, algorithmType), in the same order of checks, except that null
    // data of a nonzero size (the encoder's InvalidFile) is reported after the
    // name's checks. `size` is the file's own; `data`, its bytes, is read only
    // when `encoded.storedAsIs` and may be null otherwise.
    ResultCode PutEncoded(const std::string& name, const EncodedFile& encoded, const uint8_t* data,
                          uint32_t size, uint8_t algorithmType, ArchiveProblem* problem = nullptr);
    // The same for a name already made ready (PrepareIndexName), so that a
    // caller that prepares names away from the archive (on the encoding
    // thread) saves the archive that work.
    ResultCode PutEncoded(const IndexName& name, const EncodedFile& encoded, const uint8_t* data,
                          uint32_t size, uint8_t algorithmType, ArchiveProblem* problem = nullptr);

    // Encodes the index image with the algorithm of `indexAlgorithmType` and
    // the index key, writes it as the index file and closes the data file.
    // Returns Success, or: CannotOpenFile when the index file cannot be
    // created; UnsupportedAlgorithm (an empty index file is left); OutOfMemory;
    // the encoder's code; CannotReadFiles when a write, the closing, or the
    // trimming of a data file left longer by failed writes fails. On failure the
    // data file stays open and complete. `problem`, when given, receives the
    // platform's error of a failed creation, write or cut.
    ResultCode Save(uint8_t indexAlgorithmType, ArchiveProblem* problem = nullptr);

    // Opens an existing archive for reading: reads and decodes the index file
    // (its algorithm is recognised from its bytes, so an index stored as is
    // cannot be opened) and loads it, checking the header with `headerCheck`.
    // Returns Success, or: FileDoesNotExist (index file cannot be opened);
    // CannotOpenFile (data file); CannotReadFiles (the index is not a regular
    // file, or reads short); InvalidFile (an index file longer than any
    // crypted object can be);
    // UnsupportedAlgorithm (no detector recognises the index); the code of
    // Decode or of the index's Load.
    ResultCode Open(const std::string& eixPath, const std::string& epkPath,
                    const HeaderCheck& headerCheck, uint32_t checkValue);

    // Reads, checks and decodes the file stored under `name` (escaped before
    // the lookup) into `data`, which the caller owns. Requires a successful
    // Open. Returns Success, or: FileDoesNotExist; UnsupportedAlgorithm for a
    // stored type the provider does not know; CannotReadFiles when the data
    // file does not hold the recorded bytes; InvalidCrcOrMagic when they do
    // not match their CRC; OutOfMemory; the decoder's code. `data` is changed
    // only on Success. A file recorded with realSize 0 reads back empty
    // whatever algorithm stored it.
    ResultCode Get(const std::string& name, std::vector<uint8_t>& data);

    const EterPackIndex& GetIndex() const { return index; }

private:
    // The steps of Put after the encoding: position, write, record.
    // `dataCrc` is the CRC-32 of the encoded bytes when the caller has it.
    ResultCode Place(const IndexName& name, const uint8_t* encoded, size_t encodedSize,
                     std::optional<uint32_t> dataCrc, uint8_t algorithmType, uint32_t realSize,
                     ArchiveProblem* problem);
    ResultCode WriteData(uint32_t position, const uint8_t* data, size_t size,
                         ArchiveProblem* problem);
    // Encodes the index image; `algorithm` then holds the bytes.
    ResultCode EncodeIndex(uint8_t indexAlgorithmType, IAlgorithm*& algorithm);
    // EncodeIndex, then the data file trimmed to its end: what both ways of
    // saving do before the index is written.
    ResultCode PrepareIndex(uint8_t indexAlgorithmType, IAlgorithm*& algorithm,
                            ArchiveProblem* problem);
    ResultCode SaveInto(AtomicFile& indexFile, uint8_t indexAlgorithmType, ArchiveProblem* problem);
    bool IsWritable() const { return dataOutput != nullptr || dataStream.is_open(); }
    ResultCode TrimDataFile(ArchiveProblem* problem);

    EterPackIndex index;
    std::string eixPath;
    std::string epkPath;
    std::fstream dataStream;  // unbuffered: a failed write leaves nothing pending
    // Where dataStream writes next when that is known (after a write that
    // went through), so that a write right behind the last one needs no seek.
    std::optional<uint64_t> writePosition;
    std::array<uint8_t, KeySize> indexKey{};
    std::array<uint8_t, KeySize> dataKey{};
    AlgorithmProvider* provider;  // not owned; outlives the archive
    // Set when a failed write may have left bytes past the index's data end.
    bool dataFileHasTail = false;
    // The outputs of the second Create, instead of the paths and dataStream.
    AtomicFile* dataOutput = nullptr;   // not owned
    AtomicFile* indexOutput = nullptr;  // not owned
};

}  // namespace LibBrannock
