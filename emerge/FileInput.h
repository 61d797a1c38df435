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
    CannotOpen,   // not opened, not examined, or a named pipe
    TooLarge,     // 2 GiB or more: sizes travel as 32-bit counts
    CannotGet,    // empty, of no size, or shorter than its size
    OutOfMemory,  // no room could be had for its bytes
};

// Gives room for `size` bytes, or null when it cannot.
using FileRoom = std::function<uint8_t*(size_t size)>;

// Opens the file at `path` without waiting (so that a named pipe, which would
// wait for a writer that may never come, is told and refused), takes its
// size and reads it whole into the room `room` gives. `size` receives the
// size when the result is None.
FileReadProblem ReadInputFile(const std::filesystem::path& path, const FileRoom& room,
                              uint32_t& size);

// Prints the line of `problem` (not None) for the file at `path`. Returns
// Aborted for OutOfMemory, after which the run must stop.
RunOutcome ReportFileReadProblem(FileReadProblem problem, const std::filesystem::path& path);

// Prints the line of a file the pack did not store under `packName`.
void ReportRefusedFile(const std::string& packName);
