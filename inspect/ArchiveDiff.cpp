#include "ArchiveDiff.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <tuple>

#include "ArchiveReader.h"
#include "Crc32.h"
#include "ProblemLog.h"

namespace {

struct DiffContext {
    const InspectSettings& settings;
    LibBrannock::AlgorithmProvider* provider;
    const NameTree* names;
    bool json;
    bool changedOnly;
    bool wholeRun;
};

// One archive of a pair, read and ready to be matched.
struct DiffSide {
    std::unique_ptr<IArchiveReader> reader;
    bool indexRead = false;
    std::vector<uint32_t> contentCrcs;  // by entry; meaningful where `decoded`
    std::vector<bool> decoded;          // by entry: its bytes were read and decoded
    std::vector<uint32_t> byKey;        // entries in key order, the first record of each key
    bool absent = false;                // a whole run without this pack: no entries

    const ArchiveEntry& Entry(uint32_t i) const { return reader->GetEntries()[i]; }
};

// Orders two entries by their key: the bytes of the stored name (Metin2) or
// the name hash (Digimon Masters).
int CompareKeys(const DiffSide& a, uint32_t i, const DiffSide& b, uint32_t j) {
    const ArchiveEntry& x = a.Entry(i);
    const ArchiveEntry& y = b.Entry(j);
    if (a.reader->GetGame() == InspectGame::Metin2) {
        const int order = a.reader->StoredName(x).compare(b.reader->StoredName(y));
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    return x.hash < y.hash ? -1 : (x.hash > y.hash ? 1 : 0);
}

// Reads one side as verify does and takes the content CRC of every entry
// that decodes. Leaves `indexRead` false when its entries cannot be known.
// An `absent` side is read as an archive without entries.
void ReadSide(const DiffContext& context, const NameTree* pairNames, const std::string& base,
              bool absent, ProblemLog& log, DiffSide& side) {
    side.reader = MakeArchiveReader(context.settings, context.provider,
                                    pairNames != nullptr ? pairNames : context.names, base);
    if (absent) {
        side.absent = true;
        side.indexRead = true;
        return;
    }
    IArchiveReader& reader = *side.reader;
    if (!reader.ReadIndex(log)) {
        return;
    }
    reader.CheckRecords(log);
    const std::vector<ArchiveEntry>& entries = reader.GetEntries();
    side.contentCrcs.assign(entries.size(), 0);
    side.decoded.assign(entries.size(), false);
    if (reader.OpenData(log)) {
        std::span<const uint8_t> data;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (reader.ReadEntry(i, data, log)) {
                side.contentCrcs[i] =
                    data.empty() ? 0 : LibBrannock::Crc32(data.data(), data.size());
                side.decoded[i] = true;
            }
        }
    }
    // A Metin2 name without its terminating NUL has no key; its record was
    // reported above.
    side.byKey.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].hasName) {
            side.byKey.push_back(static_cast<uint32_t>(i));
        }
    }
    std::sort(side.byKey.begin(), side.byKey.end(), [&](uint32_t i, uint32_t j) {
        const int order = CompareKeys(side, i, side, j);
        return order != 0 ? order < 0 : side.Entry(i).record < side.Entry(j).record;
    });
    side.byKey.erase(
        std::unique(side.byKey.begin(), side.byKey.end(),
                    [&](uint32_t i, uint32_t j) { return CompareKeys(side, i, side, j) == 0; }),
        side.byKey.end());
    side.indexRead = true;
}

enum class Change { Added, Removed, Changed, Unchanged };

const char* ChangeText(Change change) {
    switch (change) {
        case Change::Added:
            return "added";
        case Change::Removed:
            return "removed";
        case Change::Changed:
            return "changed";
        case Change::Unchanged:
            break;
    }
    return "unchanged";
}

struct DiffTotals {
    size_t added = 0;
    size_t removed = 0;
    size_t changed = 0;
    size_t unchanged = 0;

    bool Equal() const { return added == 0 && removed == 0 && changed == 0; }
};

// What diff compares of one entry. Both sides equally unreadable compare
// equal: the problem lines name them.
bool SameContent(const DiffSide& a, uint32_t i, const DiffSide& b, uint32_t j) {
    const ArchiveEntry& x = a.Entry(i);
    const ArchiveEntry& y = b.Entry(j);
    return x.realSize == y.realSize && x.storedSize == y.storedSize &&
           a.decoded[i] == b.decoded[j] && (!a.decoded[i] || a.contentCrcs[i] == b.contentCrcs[j]);
}

std::string CrcText(const DiffSide& side, uint32_t i) {
    return side.decoded[i] ? FormatText("%08x", side.contentCrcs[i]) : std::string("unreadable");
}

// "real size 6 -> 8, content CRC ..." for the facts that differ.
std::string ChangedText(const DiffSide& a, uint32_t i, const DiffSide& b, uint32_t j) {
    const ArchiveEntry& x = a.Entry(i);
    const ArchiveEntry& y = b.Entry(j);
    std::string text;
    const auto add = [&text](const std::string& part) {
        text += (text.empty() ? "" : ", ") + part;
    };
    if (x.realSize != y.realSize) {
        add(FormatText("real size %u -> %u", x.realSize, y.realSize));
    }
    if (x.storedSize != y.storedSize) {
        add(FormatText("stored size %u -> %u", x.storedSize, y.storedSize));
    }
    const std::string oldCrc = CrcText(a, i);
    const std::string newCrc = CrcText(b, j);
    if (oldCrc != newCrc) {
        add("content CRC " + oldCrc + " -> " + newCrc);
    }
    return text;
}

nlohmann::json FactsJson(const DiffSide& side, uint32_t i) {
    const ArchiveEntry& entry = side.Entry(i);
    nlohmann::json facts = {{"realSize", entry.realSize}, {"storedSize", entry.storedSize}};
    if (side.decoded[i]) {
        facts["contentCrc"] = side.contentCrcs[i];
    } else {
        facts["contentCrc"] = nullptr;
    }
    return facts;
}

// Prints one matched key: a line unless it is unchanged, or one item of
// the "entries" array. Either side may be absent (null).
class ChangePrinter {
public:
    ChangePrinter(bool json, bool changedOnly) : json(json), changedOnly(changedOnly) {}

    void Print(Change change, const DiffSide* old, uint32_t i, const DiffSide* now, uint32_t j) {
        const DiffSide& side = old != nullptr ? *old : *now;
        const uint32_t entry = old != nullptr ? i : j;
        const IArchiveReader& reader = *side.reader;
        if (!json) {
            if (change == Change::Unchanged) {
                return;
            }
            std::string line =
                FormatText("%-9s ", ChangeText(change)) + reader.LabelOf(side.Entry(entry));
            if (change == Change::Changed) {
                line += ": " + ChangedText(*old, i, *now, j);
            }
            ReportPrint("%s\n", line.c_str());
            return;
        }
        if (changedOnly && change == Change::Unchanged) {
            return;
        }
        nlohmann::json item = nlohmann::json::object();
        item["status"] = ChangeText(change);
        const ArchiveEntry& facts = side.Entry(entry);
        if (reader.GetGame() == InspectGame::Metin2) {
            AddJsonName(item, reader.NameOf(facts));
        } else {
            item["hash"] = HashText(facts.hash);
            if (facts.hasTreeName) {
                AddJsonName(item, reader.NameOf(facts));
            }
        }
        if (old != nullptr) {
            item["old"] = FactsJson(*old, i);
        }
        if (now != nullptr) {
            item["new"] = FactsJson(*now, j);
        }
        ReportPrint("%s        %s", first ? "\n" : ",\n", JsonDump(item).c_str());
        first = false;
    }

    bool PrintedAny() const { return !first; }

private:
    bool json;
    bool changedOnly;
    bool first = true;
};

// Walks the two key orders side by side.
void CompareSides(const DiffSide& old, const DiffSide& now, ChangePrinter& printer,
                  DiffTotals& totals) {
    size_t a = 0;
    size_t b = 0;
    while (a < old.byKey.size() || b < now.byKey.size()) {
        const int order = a == old.byKey.size() ? 1
                          : b == now.byKey.size()
                              ? -1
                              : CompareKeys(old, old.byKey[a], now, now.byKey[b]);
        if (order < 0) {
            printer.Print(Change::Removed, &old, old.byKey[a], nullptr, 0);
            ++totals.removed;
            ++a;
        } else if (order > 0) {
            printer.Print(Change::Added, nullptr, 0, &now, now.byKey[b]);
            ++totals.added;
            ++b;
        } else {
            const uint32_t i = old.byKey[a];
            const uint32_t j = now.byKey[b];
            const bool same = SameContent(old, i, now, j);
            printer.Print(same ? Change::Unchanged : Change::Changed, &old, i, &now, j);
            ++(same ? totals.unchanged : totals.changed);
            ++a;
            ++b;
        }
    }
}

struct PairResult {
    bool sound = false;
    bool equal = false;
};

std::string TotalsText(const DiffTotals& totals) {
    return FormatText("%zu added, %zu removed, %zu changed, %zu unchanged", totals.added,
                      totals.removed, totals.changed, totals.unchanged);
}

PairResult DiffPair(const DiffContext& context, const ArchivePair& pair, bool first) {
    const bool json = context.json;
    const std::string oldShown = DisplayText(pair.oldBase);
    const std::string newShown = DisplayText(pair.newBase);
    const ProblemLog::Mode mode = json ? ProblemLog::Mode::Json : ProblemLog::Mode::Print;
    ProblemLog oldLog(pair.oldBase, mode);
    ProblemLog newLog(pair.newBase, mode);
    // A pack only one run has is a change; missing in both, it is a problem
    // of both, as a named archive that is not there.
    const bool oldAbsent = context.wholeRun && ArchiveAbsent(context.settings, pair.oldBase);
    const bool newAbsent = context.wholeRun && ArchiveAbsent(context.settings, pair.newBase);
    const bool packAdded = oldAbsent && !newAbsent;
    const bool packRemoved = newAbsent && !oldAbsent;
    if (json) {
        ReportPrint("%s    {\n      \"old\": %s,\n      \"new\": %s", first ? "" : ",\n",
                    JsonText(pair.oldBase).c_str(), JsonText(pair.newBase).c_str());
        if (context.wholeRun) {
            ReportPrint(",\n      \"pack\": \"%s\"",
                        packAdded ? "added" : (packRemoved ? "removed" : "both"));
        }
    } else if (!context.changedOnly) {
        ReportPrint("-> Comparing %s with %s\n", oldShown.c_str(), newShown.c_str());
    }
    // The problem arrays are open while their side is read: nothing waits.
    DiffSide old;
    DiffSide now;
    oldLog.OpenJsonArray(",\n      \"oldProblems\": [");
    RunGuardedArchive(oldLog,
                      [&] { ReadSide(context, pair.names, pair.oldBase, packAdded, oldLog, old); });
    oldLog.CloseJsonArray("]");
    newLog.OpenJsonArray(",\n      \"newProblems\": [");
    RunGuardedArchive(
        newLog, [&] { ReadSide(context, pair.names, pair.newBase, packRemoved, newLog, now); });
    newLog.CloseJsonArray("]");

    const bool compared = old.indexRead && now.indexRead;
    DiffTotals totals;
    ChangePrinter printer(json, context.changedOnly);
    if (json) {
        ReportPrint(",\n      \"entries\": [");
    }
    if (compared) {
        RunGuardedArchive(newLog, [&] { CompareSides(old, now, printer, totals); });
    }
    const size_t problems = oldLog.Count() + newLog.Count();
    PairResult result;
    result.sound = problems == 0;
    result.equal = compared && totals.Equal();
    if (json) {
        const nlohmann::json total = {{"added", totals.added},
                                      {"removed", totals.removed},
                                      {"changed", totals.changed},
                                      {"unchanged", totals.unchanged}};
        ReportPrint(
            "%s],\n      \"total\": %s,\n      \"compared\": %s,\n      \"equal\": %s,\n"
            "      \"sound\": %s\n    }",
            printer.PrintedAny() ? "\n      " : "", JsonDump(total).c_str(),
            compared ? "true" : "false", result.equal ? "true" : "false",
            result.sound ? "true" : "false");
        return result;
    }
    if (context.changedOnly && result.equal && result.sound) {
        return result;
    }
    std::string line = "-> " + oldShown + " and " + newShown;
    if (!compared) {
        line += ": not compared";
    } else if (result.equal) {
        line += " are equal: " + CountText(totals.unchanged, "entry", "entries") + " unchanged";
    } else {
        line += std::string(" differ: ") +
                (packAdded ? "pack added, " : (packRemoved ? "pack removed, " : "")) +
                TotalsText(totals);
    }
    if (problems > 0) {
        line += "; " + CountText(problems, "problem", "problems");
    }
    ReportPrint("%s\n", line.c_str());
    return result;
}

// ---- the pack lists ("Index") ----

// Reads the lines of a pack list, without their line ends. `present` tells
// whether the file exists; false, with `reason` set, when it exists and
// cannot be read.
bool ReadPackList(const std::string& path, std::vector<std::string>& lines, bool& present,
                  std::string& reason) {
    struct stat status {};
    present = !(::lstat(path.c_str(), &status) != 0 && errno == ENOENT);
    if (!present) {
        return true;
    }
    std::ifstream file;
    uint64_t length = 0;
    if (!OpenInputFile(path, file, length)) {
        reason = "cannot open the pack list";
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad() || text.size() != length) {
        reason = "cannot read the pack list";
        return false;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        end = end == std::string::npos ? text.size() : end;
        if (end > start && text[end - 1] == '\r') {
            --end;
        }
        lines.push_back(text.substr(start, end - start));
        start = next;
    }
    return true;
}

struct PackListSide {
    std::vector<std::string> lines;  // sorted once read
    bool present = false;
    bool read = false;
};

struct PackListResult {
    bool sound = true;
    bool equal = true;
};

// Compares the two pack lists as multisets of lines and prints the lines
// only one of them has.
PackListResult DiffPackLists(const DiffContext& context, const std::string& oldPath,
                             const std::string& newPath) {
    const bool json = context.json;
    const ProblemLog::Mode mode = json ? ProblemLog::Mode::Json : ProblemLog::Mode::Print;
    ProblemLog oldLog(oldPath, mode);
    ProblemLog newLog(newPath, mode);
    PackListSide old;
    PackListSide now;
    for (auto [path, side, log] :
         {std::tuple{&oldPath, &old, &oldLog}, {&newPath, &now, &newLog}}) {
        RunGuardedArchive(*log, [&] {
            std::string reason;
            side->read = ReadPackList(*path, side->lines, side->present, reason);
            if (!side->read) {
                log->Add(reason);
            }
        });
    }
    PackListResult result;
    if (!old.present && !now.present && old.read && now.read) {
        return result;  // a run without pack lists
    }
    if (json) {
        ReportPrint(",\n  \"packList\": {\n    \"old\": %s,\n    \"new\": %s",
                    JsonText(oldPath).c_str(), JsonText(newPath).c_str());
    } else if (!context.changedOnly) {
        ReportPrint("-> Comparing %s with %s\n", DisplayText(oldPath).c_str(),
                    DisplayText(newPath).c_str());
    }
    oldLog.OpenJsonArray(",\n    \"oldProblems\": [");
    oldLog.CloseJsonArray("]");
    newLog.OpenJsonArray(",\n    \"newProblems\": [");
    newLog.CloseJsonArray("]");
    result.sound = old.read && now.read;
    const bool compared = result.sound;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    bool reordered = false;
    if (compared) {
        const std::vector<std::string> oldOrder = old.lines;
        const std::vector<std::string> newOrder = now.lines;
        std::sort(old.lines.begin(), old.lines.end());
        std::sort(now.lines.begin(), now.lines.end());
        std::set_difference(now.lines.begin(), now.lines.end(), old.lines.begin(), old.lines.end(),
                            std::back_inserter(added));
        std::set_difference(old.lines.begin(), old.lines.end(), now.lines.begin(), now.lines.end(),
                            std::back_inserter(removed));
        reordered = added.empty() && removed.empty() && oldOrder != newOrder;
    }
    result.equal =
        compared && old.present == now.present && added.empty() && removed.empty() && !reordered;
    const char* status = !compared      ? "unread"
                         : !old.present ? "added"
                         : !now.present ? "removed"
                         : result.equal ? "unchanged"
                                        : "changed";
    if (json) {
        ReportPrint(
            ",\n    \"status\": \"%s\",\n    \"addedLines\": %s,\n    \"removedLines\": %s,\n"
            "    \"sound\": %s\n  }",
            status, JsonDump(added).c_str(), JsonDump(removed).c_str(),
            result.sound ? "true" : "false");
        return result;
    }
    for (const std::string& line : removed) {
        ReportPrint("removed   line %s\n", DisplayText(line).c_str());
    }
    for (const std::string& line : added) {
        ReportPrint("added     line %s\n", DisplayText(line).c_str());
    }
    if (context.changedOnly && result.equal && result.sound) {
        return result;
    }
    std::string line = "-> " + DisplayText(oldPath) + " and " + DisplayText(newPath);
    if (!compared) {
        line += ": not compared";
    } else if (result.equal) {
        line += " are equal: " + CountText(now.lines.size(), "line", "lines");
    } else if (reordered) {
        line += " differ: the same lines in another order";
    } else {
        line += std::string(" differ: ") +
                (!old.present ? "pack list added, " : (!now.present ? "pack list removed, " : "")) +
                CountText(added.size(), "line", "lines") + " added, " +
                CountText(removed.size(), "line", "lines") + " removed";
    }
    ReportPrint("%s\n", line.c_str());
    return result;
}

}  // namespace

InspectOutcome DiffArchives(const InspectSettings& settings,
                            LibBrannock::AlgorithmProvider* provider, const NameTree* names,
                            const std::vector<ArchivePair>& pairs, const DiffOptions& options) {
    const bool json = options.json;
    const DiffContext context{settings,        provider, names, json, options.changedOnly,
                              options.wholeRun};
    size_t equal = 0;
    size_t unsound = 0;
    if (json) {
        ReportPrint("{\n  \"pairs\": [\n");
    }
    bool first = true;
    for (const ArchivePair& pair : pairs) {
        const PairResult result = DiffPair(context, pair, first);
        first = false;
        equal += result.equal ? 1 : 0;
        unsound += result.sound ? 0 : 1;
    }
    if (json) {
        ReportPrint("%s  ]", first ? "" : "\n");
    }
    PackListResult packLists;
    if (!options.oldPackList.empty() && !options.newPackList.empty()) {
        packLists = DiffPackLists(context, options.oldPackList, options.newPackList);
    }
    const bool allEqual = equal == pairs.size() && packLists.equal;
    const bool sound = unsound == 0 && packLists.sound;
    if (json) {
        ReportPrint(",\n  \"equal\": %s,\n  \"sound\": %s\n}\n", allEqual ? "true" : "false",
                    sound ? "true" : "false");
    } else {
        std::string packListText;
        if (!packLists.sound) {
            packListText = ", the pack lists not compared";
        } else if (!packLists.equal) {
            packListText = ", the pack lists differ";
        }
        ReportPrint("%zu of %s equal%s%s\n", equal,
                    CountText(pairs.size(), "archive pair", "archive pairs").c_str(),
                    packListText.c_str(),
                    unsound > 0 ? FormatText(", %zu unsound", unsound).c_str() : "");
    }
    if (!sound) {
        return InspectOutcome::Unsound;
    }
    return allEqual ? InspectOutcome::Sound : InspectOutcome::Different;
}
