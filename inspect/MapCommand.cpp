#include "MapCommand.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "ArchiveDiff.h"
#include "ArchiveReader.h"
#include "GameRegistry.h"
#include "MapPageText.h"
#include "Platform.h"
#include "ProblemLog.h"
#include "output/AtomicFile.h"

namespace {

// What a file of the map is against the older build (the page's numbers).
enum class MapChange : int { None = 0, Added = 1, Changed = 2, Removed = 3 };

// The boxes of the map as the page reads them.
class MapData {
public:
    // A pack and its root folder; returns the pack's index.
    size_t AddPack(const std::string& name, const std::string& archive) {
        packs.push_back({name, archive, AddFolder(-1, Intern(name)), "both", 0});
        return packs.size() - 1;
    }

    void SetPackStatus(size_t pack, const char* status) { packs[pack].status = status; }
    void AddProblems(size_t pack, size_t count) { packs[pack].problems += count; }

    // A file below the pack's root, at the stored path `name` ("/" between
    // the levels). Returns the file's index.
    size_t AddFile(size_t pack, const std::string& name, uint32_t real, uint32_t stored,
                   uint32_t type, MapChange change) {
        int32_t folder = packs[pack].root;
        size_t start = 0;
        while (true) {
            const size_t slash = name.find('/', start);
            if (slash == std::string::npos) {
                break;
            }
            if (slash > start) {
                folder = AddFolder(folder, Intern(name.substr(start, slash - start)));
            }
            start = slash + 1;
        }
        // A name that ends in "/" (or is empty) still is a file of its own.
        const std::string last = start < name.size() ? name.substr(start) : name;
        files.push_back({folder, Intern(last), real, stored, type, change});
        present += change == MapChange::Removed ? 0 : 1;
        return files.size() - 1;
    }

    void MarkChanged(size_t file, MapChange change, uint32_t oldReal, uint32_t oldStored) {
        files[file].change = change;
        if (change == MapChange::Changed) {
            changedFrom.push_back({file, oldReal, oldStored});
        }
    }

    // The files of the build, those removed since the older one left out.
    size_t FileCount() const { return present; }

    // The JSON object the page reads. `meta` holds the members that are no
    // tables (title, game, types, builds).
    std::string Json(const nlohmann::json& meta) const {
        std::string out = "{";
        for (const auto& [key, value] : meta.items()) {
            AppendText(out, key);
            out += ':';
            out += Escaped(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            out += ',';
        }
        out += "\"strings\":[";
        for (size_t i = 0; i < strings.size(); ++i) {
            out += i > 0 ? "," : "";
            AppendText(out, strings[i]);
        }
        out += "],\"packs\":[";
        for (size_t i = 0; i < packs.size(); ++i) {
            const PackRow& pack = packs[i];
            out += i > 0 ? ",{\"name\":" : "{\"name\":";
            AppendText(out, pack.name);
            out += ",\"archive\":";
            AppendText(out, pack.archive);
            out += ",\"root\":";
            AppendNumber(out, pack.root);
            out += ",\"status\":\"";
            out += pack.status;
            out += "\",\"problems\":";
            AppendNumber(out, pack.problems);
            out += '}';
        }
        out += "],\"folders\":[";
        for (size_t i = 0; i < folders.size(); ++i) {
            out += i > 0 ? "," : "";
            AppendNumber(out, folders[i].parent);
            out += ',';
            AppendNumber(out, folders[i].name);
        }
        out += "],\"files\":[";
        for (size_t i = 0; i < files.size(); ++i) {
            const FileRow& file = files[i];
            out += i > 0 ? "," : "";
            for (const int64_t number :
                 {int64_t{file.folder}, int64_t{file.name}, int64_t{file.real},
                  int64_t{file.stored}, int64_t{file.type},
                  int64_t{static_cast<int>(file.change)}}) {
                AppendNumber(out, number);
                out += ',';
            }
            out.pop_back();
        }
        out += "],\"changedFrom\":[";
        for (size_t i = 0; i < changedFrom.size(); ++i) {
            out += i > 0 ? "," : "";
            AppendNumber(out, changedFrom[i].file);
            out += ',';
            AppendNumber(out, changedFrom[i].real);
            out += ',';
            AppendNumber(out, changedFrom[i].stored);
        }
        out += "]}";
        return out;
    }

private:
    struct PackRow {
        std::string name;
        std::string archive;
        int32_t root;
        const char* status;  // "both", "added" or "removed" (against an older build)
        size_t problems;
    };
    struct FolderRow {
        int32_t parent;  // -1 for a pack's root
        uint32_t name;
    };
    struct FileRow {
        int32_t folder;
        uint32_t name;
        uint32_t real;
        uint32_t stored;
        uint32_t type;
        MapChange change;
    };
    struct OldSizes {
        size_t file;
        uint32_t real;
        uint32_t stored;
    };

    uint32_t Intern(const std::string& text) {
        const auto [found, added] =
            stringIds.try_emplace(text, static_cast<uint32_t>(strings.size()));
        if (added) {
            strings.push_back(text);
        }
        return found->second;
    }

    int32_t AddFolder(int32_t parent, uint32_t name) {
        const uint64_t key =
            (static_cast<uint64_t>(static_cast<uint32_t>(parent + 1)) << 32) | name;
        const auto [found, added] =
            folderIds.try_emplace(key, static_cast<int32_t>(folders.size()));
        if (added) {
            folders.push_back({parent, name});
        }
        // A pack's root is always new: two packs of one name stay apart.
        if (parent < 0 && !added) {
            folders.push_back({parent, name});
            return static_cast<int32_t>(folders.size() - 1);
        }
        return found->second;
    }

    // JSON text inside a <script> element: "<" never appears as such, so no
    // name can end the element or open a comment.
    static std::string Escaped(const std::string& json) {
        std::string out;
        out.reserve(json.size());
        for (const char c : json) {
            if (c == '<') {
                out += "\\u003c";
            } else {
                out += c;
            }
        }
        return out;
    }

    // A name from an archive as a JSON string; bytes that are not UTF-8
    // (code page 949 names) become U+FFFD.
    static void AppendText(std::string& out, const std::string& text) {
        out += Escaped(
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    static void AppendNumber(std::string& out, int64_t number) {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, number);
        out.append(digits, result.ptr);
    }

    std::vector<std::string> strings;
    std::unordered_map<std::string, uint32_t> stringIds;
    std::vector<PackRow> packs;
    std::vector<FolderRow> folders;
    std::unordered_map<uint64_t, int32_t> folderIds;
    std::vector<FileRow> files;
    size_t present = 0;
    std::vector<OldSizes> changedFrom;
};

// The pack name of an archive: the pack of a whole run, or the last level
// of a named archive's base path.
std::string PackNameOf(const InspectOptions& options, size_t i) {
    if (options.wholeRun && i < options.packNames.size()) {
        return options.packNames[i];
    }
    const std::string& base = options.archives[i];
    const size_t slash = base.find_last_of("/\\");
    return slash == std::string::npos ? base : base.substr(slash + 1);
}

// Adds every entry of `reader` to the pack; `fileOf` gets the index of
// each entry's file.
void AddEntries(const IArchiveReader& reader, size_t pack, MapData& data,
                std::vector<size_t>* fileOf) {
    for (const ArchiveEntry& entry : reader.GetEntries()) {
        const size_t file = data.AddFile(pack, reader.NameOf(entry), entry.realSize,
                                         entry.storedSize, entry.algorithmType, MapChange::None);
        if (fileOf != nullptr) {
            fileOf->push_back(file);
        }
    }
}

// Reads the new build as list does: index and record checks, problems as
// lines. False when any archive has a problem.
bool ReadBuild(const InspectContext& context, MapData& data) {
    bool sound = true;
    const InspectOptions& options = context.options;
    for (size_t i = 0; i < options.archives.size(); ++i) {
        const std::string& archive = options.archives[i];
        const size_t pack = data.AddPack(PackNameOf(options, i), archive);
        ProblemLog log(archive, true);
        RunGuardedArchive(log, [&] {
            const std::unique_ptr<IArchiveReader> reader = context.OpenReader(archive);
            if (!reader->ReadIndex(log)) {
                return;
            }
            reader->CheckRecords(log);
            AddEntries(*reader, pack, data, nullptr);
        });
        data.AddProblems(pack, log.Count());
        sound = sound && log.Count() == 0;
    }
    return sound;
}

// Takes the comparison with the older build into the map: the new side's
// entries as boxes, the old side's removed entries as boxes of their old
// size, and the marks.
class MapDiffObserver : public DiffObserver {
public:
    MapDiffObserver(const InspectContext& context, const std::vector<size_t>& packs, MapData& data)
        : context(context), packs(packs), data(data) {}

    void SidesRead(size_t pair, const IArchiveReader* old, const IArchiveReader* now) override {
        oldReader = old;
        newReader = now;
        fileOf.clear();
        const size_t pack = packs[pair];
        if (now != nullptr) {
            AddEntries(*now, pack, data, &fileOf);
            if (old != nullptr && old->GetEntries().empty() && !now->GetEntries().empty() &&
                ArchiveAbsent(context.settings, oldBase(pair))) {
                data.SetPackStatus(pack, "added");
            }
        }
        if (now != nullptr && now->GetEntries().empty() && old != nullptr &&
            !old->GetEntries().empty() && ArchiveAbsent(context.settings, newBase(pair))) {
            data.SetPackStatus(pack, "removed");
        }
    }

    void Matched(size_t pair, EntryChange change, const ArchiveEntry* old,
                 const ArchiveEntry* now) override {
        if (change == EntryChange::Added && now != nullptr && newReader != nullptr) {
            data.MarkChanged(FileOf(*now), MapChange::Added, 0, 0);
        } else if (change == EntryChange::Changed && now != nullptr && old != nullptr &&
                   newReader != nullptr) {
            data.MarkChanged(FileOf(*now), MapChange::Changed, old->realSize, old->storedSize);
        } else if (change == EntryChange::Removed && old != nullptr && oldReader != nullptr) {
            data.AddFile(packs[pair], oldReader->NameOf(*old), old->realSize, old->storedSize,
                         old->algorithmType, MapChange::Removed);
        }
    }

    void PairDone(size_t pair, const ProblemLog& oldLog, const ProblemLog& newLog) override {
        for (const ProblemLog* log : {&oldLog, &newLog}) {
            for (const std::string& problem : log->Problems()) {
                ReportPrint("--> ERROR: %s: %s\n", DisplayText(log->Archive()).c_str(),
                            problem.c_str());
            }
        }
        data.AddProblems(packs[pair], oldLog.Count() + newLog.Count());
        problems += oldLog.Count() + newLog.Count();
    }

    std::vector<ArchivePair> pairs;
    size_t problems = 0;

private:
    size_t FileOf(const ArchiveEntry& entry) const {
        return fileOf[static_cast<size_t>(&entry - newReader->GetEntries().data())];
    }
    const std::string& oldBase(size_t pair) const { return pairs[pair].oldBase; }
    const std::string& newBase(size_t pair) const { return pairs[pair].newBase; }

    const InspectContext& context;
    const std::vector<size_t>& packs;
    MapData& data;
    const IArchiveReader* oldReader = nullptr;
    const IArchiveReader* newReader = nullptr;
    std::vector<size_t> fileOf;  // by entry of the new side: its file
};

// Compares the new build with the older one (--against) and takes the
// answer into the map. False when any archive of either build has a problem.
bool ReadComparison(const InspectContext& context, MapData& data) {
    const InspectOptions& options = context.options;
    std::vector<size_t> packs;
    MapDiffObserver observer(context, packs, data);
    for (size_t i = 0; i < options.archives.size(); ++i) {
        const std::string& archive = options.archives[i];
        packs.push_back(data.AddPack(PackNameOf(options, i), archive));
        const std::string old = options.wholeRun
                                    ? options.against + PackNameOf(options, i)
                                    : ArchiveBasePath(context.settings, options.against);
        observer.pairs.push_back({old, archive, context.NamesOf(archive)});
    }
    DiffOptions diffOptions;
    diffOptions.wholeRun = options.wholeRun;
    diffOptions.observer = &observer;
    DiffArchives(context.settings, context.provider, context.names, observer.pairs, diffOptions);
    return observer.problems == 0;
}

const char* GameText(const InspectSettings& settings) { return settings.game->displayName; }

nlohmann::json TypeNames(const InspectSettings& settings) {
    nlohmann::json names = nlohmann::json::object();
    for (const StorageType& type : settings.game->storageTypes()) {
        names[std::to_string(type.type)] = type.label;
    }
    return names;
}

// What the build is called on the page: the whole run's prefix, or the
// named archives.
std::string BuildText(const InspectOptions& options) {
    if (options.wholeRun) {
        return options.prefix;
    }
    std::string text;
    for (const std::string& archive : options.archives) {
        text += (text.empty() ? "" : ", ") + archive;
    }
    return text;
}

bool WritePage(const std::string& path, const std::string& page) {
    LibBrannock::AtomicFile out;
    if (!out.Create(path) || !out.Write(page.data(), page.size()) || !out.Sync() || !out.Commit()) {
        ReportPrint("--> ERROR: %s: cannot write the map: %s\n", DisplayText(path).c_str(),
                    LibBrannock::Platform::ErrorText(out.LastError()).c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string MapPage(std::string_view title, std::string_view dataJson) {
    std::string page;
    page.reserve(MapPageHtml.size() + MapPageCss.size() + MapPageJs.size() + dataJson.size() +
                 title.size());
    std::string escapedTitle;
    for (const char c : title) {
        switch (c) {
            case '<':
                escapedTitle += "&lt;";
                break;
            case '>':
                escapedTitle += "&gt;";
                break;
            case '&':
                escapedTitle += "&amp;";
                break;
            case '"':
                escapedTitle += "&quot;";
                break;
            default:
                escapedTitle += c;
        }
    }
    // The template's markers, in the order they stand in it.
    const std::pair<std::string_view, std::string_view> parts[] = {{"@TITLE@", escapedTitle},
                                                                   {"@STYLE@", MapPageCss},
                                                                   {"@DATA@", dataJson},
                                                                   {"@SCRIPT@", MapPageJs}};
    size_t start = 0;
    for (const auto& [marker, text] : parts) {
        const size_t at = MapPageHtml.find(marker, start);
        if (at == std::string_view::npos) {
            continue;
        }
        page.append(MapPageHtml.substr(start, at - start));
        page.append(text);
        start = at + marker.size();
    }
    page.append(MapPageHtml.substr(start));
    return page;
}

InspectOutcome RunMapCommand(const InspectContext& context) {
    const InspectOptions& options = context.options;
    MapData data;
    const bool against = !options.against.empty();
    bool sound = true;
    try {
        sound = against ? ReadComparison(context, data) : ReadBuild(context, data);
    } catch (const std::bad_alloc&) {
        ReportPrint("--> ERROR: not enough memory for the map\n");
        return InspectOutcome::Unsound;
    }
    const std::string path = options.outputDir.empty() ? DefaultMapFile : options.outputDir;
    const std::string build = BuildText(options);
    nlohmann::json meta = {{"game", GameText(context.settings)},
                           {"build", build},
                           {"types", TypeNames(context.settings)}};
    meta["against"] = against ? nlohmann::json(options.against) : nlohmann::json(nullptr);
    std::string page;
    try {
        page = MapPage("Build map: " + build, data.Json(meta));
    } catch (const std::bad_alloc&) {
        ReportPrint("--> ERROR: not enough memory for the map\n");
        return InspectOutcome::Unsound;
    }
    if (!WritePage(path, page)) {
        return InspectOutcome::Unsound;
    }
    ReportPrint("Map of %s written to %s\n", CountText(data.FileCount(), "file", "files").c_str(),
                DisplayText(path).c_str());
    return sound ? InspectOutcome::Sound : InspectOutcome::Unsound;
}
