/*
 * Applies a patch folder to a client folder. ReadPatch parses the patch's manifest.json into the
 * expected "from" and "to" builds, the changed files (each a delta against the old file or a whole
 * copy) and the removed files, and checks that they agree. ApplyPatch locks the client and clears
 * what an interrupted apply left. It then confirms the client is at "from" (or already at "to"),
 * builds every new file as a temporary checked by SHA-256, and commits all replacements and
 * removals together.
 */
#include "ApplyCommand.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "BuildFiles.h"
#include "InspectContext.h"
#include "PatchDelta.h"
#include "Platform.h"
#include "ProblemLog.h"
#include "output/AtomicFile.h"
#include "output/OutputLock.h"
#include "output/Replacement.h"

namespace {

namespace fs = std::filesystem;
namespace Platform = LibBrannock::Platform;

using Platform::ErrorText;

// The largest manifest.json that is read: a build of a million files.
constexpr uint64_t MaxPatchManifestSize = uint64_t{256} << 20;

// A file as a build lists it: its byte count and SHA-256. Both are compared with what is on disk
// or with what is written.
struct ExpectedFile {
    uint64_t size = 0;
    LibBrannock::Sha256Digest sha256{};
};

// One changed file: `path` is its place in the client, and `delta` says whether the source is a
// delta applied to the client's current file or the whole new content.
struct Step {
    std::string path;
    bool delta = false;
    std::string source;  // below the patch folder
};

// The checked manifest; the maps are keyed by path and so iterate in sorted path order, which
// decides which difference is reported first.
struct Patch {
    std::map<std::string, ExpectedFile> from;
    std::map<std::string, ExpectedFile> to;
    std::vector<Step> changed;
    std::vector<std::string> removed;
};

// Accepts exactly 64 lowercase hex digits, two per digest byte, high digit first: "0f" gives 0 *
// 16 + 15 = 15. An uppercase or any other character refuses the whole value.
bool ParseSha256(const nlohmann::json& value, LibBrannock::Sha256Digest& digest) {
    if (!value.is_string() || value.get_ref<const std::string&>().size() != 64) {
        return false;
    }
    const std::string& text = value.get_ref<const std::string&>();
    for (size_t i = 0; i < digest.size(); ++i) {
        unsigned byte = 0;
        for (const char c : {text[2 * i], text[2 * i + 1]}) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0) {
                return false;
            }
            byte = byte * 16 + static_cast<unsigned>(digit);
        }
        digest[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

// Empty when the value is a string that PortablePathProblem accepts; otherwise the reason, with
// the path escaped for display.
std::string PathProblem(const nlohmann::json& value) {
    if (!value.is_string()) {
        return "a path is not a string";
    }
    const std::string& path = value.get_ref<const std::string&>();
    if (const char* problem = PortablePathProblem(path); problem != nullptr) {
        return "the path \"" + DisplayText(path) + "\" is refused: " + problem;
    }
    return {};
}

// Fills `files` from one build's "files" array and stops at the first bad entry with its reason. A
// size must be a non-negative integer, and a path listed twice is refused because the map holds it
// once.
std::string ParseBuild(const nlohmann::json& member, const char* name,
                       std::map<std::string, ExpectedFile>& files) {
    if (!member.is_object() || !member.contains("files") || !member["files"].is_array()) {
        return std::string("\"") + name + "\" lists no files";
    }
    for (const nlohmann::json& file : member["files"]) {
        if (!file.is_object() || !file.contains("path") || !file.contains("size") ||
            !file.contains("sha256")) {
            return std::string("a file of \"") + name + "\" lacks its path, size or sha256";
        }
        if (std::string problem = PathProblem(file["path"]); !problem.empty()) {
            return problem;
        }
        ExpectedFile expected;
        if (!file["size"].is_number_unsigned() || !ParseSha256(file["sha256"], expected.sha256)) {
            return "the size or sha256 of \"" + DisplayText(file["path"].get<std::string>()) +
                   "\" is not one";
        }
        expected.size = file["size"].get<uint64_t>();
        if (!files.emplace(file["path"].get<std::string>(), expected).second) {
            return "\"" + DisplayText(file["path"].get<std::string>()) + "\" is listed twice";
        }
    }
    return {};
}

// Reads and checks manifest.json of the patch folder `folder`; the reason
// it cannot be used, or empty.
std::string ReadPatch(const std::string& folder, Patch& patch) {
    const std::string path =
        Platform::PathText(Platform::NativePath(folder) / Platform::NativePath(PatchManifestName));
    std::string text;
    int error = 0;
    const LibBrannock::InputProblem problem = LibBrannock::ReadWholeFile(
        path, text, error, {.followLinks = false, .sizeCap = MaxPatchManifestSize});
    if (problem != LibBrannock::InputProblem::None) {
        return "cannot read " + path + ": " + LibBrannock::InputProblemText(problem, error);
    }
    // Parsing without exceptions marks bad JSON as discarded instead of throwing.
    const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        return path + " is no JSON object";
    }
    if (!manifest.contains("schemaVersion") || manifest["schemaVersion"] != 2) {
        return path + " is not of schema version 2";
    }
    for (const auto& [name, files] : {std::pair{"from", &patch.from}, std::pair{"to", &patch.to}}) {
        if (!manifest.contains(name)) {
            return std::string(path + " has no \"") + name + "\"";
        }
        if (std::string reason = ParseBuild(manifest[name], name, *files); !reason.empty()) {
            return path + ": " + reason;
        }
    }
    if (!manifest.contains("changed") || !manifest["changed"].is_array() ||
        !manifest.contains("removed") || !manifest["removed"].is_array()) {
        return path + " lacks \"changed\" or \"removed\"";
    }
    std::set<std::string> changed;
    for (const nlohmann::json& item : manifest["changed"]) {
        if (!item.is_object() || !item.contains("path") || !item.contains("form") ||
            !item.contains("source")) {
            return path + ": a changed file lacks its path, form or source";
        }
        for (const char* member : {"path", "source"}) {
            if (std::string reason = PathProblem(item[member]); !reason.empty()) {
                return path + ": " + reason;
            }
        }
        // Any form other than "delta" is taken as whole here, and is refused just below unless it
        // is exactly "whole".
        Step step{item["path"].get<std::string>(), item["form"] == "delta",
                  item["source"].get<std::string>()};
        if (!step.delta && item["form"] != "whole") {
            return path + ": the form of \"" + DisplayText(step.path) +
                   "\" is neither delta nor whole";
        }
        // A changed file must be in "to"; a delta also needs the old file in "from" to apply
        // against; and each path may change only once, which the set enforces.
        if (!patch.to.contains(step.path) || (step.delta && !patch.from.contains(step.path)) ||
            !changed.insert(step.path).second) {
            return path + ": \"" + DisplayText(step.path) + "\" does not fit the builds";
        }
        patch.changed.push_back(std::move(step));
    }
    for (const nlohmann::json& item : manifest["removed"]) {
        if (std::string reason = PathProblem(item); !reason.empty()) {
            return path + ": " + reason;
        }
        const std::string removed = item.get<std::string>();
        // A removed file must be in "from" and must not be in "to".
        if (!patch.from.contains(removed) || patch.to.contains(removed)) {
            return path + ": the removed file \"" + DisplayText(removed) +
                   "\" does not fit the builds";
        }
        patch.removed.push_back(removed);
    }
    // What "to" holds and nothing changes must be in "from" as it is.
    for (const auto& [name, expected] : patch.to) {
        const auto old = patch.from.find(name);
        // Example: "to" lists b.pak with 10 bytes but not as changed; if "from" lists b.pak with 9
        // bytes, or not at all, the patch is refused, because applying it could not leave the
        // client matching "to".
        if (!changed.contains(name) &&
            (old == patch.from.end() || old->second.size != expected.size ||
             old->second.sha256 != expected.sha256)) {
            return path + ": \"" + DisplayText(name) +
                   "\" of \"to\" is neither changed nor in \"from\"";
        }
    }
    return {};
}

std::string Below(const std::string& folder, const std::string& path) {
    return Platform::PathText(Platform::NativePath(folder) / Platform::NativePath(path));
}

// Why no level of `path` below `folder` but the last may be used: each must
// be a folder, never a link. `create` makes the missing ones. Empty when
// all are.
std::string FolderLevelsProblem(const std::string& folder, const std::string& path, bool create) {
    fs::path level = Platform::NativePath(folder);
    const fs::path parent = Platform::NativePath(path).parent_path();
    // Only the levels of the parent are checked, not the file itself: for "a/b/c.pak" that is
    // folder/a, then folder/a/b.
    for (const fs::path& part : parent) {
        level /= part;
        std::error_code error;
        // symlink_status describes a link itself rather than its target, so a level that is a link
        // is seen and refused.
        const fs::file_status status = fs::symlink_status(level, error);
        if (status.type() == fs::file_type::not_found && create) {
            // Only a missing level is created; the levels below it are then missing as well and
            // are created in the later passes.
            fs::create_directory(level, error);
            if (error) {
                return "cannot create the folder " + Platform::PathText(level) + ": " +
                       error.message();
            }
            continue;
        }
        if (status.type() == fs::file_type::not_found) {
            // Without create, a missing level means the file cannot be there, so it is worded the
            // same way FileDifference words a missing file.
            return "the file is missing";
        }
        if (fs::is_symlink(status)) {
            return Platform::PathText(level) + " is a link, which is not followed";
        }
        if (!fs::is_directory(status)) {
            return Platform::PathText(level) + " is not a folder";
        }
    }
    return {};
}

// Why the client's file `path` is not `expected`, or empty when it is.
std::string FileDifference(const std::string& client, const std::string& path,
                           const ExpectedFile& expected, std::vector<uint8_t>& buffer) {
    if (std::string problem = FolderLevelsProblem(client, path, false); !problem.empty()) {
        return problem;
    }
    const std::string location = Below(client, path);
    Platform::FileStatus status;
    if (const int error = Platform::StatusOf(location, status, false); error != 0) {
        return error == ENOENT ? "the file is missing" : "cannot read it: " + ErrorText(error);
    }
    if (status.kind != Platform::FileKind::Regular) {
        return "it is not a regular file";
    }
    // The size is compared before any byte is read, so a file of the wrong length is refused
    // without being hashed.
    if (status.size != expected.size) {
        return FormatText("it has %llu bytes, not %llu",
                          static_cast<unsigned long long>(status.size),
                          static_cast<unsigned long long>(expected.size));
    }
    Digester digester;
    std::string reason;
    if (!ReadPieces(
            location, buffer,
            [&digester](const uint8_t* data, size_t size) {
                digester.Add(data, size);
                return true;
            },
            reason, nullptr)) {
        return reason;
    }
    const FileDigest digest = digester.Finish();
    // The digester's own byte count is compared too, which catches a file whose bytes read differ
    // in number from the size seen before.
    if (digest.size != expected.size || digest.sha256 != expected.sha256) {
        return "its SHA-256 differs";
    }
    return {};
}

// The first file of `files` the client differs in, with why; empty when none.
std::pair<std::string, std::string> FirstDifference(
    const std::string& client, const std::map<std::string, ExpectedFile>& files,
    std::vector<uint8_t>& buffer) {
    // Stops at the first difference in sorted path order. The pair stays empty when every file
    // matches, and callers test only its path.
    for (const auto& [path, expected] : files) {
        if (std::string reason = FileDifference(client, path, expected, buffer); !reason.empty()) {
            return {path, reason};
        }
    }
    return {};
}

// A file counts as present unless a level above it is missing, a link or not a folder, or its
// status gives ENOENT. Any other StatusOf error counts as present.
bool Exists(const std::string& client, const std::string& path) {
    if (!FolderLevelsProblem(client, path, false).empty()) {
        return false;
    }
    Platform::FileStatus status;
    return Platform::StatusOf(Below(client, path), status, false) != ENOENT;
}

// Removes the files the patch removes that are still there; one line for
// each that cannot be. The number removed.
size_t RemoveFiles(const std::string& client, const Patch& patch, size_t& failed) {
    size_t removed = 0;
    std::set<std::string> folders;
    // Files already gone are skipped, so a run over a half-removed client removes only what is
    // left.
    for (const std::string& path : patch.removed) {
        if (!Exists(client, path)) {
            continue;
        }
        std::error_code error;
        const fs::path native = Platform::NativePath(Below(client, path));
        fs::remove(native, error);
        if (error) {
            // Each failure becomes one error line under the file's own path and is counted in
            // `failed`; the loop goes on with the rest.
            ProblemLog(Below(client, path), true).Add("cannot remove it: " + error.message());
            ++failed;
            continue;
        }
        // Parent folders go into a set, so each one is synced once after all the removals.
        folders.insert(Platform::PathText(native.parent_path()));
        ++removed;
    }
    for (const std::string& folder : folders) {
        Platform::SyncFolder(folder);
    }
    return removed;
}

// Makes the new file of `step` as a temporary of `out`, checked against
// `expected`. False with `reason` set when it cannot be.
bool MakeNewFile(const std::string& patchFolder, const std::string& client, const Step& step,
                 const ExpectedFile& expected, LibBrannock::AtomicFile& out,
                 std::vector<uint8_t>& buffer, std::string& reason) {
    if (reason = FolderLevelsProblem(client, step.path, true); !reason.empty()) {
        return false;
    }
    const std::string target = Below(client, step.path);
    if (!out.Create(target)) {
        reason = "cannot create a temporary for it: " + ErrorText(out.LastError());
        return false;
    }
    Digester digester;
    uint64_t written = 0;
    // Every piece from the source passes through here to be hashed, counted and written. Stopping
    // as soon as more bytes than expected arrive keeps the temporary from growing past the
    // expected size.
    const auto write = [&](const uint8_t* data, size_t size) {
        digester.Add(data, size);
        written += size;
        if (written > expected.size) {
            reason = "its source gives more bytes than it has";
            return false;
        }
        if (!out.Write(data, size)) {
            reason = "cannot write its temporary: " + ErrorText(out.LastError());
            return false;
        }
        return true;
    };
    const std::string source = Below(patchFolder, step.source);
    if (step.delta) {
        std::string old;
        int error = 0;
        // For a delta, the client's current file is read whole, without following a link and up to
        // MaxDeltaFileSize bytes. The caller has already found that file to match "from".
        const LibBrannock::InputProblem problem = LibBrannock::ReadWholeFile(
            target, old, error, {.followLinks = false, .sizeCap = MaxDeltaFileSize});
        if (problem != LibBrannock::InputProblem::None) {
            reason = "cannot read it: " + LibBrannock::InputProblemText(problem, error);
            return false;
        }
        std::string why;
        if (!ApplyDelta(old, source, expected.size, write, why)) {
            // A reason that is already set came from the write callback, and it is kept in
            // preference to the source's own message.
            if (reason.empty()) {
                reason = source + ": " + why;
            }
            return false;
        }
    } else if (std::string why; !ReadPieces(source, buffer, write, why, nullptr)) {
        if (reason.empty()) {
            reason = source + ": " + why;
        }
        return false;
    }
    const FileDigest digest = digester.Finish();
    // The whole output is hashed as it is written, so a source that gives the right length but the
    // wrong bytes is caught before the commit.
    if (digest.size != expected.size || digest.sha256 != expected.sha256) {
        reason = "the new file does not have the SHA-256 of \"to\"";
        return false;
    }
    if (!out.Sync()) {
        reason = "cannot write its temporary: " + ErrorText(out.LastError());
        return false;
    }
    return true;
}

// Removes the hidden temporaries and second names of `owner` that an apply
// cut short left in the folders the patch writes in (a second name whose
// journal was already removed has no one else to remove it). Only after the
// lock's recovery: a journal still needing one is then finished.
void RemoveLeftovers(const std::string& client, const Patch& patch, uint32_t owner) {
    // Only folders that hold a file the patch names are searched, and each only once. A path whose
    // levels are not plain folders adds none.
    std::set<std::string> folders;
    for (const auto* paths : {&patch.from, &patch.to}) {
        for (const auto& item : *paths) {
            if (FolderLevelsProblem(client, item.first, false).empty()) {
                folders.insert(LibBrannock::FolderOf(Below(client, item.first)));
            }
        }
    }
    for (const std::string& folder : folders) {
        Platform::FolderListing listing(folder.empty() ? "." : folder);
        Platform::FolderEntry entry;
        while (listing.Next(entry)) {
            if (LibBrannock::IsHiddenNameOf(entry.name, owner, LibBrannock::TemporarySuffix) ||
                LibBrannock::IsHiddenNameOf(entry.name, owner, LibBrannock::SecondNameSuffix)) {
                std::error_code error;
                fs::remove(Platform::NativePath(folder + entry.name), error);
            }
        }
    }
}

}  // namespace

InspectOutcome ApplyPatch(const InspectContext& context) {
    const std::string& patchFolder = context.options.archives[0];
    const std::string& client = context.options.archives[1];
    Patch patch;
    if (const std::string reason = ReadPatch(patchFolder, patch); !reason.empty()) {
        ReportPrint("Cannot use the patch %s: %s\n", DisplayText(patchFolder).c_str(),
                    reason.c_str());
        return InspectOutcome::CannotRun;
    }
    Platform::FileStatus status;
    if (Platform::StatusOf(client, status, false) != 0 ||
        status.kind != Platform::FileKind::Folder) {
        ReportPrint("Cannot use the client %s: it is no folder\n", DisplayText(client).c_str());
        return InspectOutcome::CannotRun;
    }

    // The lock of the client folder, as the packer's own; taking it finishes
    // what an apply cut short left.
    const std::string prefix = client.ends_with('/') ? client : client + "/";
    LibBrannock::OutputLock lock;
    if (lock.Lock(prefix, LibBrannock::OutputLock::Mode::Exclusive, true, nullptr, nullptr) !=
        LibBrannock::OutputLock::Result::Locked) {
        ReportPrint("Cannot lock %s: %s\n", DisplayText(lock.Path()).c_str(),
                    lock.ProblemText().c_str());
        return InspectOutcome::CannotRun;
    }
    std::vector<std::string> notes;
    std::vector<std::string> refusals;
    // Recovery may touch only files that either build names. Its notes print as warnings and its
    // refusals as errors, and a failed recovery stops the apply before any file is checked.
    const bool recovered = lock.TakeOwnership(
        [&patch](const std::string& name) {
            return patch.from.contains(name) || patch.to.contains(name);
        },
        notes, refusals);
    for (const std::string& note : notes) {
        ReportPrint("--> WARNING: %s\n", note.c_str());
    }
    for (const std::string& refusal : refusals) {
        ReportPrint("--> ERROR: %s\n", refusal.c_str());
    }
    if (!recovered) {
        return InspectOutcome::CannotRun;
    }
    // The owner taken from the lock path picks out which hidden names are this lock's.
    RemoveLeftovers(client, patch, LibBrannock::OutputLock::OwnerOf(lock.Path()));

    // One buffer of ReadBufferSize bytes is shared by every hash and whole-file copy below.
    std::vector<uint8_t> buffer(ReadBufferSize);
    // A client that differs from "from" is accepted only if it matches all of "to". In that case
    // the only work left is removing files that an earlier apply did not get to.
    if (const auto [path, why] = FirstDifference(client, patch.from, buffer); !path.empty()) {
        if (FirstDifference(client, patch.to, buffer).first.empty()) {
            size_t failed = 0;
            const size_t removed = RemoveFiles(client, patch, failed);
            // Each failed removal has already printed its line, so the client is reported unsound
            // rather than up to date.
            if (failed > 0) {
                return InspectOutcome::Unsound;
            }
            if (removed > 0) {
                ReportPrint("Client %s is up to date: removed %s an earlier apply left\n",
                            DisplayText(client).c_str(),
                            CountText(removed, "file", "files").c_str());
            } else {
                ReportPrint("Client %s is already up to date\n", DisplayText(client).c_str());
            }
            return InspectOutcome::Sound;
        }
        // Otherwise the first file of "from" that differs is named with its reason, and nothing is
        // changed.
        ReportPrint("Client %s is not the base of this patch: %s: %s\n",
                    DisplayText(client).c_str(), DisplayText(path).c_str(), why.c_str());
        return InspectOutcome::CannotRun;
    }

    // A client at "from" may be at "to" as well, when the patch only adds
    // files and they are there already: the files that change tell.
    std::map<std::string, ExpectedFile> changing;
    // Only the changed files need checking against "to": ReadPatch ensures every other file of
    // "to" is identical in "from", which the client was just shown to match.
    for (const Step& step : patch.changed) {
        changing.emplace(step.path, patch.to.at(step.path));
    }
    // Example: a patch whose only step adds new.pak, applied to a client that already holds
    // new.pak with the right hash and none of the removed files, is reported up to date without
    // writing anything.
    if (FirstDifference(client, changing, buffer).first.empty() &&
        std::none_of(patch.removed.begin(), patch.removed.end(),
                     [&client](const std::string& path) { return Exists(client, path); })) {
        ReportPrint("Client %s is already up to date\n", DisplayText(client).c_str());
        return InspectOutcome::Sound;
    }
    std::vector<std::unique_ptr<LibBrannock::AtomicFile>> files;
    for (const Step& step : patch.changed) {
        // Each temporary is held by a unique_ptr, so its address stays fixed as the vector grows
        // and the pointers gathered for the commit stay valid.
        files.push_back(std::make_unique<LibBrannock::AtomicFile>());
        std::string reason;
        if (!MakeNewFile(patchFolder, client, step, patch.to.at(step.path), *files.back(), buffer,
                         reason)) {
            // The first file that cannot be made stops the apply; at this point no client file has
            // been replaced or removed.
            ReportPrint("Patch not applied, the client is unchanged: %s: %s\n",
                        DisplayText(step.path).c_str(), reason.c_str());
            return InspectOutcome::Unsound;
        }
    }
    std::vector<LibBrannock::AtomicFile*> replaced;
    for (const auto& file : files) {
        replaced.push_back(file.get());
    }
    // The removed files go in the same commit as the new ones.
    std::vector<std::string> removals;
    // Removals are listed only for files still present, so the count reported afterwards is the
    // number actually removed.
    for (const std::string& path : patch.removed) {
        if (Exists(client, path)) {
            removals.push_back(Below(client, path));
        }
    }
    int error = 0;
    std::string failedPath;
    if (!LibBrannock::CommitTogether(replaced, removals, error, failedPath)) {
        ReportPrint("Patch not applied, the client is unchanged: cannot replace %s: %s\n",
                    DisplayText(failedPath).c_str(), ErrorText(error).c_str());
        return InspectOutcome::Unsound;
    }
    const size_t removed = removals.size();
    ReportPrint("Patch applied to %s: %s written, %zu removed\n", DisplayText(client).c_str(),
                CountText(replaced.size(), "file", "files").c_str(), removed);
    return InspectOutcome::Sound;
}
