#include "FileInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "FileDescriptor.h"

namespace {

// A file's size travels to the back ends as a 32-bit count, so every file
// must be smaller than this.
constexpr off_t MaxFileSize = off_t{1} << 31;

using LibBrannock::FileDescriptor;

}  // namespace

bool ReadFully(int descriptor, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(descriptor, data, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

FileReadProblem OpenInputFile(const std::filesystem::path& path, FileDescriptor& file,
                              uint32_t& size, int& error, bool listedRegular) {
    struct stat status;
    if (!listedRegular) {
        if (::stat(path.c_str(), &status) != 0) {
            error = errno;
            return FileReadProblem::CannotOpen;
        }
        if (!S_ISREG(status.st_mode)) {
            return FileReadProblem::NotRegular;
        }
    }
    file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0) {
        error = errno;
        return FileReadProblem::CannotOpen;
    }
    if (!S_ISREG(status.st_mode)) {
        return FileReadProblem::NotRegular;
    }
    if (status.st_size >= MaxFileSize) {
        return FileReadProblem::TooLarge;
    }
    if (status.st_size <= 0) {
        return FileReadProblem::CannotGet;
    }
    size = static_cast<uint32_t>(status.st_size);
    return FileReadProblem::None;
}

FileReadProblem ReadInputFile(const std::filesystem::path& path, const FileRoom& room,
                              uint32_t& size, int& error, bool listedRegular) {
    FileDescriptor file;
    uint32_t fileSize = 0;
    const FileReadProblem problem = OpenInputFile(path, file, fileSize, error, listedRegular);
    if (problem != FileReadProblem::None) {
        return problem;
    }
    uint8_t* data = room(fileSize);
    if (data == nullptr) {
        return FileReadProblem::OutOfMemory;
    }
    if (!ReadFully(file.Get(), data, fileSize)) {
        return FileReadProblem::CannotGet;
    }
    size = fileSize;
    return FileReadProblem::None;
}
