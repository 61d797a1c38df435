#pragma once

#include <cstddef>

// What a run has done so far, for its closing line.
struct RunTally {
    size_t packs = 0;                 // packs the run tried to emerge (excluded ones not counted)
    size_t failedPacks = 0;           // of those, packs refused, not created or not saved
    bool finishFailed = false;        // FinishEmerge could not write what it writes
    size_t prunedPacks = 0;           // stale packs of earlier runs removed from the output
    bool commitFailed = false;        // the run's files could not be replaced together
    bool nothingCommitted = false;    // --strict kept the previous build: a part failed
    bool sharedNamesRefused = false;  // --strict: two packs store one in-pack name
    bool patternsRefused = false;     // --strict: a pattern matched no file
    bool Failed() const {
        return failedPacks > 0 || finishFailed || commitFailed || sharedNamesRefused ||
               patternsRefused;
    }
};
