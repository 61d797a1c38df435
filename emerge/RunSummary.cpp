/*
 * Reduces a run record and its tally to the numbers of the summary line and formats them. The
 * failed and pruned counts come from the tally, and the rest from one pass over the pack records
 * and the run's own outputs and problems. SummaryLine only formats what SummarizeRun gathered.
 */
#include "RunSummary.h"

namespace {

// "1 file" or "2 files".
std::string Count(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void CountProblems(const std::vector<Problem>& problems, RunSummary& summary) {
    for (const Problem& problem : problems) {
        // The ternary picks which counter to increment, so each problem counts once: as a warning,
        // or otherwise as an error.
        ++(problem.severity == Severity::Warning ? summary.warnings : summary.errors);
    }
}

}  // namespace

RunSummary SummarizeRun(const RunRecord& record, const RunTally& tally) {
    RunSummary summary;
    summary.failed = tally.failedPacks;
    summary.pruned = tally.prunedPacks;
    for (const PackRecord& pack : record.Packs()) {
        // Only written packs add files and bytes. Up-to-date packs add only to upToDate, and
        // failed or excluded ones add nothing but their problems.
        if (pack.outcome == PackOutcome::Written) {
            ++summary.written;
            summary.files += pack.files;
            summary.bytesIn += pack.inputBytes;
            for (const OutputFileRecord& output : pack.outputs) {
                summary.bytesOut += output.size;
            }
        } else if (pack.outcome == PackOutcome::UpToDate) {
            ++summary.upToDate;
        }
        CountProblems(pack.problems, summary);
    }
    // Files outside any pack, such as "Index", count toward bytesOut too.
    for (const OutputFileRecord& output : record.RunOutputs()) {
        summary.bytesOut += output.size;
    }
    CountProblems(record.RunProblems(), summary);
    return summary;
}

std::string SummaryLine(const RunSummary& summary, bool dryRun) {
    // The pack, file, warning and error counts take a singular or plural noun; the up-to-date,
    // failed and pruned counts are bare numbers.
    return "Summary: " + Count(summary.written, "pack", "packs") +
           (dryRun ? " would be written, " : " written, ") + std::to_string(summary.upToDate) +
           " up to date, " + std::to_string(summary.failed) + " failed, " +
           std::to_string(summary.pruned) + " pruned; " + Count(summary.files, "file", "files") +
           ", " + std::to_string(summary.bytesIn) + " bytes in, " +
           std::to_string(summary.bytesOut) + " bytes out; " +
           Count(summary.warnings, "warning", "warnings") + ", " +
           Count(summary.errors, "error", "errors");
}
