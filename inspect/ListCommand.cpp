/*
 * Lists each archive the options name, as text lines or as one JSON document streamed while the
 * archives are read. ListArchives visits the archives in order; each is opened through the
 * context, its index read, its entries printed with running totals of real and stored sizes, and
 * then its record checks run into a ProblemLog. Problems from the guarded read and a pending
 * replacement reported by the context both land in that log, and an archive is sound only when the
 * log is empty. In JSON mode each archive is one object of "archives", followed by an overall
 * "sound" member.
 */
#include "ListCommand.h"

#include <memory>
#include <string>

#include "ArchiveReader.h"
#include "JsonWriter.h"
#include "ProblemLog.h"

namespace {

void PrintEntryLines(const IArchiveReader& reader) {
    // Both sizes are summed in 64-bit counters: entries of 10 and 30 real bytes, stored in 4 and
    // 12, total 40 and 16.
    unsigned long long realTotal = 0;
    unsigned long long storedTotal = 0;
    ReportPrint("%s\n", reader.ListHeading());
    for (const ArchiveEntry& entry : reader.GetEntries()) {
        realTotal += entry.realSize;
        storedTotal += entry.storedSize;
        ReportPrint("%s\n", reader.ListLine(entry).c_str());
    }
    const size_t count = reader.GetEntries().size();
    ReportPrint("Total: %s, %llu bytes, %llu bytes stored\n",
                CountText(count, "entry", "entries").c_str(), realTotal, storedTotal);
}

// One archive as lines; true when it is sound.
bool ListArchive(const InspectContext& context, const std::string& archive) {
    ProblemLog log(archive, true);
    RunGuardedArchive(log, [&] {
        const std::unique_ptr<IArchiveReader> reader = context.OpenReader(archive);
        // A failed index read leaves its problems in the log and prints no heading or entries.
        if (!reader->ReadIndex(log)) {
            return;
        }
        ReportPrint("Archive %s: %s\n", DisplayText(archive).c_str(), reader->Describe().c_str());
        PrintEntryLines(*reader);
        // The record checks run after the listing, so entries are shown even when their records
        // have problems.
        reader->CheckRecords(log);
    });
    // This is outside the guard, so a pending replacement counts even when reading the archive
    // threw.
    if (const std::string pending = context.PendingReplacementOf(archive); !pending.empty()) {
        log.Add(pending);
    }
    return log.Count() == 0;
}

void WriteEntriesJson(const IArchiveReader& reader, JsonWriter& writer) {
    unsigned long long realTotal = 0;
    unsigned long long storedTotal = 0;
    writer.Key("entries");
    writer.BeginArray();
    for (const ArchiveEntry& entry : reader.GetEntries()) {
        writer.Value(reader.EntryJson(entry));
        realTotal += entry.realSize;
        storedTotal += entry.storedSize;
    }
    writer.End();
    writer.Key("total");
    writer.Value(nlohmann::json{{"entries", reader.GetEntries().size()},
                                {"realSize", realTotal},
                                {"storedSize", storedTotal}});
}

// The members of one archive's object after "archive"; the problems array
// is opened before the record checks, so that their problems stream.
void WriteArchiveJson(const InspectContext& context, const std::string& archive, JsonWriter& writer,
                      size_t depth, ProblemLog& log) {
    const std::unique_ptr<IArchiveReader> reader = context.OpenReader(archive);
    if (!reader->ReadIndex(log)) {
        return;
    }
    nlohmann::json described = nlohmann::json::object();
    reader->DescribeJson(described);
    for (const auto& [key, value] : described.items()) {
        writer.Key(key);
        writer.Value(value);
    }
    WriteEntriesJson(*reader, writer);
    // The array opens after the entries, so each problem that CheckRecords finds is written as it
    // is found.
    log.OpenJsonArray(writer, depth, "problems");
    reader->CheckRecords(log);
}

// One archive as an item of "archives"; true when it is sound.
bool ListArchiveJson(const InspectContext& context, const std::string& archive,
                     JsonWriter& writer) {
    ProblemLog log(archive, ProblemLog::Mode::Json);
    writer.BeginObject();
    // The depth is taken just inside this archive's object, so the problems array is opened at
    // this object's level.
    const size_t depth = writer.Depth();
    writer.Key("archive");
    writer.Value(archive);
    RunGuardedArchive(log, [&] { WriteArchiveJson(context, archive, writer, depth, log); });
    if (const std::string pending = context.PendingReplacementOf(archive); !pending.empty()) {
        log.Add(pending);
    }
    // Problems found before the array could open (the index as a whole,
    // memory) are its first items.
    log.OpenJsonArray(writer, depth, "problems");
    log.CloseJsonArray();
    writer.End();
    return log.Count() == 0;
}

}  // namespace

InspectOutcome ListArchives(const InspectContext& context) {
    bool sound = true;
    if (!context.options.json) {
        bool first = true;
        for (const std::string& archive : context.options.archives) {
            if (!first) {
                // Separates the archives with a blank line, with none before the first.
                ReportPrint("\n");
            }
            first = false;
            // The call stands before `&& sound`, so every archive is still listed after one has
            // failed.
            sound = ListArchive(context, archive) && sound;
        }
        return sound ? InspectOutcome::Sound : InspectOutcome::Unsound;
    }
    JsonWriter writer;
    writer.BeginObject();
    writer.Key("archives");
    writer.BeginArray();
    for (const std::string& archive : context.options.archives) {
        // The call comes first here too, so one failed archive does not stop the rest of the
        // document.
        sound = ListArchiveJson(context, archive, writer) && sound;
    }
    writer.End();
    writer.Key("sound");
    writer.Value(sound);
    writer.End();
    writer.Finish();
    return sound ? InspectOutcome::Sound : InspectOutcome::Unsound;
}
