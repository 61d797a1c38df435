#pragma once

// One EterPack archive: a data file holding the encoded bytes of every stored
// file back to back, and an index file holding the encoded index. Writes a new
// archive (SetKeys, Create, Put..., Save) or reads one back (SetKeys, Open,
// Get...). Knows no game: paths, magic, version, keys and algorithm types come
// from the caller. Prints nothing.

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "EterPackFormat.h"
#include "EterPackIndex.h"
#include "ResultCode.h"

namespace LibBrannock {

class AlgorithmProvider;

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
    ResultCode Put(const std::string& name, const uint8_t* data, uint32_t size,
                   uint8_t algorithmType);

    // Encodes the index image with the algorithm of `indexAlgorithmType` and
    // the index key, writes it as the index file and closes the data file.
    // Returns Success, or: CannotOpenFile when the index file cannot be
    // created; UnsupportedAlgorithm (an empty index file is left); OutOfMemory;
    // the encoder's code; CannotReadFiles when a write, the closing, or the
    // trimming of a data file left longer by failed writes fails. On failure the
    // data file stays open and complete.
    ResultCode Save(uint8_t indexAlgorithmType);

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
    ResultCode WriteData(uint32_t position, const uint8_t* data, size_t size);
    ResultCode TrimDataFile();

    EterPackIndex index;
    std::string eixPath;
    std::string epkPath;
    std::fstream dataStream;  // unbuffered: a failed write leaves nothing pending
    std::array<uint8_t, KeySize> indexKey{};
    std::array<uint8_t, KeySize> dataKey{};
    AlgorithmProvider* provider;  // not owned; outlives the archive
    // Set when a failed write may have left bytes past the index's data end.
    bool dataFileHasTail = false;
};

}  // namespace LibBrannock
