/*
 * Builds a lookup from the hash that HashEntryName gives an in-pack name to the path to show for
 * it. The lookup is built either from one directory tree (Load) or from the roots of a pack
 * description (LoadPack). Both walk with WalkTree, gather pairs of shown path and in-pack name,
 * and pass them to Store. Store keeps the first shown path of each hash in `paths` and later ones
 * in `collisions`. Link loops are noted in `loops` rather than followed. Find and FindAll read
 * only what the last successful load stored.
 */
#include "NameTree.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "DmoPack.h"
#include "Platform.h"
#include "TreeWalk.h"

namespace {

namespace Platform = LibBrannock::Platform;

// `path` as UTF-8 text with "/" between its levels, whatever the system's
// separator.
std::string GenericText(const std::filesystem::path& path) {
    // Joining the path's elements with "/" makes "sub\a.txt" and "sub/a.txt" both give
    // "sub/a.txt".
    std::string text;
    for (const std::filesystem::path& level : path) {
        if (!text.empty()) {
            text += '/';
        }
        text += Platform::PathText(level);
    }
    return text;
}

}  // namespace

bool NameTree::Load(const std::string& root, bool useUtf8, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code failure;
    // A failed check (error_code set) also counts as not a directory.
    if (!fs::is_directory(Platform::NativePath(root), failure)) {
        error = "is not a directory";
        return false;
    }
    // The packer's own walk, so that a file it reached through a link to a
    // directory is named here too.
    const fs::path start = Platform::NativePath(WithoutTrailingSeparators(root));
    std::vector<std::string> relativePaths;
    // Cleared so that `loops` describes only this walk.
    loops.clear();
    TreeWalkCallbacks callbacks;
    callbacks.directoryNotRead = [&error](const fs::path& directory, const std::string& reason) {
        error = "cannot be read completely: " + Platform::PathText(directory) + ": " + reason;
    };
    callbacks.loopSkipped = [this](const fs::path& link, const std::string& target) {
        loops.push_back(Platform::PathText(link) + " leads back to " + target + ", not followed");
        return RunOutcome::Completed;
    };
    // Only regular files get a name, and each name is relative to `start`: "root/sub/a.txt" gives
    // "sub/a.txt".
    callbacks.file = [&](const fs::path& file, bool) {
        std::error_code typeFailure;
        if (fs::is_regular_file(file, typeFailure) && !typeFailure) {
            relativePaths.push_back(GenericText(file.lexically_relative(start)));
        }
        return RunOutcome::Completed;
    };
    // An aborted walk returns before Store, so the maps of the previous load stay as they were.
    if (WalkTree(start, false, callbacks) == RunOutcome::Aborted) {
        return false;
    }

    std::vector<std::pair<std::string, std::string>> named;
    for (std::string& path : relativePaths) {
        // Without UTF-8 the hashed name is the path in NameCodePage, as a pack written in that
        // code page would hash it. The shown path stays UTF-8.
        std::string inPackName = useUtf8 ? path : WideToCodePage(NameCodePage, Utf8ToWide(path));
        named.emplace_back(std::move(path), std::move(inPackName));
    }
    Store(named);
    return true;
}

bool NameTree::LoadPack(const PackInfo& pack, bool useUtf8, std::string& error) {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> named;
    loops.clear();
    TreeWalkCallbacks callbacks;
    callbacks.directoryNotRead = [&error](const fs::path& directory, const std::string& reason) {
        error = "cannot read directory " + Platform::PathText(directory) + ": " + reason;
    };
    callbacks.loopSkipped = [this](const fs::path& link, const std::string& target) {
        loops.push_back(Platform::PathText(link) + " leads back to " + target + ", not followed");
        return RunOutcome::Completed;
    };
    for (const std::string& root : pack.paths) {
        const std::string rootText = WithoutTrailingSeparators(root);
        // Set anew for each root so that it uses that root's `rootText`.
        callbacks.file = [&](const fs::path& file, bool) {
            std::error_code typeFailure;
            if (!fs::is_regular_file(file, typeFailure) || typeFailure) {
                return RunOutcome::Completed;
            }
            // The name as shown (UTF-8) and as the packer hashed it.
            const std::string fileText = Platform::PathText(file);
            std::string shown;
            std::string inPackName;
            // The name is formed twice: once as UTF-8 for display, and once in the form `useUtf8`
            // chooses, for hashing.
            if (!FormPackName(fileText, pack, pack.basic, rootText, true, shown) ||
                !FormPackName(fileText, pack, pack.basic, rootText, useUtf8, inPackName)) {
                error = "cannot form the in-pack name of " + fileText;
                return RunOutcome::Aborted;
            }
            named.emplace_back(std::move(shown), std::move(inPackName));
            return RunOutcome::Completed;
        };
        if (WalkTree(Platform::NativePath(root), false, callbacks) == RunOutcome::Aborted) {
            return false;
        }
    }
    Store(named);
    return true;
}

void NameTree::Store(std::vector<std::pair<std::string, std::string>>& named) {
    // Sorting by shown path first makes the first path kept for a hash the smallest one, whatever
    // order the walk took.
    std::sort(named.begin(), named.end());
    paths.clear();
    collisions.clear();
    for (auto& [shown, inPackName] : named) {
        const uint32_t hash = HashEntryName(inPackName);
        // A hash already in `paths` keeps its earlier path, and the later one goes to
        // `collisions`.
        if (!paths.emplace(hash, shown).second) {
            collisions.emplace(hash, std::move(shown));
        }
    }
}

const std::string* NameTree::Find(uint32_t hash) const {
    const auto found = paths.find(hash);
    return found != paths.end() ? &found->second : nullptr;
}

std::vector<std::string> NameTree::FindAll(uint32_t hash) const {
    std::vector<std::string> all;
    if (const std::string* first = Find(hash)) {
        all.push_back(*first);
    }
    const auto [begin, end] = collisions.equal_range(hash);
    for (auto i = begin; i != end; ++i) {
        all.push_back(i->second);
    }
    // The path from `paths` stays in front and only those after it are sorted: "a", then "c" and
    // "b", gives "a", "b", "c".
    std::sort(all.begin() + (all.empty() ? 0 : 1), all.end());
    return all;
}
