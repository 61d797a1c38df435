#pragma once

// What a launcher (a game's patcher) needs from the builds of a run: the
// output files themselves, which it fetches whole, not the entries inside
// them. The files of a build are both files of every pack the run writes
// and, for Metin2, the pack list "Index". Each is named by its path relative
// to the folder of the run's prefix ("out/" gives "ui.eix", "out/rel-" gives
// "rel-ui.eix"): the name a client folder holds it under. Named archives are
// named by their paths as given.
//
//   manifest      every file of a build with its size, CRC-32 and SHA-256,
//                 as sha256sum prints them (or one JSON document);
//   diff --files  the files a launcher must fetch or delete to go from one
//                 build to the other;
//   patch         those files copied into a folder, with a manifest.json.
//
// A file is read once per digest, through one fixed buffer (1 MiB), and
// hashed as it is read: memory does not grow with the size of a file.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

// The files of the whole run written with the output directory text
// `prefix`, for the packs `packNames` (the run's selection; a name listed
// twice counts once), sorted by path. Metin2 adds "Index".
std::vector<BuildFile> RunFiles(const InspectSettings& settings, const std::string& prefix,
                                const std::vector<std::string>& packNames);

// The files of the archives at the base paths `archives`, in that order.
std::vector<BuildFile> ArchiveFiles(const InspectSettings& settings,
                                    const std::vector<std::string>& archives);

// A line of a manifest in the form sha256sum prints: "<sha256>  <path>\n",
// with sha256sum's escaping of a path that holds a backslash or a line end.
std::string ManifestLine(const FileDigest& digest, const std::string& path);

// manifest: prints the manifest of the build that the options name (a whole
// run or named archives). Sound when every file was read, Unsound after one
// line per file that could not be.
InspectOutcome PrintManifest(const InspectContext& context);

// diff --files: reads both builds as verify does (their problems are
// lines), digests their files and prints the files that were added, changed
// or removed, then a count line; with --json one document instead.
InspectOutcome DiffBuildFiles(const InspectContext& context);

// patch: as DiffBuildFiles, then copies every added or changed file of the
// newer build into the output directory (-o) and writes its manifest.json. Refuses
// (CannotRun) a folder that is not empty without --force, and writes
// nothing (Unsound) when either build has a problem. Every file goes through
// a temporary that is put on disk and then renamed; manifest.json comes last.
InspectOutcome WritePatch(const InspectContext& context);
