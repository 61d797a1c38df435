#include "DmoHashFileReader.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "DmoHashTable.h"
#include "DmoTransforms.h"
#include "LittleEndian.h"
#include "Platform.h"

namespace {

// How many times its compressed size a table may inflate to. A table holds
// a random name hash and two counts per record, which zlib shrinks to about
// half; only a forged one shrinks a hundredfold.
constexpr size_t MaxInflation = 64;

size_t MaxTableSize(const DmoHashFileLimits& limits) {
    return DmoHashCountSize + DmoHashRecordSize * static_cast<size_t>(limits.maxEntries);
}

// No hash file within the limits is longer: a version 16 table as is, or a
// compressed one (at most compressBound of the table) with its two blocks.
size_t MaxFileSize(const DmoHashFileLimits& limits) {
    const size_t table = MaxTableSize(limits);
    // zlib's compressBound, in size_t: its uLong has 32 bits on Windows.
    const size_t compressed =
        table + (table >> 12) + (table >> 14) + (table >> 25) + 13 + EdtWrapOverhead;
    return DmoHashFileVersionSize + DmoHashFileLengthSize +
           (table > compressed ? table : compressed);
}

DmoHashFileError ParseVersion16(const uint8_t* body, size_t bodySize, DmoHashFileTable& table,
                                const DmoHashFileLimits& limits) {
    if (bodySize < DmoHashCountSize) {
        return DmoHashFileError::Truncated;
    }
    const uint32_t count = LibBrannock::LoadLe32(body);
    if (count > limits.maxEntries) {
        return DmoHashFileError::TableTooLarge;
    }
    const size_t expected = DmoHashCountSize + DmoHashRecordSize * static_cast<size_t>(count);
    if (bodySize < expected) {
        return DmoHashFileError::Truncated;
    }
    if (bodySize > expected) {
        return DmoHashFileError::TrailingBytes;
    }
    ParseHashTable({body, bodySize}, DmoHashFileVersion16, table.entries);
    return DmoHashFileError::None;
}

DmoHashFileError ParseScrambled(const uint8_t* body, size_t bodySize, DmoHashFileTable& table,
                                const DmoHashFileLimits& limits) {
    if (bodySize < DmoHashFileLengthSize) {
        return DmoHashFileError::Truncated;
    }
    const uint32_t length = LibBrannock::LoadLe32(body);
    const size_t available = bodySize - DmoHashFileLengthSize;
    if (available < length) {
        return DmoHashFileError::Truncated;
    }
    if (available > length) {
        return DmoHashFileError::TrailingBytes;
    }
    const std::vector<uint8_t> scrambled(body + DmoHashFileLengthSize, body + bodySize);
    std::vector<uint8_t> compressed;
    const bool unscrambled = table.version == DmoHashFileVersion17
                                 ? EdtDecode1(scrambled, compressed, DmoHashFile17Flags)
                                 : EdtDecode2(scrambled, compressed, DmoHashFile18Flags);
    if (!unscrambled) {
        return DmoHashFileError::BadScramble;
    }
    // Inflating stops at the largest table the limits allow, and at
    // MaxInflation times the compressed bytes (a table of real records
    // compresses far less), so that the work stays in proportion to the file.
    const size_t inflated = DmoHashCountSize + MaxInflation * compressed.size();
    std::vector<uint8_t> image;
    switch (DecompressBuffer(compressed, image, std::min(MaxTableSize(limits), inflated))) {
        case DecompressResult::Success:
            break;
        case DecompressResult::TooLarge:
            return DmoHashFileError::TableTooLarge;
        case DecompressResult::Damaged:
            return DmoHashFileError::BadCompression;
    }
    if (!ParseHashTable(image, table.version, table.entries)) {
        return DmoHashFileError::BadTableSize;
    }
    return DmoHashFileError::None;
}

// An open descriptor, closed when it goes out of scope.
class ReadDescriptor {
public:
    explicit ReadDescriptor(int descriptor) : descriptor(descriptor) {}
    ReadDescriptor(const ReadDescriptor&) = delete;
    ReadDescriptor& operator=(const ReadDescriptor&) = delete;
    ~ReadDescriptor() { LibBrannock::Platform::CloseFile(descriptor); }
    int Get() const { return descriptor; }

private:
    int descriptor;
};

}  // namespace

const char* DmoHashFileErrorText(DmoHashFileError error) {
    switch (error) {
        case DmoHashFileError::None:
            return "no error";
        case DmoHashFileError::CannotOpen:
            return "cannot open the hash file";
        case DmoHashFileError::CannotRead:
            return "cannot read the hash file";
        case DmoHashFileError::FileTooLarge:
            return "the hash file is too large";
        case DmoHashFileError::Truncated:
            return "the hash file is truncated";
        case DmoHashFileError::TrailingBytes:
            return "the hash file has bytes after its table";
        case DmoHashFileError::UnsupportedVersion:
            return "unsupported hash file version";
        case DmoHashFileError::BadScramble:
            return "the scrambled table is malformed";
        case DmoHashFileError::BadCompression:
            return "the compressed table is damaged";
        case DmoHashFileError::TableTooLarge:
            return "the table is larger than the reader's limits";
        case DmoHashFileError::BadTableSize:
            return "the table size does not match its entry count";
    }
    return "unknown error";
}

DmoHashFileError ParseDmoHashFile(const uint8_t* data, size_t size, DmoHashFileTable& table,
                                  const DmoHashFileLimits& limits) {
    table = DmoHashFileTable{};
    if (size < DmoHashFileVersionSize) {
        return DmoHashFileError::Truncated;
    }
    table.version = LibBrannock::LoadLe32(data);
    const uint8_t* body = data + DmoHashFileVersionSize;
    const size_t bodySize = size - DmoHashFileVersionSize;
    DmoHashFileError error;
    switch (table.version) {
        case DmoHashFileVersion16:
            error = ParseVersion16(body, bodySize, table, limits);
            break;
        case DmoHashFileVersion17:
        case DmoHashFileVersion18:
            error = ParseScrambled(body, bodySize, table, limits);
            break;
        default:
            error = DmoHashFileError::UnsupportedVersion;
            break;
    }
    if (error != DmoHashFileError::None) {
        table.entries.clear();
    }
    return error;
}

DmoHashFileError ReadDmoHashFile(const std::string& hashFilePath, DmoHashFileTable& table,
                                 const DmoHashFileLimits& limits) {
    table = DmoHashFileTable{};
    int descriptor = -1;
    const int openError = LibBrannock::Platform::OpenForReading(hashFilePath, descriptor);
    if (openError == EISDIR) {
        // Windows refuses to open a folder at all; POSIX systems refuse to
        // read it.
        return DmoHashFileError::CannotRead;
    }
    if (openError != 0) {
        return DmoHashFileError::CannotOpen;
    }
    const ReadDescriptor file(descriptor);
    // Read in pieces rather than trusting a size query: a pipe or a device has
    // none, and the limit stops a file that never ends.
    const size_t maxFileSize = MaxFileSize(limits);
    std::vector<uint8_t> image;
    constexpr size_t ChunkSize = 64 * 1024;
    for (;;) {
        const size_t before = image.size();
        image.resize(before + ChunkSize);
        size_t got = 0;
        const int readError =
            LibBrannock::Platform::ReadSome(file.Get(), image.data() + before, ChunkSize, got);
        image.resize(before + got);
        if (image.size() > maxFileSize) {
            return DmoHashFileError::FileTooLarge;
        }
        if (readError != 0) {
            return DmoHashFileError::CannotRead;
        }
        if (got == 0) {
            break;
        }
    }
    return ParseDmoHashFile(image.data(), image.size(), table, limits);
}
