#include "DmoOutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

DmoOutputFile::~DmoOutputFile() { Close(); }

bool DmoOutputFile::Create(const std::string& path) {
    Close();
    do {
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor >= 0;
}

bool DmoOutputFile::Write(const void* data, size_t size) {
    if (descriptor < 0) {
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    // write() may take fewer bytes than asked (at most about 2 GiB a call, or
    // up to a full disk): go on until all are written or it fails.
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

std::optional<uint64_t> DmoOutputFile::Position() const {
    if (descriptor < 0) {
        return std::nullopt;
    }
    const off_t position = ::lseek(descriptor, 0, SEEK_CUR);
    if (position < 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(position);
}

bool DmoOutputFile::Close() {
    if (descriptor < 0) {
        return false;
    }
    // The descriptor is gone after close() whatever it returns (also on
    // EINTR), so it is never closed twice.
    const int status = ::close(descriptor);
    descriptor = -1;
    return status == 0;
}
