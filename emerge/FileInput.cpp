#include "FileInput.h"

#include <cerrno>
#include <string>

#include "ByteBuffer.h"
#include "FileDescriptor.h"
#include "Platform.h"

namespace {

// A file's size travels to the back ends as a 32-bit count, so every file
// must be smaller than this.
constexpr uint64_t MaxFileSize = uint64_t{1} << 31;

using LibBrannock::FileDescriptor;
namespace Platform = LibBrannock::Platform;

}  // namespace

bool ReadFully(int descriptor, uint8_t* data, size_t size) {
    while (size > 0) {
        size_t got = 0;
        if (const int error = Platform::ReadSome(descriptor, data, size, got); error != 0) {
            errno = error;
            return false;
        }
        if (got == 0) {
            return false;
        }
        data += got;
        size -= got;
    }
    return true;
}

bool StreamsFile(const IPack& pack, uint32_t storageType, uint32_t size) {
    return size > LibBrannock::StreamPieceSize && pack.StoresAsIs(storageType);
}

bool FileSource::Read(uint8_t* data, size_t size) {
    if (failed || !ReadFully(descriptor, data, size)) {
        failed = true;
        return false;
    }
    return true;
}

FileReadProblem StreamInputFile(IPack& pack, FileDescriptor& file, const std::string& name,
                                uint32_t size, uint32_t storageType, bool& stored) {
    FileSource source(file.Get());
    stored = pack.InsertStreamed(name, source, size, storageType);
    return source.Failed() ? FileReadProblem::CannotGet : FileReadProblem::None;
}

FileReadProblem OpenInputFile(const std::filesystem::path& path, FileDescriptor& file,
                              uint32_t& size, int& error, bool listedRegular) {
    const std::string text = Platform::PathText(path);
    Platform::FileStatus status;
    if (!listedRegular) {
        if (const int failed = Platform::StatusOf(text, status); failed != 0) {
            error = failed;
            return FileReadProblem::CannotOpen;
        }
        if (status.kind != Platform::FileKind::Regular) {
            return FileReadProblem::NotRegular;
        }
    }
    int opened = -1;
    if (const int failed = Platform::OpenForReading(text, opened); failed != 0) {
        error = failed;
        return FileReadProblem::CannotOpen;
    }
    file = FileDescriptor(opened);
    if (const int failed = Platform::StatusOfOpen(file.Get(), status); failed != 0) {
        error = failed;
        return FileReadProblem::CannotOpen;
    }
    if (status.kind != Platform::FileKind::Regular) {
        return FileReadProblem::NotRegular;
    }
    if (status.size >= MaxFileSize) {
        return FileReadProblem::TooLarge;
    }
    if (status.size == 0) {
        return FileReadProblem::CannotGet;
    }
    size = static_cast<uint32_t>(status.size);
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
