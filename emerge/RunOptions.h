#pragma once

#include <cstdint>
#include <optional>

// Choices of the command line that change how a run works, not what it packs.
struct RunOptions {
    // Walks the entries of every folder in byte order of their names instead
    // of the order in which the file system lists them.
    bool sortedWalk = false;
    // Seeds the back end's pseudo-random values (Digimon Masters scramble
    // keys) with this time in seconds instead of the clock.
    std::optional<uint32_t> keyTime;
    // Makes every check of a real run that needs no writing, prints the same
    // lines, and creates, changes or removes no file. A file is opened and
    // its size taken, but its bytes are not read.
    bool dryRun = false;
    // A pack with a problem of a single file is not saved: its earlier files
    // stay as they are, and the pack counts as failed.
    bool strict = false;
    // Each pack's files replace the earlier ones as soon as the pack is
    // saved, instead of every file of the run (and "Index") together at its
    // end: the disk then needs room for one pack's new files beside the
    // previous build, not for the whole new build.
    bool commitEachPack = false;
    // Stale archives (ConfigChecks.h, FindStaleArchives) are removed with
    // the run's commit instead of being warned of.
    bool prune = false;
};
