/*
 * Opens a path for reading, then checks on the open descriptor that it is a regular file within
 * the size cap before keeping it, so the status and the bytes read later both come from the same
 * handle. The read methods loop over Platform calls until the requested count is met, treating a
 * zero-byte read as the end. ReadWholeFile sizes its buffer from the status taken at the open,
 * while ReadFileInPieces reads until the end and enforces the cap on the running total. Sha256
 * wraps nettle's context, and the remaining functions turn problems into text and split paths.
 */
#include "InputFile.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <exception>
#include <filesystem>

namespace LibBrannock {

namespace {

// The characters that end a folder's part of a path: '/' on every system, and
// the system's own separator ('\\' on Windows).
constexpr char Separators[] = {'/', static_cast<char>(std::filesystem::path::preferred_separator),
                               '\0'};

}  // namespace

InputProblem InputFile::Open(const std::string& path, const InputOptions& options) {
    // Everything from an earlier open is dropped first, so an InputFile that fails here never
    // keeps a stale descriptor, status or error.
    descriptor.Close();
    status = Platform::FileStatus{};
    error = 0;
    int opened = -1;
    if (const int failed = Platform::OpenForReading(path, opened, options.followLinks);
        failed != 0) {
        // Windows refuses to open a folder at all; POSIX opens it and
        // the check below names it.
        if (failed == EISDIR) {
            return InputProblem::NotRegular;
        }
        error = failed;
        return InputProblem::CannotOpen;
    }
    // Wrapping the descriptor at once means each early return below closes it; it only moves into
    // the member once every check has passed.
    FileDescriptor file(opened);
    if (const int failed = Platform::StatusOfOpen(file.Get(), status); failed != 0) {
        error = failed;
        return InputProblem::CannotOpen;
    }
    if (status.kind != Platform::FileKind::Regular) {
        return InputProblem::NotRegular;
    }
    // A size equal to the cap is accepted: with a cap of 100, a 100-byte file opens and a 101-byte
    // file is TooLarge.
    if (status.size > options.sizeCap) {
        return InputProblem::TooLarge;
    }
    descriptor = std::move(file);
    return InputProblem::None;
}

InputProblem InputFile::ReadExactly(void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        size_t got = 0;
        if (const InputProblem problem = ReadPiece(bytes, size, got);
            problem != InputProblem::None) {
            return problem;
        }
        // Reaching the end before `size` bytes leaves the error at 0, which InputProblemText
        // reports as "ends too soon".
        if (got == 0) {
            return InputProblem::CannotRead;
        }
        bytes += got;
        size -= got;
    }
    return InputProblem::None;
}

InputProblem InputFile::ReadExactlyAt(uint64_t position, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        size_t got = 0;
        if (const int failed = Platform::ReadAt(descriptor.Get(), bytes, size, position, got);
            failed != 0) {
            error = failed;
            return InputProblem::CannotRead;
        }
        if (got == 0) {
            return InputProblem::CannotRead;
        }
        bytes += got;
        size -= got;
        // Only the local copy of the position advances, so each retry after a short read continues
        // where the previous one stopped.
        position += got;
    }
    return InputProblem::None;
}

InputProblem InputFile::ReadPiece(void* data, size_t size, size_t& got) {
    if (const int failed = Platform::ReadSome(descriptor.Get(), data, size, got); failed != 0) {
        error = failed;
        return InputProblem::CannotRead;
    }
    return InputProblem::None;
}

InputProblem ReadWholeFile(const std::string& path, std::string& bytes, int& error,
                           const InputOptions& options) {
    bytes.clear();
    InputFile file;
    InputProblem problem = file.Open(path, options);
    if (problem == InputProblem::None) {
        // Size() is 64-bit and the string's limit can be smaller, so the check has to come before
        // the cast, or the cast would truncate.
        if (file.Size() > bytes.max_size()) {
            return InputProblem::OutOfMemory;
        }
        try {
            // resize can throw bad_alloc or length_error; both are reported as OutOfMemory.
            bytes.resize(static_cast<size_t>(file.Size()));
        } catch (const std::exception&) {
            return InputProblem::OutOfMemory;
        }
        // Exactly the size seen at the open is read, so a file that shrank meanwhile gives
        // CannotRead, and bytes added after the open are not read.
        problem = file.ReadExactly(bytes.data(), bytes.size());
    }
    error = file.Error();
    if (problem != InputProblem::None) {
        // A failed read never leaves partial contents in `bytes`.
        bytes.clear();
    }
    return problem;
}

InputProblem ReadFileInPieces(const std::string& path, const PieceConsumer& consume, int& error,
                              const InputOptions& options, size_t pieceSize) {
    InputFile file;
    InputProblem problem = file.Open(path, options);
    error = file.Error();
    if (problem != InputProblem::None) {
        return problem;
    }
    Platform::AdviseSequential(file.Descriptor());
    std::vector<uint8_t> buffer;
    try {
        // A size of 0 becomes 1, because a zero-byte read returns got 0, which the loop would take
        // for the end of the file.
        buffer.resize(pieceSize == 0 ? 1 : pieceSize);
    } catch (const std::exception&) {
        return InputProblem::OutOfMemory;
    }
    // Read to the end, not to the size taken at the open: a file that grows
    // meanwhile is read as far as it goes, and the cap still holds.
    uint64_t total = 0;
    for (;;) {
        size_t got = 0;
        problem = file.ReadPiece(buffer.data(), buffer.size(), got);
        if (problem != InputProblem::None) {
            error = file.Error();
            return problem;
        }
        if (got == 0) {
            return InputProblem::None;
        }
        total += got;
        // The cap is checked before the piece reaches `consume`. With a cap of 10 and pieces of 8
        // bytes, the first piece is consumed, the second brings the total to 16, and TooLarge is
        // returned without passing it on.
        if (total > options.sizeCap) {
            return InputProblem::TooLarge;
        }
        if (!consume(buffer.data(), got)) {
            return InputProblem::Stopped;
        }
    }
}

// The nettle context lives only in this file, so the header needs no nettle include.
struct Sha256::State {
    sha256_ctx context;
};

Sha256::Sha256() : state(std::make_unique<State>()) { sha256_init(&state->context); }

Sha256::~Sha256() = default;

void Sha256::Add(const void* data, size_t size) {
    sha256_update(&state->context, size, static_cast<const uint8_t*>(data));
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest{};
    sha256_digest(&state->context, digest.size(), digest.data());
    return digest;
}

std::string DigestHex(const Sha256Digest& digest) {
    static const char Digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    // Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
    for (const uint8_t byte : digest) {
        hex += Digits[byte >> 4];
        hex += Digits[byte & 15];
    }
    return hex;
}

InputProblem FileSha256(const std::string& path, Sha256Digest& digest, int& error,
                        const InputOptions& options) {
    Sha256 sha;
    const InputProblem problem = ReadFileInPieces(
        path,
        [&sha](const uint8_t* data, size_t size) {
            sha.Add(data, size);
            return true;
        },
        error, options);
    // On any problem the caller's digest is left as it was.
    if (problem == InputProblem::None) {
        digest = sha.Finish();
    }
    return problem;
}

std::string InputProblemText(InputProblem problem, int error) {
    switch (problem) {
        case InputProblem::None:
            return "read";
        case InputProblem::CannotOpen:
        case InputProblem::CannotRead:
            if (error != 0) {
                return Platform::ErrorText(error);
            }
            return problem == InputProblem::CannotOpen ? "cannot be opened" : "ends too soon";
        case InputProblem::NotRegular:
            return "not a regular file";
        case InputProblem::TooLarge:
            return "too large";
        case InputProblem::OutOfMemory:
            return "too large to be read";
        case InputProblem::Stopped:
            return "not read to the end";
    }
    // Reached only for a value outside the enumerators.
    return "cannot be read";
}

std::string FolderOf(const std::string& path) {
    // The terminating '\0' of Separators ends the character set. For "out/v2-" the last separator
    // is at index 3, so FolderOf gives "out/" and NameOf gives "v2-"; for "dir/" the name is "".
    const size_t slash = path.find_last_of(Separators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of(Separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace LibBrannock
