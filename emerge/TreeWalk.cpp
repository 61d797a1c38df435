#include "TreeWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
bool IdentifyDirectory(const char* directory, DirectoryId& id) {
    struct stat status;
    if (::stat(directory, &status) != 0) {
        return false;
    }
    id = DirectoryId{status.st_dev, status.st_ino};
    return true;
}

// One entry of a directory listing: its name and the type the listing gave
// (DT_UNKNOWN when the file system gives none).
struct ListedEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// An open directory, read one entry at a time.
class Listing {
public:
    explicit Listing(const std::string& directory) {
        const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) {
            error = errno;
            return;
        }
        handle = ::fdopendir(descriptor);
        if (handle == nullptr) {
            error = errno;
            ::close(descriptor);
        }
    }
    ~Listing() { Close(); }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // The system's error of the opening or of the last read, 0 for none.
    int Error() const { return error; }

    // The next entry but "." and "..". False at the end of the listing, or on
    // an error (Error() then tells).
    bool Next(ListedEntry& entry) {
        if (handle == nullptr) {
            return false;
        }
        for (;;) {
            errno = 0;
            const dirent* found = ::readdir(handle);
            if (found == nullptr) {
                error = errno;
                return false;
            }
            const char* name = found->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            entry.name.assign(name);
            entry.type = found->d_type;
            return true;
        }
    }

    void Close() {
        if (handle != nullptr) {
            ::closedir(handle);
            handle = nullptr;
        }
    }

private:
    DIR* handle = nullptr;
    int error = 0;
};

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
    RunOutcome Entry(const std::string& directory, const ListedEntry& listed);

    const bool sorted;
    const TreeWalkCallbacks& callbacks;
    // Invariant: every directory between the root and the one being walked,
    // so that a link that leads to one of them, which would walk the same
    // tree again without end, is seen. One stat per directory keeps this
    // cheap however deep the tree is.
    std::vector<DirectoryId> directoriesOnWalk;
    size_t openListings = 0;
};

RunOutcome Walk::Directory(const std::string& directory, const DirectoryId& directoryId) {
    Listing listing(directory);
    if (listing.Error() != 0) {
        return NotRead(directory, std::strerror(listing.Error()));
    }
    directoriesOnWalk.push_back(directoryId);
    ListedEntry entry;
    if (!sorted && openListings < MaxOpenListings) {
        // Each entry is handed on as it is listed: the files of a folder go
        // to the workers while the rest of it is still being read.
        ++openListings;
        RunOutcome outcome = RunOutcome::Completed;
        while (outcome == RunOutcome::Completed && listing.Next(entry)) {
            outcome = Entry(directory, entry);
        }
        --openListings;
        if (outcome == RunOutcome::Aborted) {
            return RunOutcome::Aborted;
        }
        if (listing.Error() != 0) {
            return NotRead(directory, std::strerror(listing.Error()));
        }
    } else {
        // The whole listing first: to be put in order, or to be closed before
        // the walk goes deeper.
        std::vector<ListedEntry> entries;
        while (listing.Next(entry)) {
            entries.push_back(entry);
        }
        if (listing.Error() != 0) {
            return NotRead(directory, std::strerror(listing.Error()));
        }
        listing.Close();
        if (sorted) {
            // std::string compares like memcmp: unsigned bytes, whatever the
            // locale.
            std::sort(entries.begin(), entries.end(),
                      [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
        }
        for (const ListedEntry& listed : entries) {
            if (Entry(directory, listed) == RunOutcome::Aborted) {
                return RunOutcome::Aborted;
            }
        }
    }
    directoriesOnWalk.pop_back();
    return RunOutcome::Completed;
}

RunOutcome Walk::Entry(const std::string& directory, const ListedEntry& listed) {
    // The path as the parent's path and the name joined as std::filesystem
    // joins them.
    std::string text = directory;
    if (!text.empty() && text.back() != '/') {
        text += '/';
    }
    text += listed.name;

    // The type from the listing where it tells; links are followed to what
    // they lead to.
    bool isDirectory = listed.type == DT_DIR;
    bool listedRegular = listed.type == DT_REG;
    if (listed.type == DT_UNKNOWN || listed.type == DT_LNK) {
        struct stat status;
        bool isLink = listed.type == DT_LNK;
        if (!isLink && ::lstat(text.c_str(), &status) == 0) {
            isLink = S_ISLNK(status.st_mode);
            isDirectory = S_ISDIR(status.st_mode);
            listedRegular = S_ISREG(status.st_mode);
        }
        if (isLink) {
            isDirectory = ::stat(text.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
            listedRegular = false;
        }
    }

    const fs::path path(std::move(text));
    if (callbacks.skip && callbacks.skip(path, isDirectory)) {
        return RunOutcome::Completed;
    }
    if (!isDirectory) {
        return callbacks.file(path, listedRegular);
    }
    DirectoryId childId;
    if (!IdentifyDirectory(path.c_str(), childId)) {
        return NotRead(path, std::strerror(errno));
    }
    if (std::find(directoriesOnWalk.begin(), directoriesOnWalk.end(), childId) !=
        directoriesOnWalk.end()) {
        std::error_code targetError;
        const fs::path target = fs::canonical(path, targetError);
        return callbacks.loopSkipped(path, targetError ? "?" : target.string());
    }
    return Directory(path.native(), childId);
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
    if (!IdentifyDirectory(start.c_str(), startId)) {
        callbacks.directoryNotRead(start, std::strerror(errno));
        return RunOutcome::Aborted;
    }
    Walk walk(sorted, callbacks);
    return walk.Directory(start.native(), startId);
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
