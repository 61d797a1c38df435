#include "FileInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "CodePage.h"
#include "ConsolePrint.h"
#include "FileDescriptor.h"

namespace {

// A file's size travels to the back ends as a 32-bit count, so every file
// must be smaller than this.
constexpr off_t MaxFileSize = off_t{1} << 31;

using LibBrannock::FileDescriptor;

// ": <cause>" for a problem line, or nothing when there is no cause.
std::string Cause(const std::string& cause) { return cause.empty() ? cause : ": " + cause; }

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

FileReadProblem ReadInputFile(const std::filesystem::path& path, const FileRoom& room,
                              uint32_t& size, int& error) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        error = errno;
        return FileReadProblem::CannotOpen;
    }
    if (!S_ISREG(status.st_mode)) {
        return FileReadProblem::NotRegular;
    }
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0) {
        error = errno;
        return FileReadProblem::CannotOpen;
    }
    if (!S_ISREG(status.st_mode)) {
        return FileReadProblem::NotRegular;
    }
    const off_t fileSize = status.st_size;
    if (fileSize >= MaxFileSize) {
        return FileReadProblem::TooLarge;
    }
    if (fileSize <= 0) {
        return FileReadProblem::CannotGet;
    }
    uint8_t* data = room(static_cast<size_t>(fileSize));
    if (data == nullptr) {
        return FileReadProblem::OutOfMemory;
    }
    if (!ReadFully(file.Get(), data, static_cast<size_t>(fileSize))) {
        return FileReadProblem::CannotGet;
    }
    size = static_cast<uint32_t>(fileSize);
    return FileReadProblem::None;
}

RunOutcome ReportFileReadProblem(FileReadProblem problem, int error,
                                 const std::filesystem::path& path) {
    switch (problem) {
        case FileReadProblem::None:
            break;
        case FileReadProblem::CannotOpen:
            ConsolePrint("--> ERROR: cannot open file %s: %s\n", path.c_str(), std::strerror(error));
            break;
        case FileReadProblem::NotRegular:
            ConsolePrint("--> ERROR: cannot open file %s: not a regular file\n", path.c_str());
            break;
        case FileReadProblem::TooLarge:
            ConsolePrint(
                "--> ERROR: cannot get file %s: files of 2 GiB or more are not supported\n",
                path.c_str());
            break;
        case FileReadProblem::CannotGet:
            // Through the wide routine: the path as UTF-8 text.
            ConsolePrintWide(L"--> ERROR: cannot get file %ls\n",
                             Utf8ToWide(path.generic_string()).c_str());
            break;
        case FileReadProblem::OutOfMemory:
            ConsolePrint("--> ERROR: out of memory!\n");
            return RunOutcome::Aborted;
    }
    return RunOutcome::Completed;
}

void ReportRefusedFile(const IPack& pack, const std::string& packName) {
    ConsolePrint("--> WARNING: Cannot insert file %s%s\n", packName.c_str(),
                 Cause(pack.LastProblem()).c_str());
}

void ReportStoredFile(IPack& pack) {
    if (const std::string warning = pack.TakeWarning(); !warning.empty()) {
        ConsolePrint("--> WARNING: %s\n", warning.c_str());
    }
}
