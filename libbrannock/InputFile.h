#pragma once

// The one way the programs read a file: opened without waiting (a named pipe
// at the name does not block), and, where asked, without following a link;
// checked to be a regular file on the open handle, so that nothing put at
// the name between a look and the open is read; refused when larger than a
// cap; then read whole, in pieces or at positions. Also the SHA-256 of a
// file read so, and the folder part of a path.
//
// Nothing here prints or throws; a failure is an InputProblem with the
// system's error where there is one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FileDescriptor.h"
#include "Platform.h"

namespace LibBrannock {

// Why a file was not read.
enum class InputProblem {
    None,
    CannotOpen,   // missing, not allowed, a link where none is followed: Error() tells
    NotRegular,   // a folder, a pipe, a device: never read
    TooLarge,     // larger than the cap the caller set
    CannotRead,   // a read failed (Error()), or the file ended before its size
    OutOfMemory,  // no room for its bytes
    Stopped,      // the consumer of the pieces stopped the reading
};

struct InputOptions {
    bool followLinks = true;
    // A file of more bytes is TooLarge and never read.
    uint64_t sizeCap = std::numeric_limits<uint64_t>::max();
};

// An input file, open for reading once Open gave None.
class InputFile {
public:
    InputProblem Open(const std::string& path, const InputOptions& options = {});

    bool IsOpen() const { return descriptor.IsOpen(); }
    int Descriptor() const { return descriptor.Get(); }
    // The status of the open file, taken at the open.
    const Platform::FileStatus& Status() const { return status; }
    uint64_t Size() const { return status.size; }
    // The system's error of the last CannotOpen or CannotRead, otherwise 0.
    int Error() const { return error; }

    // Reads exactly `size` bytes from the current position.
    InputProblem ReadExactly(void* data, size_t size);
    // Reads exactly `size` bytes at `position`; the position stays.
    InputProblem ReadExactlyAt(uint64_t position, void* data, size_t size);
    // Reads the next piece of at most `size` bytes; `got` is 0 at the end.
    InputProblem ReadPiece(void* data, size_t size, size_t& got);

    void Close() { descriptor.Close(); }

private:
    FileDescriptor descriptor;
    Platform::FileStatus status;
    int error = 0;
};

// Reads the file at `path` whole into `bytes`. `error` gets the system's
// error where the problem has one.
InputProblem ReadWholeFile(const std::string& path, std::string& bytes, int& error,
                           const InputOptions& options = {});

// Reads the file at `path` from start to end, handing every piece (at most
// `pieceSize` bytes) to `consume`, which returns false to stop (Stopped).
using PieceConsumer = std::function<bool(const uint8_t* data, size_t size)>;
InputProblem ReadFileInPieces(const std::string& path, const PieceConsumer& consume, int& error,
                              const InputOptions& options = {}, size_t pieceSize = size_t{1} << 20);

// SHA-256 of bytes given in pieces.
using Sha256Digest = std::array<uint8_t, 32>;
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Add(const void* data, size_t size);
    Sha256Digest Finish();

private:
    struct State;
    std::unique_ptr<State> state;
};

// The 64 lower-case hexadecimal digits of `digest`.
std::string DigestHex(const Sha256Digest& digest);

// The SHA-256 of the file at `path`, read in pieces.
InputProblem FileSha256(const std::string& path, Sha256Digest& digest, int& error,
                        const InputOptions& options = {});

// A few words for `problem` with `error` ("not a regular file", "too
// large", or the system's text), for messages.
std::string InputProblemText(InputProblem problem, int error);

// The folder part of `path` with its separator ('/', or the system's own),
// "" when it has none ("out/v2-" gives "out/"); and the name after it.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace LibBrannock
