#include "PatchCommand.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "BuildFiles.h"
#include "InspectContext.h"
#include "Platform.h"
#include "ProblemLog.h"
#include "output/AtomicFile.h"

namespace {

namespace fs = std::filesystem;
namespace Platform = LibBrannock::Platform;

using Platform::ErrorText;

constexpr const char* PatchManifestName = "manifest.json";

// Creates the folders of `path` below `folder`, as a pack name with a
// slash needs them.
bool CreateParentFolders(const std::string& folder, const std::string& path, std::string& reason) {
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
    return true;
}

// Puts a folder's entries (the names renamed into it) on disk.
void SyncFolder(const std::string& folder) { Platform::SyncFolder(folder); }

// Copies the newer build's file of `change` to `target` through a
// temporary, taking its digest again on the way: a file that changed since
// it was compared is not copied.
bool CopyChangedFile(const FileChange& change, const std::string& target,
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

bool WriteTextFile(const std::string& target, const std::string& text, std::string& reason) {
    LibBrannock::AtomicFile out;
    if (!out.Create(target) || !out.Write(text.data(), text.size()) || !out.Sync() ||
        !out.Commit()) {
        reason = "cannot write " + target + ": " + ErrorText(out.LastError());
        return false;
    }
    return true;
}

// What copying the files of a patch did.
struct PatchCopy {
    OrderedJson changed = OrderedJson::array();  // paths of the added and changed files
    OrderedJson removed = OrderedJson::array();  // paths of the removed files
    std::set<std::string> folders;               // every folder a file was renamed into
    uint64_t copiedBytes = 0;
    size_t failed = 0;
};

// Copies every added or changed file of the newer build below `folder`,
// one line per file that could not be.
void CopyPatchFiles(const BuildComparison& comparison, const std::string& folder, PatchCopy& copy) {
    std::vector<uint8_t> buffer(ReadBufferSize);
    copy.folders.insert(folder);
    for (const FileChange& change : comparison.changes) {
        if (change.status == FileStatus::Removed) {
            copy.removed.push_back(change.path);
        }
        if (change.status != FileStatus::Added && change.status != FileStatus::Changed) {
            continue;
        }
        copy.changed.push_back(change.path);
        const std::string target =
            Platform::PathText(Platform::NativePath(folder) / Platform::NativePath(change.path));
        std::string reason;
        if (!CreateParentFolders(folder, change.path, reason) ||
            !CopyChangedFile(change, target, buffer, reason)) {
            ProblemLog(change.location, true).Add("not copied: " + reason);
            ++copy.failed;
            continue;
        }
        copy.folders.insert(Platform::PathText(Platform::NativePath(target).parent_path()));
        copy.copiedBytes += change.now->size;
    }
}

// Writes manifest.json, last: a folder with a manifest.json holds the whole
// patch. Then puts the folders' entries on disk. False after a line when
// the manifest cannot be written.
bool FinishPatch(const BuildComparison& comparison, const std::string& folder,
                 const PatchCopy& copy) {
    const OrderedJson manifest = {{"schemaVersion", 1},
                                  {"files", comparison.newManifest},
                                  {"changed", copy.changed},
                                  {"removed", copy.removed}};
    std::string reason;
    if (!WriteTextFile(Platform::PathText(Platform::NativePath(folder) /
                                          Platform::NativePath(PatchManifestName)),
                       JsonDocument(manifest), reason)) {
        ReportPrint("Patch not complete: %s\n", reason.c_str());
        return false;
    }
    for (const std::string& written : copy.folders) {
        SyncFolder(written);
    }
    return true;
}

// Why the patch folder cannot be used, or empty when it can.
std::string PatchFolderProblem(const std::string& folder, bool force) {
    std::error_code error;
    const fs::path native = Platform::NativePath(folder);
    const fs::file_status status = fs::status(native, error);
    if (status.type() == fs::file_type::not_found) {
        return {};  // made when the builds have been compared
    }
    if (error) {
        return "cannot use it: " + error.message();
    }
    if (!fs::is_directory(status)) {
        return "it is not a folder";
    }
    if (!force && !fs::is_empty(native, error)) {
        return error ? "cannot read it: " + error.message()
                     : "it is not empty (--force writes into it)";
    }
    return {};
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
    const Builds builds = TakeBuilds(settings, options);
    const BuildComparison comparison = CompareBuilds(settings, provider, builds, false);
    if (comparison.problems > 0) {
        ReportPrint("Patch not written: %s in the builds\n",
                    CountText(comparison.problems, "problem", "problems").c_str());
        return InspectOutcome::Unsound;
    }
    PrintChangeLines(comparison);

    std::error_code error;
    fs::create_directories(Platform::NativePath(folder), error);
    if (error) {
        ReportPrint("Cannot use the patch folder %s: cannot create it: %s\n",
                    DisplayText(folder).c_str(), error.message().c_str());
        return InspectOutcome::CannotRun;
    }
    PatchCopy copy;
    CopyPatchFiles(comparison, folder, copy);
    if (copy.failed > 0) {
        ReportPrint("Patch not complete: %zu of %s not copied; no %s written\n", copy.failed,
                    CountText(copy.changed.size(), "file", "files").c_str(), PatchManifestName);
        return InspectOutcome::Unsound;
    }
    if (!FinishPatch(comparison, folder, copy)) {
        return InspectOutcome::Unsound;
    }
    ReportPrint("Patch written to %s: %s copied (%llu bytes), %zu to delete\n",
                DisplayText(folder).c_str(),
                CountText(copy.changed.size(), "file", "files").c_str(),
                static_cast<unsigned long long>(copy.copiedBytes), copy.removed.size());
    return InspectOutcome::Sound;
}
