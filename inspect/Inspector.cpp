#include "Inspector.h"

#include <cstdio>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>

#include "AlgorithmProvider.h"
#include "ArchiveDiff.h"
#include "ArchiveReader.h"
#include "LauncherFiles.h"
#include "Lz4Algorithm.h"
#include "NameTree.h"
#include "OutputDirectory.h"

namespace {

// What every command shares: the algorithms (LZ4 too, so that archives of
// every type can be read) and the names of --names.
struct InspectContext {
    const InspectSettings& settings;
    const InspectOptions& options;
    LibBrannock::AlgorithmProvider* provider;
    const NameTree* names;  // null without --names
    // Whole runs of Digimon Masters without --names: the names of each
    // archive, formed from its pack's definition; may be null.
    const std::unordered_map<std::string, NameTree>* packNames = nullptr;

    const NameTree* NamesOf(const std::string& archive) const {
        if (packNames != nullptr) {
            const auto found = packNames->find(archive);
            return found != packNames->end() ? &found->second : nullptr;
        }
        return names;
    }
};

// ---- list ----

void PrintEntryLines(const IArchiveReader& reader) {
    unsigned long long realTotal = 0;
    unsigned long long storedTotal = 0;
    const bool metin2 = reader.GetGame() == InspectGame::Metin2;
    ReportPrint(metin2 ? "      real     stored  type  name\n"
                       : "      real     stored        offset  hash      name\n");
    for (const ArchiveEntry& entry : reader.GetEntries()) {
        realTotal += entry.realSize;
        storedTotal += entry.storedSize;
        if (metin2) {
            ReportPrint("%10u %10u %5u  %s\n", entry.realSize, entry.storedSize,
                        entry.algorithmType, reader.LabelOf(entry).c_str());
        } else {
            const std::string name =
                entry.hasTreeName ? "  " + DisplayText(reader.NameOf(entry)) : std::string();
            ReportPrint("%10u %10u %13llu  %08x%s\n", entry.realSize, entry.storedSize,
                        static_cast<unsigned long long>(entry.position), entry.hash, name.c_str());
        }
    }
    const size_t count = reader.GetEntries().size();
    ReportPrint("Total: %s, %llu bytes, %llu bytes stored\n",
                CountText(count, "entry", "entries").c_str(), realTotal, storedTotal);
}

nlohmann::json EntryJson(const IArchiveReader& reader, const ArchiveEntry& entry) {
    nlohmann::json object = nlohmann::json::object();
    if (reader.GetGame() == InspectGame::Metin2) {
        if (entry.hasName) {
            AddJsonName(object, reader.NameOf(entry));
        } else {
            object["name"] = nullptr;
        }
        object["realSize"] = entry.realSize;
        object["storedSize"] = entry.storedSize;
        object["type"] = entry.algorithmType;
        object["position"] = entry.position;
        object["nameCrc"] = entry.hash;
        object["dataCrc"] = entry.dataCrc;
        return object;
    }
    object["hash"] = HashText(entry.hash);
    if (entry.hasTreeName) {
        AddJsonName(object, reader.NameOf(entry));
    }
    object["realSize"] = entry.realSize;
    object["storedSize"] = entry.storedSize;
    object["offset"] = entry.position;
    object["flag"] = entry.flag;
    object["sizeCopy"] = entry.sizeCopy;
    return object;
}

// One archive of list --json, printed as it is read: the document is never
// held whole, each entry is one line of it.
void ListArchiveJson(const InspectContext& context, const std::string& archive, bool first,
                     ProblemLog& log) {
    ReportPrint("%s    {\n      \"archive\": %s", first ? "" : ",\n", JsonText(archive).c_str());
    const std::unique_ptr<IArchiveReader> reader =
        MakeArchiveReader(context.settings, context.provider, context.NamesOf(archive), archive);
    if (reader->ReadIndex(log)) {
        nlohmann::json described = nlohmann::json::object();
        reader->DescribeJson(described);
        for (const auto& [key, value] : described.items()) {
            ReportPrint(",\n      %s: %s", JsonText(key).c_str(), JsonDump(value).c_str());
        }
        ReportPrint(",\n      \"entries\": [");
        unsigned long long realTotal = 0;
        unsigned long long storedTotal = 0;
        bool firstEntry = true;
        for (const ArchiveEntry& entry : reader->GetEntries()) {
            ReportPrint("%s        %s", firstEntry ? "\n" : ",\n",
                        JsonDump(EntryJson(*reader, entry)).c_str());
            firstEntry = false;
            realTotal += entry.realSize;
            storedTotal += entry.storedSize;
        }
        ReportPrint("%s]", firstEntry ? "" : "\n      ");
        const nlohmann::json total = {{"entries", reader->GetEntries().size()},
                                      {"realSize", realTotal},
                                      {"storedSize", storedTotal}};
        ReportPrint(",\n      \"total\": %s", JsonDump(total).c_str());
        log.OpenJsonArray(",\n      \"problems\": [");
        reader->CheckRecords(log);
    } else {
        log.OpenJsonArray(",\n      \"problems\": [");
    }
}

InspectOutcome ListArchives(const InspectContext& context) {
    const bool json = context.options.json;
    bool sound = true;
    bool first = true;
    if (json) {
        ReportPrint("{\n  \"archives\": [\n");
    }
    for (const std::string& archive : context.options.archives) {
        if (json) {
            ProblemLog log(archive, ProblemLog::Mode::Json);
            RunGuardedArchive(log, [&] { ListArchiveJson(context, archive, first, log); });
            log.OpenJsonArray(",\n      \"problems\": [");
            log.CloseJsonArray("]\n    }");
            sound = sound && log.Count() == 0;
            first = false;
            continue;
        }
        ProblemLog log(archive, true);
        if (!first) {
            ReportPrint("\n");
        }
        first = false;
        RunGuardedArchive(log, [&] {
            const std::unique_ptr<IArchiveReader> reader = MakeArchiveReader(
                context.settings, context.provider, context.NamesOf(archive), archive);
            if (reader->ReadIndex(log)) {
                ReportPrint("Archive %s: %s\n", DisplayText(archive).c_str(),
                            reader->Describe().c_str());
                PrintEntryLines(*reader);
                reader->CheckRecords(log);
            }
        });
        sound = sound && log.Count() == 0;
    }
    if (json) {
        ReportPrint("%s  ],\n  \"sound\": %s\n}\n", first ? "" : "\n", sound ? "true" : "false");
    }
    return sound ? InspectOutcome::Sound : InspectOutcome::Unsound;
}

// ---- verify ----

InspectOutcome VerifyArchives(const InspectContext& context) {
    size_t unsound = 0;
    for (const std::string& archive : context.options.archives) {
        const std::string shown = DisplayText(archive);
        ReportPrint("-> Verifying %s\n", shown.c_str());
        ProblemLog log(archive, true);
        size_t count = 0;
        RunGuardedArchive(log, [&] {
            const std::unique_ptr<IArchiveReader> reader = MakeArchiveReader(
                context.settings, context.provider, context.NamesOf(archive), archive);
            VerifyArchive(*reader, log);
            count = reader->GetEntries().size();
        });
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
    ReportPrint("%zu of %s sound\n", total - unsound,
                CountText(total, "archive", "archives").c_str());
    return unsound == 0 ? InspectOutcome::Sound : InspectOutcome::Unsound;
}

// ---- extract ----

// Writes every entry of one archive; returns how many were written.
size_t ExtractArchive(IArchiveReader& reader, OutputDirectory& output, bool overwrite,
                      ProblemLog& log) {
    if (!reader.ReadIndex(log)) {
        return 0;
    }
    // What verify rejects makes the run unsound here too; every entry that
    // can be written still is.
    reader.CheckRecords(log);
    if (!reader.OpenData(log)) {
        return 0;
    }
    // Two entries of one archive can lead to one file (a Digimon Masters
    // file stored twice, names that differ only in "./" or "//"); the first
    // one wins, so that --force does not make the last one win silently.
    std::set<std::string> written;
    bool driveNoted = false;
    std::span<const uint8_t> data;
    std::vector<std::string> levels;
    for (size_t i = 0; i < reader.GetEntries().size(); ++i) {
        const ArchiveEntry& entry = reader.GetEntries()[i];
        const std::string label = reader.LabelOf(entry);
        std::string reason;
        if (!entry.hasName) {
            log.Add(label + ": refused: the name has no terminating NUL");
            continue;
        }
        bool driveFolder = false;
        if (!SplitEntryName(reader.NameOf(entry), levels, reason, &driveFolder)) {
            log.Add(label + ": refused: " + reason);
            continue;
        }
        if (driveFolder && !driveNoted) {
            ReportPrint(
                "-> %s: names that start with a drive letter (%s) are written below a "
                "folder of that letter (%s/)\n",
                DisplayText(log.Archive()).c_str(), DisplayText(label.substr(0, 3)).c_str(),
                DisplayText(levels[0]).c_str());
            driveNoted = true;
        }
        std::string relative;
        for (const std::string& level : levels) {
            relative += (relative.empty() ? "" : "/") + level;
        }
        if (written.contains(relative)) {
            log.Warn(
                label +
                FormatText(" at position %llu: ", static_cast<unsigned long long>(entry.position)) +
                DisplayText(relative) + " was written from an earlier entry; skipped");
            continue;
        }
        if (!reader.ReadEntry(i, data, log)) {
            continue;
        }
        if (!output.WriteFile(levels, data, overwrite, reason)) {
            log.Add(label + ": not written: " + DisplayText(reason));
            continue;
        }
        written.insert(relative);
    }
    return written.size();
}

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
            const std::unique_ptr<IArchiveReader> reader = MakeArchiveReader(
                context.settings, context.provider, context.NamesOf(archive), archive);
            written = ExtractArchive(*reader, output, context.options.force, log);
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

}  // namespace

std::string ArchiveBasePath(const InspectSettings& settings, const std::string& named) {
    const bool metin2 = settings.game == InspectGame::Metin2;
    for (const std::string* suffix : {metin2 ? &settings.eixExtension : &settings.hfExtension,
                                      metin2 ? &settings.epkExtension : &settings.pfExtension}) {
        if (!suffix->empty() && named.size() > suffix->size() && named.ends_with(*suffix)) {
            return named.substr(0, named.size() - suffix->size());
        }
    }
    return named;
}

void VerifyArchive(IArchiveReader& reader, ProblemLog& log) {
    if (!reader.ReadIndex(log)) {
        return;
    }
    reader.CheckRecords(log);
    if (!reader.OpenData(log)) {
        return;
    }
    std::span<const uint8_t> data;
    for (size_t i = 0; i < reader.GetEntries().size(); ++i) {
        reader.ReadEntry(i, data, log);
    }
}

InspectOutcome RunInspectCommand(const InspectSettings& settings, const InspectOptions& options) {
    LibBrannock::AlgorithmProvider provider;
    RegisterLz4Algorithms(&provider);

    NameTree names;
    const bool useNames = !options.namesTree.empty();
    if (useNames) {
        std::string reason;
        if (!names.Load(options.namesTree, settings.useUtf8, reason)) {
            ReportPrint("The names tree %s %s\n", DisplayText(options.namesTree).c_str(),
                        reason.c_str());
            return InspectOutcome::CannotRun;
        }
        // Warnings, as the packer gives them; a JSON document has no room
        // for lines before it.
        if (!options.json) {
            for (const std::string& loop : names.Loops()) {
                ReportPrint("--> WARNING: %s\n", DisplayText(loop).c_str());
            }
        }
    }
    // An archive may be named by one of its files as well as by its base path.
    InspectOptions named = options;
    if (!named.wholeRun) {
        for (std::string& archive : named.archives) {
            archive = ArchiveBasePath(settings, archive);
        }
    }
    // Without --names, the entries of a whole run's Digimon Masters packs are
    // named as the packer named the files of each pack's roots.
    std::unordered_map<std::string, NameTree> packNames;
    const bool namesFromPacks =
        !useNames && named.wholeRun && !named.files &&
        (named.command == InspectCommand::List || named.command == InspectCommand::Extract ||
         named.command == InspectCommand::Diff) &&
        settings.game == InspectGame::DigimonMasters && named.packs.size() == named.archives.size();
    if (namesFromPacks) {
        for (size_t i = 0; i < named.archives.size(); ++i) {
            std::string reason;
            NameTree& packTree = packNames[named.archives[i]];
            // A root that is not there (packed elsewhere) leaves hashes unnamed.
            if (!packTree.LoadPack(named.packs[i], settings.useUtf8, reason) && !named.json) {
                ReportPrint("--> WARNING: %s: entries not named: %s\n",
                            DisplayText(named.archives[i]).c_str(), DisplayText(reason).c_str());
            }
        }
    }
    InspectContext context{settings, named, &provider, useNames ? &names : nullptr};
    if (namesFromPacks) {
        context.packNames = &packNames;
    }
    switch (options.command) {
        case InspectCommand::List:
            return ListArchives(context);
        case InspectCommand::Verify:
            return VerifyArchives(context);
        case InspectCommand::Extract:
            return ExtractArchives(context);
        case InspectCommand::Manifest:
            return PrintManifest(settings, named);
        case InspectCommand::Patch:
            return WritePatch(settings, &provider, named);
        case InspectCommand::Diff: {
            if (named.files) {
                return DiffBuildFiles(settings, &provider, named);
            }
            // Two whole runs give one pair per pack.
            std::vector<ArchivePair> pairs;
            for (size_t i = 0; i + 1 < named.archives.size(); i += 2) {
                // The old side's pack definition names both sides.
                pairs.push_back({named.archives[i], named.archives[i + 1],
                                 namesFromPacks ? context.NamesOf(named.archives[i]) : nullptr});
            }
            DiffOptions diffOptions;
            diffOptions.json = named.json;
            diffOptions.changedOnly = named.changedOnly;
            diffOptions.wholeRun = named.wholeRun;
            if (named.wholeRun && settings.game == InspectGame::Metin2) {
                diffOptions.oldPackList = named.prefix + "Index";
                diffOptions.newPackList = named.against + "Index";
            }
            return DiffArchives(settings, &provider, context.names, pairs, diffOptions);
        }
    }
    return InspectOutcome::CannotRun;
}
