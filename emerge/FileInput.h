#pragma once

// Reading the files of a walk whole, shared by the run's own thread and its
// workers, and the lines that report a file that could not be read or stored.
// Reading prints nothing and may run on any thread; reporting prints, and is
// done by one thread at a time in the order of the walk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "GameInterfaces.h"
#include "RunOutcome.h"

namespace LibBrannock {
class InputFile;
}

// Why a file of the walk was not read.
enum class FileReadProblem {
    None,
    CannotOpen,   // not examined or not opened; the system's error tells why
    NotRegular,   // a named pipe, a device, a socket: never opened
    TooLarge,     // 2 GiB or more: sizes travel as 32-bit counts
    CannotGet,    // empty, of no size, or shorter than its size
    OutOfMemory,  // no room could be had for its bytes
};

// Gives room for `size` bytes, or null when it cannot.
using FileRoom = std::function<uint8_t*(size_t size)>;

// Opens the regular file at `path` (links followed) and takes its size.
// Anything but a regular file is never opened: a pipe would wait for a
// writer, and opening a device can have effects of its own. The file is
// opened without waiting and checked again once open, in case the name was
// given to something else in between. `listedRegular` tells that the
// directory listing already said the name is a regular file, so that only the
// check once open is made. On None, `file` is open and `size` holds the size;
// `error` receives the system's error for CannotOpen.
FileReadProblem OpenInputFile(const std::filesystem::path& path, LibBrannock::InputFile& file,
                              uint32_t& size, int& error, bool listedRegular = false);

// Opens the file as OpenInputFile does and reads it whole into the room
// `room` gives.
FileReadProblem ReadInputFile(const std::filesystem::path& path, const FileRoom& room,
                              uint32_t& size, int& error, bool listedRegular = false);

// Whether a file of `size` bytes, of a type `pack` stores as is, goes to the
// pack in pieces (IPack::InsertStreamed) rather than read whole: files larger
// than one piece do, so that memory does not grow with the largest file.
bool StreamsFile(const IPack& pack, uint32_t storageType, uint32_t size);

// The pieces of an open input file, for IPack::InsertStreamed.
class FileSource : public IFileSource {
public:
    explicit FileSource(LibBrannock::InputFile& file) : file(file) {}
    bool Read(uint8_t* data, size_t size) override;
    // A read came up short or failed: the file could not be got.
    bool Failed() const { return failed; }

private:
    LibBrannock::InputFile& file;
    bool failed = false;
};

// Hands the open input `file` of `size` bytes to `pack` in pieces as `name`.
// CannotGet when the file could not be read to its end (nothing of it is
// stored); otherwise None, `stored` telling whether the pack took it.
FileReadProblem StreamInputFile(IPack& pack, LibBrannock::InputFile& file, const std::string& name,
                                uint32_t size, uint32_t storageType, bool& stored);

// Receives, in walk order and on one thread at a time (the run's, or the
// worker that stores files at that moment), what became of each file of the
// walk: the one place that prints (and records) its lines.
class FileReporter {
public:
    virtual ~FileReporter() = default;

    // `problem` (not None) kept the file at `path` out of the pack. Returns
    // Aborted for OutOfMemory, after which the run must stop.
    virtual RunOutcome FileNotRead(FileReadProblem problem, int error,
                                   const std::filesystem::path& path,
                                   const std::string& packName) = 0;

    // `pack` was given the file of `size` bytes; `stored` tells whether it
    // took it (otherwise pack.LastProblem() says why).
    virtual void FilePlaced(IPack& pack, bool stored, const std::filesystem::path& path,
                            const std::string& packName, uint32_t size) = 0;
};
