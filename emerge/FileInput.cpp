#include "FileInput.h"

#include <cerrno>
#include <string>

#include "InputFile.h"
#include "Platform.h"

namespace {

// A file's size travels to the back ends as a 32-bit count, so every file
// must be smaller than this.
constexpr uint64_t MaxFileSize = uint64_t{1} << 31;

namespace Platform = LibBrannock::Platform;

}  // namespace

FileReadProblem OpenInputFile(const std::filesystem::path& path, LibBrannock::InputFile& file,
                              uint32_t& size, int& error, bool listedRegular) {
    const std::string text = Platform::PathText(path);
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
    if (data == nullptr) {
        return FileReadProblem::OutOfMemory;
    }
    if (file.ReadExactly(data, fileSize) != LibBrannock::InputProblem::None) {
        return FileReadProblem::CannotGet;
    }
    size = fileSize;
    return FileReadProblem::None;
}
