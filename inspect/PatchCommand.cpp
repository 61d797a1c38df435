#include "PatchCommand.h"

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "BuildFiles.h"
#include "InspectContext.h"
#include "PatchDelta.h"
#include "Platform.h"
#include "ProblemLog.h"
#include "output/AtomicFile.h"

namespace {

namespace fs = std::filesystem;
namespace Platform = LibBrannock::Platform;

using Platform::ErrorText;

// The patch folder's own folders: whole files and deltas, each below its path.
constexpr const char* WholeFolder = "files/";
constexpr const char* DeltaFolder = "deltas/";
constexpr const char* DeltaSuffix = ".zst";

std::string Below(const std::string& folder, const std::string& path) {
    return Platform::PathText(Platform::NativePath(folder) / Platform::NativePath(path));
}

// Creates the folders of `path` below `folder`, as a pack name with a
// slash needs them; every folder made goes into `folders`.
bool CreateParentFolders(const std::string& folder, const std::string& path,
                         std::set<std::string>& folders, std::string& reason) {
    const fs::path parent = Platform::NativePath(path).parent_path();
    if (parent.empty()) {
        return true;
    }
    std::error_code error;
    fs::create_directories(Platform::NativePath(folder) / parent, error);
    if (error) {
        reason = "cannot create its folder: " + error.message();
        return false;
    }
    for (fs::path level = parent; !level.empty(); level = level.parent_path()) {
        folders.insert(Platform::PathText(Platform::NativePath(folder) / level));
    }
    return true;
}

// Copies the newer build's file of `change` to `target` through a
// temporary, taking its digest again on the way: a file that changed since
// it was compared is not copied.
bool CopyWholeFile(const FileChange& change, const std::string& target,
                   std::vector<uint8_t>& buffer, std::string& reason) {
    LibBrannock::AtomicFile out;
    if (!out.Create(target)) {
        reason = "cannot create " + target + ": " + ErrorText(out.LastError());
        return false;
    }
    Digester digester;
    const bool copied = ReadPieces(
        change.location, buffer,
        [&](const uint8_t* data, size_t size) {
            digester.Add(data, size);
            if (!out.Write(data, size)) {
                reason = "cannot write " + target + ": " + ErrorText(out.LastError());
                return false;
            }
            return true;
        },
        reason, nullptr);
    if (!copied) {
        return false;  // `out` removes the temporary
    }
    if (!SameBytes(digester.Finish(), *change.now)) {
        reason = "it changed while the patch was made";
        return false;
    }
    if (!out.Sync() || !out.Commit()) {
        reason = "cannot write " + target + ": " + ErrorText(out.LastError());
        return false;
    }
    return true;
}

enum class DeltaResult { Written, NotSmaller, Failed };

// Writes the delta of `change` to `target` where the files are not too
// large for one and it is smaller than the newer file.
DeltaResult WriteDelta(const FileChange& change, const std::string& target, uint64_t& size,
                       std::string& reason) {
    if (change.status != FileStatus::Changed || change.old->size > MaxDeltaFileSize ||
        change.now->size > MaxDeltaFileSize) {
        return DeltaResult::NotSmaller;
    }
    std::string old;
    int error = 0;
    const LibBrannock::InputProblem problem = LibBrannock::ReadWholeFile(
        change.oldLocation, old, error, {.followLinks = false, .sizeCap = MaxDeltaFileSize});
    if (problem != LibBrannock::InputProblem::None) {
        reason = "cannot read " + change.oldLocation + ": " +
                 LibBrannock::InputProblemText(problem, error);
        return DeltaResult::Failed;
    }
    if (old.size() != change.old->size) {
        reason = change.oldLocation + " changed while the patch was made";
        return DeltaResult::Failed;
    }
    LibBrannock::AtomicFile out;
    if (!out.Create(target)) {
        reason = "cannot create " + target + ": " + ErrorText(out.LastError());
        return DeltaResult::Failed;
    }
    Digester digester;
    if (!MakeDelta(
            old, change.location, change.now->size, change.now->size, out,
            [&digester](const uint8_t* data, size_t length) { digester.Add(data, length); }, size,
            reason)) {
        return reason.empty() ? DeltaResult::NotSmaller : DeltaResult::Failed;
    }
    if (!SameBytes(digester.Finish(), *change.now)) {
        reason = "it changed while the patch was made";
        return DeltaResult::Failed;
    }
    if (!out.Sync() || !out.Commit()) {
        reason = "cannot write " + target + ": " + ErrorText(out.LastError());
        return DeltaResult::Failed;
    }
    return DeltaResult::Written;
}

// What writing the files of a patch did.
struct PatchCopy {
    OrderedJson changed = OrderedJson::array();  // {path, form, source, size} of each file
    OrderedJson removed = OrderedJson::array();  // paths of the removed files
    std::set<std::string> folders;               // every folder a file was renamed into
    size_t files = 0;
    size_t deltas = 0;
    uint64_t bytes = 0;
    size_t failed = 0;
};

// Writes every added or changed file of the newer build below `folder`, a
// delta where one is smaller, one line per file that could not be.
void WritePatchFiles(const BuildComparison& comparison, const std::string& folder,
                     PatchCopy& copy) {
    std::vector<uint8_t> buffer(ReadBufferSize);
    copy.folders.insert(folder);
    for (const FileChange& change : comparison.changes) {
        if (change.status == FileStatus::Removed) {
            copy.removed.push_back(change.path);
        }
        if (change.status != FileStatus::Added && change.status != FileStatus::Changed) {
            continue;
        }
        ++copy.files;
        std::string reason;
        std::string source = DeltaFolder + change.path + DeltaSuffix;
        uint64_t size = 0;
        DeltaResult delta = DeltaResult::Failed;
        if (CreateParentFolders(folder, source, copy.folders, reason)) {
            delta = WriteDelta(change, Below(folder, source), size, reason);
        }
        if (delta == DeltaResult::NotSmaller) {
            source = WholeFolder + change.path;
            size = change.now->size;
            if (!CreateParentFolders(folder, source, copy.folders, reason) ||
                !CopyWholeFile(change, Below(folder, source), buffer, reason)) {
                delta = DeltaResult::Failed;
            }
        }
        if (delta == DeltaResult::Failed) {
            ProblemLog(change.location, true).Add("not copied: " + reason);
            ++copy.failed;
            continue;
        }
        const bool isDelta = delta == DeltaResult::Written;
        copy.deltas += isDelta ? 1 : 0;
        copy.bytes += size;
        copy.changed.push_back(OrderedJson{{"path", change.path},
                                           {"form", isDelta ? "delta" : "whole"},
                                           {"source", source},
                                           {"size", size}});
    }
}

// The "from" or "to" member: the build's id and every file of it.
OrderedJson BuildMember(const BuildComparison& comparison, bool older) {
    std::vector<std::pair<std::string, FileDigest>> files;
    for (const FileChange& change : comparison.changes) {
        const std::optional<FileDigest>& digest = older ? change.old : change.now;
        if (digest) {
            files.emplace_back(older ? change.oldPath : change.path, *digest);
        }
    }
    const std::string id = BuildId(files);
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    OrderedJson listed = OrderedJson::array();
    for (const auto& [path, digest] : files) {
        listed.push_back(
            OrderedJson{{"path", path}, {"size", digest.size}, {"sha256", Sha256Text(digest)}});
    }
    return OrderedJson{{"id", id}, {"files", listed}};
}

bool WriteTextFile(const std::string& target, const std::string& text, std::string& reason) {
    LibBrannock::AtomicFile out;
    if (!out.Create(target) || !out.Write(text.data(), text.size()) || !out.Sync() ||
        !out.Commit()) {
        reason = "cannot write " + target + ": " + ErrorText(out.LastError());
        return false;
    }
    return true;
}

// Writes manifest.json, last, then puts the folders' entries on disk. False
// after a line when the manifest cannot be written.
bool FinishPatch(const BuildComparison& comparison, const std::string& folder,
                 const PatchCopy& copy) {
    const OrderedJson manifest = {{"schemaVersion", 2},
                                  {"from", BuildMember(comparison, true)},
                                  {"to", BuildMember(comparison, false)},
                                  {"changed", copy.changed},
                                  {"removed", copy.removed}};
    std::string reason;
    if (!WriteTextFile(Below(folder, PatchManifestName), JsonDocument(manifest), reason)) {
        ReportPrint("Patch not complete: %s\n", reason.c_str());
        return false;
    }
    for (const std::string& written : copy.folders) {
        Platform::SyncFolder(written);
    }
    return true;
}

// Why the patch folder cannot be used, or empty when it can. A folder that
// is there is replaced whole, so it must be empty or, with --force, a patch.
std::string PatchFolderProblem(const std::string& folder, bool force) {
    std::error_code error;
    const fs::path native = Platform::NativePath(folder);
    const fs::file_status status = fs::symlink_status(native, error);
    if (status.type() == fs::file_type::not_found) {
        return {};  // made when the builds have been compared
    }
    if (error) {
        return "cannot use it: " + error.message();
    }
    if (fs::is_symlink(status)) {
        return "it is a link, which is not followed";
    }
    if (!fs::is_directory(status)) {
        return "it is not a folder";
    }
    const bool empty = fs::is_empty(native, error);
    if (error) {
        return "cannot read it: " + error.message();
    }
    if (empty) {
        return {};
    }
    if (!force) {
        return "it is not empty (--force replaces a patch folder)";
    }
    if (!fs::is_regular_file(fs::symlink_status(native / PatchManifestName, error))) {
        return "it holds no manifest.json: --force replaces only a patch folder";
    }
    return {};
}

// The folder that holds the patch folder, with its separator ("" for the
// working folder).
std::string ParentOf(const std::string& folder) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) {
        trimmed.pop_back();
    }
    return LibBrannock::FolderOf(trimmed);
}

// Puts the whole patch written in `written` at `folder`: what is there is
// first moved aside under a hidden name, then removed. At no moment does
// `folder` hold a manifest.json beside files of another patch.
bool PutPatchInPlace(const std::string& written, const std::string& folder, std::string& reason) {
    std::error_code error;
    const fs::path target = Platform::NativePath(folder);
    std::string aside;
    if (fs::exists(fs::symlink_status(target, error))) {
        aside = LibBrannock::MakeHiddenName(ParentOf(folder), ".patch-old");
        fs::rename(target, Platform::NativePath(aside), error);
        if (error) {
            reason = "cannot move the old patch aside: " + error.message();
            return false;
        }
    }
    fs::rename(Platform::NativePath(written), target, error);
    if (error) {
        reason = "cannot rename " + written + ": " + error.message();
        return false;
    }
    const std::string parent = ParentOf(folder);
    Platform::SyncFolder(parent.empty() ? "." : parent);
    if (!aside.empty()) {
        // remove_all removes links, never what they lead to.
        fs::remove_all(Platform::NativePath(aside), error);
    }
    return true;
}

}  // namespace

InspectOutcome WritePatch(const InspectContext& context) {
    const InspectSettings& settings = context.settings;
    const InspectOptions& options = context.options;
    LibBrannock::AlgorithmProvider* provider = context.provider;
    const std::string& folder = options.outputDir;
    if (const std::string problem = PatchFolderProblem(folder, options.force); !problem.empty()) {
        ReportPrint("Cannot use the patch folder %s: %s\n", DisplayText(folder).c_str(),
                    problem.c_str());
        return InspectOutcome::CannotRun;
    }
    // A client holds each file under one name: the builds must name theirs alike.
    const auto lastPart = [](const std::string& prefix) {
        return prefix.substr(LibBrannock::FolderOf(prefix).size());
    };
    if (lastPart(options.prefix) != lastPart(options.against)) {
        ReportPrint(
            "Cannot make a patch from %s to %s: their names after the last / differ, so "
            "a client's files would change their names\n",
            DisplayText(options.prefix).c_str(), DisplayText(options.against).c_str());
        return InspectOutcome::CannotRun;
    }
    const Builds builds = TakeBuilds(settings, options);
    BuildComparison comparison = CompareBuilds(settings, provider, builds, false);
    for (const FileChange& change : comparison.changes) {
        for (const std::string* path : {&change.path, &change.oldPath}) {
            if (const char* problem = PortablePathProblem(*path);
                !path->empty() && problem != nullptr) {
                ProblemLog(*path, true)
                    .Add(std::string("no client can take this name: ") + problem);
                ++comparison.problems;
            }
        }
    }
    if (comparison.problems > 0) {
        ReportPrint("Patch not written: %s in the builds\n",
                    CountText(comparison.problems, "problem", "problems").c_str());
        return InspectOutcome::Unsound;
    }
    PrintChangeLines(comparison);

    // The patch is written in a hidden folder beside its place, then renamed there.
    const std::string written = LibBrannock::MakeHiddenName(ParentOf(folder), ".patch");
    std::error_code error;
    fs::create_directory(Platform::NativePath(written), error);
    if (error) {
        ReportPrint("Cannot use the patch folder %s: cannot create %s: %s\n",
                    DisplayText(folder).c_str(), DisplayText(written).c_str(),
                    error.message().c_str());
        return InspectOutcome::CannotRun;
    }
    PatchCopy copy;
    WritePatchFiles(comparison, written, copy);
    std::string reason;
    const bool whole = copy.failed == 0 && FinishPatch(comparison, written, copy);
    if (!whole || !PutPatchInPlace(written, folder, reason)) {
        if (copy.failed > 0) {
            ReportPrint("Patch not complete: %zu of %s not copied; no %s written\n", copy.failed,
                        CountText(copy.files, "file", "files").c_str(), PatchManifestName);
        } else if (!reason.empty()) {
            ReportPrint("Patch not complete: %s\n", reason.c_str());
        }
        fs::remove_all(Platform::NativePath(written), error);
        return InspectOutcome::Unsound;
    }
    ReportPrint("Patch written to %s: %s (%zu as deltas, %llu bytes), %zu to delete\n",
                DisplayText(folder).c_str(), CountText(copy.files, "file", "files").c_str(),
                copy.deltas, static_cast<unsigned long long>(copy.bytes), copy.removed.size());
    return InspectOutcome::Sound;
}
