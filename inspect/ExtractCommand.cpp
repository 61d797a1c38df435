#include "ExtractCommand.h"

#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ArchiveReader.h"
#include "OutputDirectory.h"
#include "ProblemLog.h"

namespace {

// Extraction of one archive, entry by entry.
class ArchiveExtraction {
public:
    ArchiveExtraction(IArchiveReader& reader, OutputDirectory& output, bool overwrite,
                      ProblemLog& log)
        : reader(reader), output(output), overwrite(overwrite), log(log) {}

    // Writes every entry that can be written; returns how many were.
    size_t Run() {
        if (!Prepare()) {
            return 0;
        }
        for (size_t i = 0; i < reader.GetEntries().size(); ++i) {
            Extract(i);
        }
        reader.FinishEntries(log);
        return written.size();
    }

private:
    // Reads the index and opens the data. What verify rejects makes the run
    // unsound here too; every entry that can be written still is.
    bool Prepare() {
        if (!reader.ReadIndex(log)) {
            return false;
        }
        reader.CheckRecords(log);
        return reader.OpenData(log);
    }

    // The relative path entry `entry` is written to, in `levels`; false after
    // a line when its name is refused.
    bool TakePath(const ArchiveEntry& entry, const std::string& label) {
        if (!entry.hasName) {
            log.Add(label + ": refused: the name has no terminating NUL");
            return false;
        }
        const std::string name = reader.NameOf(entry);
        std::string reason;
        bool driveFolder = false;
        if (!SplitEntryName(name, levels, reason, &driveFolder)) {
            log.Add(label + ": refused: " + reason);
            return false;
        }
        if (driveFolder && !driveNoted) {
            ReportPrint(
                "-> %s: names that start with a drive letter (%s) are written below a "
                "folder of that letter (%s/)\n",
                DisplayText(log.Archive()).c_str(), DisplayText(name.substr(0, 3)).c_str(),
                DisplayText(levels[0]).c_str());
            driveNoted = true;
        }
        return true;
    }

    void Extract(size_t i) {
        const ArchiveEntry& entry = reader.GetEntries()[i];
        const std::string label = reader.LabelOf(entry);
        if (!TakePath(entry, label)) {
            return;
        }
        std::string relative;
        for (const std::string& level : levels) {
            relative += (relative.empty() ? "" : "/") + level;
        }
        // Two entries of one archive can lead to one file (a Digimon Masters
        // file stored twice, names that differ only in "./" or "//"); the
        // first one wins, so that --force does not make the last one win
        // silently.
        if (written.contains(relative)) {
            log.Warn(
                label +
                FormatText(" at position %llu: ", static_cast<unsigned long long>(entry.position)) +
                DisplayText(relative) + " was written from an earlier entry; skipped");
            return;
        }
        std::string reason;
        if (reader.StreamsEntry(i)) {
            // Checked whole first, so that a damaged entry replaces nothing;
            // then written piece by piece, and checked again on the way.
            if (!reader.ReadEntryPieces(
                    i, [](std::span<const uint8_t>) { return true; }, log)) {
                return;
            }
            const auto writer = [&](int descriptor) {
                uint64_t offset = 0;
                int error = 0;
                const bool read = reader.ReadEntryPieces(
                    i,
                    [&](std::span<const uint8_t> piece) {
                        error = OutputDirectory::WriteAt(descriptor, piece, offset);
                        offset += piece.size();
                        return error == 0;
                    },
                    log);
                return error != 0 ? error : (read ? 0 : -1);
            };
            if (!output.WriteFileWith(levels, writer, overwrite, reason)) {
                if (!reason.empty()) {
                    log.Add(label + ": not written: " + DisplayText(reason));
                }
                return;
            }
            written.insert(relative);
            return;
        }
        if (!reader.ReadEntry(i, data, log)) {
            return;
        }
        if (!output.WriteFile(levels, data, overwrite, reason)) {
            log.Add(label + ": not written: " + DisplayText(reason));
            return;
        }
        written.insert(relative);
    }

    IArchiveReader& reader;
    OutputDirectory& output;
    const bool overwrite;
    ProblemLog& log;

    std::set<std::string> written;  // relative paths
    bool driveNoted = false;
    std::vector<std::string> levels;
    std::span<const uint8_t> data;
};

}  // namespace

InspectOutcome ExtractArchives(const InspectContext& context) {
    OutputDirectory output;
    std::string reason;
    if (!output.Open(context.options.outputDir, reason)) {
        ReportPrint("Cannot use the output directory %s: %s\n",
                    DisplayText(context.options.outputDir).c_str(), reason.c_str());
        return InspectOutcome::CannotRun;
    }
    size_t unsound = 0;
    size_t writtenTotal = 0;
    for (const std::string& archive : context.options.archives) {
        const std::string shown = DisplayText(archive);
        ReportPrint("-> Extracting %s\n", shown.c_str());
        ProblemLog log(archive, true);
        size_t written = 0;
        size_t count = 0;
        RunGuardedArchive(log, [&] {
            const std::unique_ptr<IArchiveReader> reader = context.OpenReader(archive);
            written = ArchiveExtraction(*reader, output, context.options.force, log).Run();
            count = reader->GetEntries().size();
        });
        writtenTotal += written;
        ReportPrint("-> %s: %zu of %s written\n", shown.c_str(), written,
                    CountText(count, "entry", "entries").c_str());
        if (log.Count() > 0) {
            ++unsound;
        }
    }
    ReportPrint("Extracted %s into %s", CountText(writtenTotal, "entry", "entries").c_str(),
                DisplayText(context.options.outputDir).c_str());
    if (unsound == 0) {
        ReportPrint("\n");
        return InspectOutcome::Sound;
    }
    ReportPrint("; %zu of %s had problems\n", unsound,
                CountText(context.options.archives.size(), "archive", "archives").c_str());
    return InspectOutcome::Unsound;
}
