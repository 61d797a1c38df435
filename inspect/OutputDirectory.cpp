/*
 * Turns archive entry names into relative path levels and writes files only below one opened
 * directory. SplitEntryName refuses names that could leave the directory. WriteFileWith then
 * descends level by level through handles opened by OpenLevel, creates the file fresh, lets a
 * writer fill it, and removes the file when writing or closing fails. WriteFile and WriteAt share
 * WriteAll, which loops until every byte is written.
 */
#include "OutputDirectory.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "FileDescriptor.h"
#include "Platform.h"

namespace {

namespace Platform = LibBrannock::Platform;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

using Platform::ErrorText;

// Opens the directory `level` inside `parent` as `child`, creating it when
// missing. A link in place of the directory is refused, never followed.
bool OpenLevel(const Platform::FolderHandle& parent, const std::string& level,
               Platform::FolderHandle& child, std::string& reason) {
    // EEXIST is accepted so that an existing directory is simply opened; if something other than a
    // directory stands there, OpenFolder below refuses it.
    if (const int error = parent.MakeFolder(level); error != 0 && error != EEXIST) {
        reason = "cannot create the directory " + level + ": " + ErrorText(error);
        return false;
    }
    if (const int error = parent.OpenFolder(level, child); error != 0) {
        // ELOOP or ENOTDIR means the place holds a link or a non-directory, which is named as such
        // rather than given the system's text.
        reason = (error == ELOOP || error == ENOTDIR)
                     ? level + " is a link or not a directory; not followed"
                     : "cannot open the directory " + level + ": " + ErrorText(error);
        return false;
    }
    return true;
}

// Writes all of `data` at `offset` of `fd`. Returns 0 or the error.
int WriteAll(int fd, std::span<const uint8_t> data, uint64_t offset = 0) {
    size_t written = 0;
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. A write
    // of zero bytes is treated as a full disk (ENOSPC), so the loop cannot spin forever.
    while (written < data.size()) {
        size_t wrote = 0;
        if (const int error = Platform::WriteAt(fd, data.data() + written, data.size() - written,
                                                offset + written, wrote);
            error != 0) {
            return error;
        }
        if (wrote == 0) {
            return ENOSPC;
        }
        written += wrote;
    }
    return 0;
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
    // The test is start <= size so that the level after the last separator is taken too. For
    // "d:/data//./x.tga" this gives "d", "data" and "x.tga", with the empty and "." levels
    // dropped.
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
    // With a drive, the letter level alone names no file, so "d:/" and "d:/./" are refused, as is
    // "./".
    if (levels.size() <= (drive ? 1u : 0u)) {
        levels.clear();
        reason = "the name names no file";
        return false;
    }
    return true;
}

bool OutputDirectory::Open(const std::string& path, std::string& reason) {
    std::error_code error;
    std::filesystem::create_directories(Platform::NativePath(path), error);
    if (error) {
        reason = "cannot create it: " + error.message();
        return false;
    }
    if (const int failed = directory.Open(path); failed != 0) {
        reason = "cannot open it: " + ErrorText(failed);
        return false;
    }
    return true;
}

int OutputDirectory::WriteAt(int descriptor, std::span<const uint8_t> data, uint64_t offset) {
    return WriteAll(descriptor, data, offset);
}

bool OutputDirectory::WriteFile(const std::vector<std::string>& levels,
                                std::span<const uint8_t> data, bool overwrite,
                                std::string& reason) {
    // The bytes go from offset 0 of the new file.
    return WriteFileWith(
        levels, [data](int descriptor) { return WriteAll(descriptor, data); }, overwrite, reason);
}

bool OutputDirectory::WriteFileWith(const std::vector<std::string>& levels,
                                    const FileWriter& writer, bool overwrite, std::string& reason) {
    if (!directory.IsOpen() || levels.empty()) {
        reason = "no output directory is open";
        return false;
    }
    // Invariant: `*parent` is a directory at or below the output directory,
    // reached without following any link.
    const Platform::FolderHandle* parent = &directory;
    Platform::FolderHandle opened;
    // Every level but the last is a directory. parent is repointed to opened only after the move,
    // so it never refers to a handle that has been moved from.
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        Platform::FolderHandle next;
        if (!OpenLevel(*parent, levels[i], next, reason)) {
            return false;
        }
        opened = std::move(next);
        parent = &opened;
    }

    // What stands at the place is removed rather than truncated: a link, or
    // a second name of a file outside the directory, is never written through.
    const std::string& fileName = levels.back();
    if (overwrite) {
        if (const int error = parent->Remove(fileName); error != 0 && error != ENOENT) {
            reason = "cannot replace what stands at its place: " + ErrorText(error);
            return false;
        }
    }
    int created = -1;
    // CreateNewFile fails with EEXIST when anything is left at the name, so without overwrite an
    // existing file is never touched.
    if (const int error = parent->CreateNewFile(fileName, created); error != 0) {
        reason = error == EEXIST ? "the file exists (--force replaces it)"
                                 : "cannot create the file: " + ErrorText(error);
        return false;
    }
    LibBrannock::FileDescriptor file(created);
    const int writeError = writer(file.Get());
    // The file is closed before either result is checked, so a failed close also counts as a
    // failed write.
    const int closeError = Platform::CloseFile(file.Release());
    // -1 means the writer has already reported its failure. The partial file is removed and reason
    // is left as it was.
    if (writeError == -1) {
        parent->Remove(fileName);
        return false;
    }
    if (writeError != 0 || closeError != 0) {
        reason = "cannot write the file: " + ErrorText(writeError != 0 ? writeError : closeError);
        parent->Remove(fileName);
        return false;
    }
    return true;
}
