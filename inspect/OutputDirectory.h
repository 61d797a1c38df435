#pragma once

// The directory that extract writes into, and the guard between it and the
// untrusted entry names of an archive. A name is refused when it is absolute,
// starts with a drive letter not followed by a slash, or has a ".." level; a
// drive letter followed by a slash ("d:/x") becomes a plain folder ("d/x"); a file is written only
// below the directory, through directories this process opened level by level
// without following links, so that neither a name nor a link already inside
// the directory can send bytes elsewhere.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Platform.h"

// Splits an entry name into the levels of its relative path ("/" and "\" both
// separate levels; empty and "." levels are dropped). A name that starts
// with a drive letter and a slash ("d:/rest", either case) gets the letter as
// its first level, as stored ("d", "rest"), and sets `*driveFolder` when that
// is given. Returns false, with `reason` saying why, for an empty name, an
// absolute name, a name starting with a drive letter without a slash behind
// it, a name with a ".." level, or one that names no file.
bool SplitEntryName(const std::string& name, std::vector<std::string>& levels, std::string& reason,
                    bool* driveFolder = nullptr);

class OutputDirectory {
public:
    OutputDirectory() = default;
    OutputDirectory(const OutputDirectory&) = delete;
    OutputDirectory& operator=(const OutputDirectory&) = delete;

    // Opens the directory at `path`, creating it (and its parents) when it is
    // missing. Returns false, with `reason` set, when that fails.
    bool Open(const std::string& path, std::string& reason);

    // Writes `data` as the file whose relative path is `levels` (from
    // SplitEntryName), creating the directories on the way; a level that is
    // a link is refused, never followed. Whatever stands at the file's place
    // is replaced only when `overwrite` is true, and then removed first, so
    // that no link or second name of another file is written through. Returns
    // false, with `reason` set, when the file was not written; a file left
    // incomplete by a failed write is removed.
    bool WriteFile(const std::vector<std::string>& levels, std::span<const uint8_t> data,
                   bool overwrite, std::string& reason);

    // Writes a file's bytes into the open, empty `descriptor` from its
    // start. Returns 0, the system's error, or -1 for a failure already
    // reported elsewhere (the file is then removed with no reason given).
    using FileWriter = std::function<int(int descriptor)>;
    // WriteFile with the bytes written by `writer`, for a file written in
    // pieces. `reason` stays empty when the writer returned -1.
    bool WriteFileWith(const std::vector<std::string>& levels, const FileWriter& writer,
                       bool overwrite, std::string& reason);

    // Writes all of `data` at `offset` of `descriptor`. Returns 0 or the error.
    static int WriteAt(int descriptor, std::span<const uint8_t> data, uint64_t offset);

private:
    LibBrannock::Platform::FolderHandle directory;  // the open directory
};
