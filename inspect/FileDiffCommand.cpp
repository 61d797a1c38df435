/*
 * Compares two builds file by file and reports what a launcher would fetch or delete. The output
 * is either one JSON document or change lines followed by a count line. TakeBuilds picks the two
 * builds from the options, and CompareBuilds reads and digests them into one BuildComparison. Both
 * output paths return what ComparisonOutcome gives for that comparison, so --json changes only the
 * printing.
 */
#include "FileDiffCommand.h"

#include <utility>

#include "BuildFiles.h"
#include "InspectContext.h"
#include "ProblemLog.h"

InspectOutcome DiffBuildFiles(const InspectContext& context) {
    const InspectOptions& options = context.options;
    const Builds builds = TakeBuilds(context.settings, options);
    const BuildComparison comparison =
        CompareBuilds(context.settings, context.provider, builds, options.json);
    if (options.json) {
        OrderedJson files = OrderedJson::array();
        for (const FileChange& change : comparison.changes) {
            // --changed-only filters only this list; the totals still count every file, unchanged
            // ones included.
            if (options.changedOnly && change.status == FileStatus::Unchanged) {
                continue;
            }
            OrderedJson item = {{"status", StatusText(change.status)}, {"path", change.path}};
            if (change.old) {
                item["old"] = DigestJson(*change.old);
            }
            if (change.now) {
                item["new"] = DigestJson(*change.now);
            }
            files.push_back(std::move(item));
        }
        // "equal" means there is nothing to fetch or delete, and "sound" means there are no
        // problems. They are reported separately, so two builds can be equal yet unsound.
        const OrderedJson document = {{"schemaVersion", 1},
                                      {"problems", comparison.problemTexts},
                                      {"files", files},
                                      {"total",
                                       {{"added", comparison.added},
                                        {"changed", comparison.changed},
                                        {"removed", comparison.removed},
                                        {"unchanged", comparison.unchanged}}},
                                      {"equal", comparison.Differing() == 0},
                                      {"sound", comparison.problems == 0}};
        PrintJsonDocument(document);
        return ComparisonOutcome(comparison);
    }
    PrintChangeLines(comparison);
    // Ends with a line such as "3 of 40 files to fetch or delete: 1 added, 2 changed, 0 removed",
    // followed by the problem text.
    ReportPrint("%zu of %s to fetch or delete: %zu added, %zu changed, %zu removed%s\n",
                comparison.Differing(),
                CountText(comparison.changes.size(), "file", "files").c_str(), comparison.added,
                comparison.changed, comparison.removed, ProblemsText(comparison.problems).c_str());
    return ComparisonOutcome(comparison);
}
