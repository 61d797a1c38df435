#pragma once

// Reading the files of a walk whole, shared by the run's own thread and its
// workers, and the lines that report a file that could not be read or stored.
// Reading prints nothing and may run on any thread; reporting prints and
// belongs to the run's thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "Emerger.h"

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

// Reads the regular file at `path` (links followed) whole into the room
// `room` gives. Anything but a regular file is never opened: a pipe would
// wait for a writer, and opening a device can have effects of its own. The
// file is opened without waiting and checked again once open, in case the
// name was given to something else in between. `size` receives the size when
// the result is None; `error` the system's error for CannotOpen.
FileReadProblem ReadInputFile(const std::filesystem::path& path, const FileRoom& room,
                              uint32_t& size, int& error);

// Reads exactly `size` bytes; false when the file ends sooner or a read fails.
bool ReadFully(int descriptor, uint8_t* data, size_t size);

// Prints the line of `problem` (not None) for the file at `path`, with the
// system's `error` where there is one. Returns Aborted for OutOfMemory,
// after which the run must stop.
RunOutcome ReportFileReadProblem(FileReadProblem problem, int error,
                                 const std::filesystem::path& path);

// Prints the line of a file `pack` did not store under `packName`, with the
// pack's cause.
void ReportRefusedFile(const IPack& pack, const std::string& packName);

// Prints the pack's warning about the file it has just stored, if it has one.
void ReportStoredFile(IPack& pack);
