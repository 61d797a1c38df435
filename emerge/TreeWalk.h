#pragma once

// The walk of the packer over a root of a pack, and the forming of in-pack
// names from the paths it finds; korvath-inspect walks --names trees with it.
//
// Depth first, in the order in which the file system lists each directory
// (byte order of the names when sorted). Links to directories are followed,
// but a link back into a directory being walked is reported and not followed
// again. No folder is entered, and no file handed on through a link, more than
// MaxLinkPaths times in one walk: a tree of links can make paths without end
// to one folder (a chain of folders each holding two links to the next makes
// 2^depth). Everything that is not a directory is handed on as a file. Entries
// are handed on as the directory is read, so that the files of a large
// directory reach the run before the rest of it is listed; a sorted walk
// lists each directory whole first.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "GameInterfaces.h"
#include "RunOutcome.h"

// The code page of in-pack names when "use-utf8" is false.
constexpr unsigned NameCodePage = 949;

// The most times one walk enters a folder, or hands on one file through links
// (under as many names); a further path to it is left out.
constexpr unsigned MaxLinkPaths = 16;

struct TreeWalkCallbacks {
    // A file found; `listedRegular` when the directory listing says it is a
    // regular file (not a link, not anything else). Aborted stops the walk.
    std::function<RunOutcome(const std::filesystem::path& file, bool listedRegular)> file;
    // A directory could not be examined or listed, for `reason`; the walk
    // then stops with Aborted.
    std::function<void(const std::filesystem::path& directory, const std::string& reason)>
        directoryNotRead;
    // The directory link `link` leads back to `target` ("?" when that
    // cannot be told), a directory being walked: it is not followed. Aborted
    // stops the walk.
    std::function<RunOutcome(const std::filesystem::path& link, const std::string& target)>
        loopSkipped;
    // `entry` leads to `target` ("?" when that cannot be told), which the
    // walk has entered (a folder) or handed on through links (a file)
    // MaxLinkPaths times already: it is left out, and so is every further
    // path to `target`, without a call. Null leaves them out without a word.
    // Aborted stops the walk.
    std::function<RunOutcome(const std::filesystem::path& entry, const std::string& target)>
        tooManyPaths;
    // Asked for every entry before it is entered (a directory) or handed on
    // (anything else); true leaves it out: a directory is not entered, a file
    // is not opened. Null leaves nothing out.
    std::function<bool(const std::filesystem::path& entry, bool isDirectory)> skip;
};

// Walks the directory `directory` (its trailing separators dropped) and
// everything below it. Completed when the whole tree was walked.
RunOutcome WalkTree(const std::filesystem::path& directory, bool sorted,
                    const TreeWalkCallbacks& callbacks);

// `text` without separators at its end; a text made only of separators keeps
// its first one ("/" is the file system's root).
std::string WithoutTrailingSeparators(std::string text);

// The part of `path`, found by WalkTree below the root text `rootText`
// (given without trailing separators), below the root: "ui/a.png" for
// "data/ui/a.png" below "data".
std::string_view PathBelowRoot(std::string_view path, std::string_view rootText);

// Forms in `packName` the in-pack name of the file at `filePath` (which
// starts with the root text `root`, given without trailing separators):
// backslashes become "/", the name is converted to code page 949 unless
// `useUtf8`, and with a "basic" or "nobasic" the root is replaced by `basic`
// (nobasic also takes the separator after it). False when the root must be
// replaced but cannot be found in the name.
bool FormPackName(const std::string& filePath, const PackInfo& info, const std::string& basic,
                  const std::string& root, bool useUtf8, std::string& packName);
