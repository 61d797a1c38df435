#pragma once

// The run of one korvath-inspect command: its options, the settings, and
// the outcome. The commands are listed in CommandTable.h, each with a file
// of its own; every one goes through the archives in the order given, reads
// each one entry by entry, and prints its report on standard output: one
// line per problem ("--> ERROR: <archive>: ..."), with the entry named where
// there is one. Keys never appear in the output.
//
//   list     one line per entry and a total line per archive, or with
//            --json one JSON document for the whole run;
//   verify   every check the format allows, every entry read and decoded;
//   extract  every entry written below the output directory;
//   diff     two archives compared entry by entry (ArchiveDiff.h), or with
//            --fetch-list the files a launcher fetches (FileDiffCommand.h);
//   manifest every output file with its size, CRC-32 and SHA-256;
//   patch    the changed files of a newer build copied into a folder.

#include <string>
#include <vector>

#include "GameInterfaces.h"
#include "InspectSettings.h"

struct InspectCommandEntry;

struct InspectOptions {
    const InspectCommandEntry* command = nullptr;  // a row of the command table
    std::vector<std::string> archives;  // base paths: output directory text plus pack name;
                                        // diff: the old one, then the new one
    bool json = false;                  // list, diff and manifest
    std::string outputDir;              // extract and patch
    bool force = false;                 // extract and patch: write into what exists
    bool files = false;                 // diff: the files a launcher fetches, not the entries
    bool changedOnly = false;           // diff: leave unchanged entries and pairs out
    bool printId = false;               // manifest: the build's id alone
    std::string namesTree;  // Digimon Masters: name entries after this tree; empty for none
    // The archives are the packs of a whole run, named by their base paths
    // only; diff: old and new base path of each pack in turn.
    bool wholeRun = false;
    // manifest, diff --fetch-list and patch: the builds are the folders of
    // --prefix (and --against) alone, read without a configuration.
    bool folderBuild = false;
    // Whole run: the definition of each archive's pack, one per archive
    // (diff: the same one for the old and the new side of a pack).
    std::vector<PackInfo> packs;
    // Whole run: the output directory text of the run (diff and patch: the
    // older one), of the newer run (diff and patch), and the selected packs
    // in the run's order.
    std::string prefix;
    std::string against;
    std::vector<std::string> packNames;
};

enum class InspectOutcome {
    Sound,      // every archive was read and found sound
    Different,  // diff: every archive was sound, and the two builds differ
    Unsound,    // some archive or entry has a problem; each was reported
    CannotRun,  // the command could not start (output directory, names tree)
};

struct InspectContext;

// The options that only some commands take, as bits of
// InspectCommandEntry::options.
enum CommandOption : unsigned {
    TakesOutputDir = 1U << 0,   // -o
    TakesJson = 1U << 1,        // --json
    TakesNames = 1U << 2,       // --names; whole runs of Digimon Masters name entries too
    TakesFetchList = 1U << 3,   // --fetch-list and --changed-only
    TakesAgainst = 1U << 4,     // whole run: --against, the newer run, compared pack by pack
    TakesForce = 1U << 5,       // --force
    TakesOlderBuild = 1U << 6,  // --against, optional: the older build, a run's or an archive's
    TakesId = 1U << 7,          // --id
};

// One command of korvath-inspect: a row of the table in CommandTable.cpp.
struct InspectCommandEntry {
    const char* name;
    unsigned options;  // CommandOption bits
    InspectOutcome (*run)(const InspectContext& context);
    // The line when the command needs -o and it is missing; null when -o is
    // not needed.
    const char* missingOutputDir = nullptr;
    // Whole run with TakesAgainst: the line when --against is missing.
    const char* missingAgainst = nullptr;
    // The line when archives are named instead of a whole run that the
    // command needs; null when named archives do.
    const char* wholeRunOnly = nullptr;
    // The line when the command, on named archives, is not given exactly
    // two (the old one and the new one); null when it takes one or more.
    const char* notAPair = nullptr;
    // TakesOlderBuild: the line when --against is given with named archives
    // and they are not exactly one.
    const char* notOneWithOlder = nullptr;
    // Whole run: the newer run is read under a shared lock too (the older
    // one is, for TakesOlderBuild, whenever --against is given).
    bool locksNewerRun = false;
    // Exits as cmp and diff do: 1 when the builds differ, 2 for any trouble.
    bool exitsAsDiff = false;
    // --prefix (and --against) without -s and -c name builds as folders
    // (diff: with --fetch-list).
    bool takesFolders = false;
    // Takes exactly two named folders and no configuration (apply); the
    // line when they are not two is notAPair.
    bool namesTwoFolders = false;
};

// The base path of the archive the user named: `named` itself, or `named`
// without the suffix of one of the archive's two files ("out/a.eix" names the
// archive "out/a").
std::string ArchiveBasePath(const InspectSettings& settings, const std::string& named);

InspectOutcome RunInspectCommand(const InspectSettings& settings, const InspectOptions& options);
