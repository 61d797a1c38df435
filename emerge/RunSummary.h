#pragma once

// The numbers of a run that went through, for the line printed before its
// closing line.

#include <cstddef>
#include <cstdint>
#include <string>

#include "RunRecord.h"
#include "RunTally.h"

struct RunSummary {
    size_t written = 0;     // packs saved by this run
    size_t upToDate = 0;    // packs found up to date and not rebuilt
    size_t failed = 0;      // packs refused, not created or not saved
    size_t pruned = 0;      // stale packs removed
    uint64_t files = 0;     // files stored in the packs this run saved
    uint64_t bytesIn = 0;   // their bytes, as read
    uint64_t bytesOut = 0;  // the bytes of the files this run wrote
    size_t warnings = 0;    // problem lines of the run that were warnings
    size_t errors = 0;      // and that were errors
};

RunSummary SummarizeRun(const RunRecord& record, const RunTally& tally);

// "Summary: 2 packs written, 1 up to date, 0 failed, 0 pruned; 14 files,
// 5120 bytes in, 3012 bytes out; 1 warning, 0 errors", without a line end.
// A dry run's packs are the ones that "would be written".
std::string SummaryLine(const RunSummary& summary, bool dryRun);
