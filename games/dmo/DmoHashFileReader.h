#pragma once

// Reads a Digimon Masters hash file of version 16, 17 or 18 back into its
// table. The input is untrusted: every length is checked before it is used,
// nothing is read outside the bytes given, and no allocation exceeds the
// limits below. Nothing here prints or throws.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DmoFormat.h"

struct DmoHashFileLimits {
    // The largest table accepted; a hash file that claims or inflates to more
    // entries is refused before its records are allocated.
    uint32_t maxEntries = 1u << 22;
};

enum class DmoHashFileError {
    None,
    CannotOpen,          // the file cannot be opened
    CannotRead,          // reading failed (a directory, an I/O error)
    FileTooLarge,        // longer than any table within the limits
    Truncated,           // ends before what its header announces
    TrailingBytes,       // goes on after what its header announces
    UnsupportedVersion,  // not 16, 17 or 18 (19 has no table layout)
    BadScramble,         // the key or data block of version 17 or 18 is malformed
    BadCompression,      // the unscrambled table is not one complete zlib stream
    TableTooLarge,       // the table holds more than the limits allow
    BadTableSize,        // the table is not 4 + 24 x its entry count bytes
};

// A short English text for `error`, for one line of a report.
const char* DmoHashFileErrorText(DmoHashFileError error);

struct DmoHashFileTable {
    uint32_t version = 0;               // set as soon as the first 4 bytes are read
    std::vector<DmoHashEntry> entries;  // in file order; flags and sizes as stored
};

// Decodes the hash file image `data`/`size` into `table`. Returns None on
// success; otherwise the first problem found, with `table.entries` empty.
// `data` may be null when `size` is 0.
DmoHashFileError ParseDmoHashFile(const uint8_t* data, size_t size, DmoHashFileTable& table,
                                  const DmoHashFileLimits& limits = {});

// Reads the file at `hashFilePath` whole (never more than the limits allow)
// and decodes it as ParseDmoHashFile does.
DmoHashFileError ReadDmoHashFile(const std::string& hashFilePath, DmoHashFileTable& table,
                                 const DmoHashFileLimits& limits = {});
