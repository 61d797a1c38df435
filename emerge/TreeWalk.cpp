#include "TreeWalk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "CodePage.h"

namespace {

namespace fs = std::filesystem;

// A directory as the file system knows it, whatever path leads to it.
struct DirectoryId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const DirectoryId&) const = default;
};

// Fills `id` for the directory at `directory`, links followed. False, with
// errno set, when it cannot be examined.
bool IdentifyDirectory(const fs::path& directory, DirectoryId& id) {
    struct stat status;
    if (::stat(directory.c_str(), &status) != 0) {
        return false;
    }
    id = DirectoryId{status.st_dev, status.st_ino};
    return true;
}

class Walk {
public:
    Walk(bool sorted, const TreeWalkCallbacks& callbacks) : sorted(sorted), callbacks(callbacks) {}

    RunOutcome Directory(const fs::path& directory, const DirectoryId& directoryId);

private:
    RunOutcome NotRead(const fs::path& directory, const std::string& reason) {
        callbacks.directoryNotRead(directory, reason);
        return RunOutcome::Aborted;
    }

    const bool sorted;
    const TreeWalkCallbacks& callbacks;
    // Invariant: every directory between the root and the one being walked,
    // so that a link that leads to one of them, which would walk the same
    // tree again without end, is seen. One stat per directory keeps this
    // cheap however deep the tree is.
    std::vector<DirectoryId> directoriesOnWalk;
};

RunOutcome Walk::Directory(const fs::path& directory, const DirectoryId& directoryId) {
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    if (error) {
        return NotRead(directory, error.message());
    }
    // The whole listing is taken first, so that it can be put in order.
    std::vector<fs::directory_entry> listing;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        listing.push_back(*entries);
    }
    if (error) {
        return NotRead(directory, error.message());
    }
    if (sorted) {
        // std::string compares like memcmp: unsigned bytes, whatever the locale.
        std::sort(listing.begin(), listing.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) {
                      return a.path().filename().native() < b.path().filename().native();
                  });
    }

    directoriesOnWalk.push_back(directoryId);
    for (const fs::directory_entry& entry : listing) {
        std::error_code statusError;
        const bool isDirectory = entry.is_directory(statusError);
        if (callbacks.skip && callbacks.skip(entry.path(), isDirectory)) {
            continue;
        }
        if (isDirectory) {
            DirectoryId childId;
            if (!IdentifyDirectory(entry.path(), childId)) {
                return NotRead(entry.path(), std::strerror(errno));
            }
            if (std::find(directoriesOnWalk.begin(), directoriesOnWalk.end(), childId) !=
                directoriesOnWalk.end()) {
                std::error_code targetError;
                const fs::path target = fs::canonical(entry.path(), targetError);
                if (callbacks.loopSkipped(entry.path(), targetError ? "?" : target.string()) ==
                    RunOutcome::Aborted) {
                    return RunOutcome::Aborted;
                }
                continue;
            }
            if (Directory(entry.path(), childId) == RunOutcome::Aborted) {
                return RunOutcome::Aborted;
            }
            continue;
        }
        // The type the listing gave, without a look at the file itself.
        std::error_code typeError;
        const bool listedRegular = !entry.is_symlink(typeError) && entry.is_regular_file(typeError);
        if (callbacks.file(entry.path(), listedRegular) == RunOutcome::Aborted) {
            return RunOutcome::Aborted;
        }
    }
    directoriesOnWalk.pop_back();
    return RunOutcome::Completed;
}

}  // namespace

std::string WithoutTrailingSeparators(std::string text) {
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

RunOutcome WalkTree(const fs::path& directory, bool sorted, const TreeWalkCallbacks& callbacks) {
    // A root written with separators at its end names the same directory as
    // without them, and must give the same names.
    const fs::path start(WithoutTrailingSeparators(directory.string()));
    DirectoryId startId;
    if (!IdentifyDirectory(start, startId)) {
        callbacks.directoryNotRead(start, std::strerror(errno));
        return RunOutcome::Aborted;
    }
    Walk walk(sorted, callbacks);
    return walk.Directory(start, startId);
}

std::string_view PathBelowRoot(std::string_view path, std::string_view rootText) {
    if (path.starts_with(rootText)) {
        path.remove_prefix(rootText.size());
    }
    while (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    return path;
}

bool FormPackName(const std::string& filePath, const PackInfo& info, const std::string& basic,
                  const std::string& root, bool useUtf8, std::string& packName) {
    packName = filePath;
    std::replace(packName.begin(), packName.end(), '\\', '/');

    // The root is searched for in the name's own encoding, so a non-ASCII
    // root is converted together with the name. Its backslashes stay: such a
    // root is not found in a name whose backslashes became "/".
    std::string rootText = root;
    if (!useUtf8) {
        packName = WideToCodePage(NameCodePage, Utf8ToWide(packName));
        rootText = WideToCodePage(NameCodePage, Utf8ToWide(root));
    }
    if (basic.empty() && !info.noBasic) {
        return true;
    }
    const size_t position = packName.find(rootText);
    if (position == std::string::npos) {
        return false;
    }
    // nobasic also takes the separator that follows the root, unless the root
    // is itself a separator ("/").
    size_t length = rootText.size();
    if (info.noBasic && !rootText.ends_with('/')) {
        ++length;
    }
    packName.replace(position, length, basic);
    return true;
}
