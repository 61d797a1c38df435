// The Digimon Masters hash-file reader over untrusted images of versions 16,
// 17 and 18 (the version is the image's first four bytes). A version 16
// image that reads is the version, then exactly the table our writer builds
// from the records read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DmoHashFileReader.h"
#include "DmoHashTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small limits keep every allocation small; the checks are the same.
    DmoHashFileLimits limits;
    limits.maxEntries = 1u << 16;
    DmoHashFileTable table;
    const DmoHashFileError error = ParseDmoHashFile(data, size, table, limits);
    if (error != DmoHashFileError::None) {
        if (!table.entries.empty()) {
            std::abort();
        }
        return 0;
    }
    if (table.entries.size() > limits.maxEntries || table.version < DmoHashFileVersion16 ||
        table.version > DmoHashFileVersion18) {
        std::abort();
    }
    if (table.version == DmoHashFileVersion16) {
        const std::vector<uint8_t> rebuilt = BuildHashTable(table.entries, table.version);
        if (rebuilt.size() + DmoHashFileVersionSize != size ||
            std::memcmp(rebuilt.data(), data + DmoHashFileVersionSize, rebuilt.size()) != 0) {
            std::abort();
        }
    }
    return 0;
}
