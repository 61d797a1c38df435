#pragma once

// The checks of a loaded configuration that a run makes before it reads any
// file: keys that nothing reads (with the known key a typo was probably meant
// to be), pack names that the pack list lacks, an output text that names a
// folder but is used as a prefix, and settings that cannot give a readable
// archive. Each finding is one line: a warning, or under --strict an error
// that refuses the run.

#include <string>
#include <string_view>
#include <vector>

#include "RunConfiguration.h"

class IGame;

// One finding, as printed (without its line end), with the short code the
// run report gives it.
struct ConfigProblem {
    std::string code;
    std::string line;
    // A mistake that would make the run fail (a root that cannot be read, a
    // -f name no pack has, settings no pack can be written with): an error
    // that refuses the run before anything is written, --strict or not.
    bool refusal = false;
};

// An archive file of an earlier run that this run no longer builds.
struct StaleArchive {
    std::string path;    // the -o text, the pack name and one suffix
    std::string pack;    // the pack it belonged to
    std::string reason;  // why it is stale, for its line
};

// The files directly in the output folder named with the -o text, a pack
// name and one of the game's two suffixes (as IGame::PackOutputPaths gives
// them) whose pack is not in the pack list `packList`, or is left out by the
// server configuration; "Index" and the packer's hidden files are never
// among them. In name order.
std::vector<StaleArchive> FindStaleArchives(const RunConfiguration& configuration,
                                            const IGame& game, const std::string& outputDir);

// True when `path` is named as an archive of the output `outputDir` is: the
// -o text, a name without "/", one of the game's suffixes.
bool IsArchiveName(const IGame& game, const std::string& outputDir, const std::string& path);

struct ConfigCheckInput {
    const RunConfiguration* configuration = nullptr;  // the server configuration read
    const IGame* game = nullptr;                      // its back end; null when none
    std::vector<std::string> selected;                // the pack names of -f
    std::string outputDir;                            // the -o text
    bool strict = false;                              // errors, not warnings
    bool prune = false;                               // stale archives are removed, not warned of
};

// Adds one line to `messages` for each finding ("--> WARNING: ", or
// "--> ERROR: " under strict and for a refusal) and returns them. The pack
// list is looked at when it has been read (RunConfiguration::ReadPackListEarly)
// and is an object.
std::vector<ConfigProblem> CheckConfiguration(const ConfigCheckInput& input,
                                              ConfigMessages& messages);

// Why `packName`, which the run would use, makes file names that a game
// client's file system may refuse or change (a space, a character Windows
// refuses, a level ending in "." or named like a device); null when none.
const char* PackNameNotPortable(std::string_view packName);

// The known key closest to `key` when it is at most two single-character
// edits away (insertions, deletions, substitutions, swaps of neighbours) or
// differs only in case; empty otherwise.
std::string ClosestKey(const std::string& key, const std::vector<std::string>& known);
