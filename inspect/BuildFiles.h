#pragma once

// What a launcher (a game's patcher) needs from the builds of a run: the
// output files themselves, which it fetches whole, not the entries inside
// them. The files of a build are the regular files below the folder of its
// prefix (FolderFiles): the packs, "Index" and whatever else the client gets.
// Each is named by its path relative to the folder of the prefix ("out/"
// gives "ui.eix", "out/rel-" gives "rel-ui.eix"): the name a client folder
// holds it under. Named archives are named by their paths as given.
//
// These are the pieces that manifest (ManifestCommand.h), diff --fetch-list
// (FileDiffCommand.h) and patch (PatchCommand.h) share: the files of a
// build, their digests and the comparison of two builds.
//
// A file is read once per digest, through one fixed buffer (1 MiB), and
// hashed as it is read: memory does not grow with the size of a file.

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "InputFile.h"
#include "InspectSettings.h"
#include "Inspector.h"

struct InspectContext;

// One output file of a build.
struct BuildFile {
    std::string key;       // pairs it with the same file of another build
    std::string path;      // relative to the folder of the prefix: what is shown and written
    std::string location;  // where it is read
    std::string archive;   // base path of its archive; empty for "Index"
};

struct FileDigest {
    uint64_t size = 0;
    uint32_t crc32 = 0;
    std::array<uint8_t, 32> sha256{};
};

// The SHA-256 in 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string Sha256Text(const FileDigest& digest);

// Reads the regular file at `location` from start to end and takes its
// size, CRC-32 and SHA-256. Returns false, with `reason` in words ("the file
// is missing", "cannot read it: ..."), when it is missing, is no regular
// file or cannot be read; `missing` then tells whether it does not exist.
bool DigestFile(const std::string& location, FileDigest& digest, std::string& reason,
                bool* missing = nullptr);

// The files of the build written with the output directory text `prefix`:
// every regular file below the folder of `prefix` (in subfolders too) whose
// path there starts with the prefix's last part ("out/rel-" takes
// "rel-ui.eix" and "rel-sub/ui.eix"), but for the packer's own hidden files
// (its lock, journals and temporaries); sorted by path. Their keys are the
// paths without that last part. Links are never followed: a link, and
// anything that is neither a folder nor a regular file, is one of
// `problems` (its place and what is wrong), as is a folder that cannot be
// read.
std::vector<BuildFile> FolderFiles(const std::string& prefix,
                                   std::vector<std::pair<std::string, std::string>>& problems);

// The files of the archives at the base paths `archives`, in that order.
std::vector<BuildFile> ArchiveFiles(const InspectSettings& settings,
                                    const std::vector<std::string>& archives);

// A line of a manifest in the form sha256sum prints: "<sha256>  <path>\n",
// with sha256sum's escaping of a path that holds a backslash or a line end.
std::string ManifestLine(const FileDigest& digest, const std::string& path);

// Members in the order they are set: "schemaVersion" first, the facts of a
// file in a fixed order.
using OrderedJson = nlohmann::ordered_json;

// The file of a patch folder that describes the patch; written last.
inline constexpr const char* PatchManifestName = "manifest.json";

// Large enough that a read costs little beside hashing it, small enough to
// stay in the cache.
inline constexpr size_t ReadBufferSize = size_t{1} << 20;

// Reads the regular file at `location` from start to end in pieces of the
// size of `buffer`, handing every piece to `consume`, which returns false
// (with `reason` set) to stop. False, with `reason` set, when the file cannot
// be read whole; `missing` (when given) then tells whether it does not exist.
// A link at `location` is followed only with `followLinks`.
bool ReadPieces(const std::string& location, const std::vector<uint8_t>& buffer,
                const std::function<bool(const uint8_t*, size_t)>& consume, std::string& reason,
                bool* missing, bool followLinks = false);

// Size, CRC-32 and SHA-256 of bytes given in pieces.
class Digester {
public:
    void Add(const uint8_t* data, size_t size);
    FileDigest Finish();

private:
    LibBrannock::Sha256 sha;
    uint32_t crc = 0;
    uint64_t total = 0;
};

bool SameBytes(const FileDigest& a, const FileDigest& b);

// {"size", "crc32", "sha256"} of a file, and the same after its "path".
OrderedJson DigestJson(const FileDigest& digest);
OrderedJson ManifestItem(const std::string& path, const FileDigest& digest);

// The document as korvath-inspect writes JSON, into a string or printed.
std::string JsonDocument(const OrderedJson& document);
void PrintJsonDocument(const OrderedJson& document);

// ---- comparing two builds ----

enum class FileStatus { Added, Changed, Removed, Unchanged };

const char* StatusText(FileStatus status);

struct FileChange {
    FileStatus status = FileStatus::Unchanged;
    std::string path;         // the newer build's; the older one's for a removed file
    std::string location;     // the newer build's file; empty for a removed one
    std::string oldPath;      // the older build's path; empty for an added file
    std::string oldLocation;  // the older build's file; empty for an added one
    std::optional<FileDigest> old;
    std::optional<FileDigest> now;
};

struct BuildComparison {
    std::vector<FileChange> changes;       // every file of either build, by path
    std::vector<OrderedJson> newManifest;  // the newer build's files, by path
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
    // What could not be listed in either folder: its place and what is wrong.
    std::vector<std::pair<std::string, std::string>> walkProblems;
};

// The builds that the options name: two whole runs or two named archives.
Builds TakeBuilds(const InspectSettings& settings, const InspectOptions& options);

// Reads both builds as verify does, then digests every file and pairs them.
// `collect` keeps the problems for a JSON document instead of printing them.
BuildComparison CompareBuilds(const InspectSettings& settings,
                              LibBrannock::AlgorithmProvider* provider, const Builds& builds,
                              bool collect);

// "added     396 <sha256>  ui.eix", "changed   14 <sha256> -> 20 <sha256>  ui.epk".
std::string ChangeLine(const FileChange& change);

// The line of every file that differs.
void PrintChangeLines(const BuildComparison& comparison);

// ", 2 problems", or empty without any.
std::string ProblemsText(size_t problems);

// Why a client on Windows would not take `path` (relative, "/" between
// its levels) as a file below its folder: a drive ("C:x"), a root, a "." or
// ".." level (backslashes are separators there too), an empty level; null
// when it would.
const char* PortablePathProblem(const std::string& path);

// The id of a build: the SHA-256, in hexadecimal, of its manifest as
// manifest prints it, from each file's path and digest (in any order).
std::string BuildId(std::vector<std::pair<std::string, FileDigest>> files);

// Unsound with problems, else Sound when the builds are equal, else Different.
InspectOutcome ComparisonOutcome(const BuildComparison& comparison);
