#pragma once

// Binary deltas of a patch: a zstd frame of the newer file, compressed with
// the older file as its prefix (the form `zstd --patch-from=OLD` writes, so
// that `zstd -d --patch-from=OLD` and any libzstd decode it). The window
// covers both files, so the whole older file is held in memory while a
// delta is made or applied, and the window's buffer beside it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace LibBrannock {
class AtomicFile;
}

// The largest older or newer file for which a delta is made: both files then
// fit in the largest window zstd allows (2 GiB). A larger file goes whole.
inline constexpr uint64_t MaxDeltaFileSize = uint64_t{1} << 30;

// The window of a delta from `oldSize` bytes to `newSize` bytes, as a power
// of two: the least that covers both files.
int DeltaWindowLog(uint64_t oldSize, uint64_t newSize);

// Compresses the regular file `newPath` (`newSize` bytes) with `old` as its
// prefix into `out`, stopping once the frame would not be smaller than
// `limit` bytes. `consume` sees every byte of the newer file as it is read
// (to hash it). True with `written` set when the frame is complete and
// smaller than `limit`; false otherwise, with `reason` set when something
// failed (empty when the frame was merely too large).
bool MakeDelta(const std::string& old, const std::string& newPath, uint64_t newSize, uint64_t limit,
               LibBrannock::AtomicFile& out,
               const std::function<void(const uint8_t*, size_t)>& consume, uint64_t& written,
               std::string& reason);

// Decodes the delta file `deltaPath` with `old` as its prefix, handing every
// decoded piece to `produce`, which returns false to stop. False, with
// `reason` set, when the file cannot be read or is no delta of `old`, or
// `produce` stopped. The decoded bytes are bounded by `maxSize`.
bool ApplyDelta(const std::string& old, const std::string& deltaPath, uint64_t maxSize,
                const std::function<bool(const uint8_t*, size_t)>& produce, std::string& reason);
