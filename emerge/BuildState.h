#pragma once

// Change-only rebuilds: the state file records, per pack, a digest of
// everything the pack's output depends on, the number of file problems its
// build had, and of every file it wrote the size, modification and change
// times, inode, device and a SHA-256 of its bytes. A pack whose digest is as
// recorded and whose output files are too need not be built again: an output
// whose size differs is changed; one whose times, inode or device differ is
// read again and taken as unchanged only when its SHA-256 is the recorded
// one.
//
// The digest (SHA-256) covers: the tool's version; the members the run reads
// of the server configuration's "client" and "game" objects (keys included,
// which the state file therefore never holds in the clear); the output
// directory text; the options that change the bytes (the ordered walk, the
// key time); the members the run reads of the pack's object in the pack
// list (so a key nothing reads changes nothing); and for every file below the pack's roots
// its path, size, and modification and change times in nanoseconds. The
// in-pack names follow from the paths, the pack object and the client
// settings. A rewritten file gets a new change time even when its size and
// modification time are put back, so it is seen as changed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "GameInterfaces.h"

struct RunOptions;
class IGame;
class RunConfiguration;

// The numbers of a pack's build, kept with its record for the runs that
// find the pack up to date.
struct BuildNumbers {
    uint64_t files = 0;
    uint64_t inputBytes = 0;
    std::optional<std::map<uint32_t, uint64_t>> filesByType;
};

class BuildState {
public:
    // Reads the state file at `statePath`. A missing, damaged or foreign
    // file (other tool, other format version) leaves the state empty, so
    // that every pack is built; Load prints one "--> WARNING: " line then.
    // The digests take the configuration as `configuration` read it (the
    // keys known to `game`); without both files read the state is unusable
    // (every pack is built).
    void Load(const std::string& statePath, const std::string& toolVersion,
              const RunConfiguration& configuration, const IGame* game,
              const std::string& outputDir, const RunOptions& options);

    // True when the pack `packName` (definition `info`) was built by a run
    // with the same state file, nothing it depends on changed since, and
    // every file it wrote is still there with its recorded size and time.
    // `leftOut` tells the entries below a root (given as written in the
    // pack list) that the run does not take, so that they do not count.
    using LeftOut = std::function<bool(const std::filesystem::path& entry, bool isDirectory,
                                       const std::string& root)>;
    bool IsUpToDate(const std::string& packName, const PackInfo& info, const LeftOut& leftOut = {});

    // Why the last IsUpToDate found the pack `packName` not up to date, for
    // its line: "no earlier state", "settings changed", "2 files changed,
    // first a/b.txt", "output missing: out/p.eix" and the like, joined by
    // "; ". Empty when it was up to date or never asked.
    std::string WhyRebuilt(const std::string& packName) const;

    // Records the pack as built from the inputs it had when IsUpToDate was
    // asked, with `outputPaths` as its files now on disk, `fileProblems`
    // problems of single files in its build and the build's `numbers`.
    void RecordBuilt(const std::string& packName, const std::vector<std::string>& outputPaths,
                     uint64_t fileProblems = 0, const BuildNumbers& numbers = {});

    // The numbers of the pack's recorded build; nothing when it has no
    // record or the record predates them.
    std::optional<BuildNumbers> NumbersOf(const std::string& packName) const;

    // The number of file problems the pack's recorded build had; nothing when
    // it has no record.
    std::optional<uint64_t> FileProblemsOf(const std::string& packName) const;

    // The files the pack wrote when it was last built.
    std::vector<std::string> OutputsOf(const std::string& packName) const;

    // Forgets the pack: it failed, and must be built next time.
    void Forget(const std::string& packName) { packs.erase(packName); }

    // Writes the state through a temporary file that is renamed over
    // `statePath`. False, with `error` set, when that fails.
    bool Save(std::string& error) const;

    // The SHA-256 of `text`, as 64 lower-case hexadecimal digits.
    static std::string Sha256Hex(const std::string& text);

    // The largest state file that is read; a larger one is not trusted and
    // every pack is built.
    static constexpr uint64_t MaxStateFileSize = uint64_t{256} << 20;

private:
    struct OutputFile {
        std::string path;
        uint64_t size = 0;
        int64_t modifiedNs = 0;
        int64_t changedNs = 0;
        uint64_t inode = 0;
        uint64_t device = 0;
        std::string sha256;
    };
    // What the digest of a pack covered, kept so that a change can be named.
    struct PackInputs {
        std::string digest;
        std::string settingsDigest;                // the tool, the settings and the pack object
        std::map<std::string, std::string> files;  // path -> fingerprint of its size and times
    };
    struct PackState {
        std::string digest;
        uint64_t fileProblems = 0;
        std::vector<OutputFile> outputs;
        std::optional<std::string> settingsDigest;  // absent in records of older versions
        std::optional<std::map<std::string, std::string>> files;
        std::optional<BuildNumbers> numbers;
    };

    // Why `recorded` is not the build of `now`; `changedOutput` is its first
    // output that is not as recorded, when the inputs are.
    static std::string Differences(const PackState* recorded, const PackInputs& now,
                                   const OutputFile* changedOutput);

    // True when the file at `output.path` is the one recorded (see above).
    static bool IsAsRecorded(const OutputFile& output);

    // The digest of the pack's inputs now; nothing when a root cannot be
    // walked (the run then reports it).
    std::optional<PackInputs> Inputs(const std::string& packName, const PackInfo& info,
                                     const LeftOut& leftOut) const;

    std::string statePath;
    std::string toolVersion;
    std::string settingsText;                          // what the digest covers of the settings
    std::map<std::string, std::string> packListTexts;  // pack name -> its object as JSON text
    bool usable = false;
    std::map<std::string, PackState> packs;             // as read, then as built by this run
    std::map<std::string, PackInputs> pendingInputs;    // taken by IsUpToDate for RecordBuilt
    std::map<std::string, std::string> rebuildReasons;  // found by IsUpToDate
};
