/*
 * Opens one file of the walk and either reads it whole into a buffer or streams it into a pack.
 * ReadInputFile opens through OpenInputFile, takes a buffer of the file's size from `room`, then
 * reads it exactly. StreamInputFile instead hands a FileSource to the pack's InsertStreamed.
 * StreamsFile chooses streaming for a file over one stream piece that the pack stores as is.
 */
#include "FileInput.h"

#include <string>

#include "ByteBuffer.h"
#include "InputFile.h"
#include "Platform.h"

namespace {

// A file's size travels to the back ends as a 32-bit count, so every file
// must be smaller than this.
constexpr uint64_t MaxFileSize = uint64_t{1} << 31;

namespace Platform = LibBrannock::Platform;

}  // namespace

bool StreamsFile(const IPack& pack, uint32_t storageType, uint32_t size) {
    return size > LibBrannock::StreamPieceSize && pack.StoresAsIs(storageType);
}

bool FileSource::Read(uint8_t* data, size_t size) {
    // Once one read fails, later reads return false without touching the file, so Failed tells
    // whether any read during the insertion failed.
    if (failed || file.ReadExactly(data, size) != LibBrannock::InputProblem::None) {
        failed = true;
        return false;
    }
    return true;
}

FileReadProblem StreamInputFile(IPack& pack, LibBrannock::InputFile& file, const std::string& name,
                                uint32_t size, uint32_t storageType, bool& stored) {
    FileSource source(file);
    stored = pack.InsertStreamed(name, source, size, storageType);
    // A failed read gives CannotGet even when InsertStreamed reported the file stored.
    return source.Failed() ? FileReadProblem::CannotGet : FileReadProblem::None;
}

FileReadProblem OpenInputFile(const std::filesystem::path& path, LibBrannock::InputFile& file,
                              uint32_t& size, int& error, bool listedRegular) {
    const std::string text = Platform::PathText(path);
    // A caller whose walk already listed the entry as regular skips this status check.
    if (!listedRegular) {
        // Looked at before the open: opening a device can have effects of
        // its own.
        Platform::FileStatus status;
        if (const int failed = Platform::StatusOf(text, status); failed != 0) {
            error = failed;
            return FileReadProblem::CannotOpen;
        }
        if (status.kind != Platform::FileKind::Regular) {
            return FileReadProblem::NotRegular;
        }
    }
    LibBrannock::InputOptions options;
    // The cap of 2^31 - 1 makes the cast below lossless; a file of exactly 2 GiB gets TooLarge.
    options.sizeCap = MaxFileSize - 1;
    switch (file.Open(text, options)) {
        case LibBrannock::InputProblem::None:
            break;
        case LibBrannock::InputProblem::NotRegular:
            return FileReadProblem::NotRegular;
        case LibBrannock::InputProblem::TooLarge:
            return FileReadProblem::TooLarge;
        default:
            error = file.Error();
            return FileReadProblem::CannotOpen;
    }
    // An empty file is refused as CannotGet rather than read.
    if (file.Size() == 0) {
        return FileReadProblem::CannotGet;
    }
    size = static_cast<uint32_t>(file.Size());
    return FileReadProblem::None;
}

FileReadProblem ReadInputFile(const std::filesystem::path& path, const FileRoom& room,
                              uint32_t& size, int& error, bool listedRegular) {
    LibBrannock::InputFile file;
    uint32_t fileSize = 0;
    const FileReadProblem problem = OpenInputFile(path, file, fileSize, error, listedRegular);
    if (problem != FileReadProblem::None) {
        return problem;
    }
    uint8_t* data = room(fileSize);
    // `size` is written only on success; a null buffer from `room` gives OutOfMemory.
    if (data == nullptr) {
        return FileReadProblem::OutOfMemory;
    }
    if (file.ReadExactly(data, fileSize) != LibBrannock::InputProblem::None) {
        return FileReadProblem::CannotGet;
    }
    size = fileSize;
    return FileReadProblem::None;
}
