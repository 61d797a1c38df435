#include "TreeWalk.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "Platform.h"

namespace {

namespace fs = std::filesystem;
namespace Platform = LibBrannock::Platform;

// A directory as the file system knows it, whatever path leads to it.
struct DirectoryId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const DirectoryId&) const = default;
};

// Fills `id` for the directory at `directory`, links followed. Returns 0,
// or the system's error when it cannot be examined.
int IdentifyDirectory(const std::string& directory, DirectoryId& id) {
    Platform::FileStatus status;
    if (const int error = Platform::StatusOf(directory, status); error != 0) {
        return error;
    }
    id = DirectoryId{status.device, status.inode};
    return 0;
}

class Walk {
public:
    Walk(bool sorted, const TreeWalkCallbacks& callbacks) : sorted(sorted), callbacks(callbacks) {}

    RunOutcome Directory(const std::string& directory, const DirectoryId& directoryId);

private:
    // Directories kept open at once while their entries are handed on: below
    // that depth a directory is listed whole and closed before its entries
    // are, so that no tree is too deep for the descriptors a process has.
    static constexpr size_t MaxOpenListings = 32;

    RunOutcome NotRead(const fs::path& directory, const std::string& reason) {
        callbacks.directoryNotRead(directory, reason);
        return RunOutcome::Aborted;
    }
    RunOutcome Entry(const std::string& directory, const Platform::FolderEntry& listed);
    // Counts one more path to `id`; false (after the callback's one call for
    // `id`) when MaxLinkPaths were taken already. Sets `outcome`.
    bool TakePath(const DirectoryId& id, const fs::path& path, RunOutcome& outcome);

    const bool sorted;
    const TreeWalkCallbacks& callbacks;
    // Invariant: every directory between the root and the one being walked,
    // so that a link that leads to one of them, which would walk the same
    // tree again without end, is seen. One stat per directory keeps this
    // cheap however deep the tree is.
    std::vector<DirectoryId> directoriesOnWalk;
    size_t openListings = 0;
    // The paths taken so far to each folder entered and to each file handed
    // on through a link. Only folders and links are counted: a plain file
    // costs nothing here.
    std::map<std::pair<uint64_t, uint64_t>, unsigned> pathsTaken;
};

bool Walk::TakePath(const DirectoryId& id, const fs::path& path, RunOutcome& outcome) {
    outcome = RunOutcome::Completed;
    unsigned& taken = pathsTaken[{id.device, id.inode}];
    if (taken < MaxLinkPaths) {
        ++taken;
        return true;
    }
    if (taken == MaxLinkPaths) {
        ++taken;  // told once
        if (callbacks.tooManyPaths) {
            std::error_code targetError;
            const fs::path target = fs::canonical(path, targetError);
            outcome = callbacks.tooManyPaths(path, targetError ? "?" : Platform::PathText(target));
        }
    }
    return false;
}

RunOutcome Walk::Directory(const std::string& directory, const DirectoryId& directoryId) {
    std::optional<Platform::FolderListing> listing(std::in_place, directory);
    if (listing->Error() != 0) {
        return NotRead(Platform::NativePath(directory), Platform::ErrorText(listing->Error()));
    }
    directoriesOnWalk.push_back(directoryId);
    Platform::FolderEntry entry;
    if (!sorted && openListings < MaxOpenListings) {
        // Each entry is handed on as it is listed: the files of a folder go
        // to the workers while the rest of it is still being read.
        ++openListings;
        RunOutcome outcome = RunOutcome::Completed;
        while (outcome == RunOutcome::Completed && listing->Next(entry)) {
            outcome = Entry(directory, entry);
        }
        --openListings;
        if (outcome == RunOutcome::Aborted) {
            return RunOutcome::Aborted;
        }
        if (listing->Error() != 0) {
            return NotRead(Platform::NativePath(directory), Platform::ErrorText(listing->Error()));
        }
    } else {
        // The whole listing first: to be put in order, or to be closed before
        // the walk goes deeper.
        std::vector<Platform::FolderEntry> entries;
        while (listing->Next(entry)) {
            entries.push_back(entry);
        }
        if (listing->Error() != 0) {
            return NotRead(Platform::NativePath(directory), Platform::ErrorText(listing->Error()));
        }
        listing.reset();
        if (sorted) {
            // std::string compares like memcmp: unsigned bytes, whatever the
            // locale.
            std::sort(entries.begin(), entries.end(),
                      [](const Platform::FolderEntry& a, const Platform::FolderEntry& b) {
                          return a.name < b.name;
                      });
        }
        for (const Platform::FolderEntry& listed : entries) {
            if (Entry(directory, listed) == RunOutcome::Aborted) {
                return RunOutcome::Aborted;
            }
        }
    }
    directoriesOnWalk.pop_back();
    return RunOutcome::Completed;
}

RunOutcome Walk::Entry(const std::string& directory, const Platform::FolderEntry& listed) {
    // The path as the parent's path and the name joined as std::filesystem
    // joins them.
    std::string text = directory;
    if (!text.empty() && text.back() != '/') {
        text += '/';
    }
    text += listed.name;

    // The type from the listing where it tells; links are followed to what
    // they lead to.
    using Platform::FileKind;
    bool isDirectory = listed.kind == FileKind::Folder;
    bool listedRegular = listed.kind == FileKind::Regular;
    // What a link that is not a folder leads to, to count the paths to it.
    std::optional<DirectoryId> linkedFile;
    if (listed.kind == FileKind::Missing || listed.kind == FileKind::Link) {
        Platform::FileStatus status;
        bool isLink = listed.kind == FileKind::Link;
        if (!isLink && Platform::StatusOf(text, status, false) == 0) {
            isLink = status.kind == FileKind::Link;
            isDirectory = status.kind == FileKind::Folder;
            listedRegular = status.kind == FileKind::Regular;
        }
        if (isLink) {
            const bool examined = Platform::StatusOf(text, status) == 0;
            isDirectory = examined && status.kind == FileKind::Folder;
            listedRegular = false;
            if (examined && !isDirectory) {
                linkedFile = DirectoryId{status.device, status.inode};
            }
        }
    }

    const fs::path path = Platform::NativePath(text);
    if (callbacks.skip && callbacks.skip(path, isDirectory)) {
        return RunOutcome::Completed;
    }
    if (!isDirectory) {
        if (RunOutcome outcome; linkedFile && !TakePath(*linkedFile, path, outcome)) {
            return outcome;
        }
        return callbacks.file(path, listedRegular);
    }
    DirectoryId childId;
    if (const int error = IdentifyDirectory(text, childId); error != 0) {
        return NotRead(path, Platform::ErrorText(error));
    }
    if (std::find(directoriesOnWalk.begin(), directoriesOnWalk.end(), childId) !=
        directoriesOnWalk.end()) {
        std::error_code targetError;
        const fs::path target = fs::canonical(path, targetError);
        return callbacks.loopSkipped(path, targetError ? "?" : Platform::PathText(target));
    }
    if (RunOutcome outcome; !TakePath(childId, path, outcome)) {
        return outcome;
    }
    return Directory(text, childId);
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
    const std::string start = WithoutTrailingSeparators(Platform::PathText(directory));
    DirectoryId startId;
    if (const int error = IdentifyDirectory(start, startId); error != 0) {
        callbacks.directoryNotRead(Platform::NativePath(start), Platform::ErrorText(error));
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
