#include "ArchiveDiff.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "ArchiveReader.h"
#include "Crc32.h"
#include "ProblemLog.h"

namespace {

struct DiffContext {
    const InspectSettings& settings;
    LibBrannock::AlgorithmProvider* provider;
    const NameTree* names;
    bool json;
};

// One archive of a pair, read and ready to be matched.
struct DiffSide {
    std::unique_ptr<IArchiveReader> reader;
    bool indexRead = false;
    std::vector<uint32_t> contentCrcs;  // by entry; meaningful where `decoded`
    std::vector<bool> decoded;          // by entry: its bytes were read and decoded
    std::vector<uint32_t> byKey;        // entries in key order, the first record of each key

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
void ReadSide(const DiffContext& context, const NameTree* pairNames, const std::string& base,
              ProblemLog& log, DiffSide& side) {
    side.reader = MakeArchiveReader(context.settings, context.provider,
                                    pairNames != nullptr ? pairNames : context.names, base);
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
    explicit ChangePrinter(bool json) : json(json) {}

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
    if (json) {
        ReportPrint("%s    {\n      \"old\": %s,\n      \"new\": %s", first ? "" : ",\n",
                    JsonText(pair.oldBase).c_str(), JsonText(pair.newBase).c_str());
    } else {
        ReportPrint("-> Comparing %s with %s\n", oldShown.c_str(), newShown.c_str());
    }
    // The problem arrays are open while their side is read: nothing waits.
    DiffSide old;
    DiffSide now;
    oldLog.OpenJsonArray(",\n      \"oldProblems\": [");
    RunGuardedArchive(oldLog, [&] { ReadSide(context, pair.names, pair.oldBase, oldLog, old); });
    oldLog.CloseJsonArray("]");
    newLog.OpenJsonArray(",\n      \"newProblems\": [");
    RunGuardedArchive(newLog, [&] { ReadSide(context, pair.names, pair.newBase, newLog, now); });
    newLog.CloseJsonArray("]");

    const bool compared = old.indexRead && now.indexRead;
    DiffTotals totals;
    ChangePrinter printer(json);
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
    std::string line = "-> " + oldShown + " and " + newShown;
    if (!compared) {
        line += ": not compared";
    } else if (result.equal) {
        line += " are equal: " + CountText(totals.unchanged, "entry", "entries") + " unchanged";
    } else {
        line += " differ: " + TotalsText(totals);
    }
    if (problems > 0) {
        line += "; " + CountText(problems, "problem", "problems");
    }
    ReportPrint("%s\n", line.c_str());
    return result;
}

}  // namespace

InspectOutcome DiffArchives(const InspectSettings& settings,
                            LibBrannock::AlgorithmProvider* provider, const NameTree* names,
                            const std::vector<ArchivePair>& pairs, bool json) {
    const DiffContext context{settings, provider, names, json};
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
    const bool allEqual = equal == pairs.size();
    if (json) {
        ReportPrint("%s  ],\n  \"equal\": %s,\n  \"sound\": %s\n}\n", first ? "" : "\n",
                    allEqual ? "true" : "false", unsound == 0 ? "true" : "false");
    } else {
        ReportPrint("%zu of %s equal%s\n", equal,
                    CountText(pairs.size(), "archive pair", "archive pairs").c_str(),
                    unsound > 0 ? FormatText(", %zu unsound", unsound).c_str() : "");
    }
    if (unsound > 0) {
        return InspectOutcome::Unsound;
    }
    return allEqual ? InspectOutcome::Sound : InspectOutcome::Different;
}
