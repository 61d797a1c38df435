/*
 * Compares two builds file by file for launcher-side tools. TakeBuilds lists each side's files,
 * either by walking folders or as the two files of a named archive, along with the archive pairs
 * to verify. CompareBuilds first verifies each archive pair and records the walk problems. It then
 * digests every existing file of both builds through one shared buffer and pairs the digests by
 * key into added, removed, changed and unchanged files, sorted by path. Every problem passes
 * through a ProblemSink, which adds its count and texts to the same comparison. The remaining
 * functions build manifest lines, build ids and portability checks from the same digests.
 */
#include "BuildFiles.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "ArchiveReader.h"
#include "Crc32.h"
#include "JsonWriter.h"
#include "Platform.h"
#include "ProblemLog.h"
#include "RunOutputs.h"
#include "VerifyCommand.h"

namespace {

using LibBrannock::Platform::ErrorText;

// Every problem goes through a ProblemLog opened here; Keep then adds that log's count and texts,
// prefixed with the log's place, to the comparison.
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
    // Referenced, not owned: the sink must not outlive the comparison it fills.
    BuildComparison& comparison;
};

// Reads the archives of both builds as verify does. A whole run's pack
// whose two files are both missing on one side only is a pack added or
// removed, not a damaged one: that side is not read.
void VerifyBuildArchives(const InspectSettings& settings, LibBrannock::AlgorithmProvider* provider,
                         const Builds& builds, ProblemSink& sink) {
    for (const auto& [oldBase, newBase] : builds.archivePairs) {
        // Absence counts only in whole runs, so with two named archives both sides are always
        // handed to verify, even when their files are missing.
        const bool oldAbsent = builds.wholeRun && ArchiveAbsent(settings, oldBase);
        const bool newAbsent = builds.wholeRun && ArchiveAbsent(settings, newBase);
        // A side is skipped only when it is absent and the other side is present; when both are
        // absent, both flags are false and both sides are read and reported.
        for (const auto& side : {std::pair{&oldBase, oldAbsent && !newAbsent},
                                 std::pair{&newBase, newAbsent && !oldAbsent}}) {
            const std::string* base = side.first;
            if (side.second) {
                continue;
            }
            ProblemLog log = sink.Open(*base);
            // The reader exists only inside the guarded call, so one side's records are freed
            // before the next side is read.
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
        // One Digester per file, but the buffer is shared, so memory does not grow with the number
        // or the size of the files.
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
            // A later file with the same key replaces the earlier one in the map.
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
        change.oldPath = change.path;
        change.oldLocation = old->second.first->location;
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
    // The set gives each key of either build exactly once, in key order, so every file of both
    // builds yields exactly one change.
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
        // Only files present in the newer build go into its manifest, whatever their status.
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
    // Paths can sort differently from keys: a removed file keeps the older build's path, and named
    // archives use full locations. Hence both lists are re-sorted by path, and the stable sort
    // keeps key order among equal paths.
    const auto byPath = [](const auto& a, const auto& b) { return a.path < b.path; };
    std::stable_sort(comparison.changes.begin(), comparison.changes.end(), byPath);
    std::stable_sort(comparison.newManifest.begin(), comparison.newManifest.end(),
                     [](const OrderedJson& a, const OrderedJson& b) {
                         return a["path"].get<std::string>() < b["path"].get<std::string>();
                     });
}

}  // namespace

bool ReadPieces(const std::string& location, const std::vector<uint8_t>& buffer,
                const std::function<bool(const uint8_t*, size_t)>& consume, std::string& reason,
                bool* missing, bool followLinks) {
    // Reset first, so that every failure except a missing file leaves it false.
    if (missing != nullptr) {
        *missing = false;
    }
    int error = 0;
    // Opened without waiting: a pipe put in the file's place does not block.
    const LibBrannock::InputProblem problem = LibBrannock::ReadFileInPieces(
        location, [&consume](const uint8_t* data, size_t size) { return consume(data, size); },
        error, {.followLinks = followLinks}, buffer.size());
    switch (problem) {
        case LibBrannock::InputProblem::None:
            return true;
        // Stopped means consume returned false; `reason` stays as consume left it.
        case LibBrannock::InputProblem::Stopped:
            return false;
        case LibBrannock::InputProblem::CannotOpen:
            // Only a failed open with ENOENT counts as missing; a file that vanishes later fails
            // as a read error.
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

void Digester::Add(const uint8_t* data, size_t size) {
    sha.Add(data, size);
    // The CRC is continued from the previous piece, so hashing in pieces gives the same value as
    // hashing the whole file.
    crc = LibBrannock::Crc32Continue(crc, data, size);
    total += size;
}

FileDigest Digester::Finish() {
    FileDigest digest;
    digest.size = total;
    digest.crc32 = crc;
    digest.sha256 = sha.Finish();
    return digest;
}

bool SameBytes(const FileDigest& a, const FileDigest& b) {
    // The CRC-32 is not compared: size and SHA-256 alone decide whether the bytes are the same.
    return a.size == b.size && a.sha256 == b.sha256;
}

OrderedJson DigestJson(const FileDigest& digest) {
    return {{"size", digest.size}, {"crc32", digest.crc32}, {"sha256", Sha256Text(digest)}};
}

OrderedJson ManifestItem(const std::string& path, const FileDigest& digest) {
    OrderedJson item = {{"path", path}};
    // ordered_json keeps insertion order, so the members come out as "path", "size", "crc32",
    // "sha256".
    item.update(DigestJson(digest));
    return item;
}

std::string JsonDocument(const OrderedJson& document) {
    std::string text;
    JsonWriter writer(&text);
    writer.Expand(document);
    writer.Finish();
    return text;
}

void PrintJsonDocument(const OrderedJson& document) {
    JsonWriter writer;
    writer.Expand(document);
    writer.Finish();
}

const char* StatusText(FileStatus status) {
    switch (status) {
        case FileStatus::Added:
            return "added";
        case FileStatus::Changed:
            return "changed";
        case FileStatus::Removed:
            return "removed";
        case FileStatus::Unchanged:
            // Unchanged falls through to the return below, which also covers any value outside the
            // enum.
            break;
    }
    return "unchanged";
}

Builds TakeBuilds(const InspectSettings& settings, const InspectOptions& options) {
    Builds builds;
    builds.wholeRun = options.wholeRun;
    // Whole runs and folder builds both walk the two folders. Pack names are deduplicated, so
    // {"ui", "ui", "map"} gives two archive pairs, and a repeated pack is verified only once.
    if (options.wholeRun || options.folderBuild) {
        builds.oldFiles = FolderFiles(options.prefix, builds.walkProblems);
        builds.newFiles = FolderFiles(options.against, builds.walkProblems);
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
        // Only exactly two named archives are compared; any other count returns builds with no
        // files and no pairs.
        builds.oldFiles = ArchiveFiles(settings, {options.archives[0]});
        builds.newFiles = ArchiveFiles(settings, {options.archives[1]});
        for (BuildFile* file :
             {&builds.oldFiles[0], &builds.oldFiles[1], &builds.newFiles[0], &builds.newFiles[1]}) {
            // The key is the location minus the archive's base path, which is just the suffix:
            // "old/ui.eix" and "new/ui.eix" both get ".eix" and pair up.
            file->key = file->location.substr(file->archive.size());
        }
        builds.archivePairs.emplace_back(options.archives[0], options.archives[1]);
    }
    return builds;
}

BuildComparison CompareBuilds(const InspectSettings& settings,
                              LibBrannock::AlgorithmProvider* provider, const Builds& builds,
                              bool collect) {
    BuildComparison comparison;
    ProblemSink sink(collect, comparison);
    // Archive problems are counted first, then walk problems, then digest failures, all into the
    // one problem count that ComparisonOutcome checks.
    VerifyBuildArchives(settings, provider, builds, sink);
    for (const auto& [where, what] : builds.walkProblems) {
        ProblemLog log = sink.Open(where);
        log.Add(what);
        sink.Keep(log);
    }
    // A single buffer serves both builds' digests.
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
    // The status is left-aligned in nine columns, the length of "unchanged", so the sizes line up.
    std::string line = FormatText("%-9s ", StatusText(change.status));
    if (change.status == FileStatus::Changed) {
        line += facts(*change.old) + " -> " + facts(*change.now);
    } else {
        // An added file has only a new digest, and a removed one only an old digest.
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

InspectOutcome ComparisonOutcome(const BuildComparison& comparison) {
    // Problems take precedence over differences: a build with both is Unsound.
    if (comparison.problems > 0) {
        return InspectOutcome::Unsound;
    }
    return comparison.Differing() == 0 ? InspectOutcome::Sound : InspectOutcome::Different;
}

std::string Sha256Text(const FileDigest& digest) { return LibBrannock::DigestHex(digest.sha256); }

bool DigestFile(const std::string& location, FileDigest& digest, std::string& reason,
                bool* missing) {
    // Unlike the build digests, this call gets its own buffer and follows a link at `location`.
    std::vector<uint8_t> buffer(ReadBufferSize);
    Digester digester;
    const bool read = ReadPieces(
        location, buffer,
        [&](const uint8_t* data, size_t size) {
            digester.Add(data, size);
            return true;
        },
        reason, missing, true);
    if (read) {
        digest = digester.Finish();
    }
    return read;
}

std::vector<BuildFile> FolderFiles(const std::string& prefix,
                                   std::vector<std::pair<std::string, std::string>>& problems) {
    namespace fs = std::filesystem;
    const std::string folder = LibBrannock::FolderOf(prefix);
    // `folder` is a leading part of `prefix`, so `folder` plus `lastPart` is the whole prefix
    // ("out/rel-" gives "rel-" here, per the header's example).
    const std::string lastPart = prefix.substr(folder.size());
    std::vector<BuildFile> files;
    // Folders still to read: their place on disk and their path below `folder`.
    std::vector<std::pair<fs::path, std::string>> pending;
    // An empty folder means the current directory. The pending list works as a stack, so the walk
    // is depth-first, and the final sort hides that order.
    pending.emplace_back(LibBrannock::Platform::NativePath(folder.empty() ? "." : folder),
                         std::string());
    while (!pending.empty()) {
        const auto [native, relative] = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator entries(native, error);
        const std::string where = folder + relative;
        if (error) {
            problems.emplace_back(where.empty() ? "." : where,
                                  "cannot read the folder: " + error.message());
            continue;
        }
        for (const fs::directory_entry& entry : entries) {
            const std::string name = LibBrannock::Platform::PathText(entry.path().filename());
            const std::string path = relative + name;
            // Only what starts with the prefix's last part belongs to the build,
            // and never the packer's own lock, journals and temporaries.
            if ((relative.empty() && !name.starts_with(lastPart)) || IsRunOwnName(name)) {
                continue;
            }
            // symlink_status looks at the link itself rather than its target, so a link is
            // reported and never walked or read.
            const fs::file_status status = entry.symlink_status(error);
            if (error) {
                problems.emplace_back(folder + path, "cannot read it: " + error.message());
            } else if (fs::is_symlink(status)) {
                problems.emplace_back(folder + path,
                                      "it is a link, which is not followed inside a build");
            } else if (fs::is_directory(status)) {
                pending.emplace_back(entry.path(), path + "/");
            } else if (fs::is_regular_file(status)) {
                // The key drops lastPart from the front of the path, and subfolder paths are
                // joined with "/": "rel-sub/ui.eix" gets the key "sub/ui.eix".
                files.push_back({path.substr(lastPart.size()), path, folder + path, std::string()});
            } else {
                problems.emplace_back(folder + path, "it is not a regular file");
            }
        }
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
            // A base path given twice lists its two files only once.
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
        // Only a backslash, a newline and a carriage return are escaped. The path "a\b" gives
        // "\<sha256>  a\\b", with the leading backslash marking the escape.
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

const char* PortablePathProblem(const std::string& path) {
    // A path with an embedded NUL is reported the same as an empty one.
    if (path.empty() || path.find('\0') != std::string::npos) {
        return "it is empty";
    }
    if (path.find(':') != std::string::npos) {
        return "it holds a colon, which names a drive or a stream on Windows";
    }
    size_t start = 0;
    for (;;) {
        const size_t end = path.find_first_of("/\\", start);
        const std::string_view level =
            std::string_view(path).substr(start, end == std::string::npos ? end : end - start);
        if (level.empty()) {
            // An empty first level means the path starts with a separator ("/ui.eix"). An empty
            // later level comes from a doubled or trailing separator ("a//b", "a/").
            return start == 0 ? "it starts at a root" : "it holds an empty level";
        }
        if (level == "." || level == "..") {
            // Backslashes split levels here too, so "a\..\b" is caught even though "/" is the
            // expected separator.
            return "it holds a \".\" or \"..\" level (backslashes separate levels on Windows)";
        }
        if (end == std::string::npos) {
            return nullptr;
        }
        start = end + 1;
    }
}

std::string BuildId(std::vector<std::pair<std::string, FileDigest>> files) {
    // The files are sorted by path, so the id does not depend on input order. Hashing the lines
    // one after another gives the SHA-256 of the whole manifest text.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    LibBrannock::Sha256 text;
    for (const auto& [path, digest] : files) {
        const std::string line = ManifestLine(digest, path);
        text.Add(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
    return LibBrannock::DigestHex(text.Finish());
}
