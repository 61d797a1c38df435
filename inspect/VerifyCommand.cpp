/*
 * Runs the verify command over each named archive. VerifyArchive takes one reader through the
 * index, the records, the data file and then every entry's pieces, and returns early when the
 * index or the data cannot be opened. VerifyArchives runs that inside a guarded block per archive
 * and prints one line for each archive and a total for the run. An archive counts as unsound as
 * soon as its log holds any problem.
 */
#include "VerifyCommand.h"

#include <memory>
#include <span>
#include <string>

#include "ArchiveReader.h"
#include "ProblemLog.h"

void VerifyArchive(IArchiveReader& reader, ProblemLog& log) {
    if (!reader.ReadIndex(log)) {
        return;
    }
    reader.CheckRecords(log);
    // Entries are read only after the data file opens, so a missing data file still leaves the
    // index and record problems in the log.
    if (!reader.OpenData(log)) {
        return;
    }
    // Every entry is read as a whole is checked, but large ones stored as
    // they are only a piece at a time.
    const auto check = [](std::span<const uint8_t>) { return true; };
    for (size_t i = 0; i < reader.GetEntries().size(); ++i) {
        reader.ReadEntryPieces(i, check, log);
    }
    reader.FinishEntries(log);
}

InspectOutcome VerifyArchives(const InspectContext& context) {
    size_t unsound = 0;
    for (const std::string& archive : context.options.archives) {
        const std::string shown = DisplayText(archive);
        ReportPrint("-> Verifying %s\n", shown.c_str());
        ProblemLog log(archive, true);
        size_t count = 0;
        RunGuardedArchive(log, [&] {
            const std::unique_ptr<IArchiveReader> reader = context.OpenReader(archive);
            VerifyArchive(*reader, log);
            count = reader->GetEntries().size();
        });
        // A pending replacement is logged as a problem, so the archive is reported unsound even
        // when every check passed.
        if (const std::string pending = context.PendingReplacementOf(archive); !pending.empty()) {
            log.Add(pending);
        }
        if (log.Count() == 0) {
            ReportPrint("-> %s: sound, %s\n", shown.c_str(),
                        CountText(count, "entry", "entries").c_str());
        } else {
            ++unsound;
            ReportPrint("-> %s: %s\n", shown.c_str(),
                        CountText(log.Count(), "problem", "problems").c_str());
        }
    }
    const size_t total = context.options.archives.size();
    // The sound count is total minus unsound: 3 archives with 1 unsound prints 2 of the 3 as
    // sound.
    ReportPrint("%zu of %s sound\n", total - unsound,
                CountText(total, "archive", "archives").c_str());
    return unsound == 0 ? InspectOutcome::Sound : InspectOutcome::Unsound;
}
