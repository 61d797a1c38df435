#pragma once

// An open file descriptor, closed when it goes out of scope.

#include "Platform.h"

namespace LibBrannock {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : descriptor(descriptor) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Close();
            descriptor = other.Release();
        }
        return *this;
    }

    int Get() const { return descriptor; }
    bool IsOpen() const { return descriptor >= 0; }

    // Gives the descriptor up without closing it.
    int Release() {
        const int released = descriptor;
        descriptor = -1;
        return released;
    }

    // Closes now and reports whether the close succeeded. The descriptor is
    // gone after close() whatever it returns, so it is never closed twice.
    bool Close() {
        const int closing = Release();
        return closing < 0 || Platform::CloseFile(closing) == 0;
    }

private:
    int descriptor = -1;
};

}  // namespace LibBrannock
