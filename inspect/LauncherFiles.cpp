#include "LauncherFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "ArchiveReader.h"
#include "Crc32.h"
#include "InputFile.h"
#include "InspectContext.h"
#include "JsonWriter.h"
#include "Platform.h"
#include "ProblemLog.h"
#include "VerifyCommand.h"
#include "output/AtomicFile.h"

namespace {

namespace fs = std::filesystem;
namespace Platform = LibBrannock::Platform;
// Members in the order they are set: "schemaVersion" first, the facts of a file in a fixed order.
using Json = nlohmann::ordered_json;

// Large enough that a read costs little beside hashing it, small enough to
// stay in the cache.
constexpr size_t ReadBufferSize = size_t{1} << 20;

constexpr const char* PatchManifestName = "manifest.json";

using Platform::ErrorText;

// Reads the regular file at `location` from start to end in pieces of the
// size of `buffer`, handing every piece to `consume`, which returns false
// (with `reason` set) to stop. False, with `reason` set, when the file cannot
// be read whole.
template <typename Consume>
bool ReadPieces(const std::string& location, const std::vector<uint8_t>& buffer, Consume consume,
                std::string& reason, bool* missing) {
    if (missing != nullptr) {
        *missing = false;
    }
    int error = 0;
    // Opened without waiting: a pipe put in the file's place does not block.
    const LibBrannock::InputProblem problem = LibBrannock::ReadFileInPieces(
        location, [&consume](const uint8_t* data, size_t size) { return consume(data, size); },
        error, {}, buffer.size());
    switch (problem) {
        case LibBrannock::InputProblem::None:
            return true;
        case LibBrannock::InputProblem::Stopped:
            return false;
        case LibBrannock::InputProblem::CannotOpen:
            if (error == ENOENT && missing != nullptr) {
                *missing = true;
            }
            reason =
                error == ENOENT ? "the file is missing" : "cannot open it: " + ErrorText(error);
            return false;
        case LibBrannock::InputProblem::NotRegular:
            reason = "it is not a regular file";
            return false;
        default:
            reason = "cannot read it: " + LibBrannock::InputProblemText(problem, error);
            return false;
    }
}

// Size, CRC-32 and SHA-256 of bytes given in pieces.
class Digester {
public:
    void Add(const uint8_t* data, size_t size) {
        sha.Add(data, size);
        crc = LibBrannock::Crc32Continue(crc, data, size);
        total += size;
    }

    FileDigest Finish() {
        FileDigest digest;
        digest.size = total;
        digest.crc32 = crc;
        digest.sha256 = sha.Finish();
        return digest;
    }

private:
    LibBrannock::Sha256 sha;
    uint32_t crc = 0;
    uint64_t total = 0;
};

bool SameBytes(const FileDigest& a, const FileDigest& b) {
    return a.size == b.size && a.sha256 == b.sha256;
}

Json DigestJson(const FileDigest& digest) {
    return {{"size", digest.size}, {"crc32", digest.crc32}, {"sha256", Sha256Text(digest)}};
}

Json ManifestItem(const std::string& path, const FileDigest& digest) {
    Json item = {{"path", path}};
    item.update(DigestJson(digest));
    return item;
}

std::string JsonDocument(const Json& document) {
    std::string text;
    JsonWriter writer(&text);
    writer.Expand(document);
    writer.Finish();
    return text;
}

void PrintJsonDocument(const Json& document) {
    JsonWriter writer;
    writer.Expand(document);
    writer.Finish();
}

// ---- comparing two builds ----

enum class FileStatus { Added, Changed, Removed, Unchanged };

const char* StatusText(FileStatus status) {
    switch (status) {
        case FileStatus::Added:
            return "added";
        case FileStatus::Changed:
            return "changed";
        case FileStatus::Removed:
            return "removed";
        case FileStatus::Unchanged:
            break;
    }
    return "unchanged";
}

struct FileChange {
    FileStatus status = FileStatus::Unchanged;
    std::string path;      // the newer build's; the older one's for a removed file
    std::string location;  // the newer build's file; empty for a removed one
    std::optional<FileDigest> old;
    std::optional<FileDigest> now;
};

struct BuildComparison {
    std::vector<FileChange> changes;  // every file of either build, by path
    std::vector<Json> newManifest;    // the newer build's files, by path
    size_t problems = 0;
    std::vector<std::string> problemTexts;  // Collect mode: "<where>: <what>"
    size_t added = 0;
    size_t changed = 0;
    size_t removed = 0;
    size_t unchanged = 0;

    size_t Differing() const { return added + changed + removed; }
};

// The two builds, their files and how their archives pair up.
struct Builds {
    std::vector<BuildFile> oldFiles;
    std::vector<BuildFile> newFiles;
    std::vector<std::pair<std::string, std::string>> archivePairs;  // old and new base path
    bool wholeRun = false;
};

Builds TakeBuilds(const InspectSettings& settings, const InspectOptions& options) {
    Builds builds;
    builds.wholeRun = options.wholeRun;
    if (options.wholeRun) {
        builds.oldFiles = RunFiles(settings, options.prefix, options.packNames);
        builds.newFiles = RunFiles(settings, options.against, options.packNames);
        std::set<std::string> seen;
        for (const std::string& name : options.packNames) {
            if (seen.insert(name).second) {
                builds.archivePairs.emplace_back(options.prefix + name, options.against + name);
            }
        }
        return builds;
    }
    // Two named archives: their files pair up by suffix.
    if (options.archives.size() == 2) {
        builds.oldFiles = ArchiveFiles(settings, {options.archives[0]});
        builds.newFiles = ArchiveFiles(settings, {options.archives[1]});
        for (BuildFile* file :
             {&builds.oldFiles[0], &builds.oldFiles[1], &builds.newFiles[0], &builds.newFiles[1]}) {
            file->key = file->location.substr(file->archive.size());
        }
        builds.archivePairs.emplace_back(options.archives[0], options.archives[1]);
    }
    return builds;
}

class ProblemSink {
public:
    ProblemSink(bool collect, BuildComparison& comparison)
        : collect(collect), comparison(comparison) {}

    // A log for the problems of `where`; its count goes into the comparison
    // with Keep.
    ProblemLog Open(const std::string& where) const { return ProblemLog(where, !collect); }

    void Keep(const ProblemLog& log) {
        comparison.problems += log.Count();
        for (const std::string& text : log.Problems()) {
            comparison.problemTexts.push_back(log.Archive() + ": " + text);
        }
    }

private:
    bool collect;
    BuildComparison& comparison;
};

// Reads the archives of both builds as verify does. A whole run's pack
// whose two files are both missing on one side only is a pack added or
// removed, not a damaged one: that side is not read.
void VerifyBuildArchives(const InspectSettings& settings, LibBrannock::AlgorithmProvider* provider,
                         const Builds& builds, ProblemSink& sink) {
    for (const auto& [oldBase, newBase] : builds.archivePairs) {
        const bool oldAbsent = builds.wholeRun && ArchiveAbsent(settings, oldBase);
        const bool newAbsent = builds.wholeRun && ArchiveAbsent(settings, newBase);
        for (const auto& side : {std::pair{&oldBase, oldAbsent && !newAbsent},
                                 std::pair{&newBase, newAbsent && !oldAbsent}}) {
            const std::string* base = side.first;
            if (side.second) {
                continue;
            }
            ProblemLog log = sink.Open(*base);
            RunGuardedArchive(log, [&] {
                const std::unique_ptr<IArchiveReader> reader =
                    MakeArchiveReader(settings, provider, nullptr, *base);
                VerifyArchive(*reader, log);
            });
            sink.Keep(log);
        }
    }
}

// The file of a build and its digest, by key.
using BuildDigests = std::map<std::string, std::pair<const BuildFile*, FileDigest>>;

// Digests every file of a build that exists. A missing file of an archive
// was reported by the archive's check, or belongs to a pack the build does
// not have; a missing "Index" is one the build does not have.
BuildDigests DigestBuildFiles(const std::vector<BuildFile>& files, std::vector<uint8_t>& buffer,
                              ProblemSink& sink) {
    BuildDigests digests;
    for (const BuildFile& file : files) {
        Digester digester;
        std::string reason;
        bool missing = false;
        const bool read = ReadPieces(
            file.location, buffer,
            [&](const uint8_t* data, size_t size) {
                digester.Add(data, size);
                return true;
            },
            reason, &missing);
        if (read) {
            digests[file.key] = {&file, digester.Finish()};
        } else if (!missing) {
            ProblemLog log = sink.Open(file.location);
            log.Add(reason);
            sink.Keep(log);
        }
    }
    return digests;
}

// The change of the file with one key; either side may be missing (null).
FileChange PairFile(const BuildDigests::value_type* old, const BuildDigests::value_type* now) {
    FileChange change;
    if (old != nullptr) {
        change.old = old->second.second;
        change.path = old->second.first->path;
    }
    if (now != nullptr) {
        change.now = now->second.second;
        change.path = now->second.first->path;
        change.location = now->second.first->location;
    }
    if (!change.old) {
        change.status = FileStatus::Added;
    } else if (!change.now) {
        change.status = FileStatus::Removed;
    } else if (SameBytes(*change.old, *change.now)) {
        change.status = FileStatus::Unchanged;
    } else {
        change.status = FileStatus::Changed;
    }
    return change;
}

// Pairs the files of the two builds by key into `comparison`, by path.
void PairBuildFiles(const BuildDigests& oldDigests, const BuildDigests& newDigests,
                    BuildComparison& comparison) {
    std::set<std::string> keys;
    for (const auto* digests : {&oldDigests, &newDigests}) {
        for (const auto& item : *digests) {
            keys.insert(item.first);
        }
    }
    for (const std::string& key : keys) {
        const auto oldFound = oldDigests.find(key);
        const auto newFound = newDigests.find(key);
        FileChange change = PairFile(oldFound != oldDigests.end() ? &*oldFound : nullptr,
                                     newFound != newDigests.end() ? &*newFound : nullptr);
        if (change.now) {
            comparison.newManifest.push_back(ManifestItem(change.path, *change.now));
        }
        switch (change.status) {
            case FileStatus::Added:
                ++comparison.added;
                break;
            case FileStatus::Removed:
                ++comparison.removed;
                break;
            case FileStatus::Unchanged:
                ++comparison.unchanged;
                break;
            case FileStatus::Changed:
                ++comparison.changed;
                break;
        }
        comparison.changes.push_back(std::move(change));
    }
    const auto byPath = [](const auto& a, const auto& b) { return a.path < b.path; };
    std::stable_sort(comparison.changes.begin(), comparison.changes.end(), byPath);
    std::stable_sort(comparison.newManifest.begin(), comparison.newManifest.end(),
                     [](const Json& a, const Json& b) {
                         return a["path"].get<std::string>() < b["path"].get<std::string>();
                     });
}

// Reads both builds as verify does, then digests every file and pairs them.
// `collect` keeps the problems for a JSON document instead of printing them.
BuildComparison CompareBuilds(const InspectSettings& settings,
                              LibBrannock::AlgorithmProvider* provider, const Builds& builds,
                              bool collect) {
    BuildComparison comparison;
    ProblemSink sink(collect, comparison);
    VerifyBuildArchives(settings, provider, builds, sink);
    std::vector<uint8_t> buffer(ReadBufferSize);
    const BuildDigests oldDigests = DigestBuildFiles(builds.oldFiles, buffer, sink);
    const BuildDigests newDigests = DigestBuildFiles(builds.newFiles, buffer, sink);
    PairBuildFiles(oldDigests, newDigests, comparison);
    return comparison;
}

// "added     396 <sha256>  ui.eix", "changed   14 <sha256> -> 20 <sha256>  ui.epk".
std::string ChangeLine(const FileChange& change) {
    const auto facts = [](const FileDigest& digest) {
        return FormatText("%llu ", static_cast<unsigned long long>(digest.size)) +
               Sha256Text(digest);
    };
    std::string line = FormatText("%-9s ", StatusText(change.status));
    if (change.status == FileStatus::Changed) {
        line += facts(*change.old) + " -> " + facts(*change.now);
    } else {
        line += facts(change.now ? *change.now : *change.old);
    }
    return line + "  " + DisplayText(change.path) + "\n";
}

void PrintChangeLines(const BuildComparison& comparison) {
    for (const FileChange& change : comparison.changes) {
        if (change.status != FileStatus::Unchanged) {
            ReportPrint("%s", ChangeLine(change).c_str());
        }
    }
}

std::string ProblemsText(size_t problems) {
    return problems == 0 ? std::string() : ", " + CountText(problems, "problem", "problems");
}

InspectOutcome Outcome(const BuildComparison& comparison) {
    if (comparison.problems > 0) {
        return InspectOutcome::Unsound;
    }
    return comparison.Differing() == 0 ? InspectOutcome::Sound : InspectOutcome::Different;
}

// ---- patch ----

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
    Json changed = Json::array();   // paths of the added and changed files
    Json removed = Json::array();   // paths of the removed files
    std::set<std::string> folders;  // every folder a file was renamed into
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
    const Json manifest = {{"schemaVersion", 1},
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

std::string Sha256Text(const FileDigest& digest) { return LibBrannock::DigestHex(digest.sha256); }

bool DigestFile(const std::string& location, FileDigest& digest, std::string& reason,
                bool* missing) {
    std::vector<uint8_t> buffer(ReadBufferSize);
    Digester digester;
    const bool read = ReadPieces(
        location, buffer,
        [&](const uint8_t* data, size_t size) {
            digester.Add(data, size);
            return true;
        },
        reason, missing);
    if (read) {
        digest = digester.Finish();
    }
    return read;
}

std::vector<BuildFile> RunFiles(const InspectSettings& settings, const std::string& prefix,
                                const std::vector<std::string>& packNames) {
    const std::string folder = LibBrannock::FolderOf(prefix);
    const ArchiveFormat format = GetArchiveFormat(settings);
    std::vector<BuildFile> files;
    std::set<std::string> seen;
    const auto add = [&](const std::string& key, const std::string& archive) {
        if (seen.insert(key).second) {
            const std::string location = prefix + key;
            files.push_back({key, location.substr(folder.size()), location, archive});
        }
    };
    for (const std::string& name : packNames) {
        add(name + format.indexSuffix, prefix + name);
        add(name + format.dataSuffix, prefix + name);
    }
    if (!format.packListName.empty()) {
        add(format.packListName, std::string());
    }
    std::sort(files.begin(), files.end(),
              [](const BuildFile& a, const BuildFile& b) { return a.path < b.path; });
    return files;
}

std::vector<BuildFile> ArchiveFiles(const InspectSettings& settings,
                                    const std::vector<std::string>& archives) {
    const ArchiveFormat format = GetArchiveFormat(settings);
    std::vector<BuildFile> files;
    std::set<std::string> seen;
    for (const std::string& archive : archives) {
        for (const std::string* suffix : {&format.indexSuffix, &format.dataSuffix}) {
            const std::string location = archive + *suffix;
            if (seen.insert(location).second) {
                files.push_back({location, location, location, archive});
            }
        }
    }
    return files;
}

std::string ManifestLine(const FileDigest& digest, const std::string& path) {
    // sha256sum marks a line whose name it escaped with a leading backslash.
    std::string escaped;
    bool marked = false;
    for (const char c : path) {
        const char* escape = c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
        if (escape != nullptr) {
            escaped += escape;
            marked = true;
        } else {
            escaped += c;
        }
    }
    return (marked ? "\\" : "") + Sha256Text(digest) + "  " + escaped + "\n";
}

InspectOutcome PrintManifest(const InspectContext& context) {
    const InspectSettings& settings = context.settings;
    const InspectOptions& options = context.options;
    const std::vector<BuildFile> files = options.wholeRun
                                             ? RunFiles(settings, options.prefix, options.packNames)
                                             : ArchiveFiles(settings, options.archives);
    Json listed = Json::array();
    Json problems = Json::array();
    size_t unreadable = 0;
    for (const BuildFile& file : files) {
        FileDigest digest;
        std::string reason;
        if (!DigestFile(file.location, digest, reason)) {
            ++unreadable;
            if (options.json) {
                problems.push_back(file.location + ": " + reason);
            } else {
                ProblemLog(file.location, true).Add(reason);
            }
            continue;
        }
        if (options.json) {
            listed.push_back(ManifestItem(file.path, digest));
        } else {
            ReportPrint("%s", ManifestLine(digest, file.path).c_str());
        }
    }
    if (options.json) {
        const Json document = {{"schemaVersion", 1}, {"files", listed}, {"problems", problems}};
        PrintJsonDocument(document);
    }
    return unreadable == 0 ? InspectOutcome::Sound : InspectOutcome::Unsound;
}

InspectOutcome DiffBuildFiles(const InspectContext& context) {
    const InspectOptions& options = context.options;
    const Builds builds = TakeBuilds(context.settings, options);
    const BuildComparison comparison =
        CompareBuilds(context.settings, context.provider, builds, options.json);
    if (options.json) {
        Json files = Json::array();
        for (const FileChange& change : comparison.changes) {
            if (options.changedOnly && change.status == FileStatus::Unchanged) {
                continue;
            }
            Json item = {{"status", StatusText(change.status)}, {"path", change.path}};
            if (change.old) {
                item["old"] = DigestJson(*change.old);
            }
            if (change.now) {
                item["new"] = DigestJson(*change.now);
            }
            files.push_back(std::move(item));
        }
        const Json document = {{"schemaVersion", 1},
                               {"problems", comparison.problemTexts},
                               {"files", files},
                               {"total",
                                {{"added", comparison.added},
                                 {"changed", comparison.changed},
                                 {"removed", comparison.removed},
                                 {"unchanged", comparison.unchanged}}},
                               {"equal", comparison.Differing() == 0},
                               {"sound", comparison.problems == 0}};
        PrintJsonDocument(document);
        return Outcome(comparison);
    }
    PrintChangeLines(comparison);
    ReportPrint("%zu of %s to fetch or delete: %zu added, %zu changed, %zu removed%s\n",
                comparison.Differing(),
                CountText(comparison.changes.size(), "file", "files").c_str(), comparison.added,
                comparison.changed, comparison.removed, ProblemsText(comparison.problems).c_str());
    return Outcome(comparison);
}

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
