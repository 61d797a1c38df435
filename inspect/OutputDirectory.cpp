#include "OutputDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "FileDescriptor.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

using Descriptor = LibBrannock::FileDescriptor;

std::string ErrorText(int error) { return std::strerror(error); }

// Opens the directory `level` inside `parent`, creating it when missing.
// O_NOFOLLOW refuses a link in place of the directory.
int OpenLevel(int parent, const std::string& level, std::string& reason) {
    if (::mkdirat(parent, level.c_str(), 0777) != 0 && errno != EEXIST) {
        reason = "cannot create the directory " + level + ": " + ErrorText(errno);
        return -1;
    }
    const int fd = ::openat(parent, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        reason = (errno == ELOOP || errno == ENOTDIR)
                     ? level + " is a link or not a directory; not followed"
                     : "cannot open the directory " + level + ": " + ErrorText(errno);
    }
    return fd;
}

bool WriteAll(int fd, std::span<const uint8_t> data) {
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t result = ::write(fd, data.data() + written, data.size() - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<size_t>(result);
    }
    return true;
}

}  // namespace

bool SplitEntryName(const std::string& name, std::vector<std::string>& levels, std::string& reason,
                    bool* driveFolder) {
    levels.clear();
    if (driveFolder != nullptr) {
        *driveFolder = false;
    }
    if (name.empty()) {
        reason = "the name is empty";
        return false;
    }
    if (IsSeparator(name[0])) {
        reason = "the name is absolute";
        return false;
    }
    // "d:/ymir work/x" is how Metin2 packs commonly name their files: the
    // drive letter becomes a plain folder ("d/ymir work/x"). A drive letter
    // with anything but a slash behind it ("c:x", "c:\\x") stays refused.
    size_t start = 0;
    const bool drive = name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':';
    if (drive) {
        if (name.size() < 3 || name[2] != '/') {
            reason = "the name starts with a drive letter";
            return false;
        }
        levels.push_back(name.substr(0, 1));
        if (driveFolder != nullptr) {
            *driveFolder = true;
        }
        start = 3;
    }
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) {
            ++end;
        }
        const std::string level = name.substr(start, end - start);
        if (level == "..") {
            reason = "the name has a \"..\" level";
            levels.clear();
            return false;
        }
        if (!level.empty() && level != ".") {
            levels.push_back(level);
        }
        start = end + 1;
    }
    if (levels.size() <= (drive ? 1u : 0u)) {
        levels.clear();
        reason = "the name names no file";
        return false;
    }
    return true;
}

bool OutputDirectory::Open(const std::string& path, std::string& reason) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        reason = "cannot create it: " + error.message();
        return false;
    }
    directory = Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.IsOpen()) {
        reason = "cannot open it: " + ErrorText(errno);
        return false;
    }
    return true;
}

bool OutputDirectory::WriteFile(const std::vector<std::string>& levels,
                                std::span<const uint8_t> data, bool overwrite,
                                std::string& reason) {
    if (!directory.IsOpen() || levels.empty()) {
        reason = "no output directory is open";
        return false;
    }
    // Invariant: `parent` is a directory at or below the output directory,
    // reached without following any link.
    Descriptor parent(::dup(directory.Get()));
    if (parent.Get() < 0) {
        reason = "cannot open the output directory: " + ErrorText(errno);
        return false;
    }
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        Descriptor next(OpenLevel(parent.Get(), levels[i], reason));
        if (next.Get() < 0) {
            return false;
        }
        parent = std::move(next);
    }

    // What stands at the place is removed rather than truncated: a link, or
    // a second name of a file outside the directory, is never written through.
    const std::string& fileName = levels.back();
    if (overwrite && ::unlinkat(parent.Get(), fileName.c_str(), 0) != 0 && errno != ENOENT) {
        reason = "cannot replace what stands at its place: " + ErrorText(errno);
        return false;
    }
    Descriptor file(::openat(parent.Get(), fileName.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.Get() < 0) {
        reason = errno == EEXIST ? "the file exists (--force replaces it)"
                                 : "cannot create the file: " + ErrorText(errno);
        return false;
    }
    const bool written = WriteAll(file.Get(), data);
    const int writeError = errno;
    if (!file.Close() || !written) {
        reason = "cannot write the file: " + ErrorText(written ? errno : writeError);
        ::unlinkat(parent.Get(), fileName.c_str(), 0);
        return false;
    }
    return true;
}
