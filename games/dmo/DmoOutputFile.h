#pragma once

// A file written from start to end without buffering, so that every write is
// on disk (or has failed) when it returns and the position always counts the
// bytes really written. Used for the pack file and the hash file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class DmoOutputFile {
public:
    DmoOutputFile() = default;
    DmoOutputFile(const DmoOutputFile&) = delete;
    DmoOutputFile& operator=(const DmoOutputFile&) = delete;
    ~DmoOutputFile();  // closes the file if it is still open

    // Creates the file at `path` for writing, truncating an existing one.
    // Returns false when it cannot be created; nothing is open then.
    bool Create(const std::string& path);

    bool IsOpen() const { return descriptor >= 0; }

    // Writes all `size` bytes. Returns false when fewer were written; the
    // bytes that did go out stay in the file and Position() counts them.
    bool Write(const void* data, size_t size);

    // The current position from the start of the file, or nothing when it
    // cannot be told (no open file).
    std::optional<uint64_t> Position() const;

    // Closes the file. Returns false when nothing was open or closing
    // reported an error. Nothing is open afterwards in either case.
    bool Close();

private:
    int descriptor = -1;
};
