/*
 * Finds conflicts among a run's files: two paths that are one file, a file that a pack root would
 * walk into, and a file with a name of the packer's own hidden files. IdentityOf resolves each
 * path to an absolute name and, when its status can be taken, its device and inode. Files are then
 * compared both by spelling and by identity on disk.
 */
#include "RunOutputs.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "Platform.h"

namespace {

namespace fs = std::filesystem;
namespace Platform = LibBrannock::Platform;

struct Identity {
    std::string name;  // absolute, normalised, existing folders resolved
    std::optional<std::pair<uint64_t, uint64_t>> inode;  // device and inode
};

Identity IdentityOf(const std::string& path) {
    Identity identity;
    std::error_code error;
    const fs::path native = Platform::NativePath(path);
    // If resolving fails, the path is normalised only lexically, so a missing folder still yields
    // a name that can be compared.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(native, error), error);
    identity.name = Platform::PathText(error ? native.lexically_normal() : resolved);
    Platform::FileStatus status;
    if (Platform::StatusOf(path, status) == 0) {
        identity.inode = std::pair{status.device, status.inode};
    }
    return identity;
}

}  // namespace

std::vector<std::string> OutputClashes(const std::vector<RunFile>& files) {
    std::vector<Identity> identities;
    identities.reserve(files.size());
    for (const RunFile& file : files) {
        identities.push_back(IdentityOf(file.path));
    }
    std::vector<std::string> lines;
    for (size_t i = 0; i < files.size(); ++i) {
        for (size_t j = i + 1; j < files.size(); ++j) {
            // Only pairs with at least one output are checked; two inputs may be the same file.
            if (!files[i].output && !files[j].output) {
                continue;
            }
            // Files sharing a non-empty group may be one file; an empty group never excuses a
            // pair.
            if (!files[i].group.empty() && files[i].group == files[j].group) {
                continue;
            }
            const bool sameName = identities[i].name == identities[j].name;
            // Both sides need an inode to match, so files whose status cannot be taken compare by
            // name only.
            const bool sameFile = identities[i].inode && identities[i].inode == identities[j].inode;
            if (sameName || sameFile) {
                lines.push_back(files[i].path + " (" + files[i].role + ") and " + files[j].path +
                                " (" + files[j].role + ") are one file");
            }
        }
    }
    return lines;
}

std::vector<std::string> FilesInRoots(const std::vector<RunFile>& files,
                                      const std::vector<std::string>& roots,
                                      const std::string& outputFolder) {
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
    const std::string resolvedOutput = IdentityOf(outputFolder.empty() ? "." : outputFolder).name;
    std::vector<std::string> lines;
    for (const RunFile& file : files) {
        const Identity identity = IdentityOf(file.path);
        // Only a file directly in the output folder skips the root check; one in a subfolder of it
        // is still checked.
        const bool inOutputFolder =
            Platform::PathText(fs::path(identity.name).parent_path()) == resolvedOutput;
        const std::string name = Platform::PathText(fs::path(identity.name).filename());
        if (IsRunOwnName(name)) {
            lines.push_back(file.path + " (" + file.role +
                            ") has a name of the packer's own hidden files");
            continue;
        }
        for (const std::string& root : roots) {
            if (inOutputFolder) {
                break;  // the walk leaves the run's outputs there out
            }
            const std::string resolvedRoot = IdentityOf(root).name;
            // The added separator keeps "/data/pack2" from counting as inside the root
            // "/data/pack". A root that already ends in a separator is matched as it is.
            if (identity.name.starts_with(resolvedRoot + separator) ||
                (resolvedRoot.ends_with(separator) && identity.name.starts_with(resolvedRoot))) {
                lines.push_back(file.path + " (" + file.role + ") lies inside the root " + root +
                                ", which would pack it");
                break;
            }
        }
    }
    return lines;
}

bool IsRunOwnName(std::string_view fileName) {
    // Example: ".korvath-a.tmp" matches but ".korvath-a" does not, and ".run-korvath.lock" matches
    // by the lock rule.
    if (fileName.starts_with(".korvath-")) {
        return fileName.ends_with(".tmp") || fileName.ends_with(".old") ||
               fileName.ends_with(".jnl");
    }
    return fileName.starts_with(".") && fileName.ends_with("korvath.lock");
}
