#pragma once

// The system calls through which every output file of the program is made,
// written, put on disk and renamed into place. One implementation calls the
// system; a test puts another in its place (for example one that fails the
// Nth write, sync or rename) to see how the writers handle each failure,
// without root or a special file system.
//
// Every operation returns 0 on success or an errno value; none throws.

#include <cstddef>
#include <cstdint>
#include <string>

#include "InputFile.h"  // FolderOf, NameOf

namespace LibBrannock {

class IOutputSystem {
public:
    virtual ~IOutputSystem() = default;

    // Creates `path` new and opens it for writing (never through a link,
    // never an existing file). On success `descriptor` is the open file.
    virtual int CreateExclusive(const std::string& path, int& descriptor) = 0;

    // Writes at most `size` bytes at `offset`; `written` tells how many went.
    virtual int WriteAt(int descriptor, const void* data, size_t size, uint64_t offset,
                        size_t& written) = 0;

    // Cuts the file, or lengthens it with zero bytes, to `size` bytes.
    virtual int Truncate(int descriptor, uint64_t size) = 0;

    // Puts the file's bytes (and what is needed to read them) on disk.
    virtual int SyncData(int descriptor) = 0;

    // Closes the descriptor; it is gone afterwards whatever the result.
    virtual int Close(int descriptor) = 0;

    // Renames `from` over `to` in one step.
    virtual int Rename(const std::string& from, const std::string& to) = 0;

    // Gives the file (or link) at `existing` the second name `added`.
    virtual int Link(const std::string& existing, const std::string& added) = 0;

    // Removes the name `path`.
    virtual int Unlink(const std::string& path) = 0;

    // Puts the names in the folder `folder` ("" for the working folder) on disk.
    virtual int SyncFolder(const std::string& folder) = 0;
};

// The system calls themselves.
IOutputSystem& SystemOutput();

// The output system in use: SystemOutput() unless a test set another.
IOutputSystem& CurrentOutputSystem();

// Makes `system` (not owned; null for SystemOutput()) the one in use. For
// tests: set it while no output file is open.
void SetOutputSystem(IOutputSystem* system);

}  // namespace LibBrannock
