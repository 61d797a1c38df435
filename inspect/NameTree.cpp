/*
 * Maps the name hash of every regular file under a directory to its relative path, so that hashed
 * entry names can be turned back into paths. Load walks the tree with the packer's walk and sorts
 * the paths. It hashes each one as it would be named in a pack (UTF-8 as is, or converted to
 * NameCodePage), keeping the first path for each hash in paths and every later one in collisions.
 * Find and FindAll then look up a hash.
 */
#include "NameTree.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "CodePage.h"
#include "DmoPack.h"
#include "TreeWalk.h"

bool NameTree::Load(const std::string& root, bool useUtf8, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code failure;
    // A check that fails with an error is also reported as "is not a directory".
    if (!fs::is_directory(root, failure)) {
        error = "is not a directory";
        return false;
    }
    // The packer's own walk, so that a file it reached through a link to a
    // directory is named here too.
    const fs::path start(WithoutTrailingSeparators(root));
    std::vector<std::string> relativePaths;
    loops.clear();
    TreeWalkCallbacks callbacks;
    // An unreadable directory only leaves its reason in `error`; the load fails only if WalkTree
    // reports Aborted.
    callbacks.directoryNotRead = [&error](const fs::path& directory, const std::string& reason) {
        error = "cannot be read completely: " + directory.string() + ": " + reason;
    };
    // A link leading back into the tree is noted in loops, and the walk goes on past it.
    callbacks.loopSkipped = [this](const fs::path& link, const std::string& target) {
        loops.push_back(link.string() + " leads back to " + target + ", not followed");
        return RunOutcome::Completed;
    };
    callbacks.file = [&](const fs::path& file) {
        std::error_code typeFailure;
        if (fs::is_regular_file(file, typeFailure) && !typeFailure) {
            relativePaths.push_back(file.lexically_relative(start).generic_string());
        }
        return RunOutcome::Completed;
    };
    if (WalkTree(start, false, callbacks) == RunOutcome::Aborted) {
        return false;
    }

    // Sorting before hashing makes the path kept in paths the smallest for its hash, whatever
    // order the walk found the files in.
    std::sort(relativePaths.begin(), relativePaths.end());
    paths.clear();
    collisions.clear();
    for (const std::string& path : relativePaths) {
        const std::string inPackName =
            useUtf8 ? path : WideToCodePage(NameCodePage, Utf8ToWide(path));
        const uint32_t hash = HashEntryName(inPackName);
        if (!paths.emplace(hash, path).second) {
            collisions.emplace(hash, path);
        }
    }
    return true;
}

// Returns a pointer into paths, which stays valid until the next Load, or null when no file has
// that hash.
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
    // The path from paths stays first, and only the colliding paths behind it are sorted.
    std::sort(all.begin() + (all.empty() ? 0 : 1), all.end());
    return all;
}
