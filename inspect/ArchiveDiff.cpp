/*
 * Compares pairs of archives entry by entry and, in a whole run, the two pack lists as well,
 * reporting as printed lines, as one JSON document, or to an observer. For each pair,
 * PairComparison reads both sides: their index, their record checks, and the content CRC of every
 * entry that decodes. It then sorts each side's named entries by key, keeping the first record of
 * each key. CompareSides walks the two key orders in step and classes every key as added, removed,
 * changed or unchanged. Problems go to one ProblemLog per side, whose mode follows the chosen
 * output. DiffArchives joins the pairs' equal and sound flags with the pack-list result into
 * Sound, Different or Unsound, and Unsound wins over Different.
 */
#include "ArchiveDiff.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>

#include "ArchiveReader.h"
#include "Crc32.h"
#include "FileDiffCommand.h"
#include "InputFile.h"
#include "InspectContext.h"
#include "JsonWriter.h"
#include "NameTree.h"
#include "Platform.h"
#include "ProblemLog.h"

namespace {

// Settings shared by every pair of one call. DiffArchives leaves `json` null whenever an observer
// is given, so at most one of the two is set.
struct DiffContext {
    const InspectSettings& settings;
    LibBrannock::AlgorithmProvider* provider;
    const NameTree* names;
    JsonWriter* json;  // null for lines
    bool changedOnly;
    bool wholeRun;
    DiffObserver* observer;  // null for a printed report
};

// An observer wins over JSON, and JSON wins over printed lines, so a log collects whenever an
// observer is present.
ProblemLog::Mode LogMode(const DiffContext& context) {
    if (context.observer != nullptr) {
        return ProblemLog::Mode::Collect;
    }
    return context.json != nullptr ? ProblemLog::Mode::Json : ProblemLog::Mode::Print;
}

// One archive of a pair, read and ready to be matched.
struct DiffSide {
    std::unique_ptr<IArchiveReader> reader;
    bool indexRead = false;
    std::vector<uint32_t> contentCrcs;  // by entry; meaningful where `decoded`
    std::vector<bool> decoded;          // by entry: its bytes were read and decoded
    // Indexes into the reader's entries, only of entries that have a name; after SortByKey no two
    // of them share a key.
    std::vector<uint32_t> byKey;        // entries in key order, the first record of each key
    bool absent = false;                // a whole run without this pack: no entries

    // Valid only once `reader` is made and for `i` below the count of its entries.
    const ArchiveEntry& Entry(uint32_t i) const { return reader->GetEntries()[i]; }
};

// Orders two entries by their key (IArchiveReader::KeyOf).
int CompareKeys(const DiffSide& a, uint32_t i, const DiffSide& b, uint32_t j) {
    // The keys come from two readers and are compared with <=>; the result is folded to -1, 0 or 1
    // for the callers.
    const auto order = a.reader->KeyOf(a.Entry(i)) <=> b.reader->KeyOf(b.Entry(j));
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Reads and decodes every entry of a side whose index was read, taking
// the content CRC of those that decode.
void TakeContentCrcs(DiffSide& side, ProblemLog& log) {
    IArchiveReader& reader = *side.reader;
    const size_t count = reader.GetEntries().size();
    // Both vectors are sized before the data is opened, so when OpenData fails every entry stays
    // undecoded with CRC 0 and can still be indexed by SameContent and CrcText.
    side.contentCrcs.assign(count, 0);
    side.decoded.assign(count, false);
    if (!reader.OpenData(log)) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        // The CRC-32 of the plain bytes, taken piece by piece for large
        // entries stored as they are.
        uint32_t crc = LibBrannock::Crc32(nullptr, 0);
        const auto take = [&crc](std::span<const uint8_t> piece) {
            crc = LibBrannock::Crc32Continue(crc, piece.data(), piece.size());
            return true;
        };
        // Only an entry whose pieces were all read gets its CRC and the decoded flag; a failing
        // one keeps 0 and false.
        if (reader.ReadEntryPieces(i, take, log)) {
            side.contentCrcs[i] = crc;
            side.decoded[i] = true;
        }
    }
    // Called once after the loop, whether or not some entries failed.
    reader.FinishEntries(log);
}

// Sorts the entries of a side by key, keeping the first record of each key.
void SortByKey(DiffSide& side) {
    const std::vector<ArchiveEntry>& entries = side.reader->GetEntries();
    // A Metin2 name without its terminating NUL has no key; its record was
    // reported when the side was read.
    side.byKey.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].hasName) {
            side.byKey.push_back(static_cast<uint32_t>(i));
        }
    }
    // Ties in key are broken by record number, so the lowest record of a duplicated key sorts
    // first, and std::unique, which keeps the first of each run of equal keys, keeps it. For
    // example, key "a" at records 3 and 1 sorts as 1, 3, and only record 1 remains.
    std::sort(side.byKey.begin(), side.byKey.end(), [&](uint32_t i, uint32_t j) {
        const int order = CompareKeys(side, i, side, j);
        return order != 0 ? order < 0 : side.Entry(i).record < side.Entry(j).record;
    });
    side.byKey.erase(
        std::unique(side.byKey.begin(), side.byKey.end(),
                    [&](uint32_t i, uint32_t j) { return CompareKeys(side, i, side, j) == 0; }),
        side.byKey.end());
}

// Reads one side as verify does and takes the content CRC of every entry
// that decodes. Leaves `indexRead` false when its entries cannot be known.
// An `absent` side is read as an archive without entries.
void ReadSide(const DiffContext& context, const NameTree* pairNames, const std::string& base,
              bool absent, ProblemLog& log, DiffSide& side) {
    // The pair's own name tree, when it has one, takes the place of the context's.
    side.reader = MakeArchiveReader(context.settings, context.provider,
                                    pairNames != nullptr ? pairNames : context.names, base);
    // An absent side gets a reader but never reads an index. Its `byKey` stays empty, so every key
    // of the other side counts as added or removed, and `indexRead` set to true still lets the
    // pair be compared.
    if (absent) {
        side.absent = true;
        side.indexRead = true;
        return;
    }
    // On failure `indexRead` stays false, and the pair is reported as not compared.
    if (!side.reader->ReadIndex(log)) {
        return;
    }
    // The records are checked before the contents are read, and the key order is built last;
    // `indexRead` is set only after all three steps.
    side.reader->CheckRecords(log);
    TakeContentCrcs(side, log);
    SortByKey(side);
    side.indexRead = true;
}

using Change = EntryChange;

// Unchanged breaks out of the switch to the final return, so every value, even one outside the
// enumeration, yields a text.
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

// Counts the matched keys of one pair. Equal ignores `unchanged`, so a pair whose keys all match
// unchanged is equal.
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
    // The two are the same when both sizes match and either both decoded with equal CRCs or
    // neither decoded. One decoded and one unreadable counts as changed.
    const ArchiveEntry& x = a.Entry(i);
    const ArchiveEntry& y = b.Entry(j);
    return x.realSize == y.realSize && x.storedSize == y.storedSize &&
           a.decoded[i] == b.decoded[j] && (!a.decoded[i] || a.contentCrcs[i] == b.contentCrcs[j]);
}

std::string CrcText(const DiffSide& side, uint32_t i) {
    // Eight lowercase hex digits, zero-padded, or the word "unreadable".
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
    // The CRCs are compared as text, so a decoded side against an unreadable one also shows a
    // change, with the hex CRC beside "unreadable".
    const std::string oldCrc = CrcText(a, i);
    const std::string newCrc = CrcText(b, j);
    if (oldCrc != newCrc) {
        add("content CRC " + oldCrc + " -> " + newCrc);
    }
    return text;
}

// `contentCrc` is a number when the entry decoded and JSON null otherwise, so an unreadable entry
// is told apart from one whose CRC is 0.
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
    ChangePrinter(JsonWriter* json, bool changedOnly, DiffObserver* observer, size_t pair)
        : json(json), changedOnly(changedOnly), observer(observer), pair(pair) {}

    // An observer gets every match, unchanged ones too. Printed lines never show unchanged keys,
    // whatever `changedOnly` says. JSON writes unchanged items only without `changedOnly`.
    void Print(Change change, const DiffSide* old, uint32_t i, const DiffSide* now, uint32_t j) {
        if (observer != nullptr) {
            observer->Matched(pair, change, old != nullptr ? &old->Entry(i) : nullptr,
                              now != nullptr ? &now->Entry(j) : nullptr);
        } else if (json == nullptr) {
            PrintLine(change, old, i, now, j);
        } else if (!changedOnly || change != Change::Unchanged) {
            WriteItem(change, old, i, now, j);
        }
    }

private:
    void PrintLine(Change change, const DiffSide* old, uint32_t i, const DiffSide* now,
                   uint32_t j) {
        if (change == Change::Unchanged) {
            return;
        }
        // Added passes only `now` and Removed only `old`; the label comes from whichever side is
        // given, the old one first.
        const DiffSide& side = old != nullptr ? *old : *now;
        const uint32_t entry = old != nullptr ? i : j;
        // "%-9s" pads the status to nine characters, so "added" becomes "added    " and the labels
        // line up.
        std::string line =
            FormatText("%-9s ", ChangeText(change)) + side.reader->LabelOf(side.Entry(entry));
        // Only Changed passes both sides, which ChangedText needs.
        if (change == Change::Changed) {
            line += ": " + ChangedText(*old, i, *now, j);
        }
        ReportPrint("%s\n", line.c_str());
    }

    void WriteItem(Change change, const DiffSide* old, uint32_t i, const DiffSide* now,
                   uint32_t j) {
        const DiffSide& side = old != nullptr ? *old : *now;
        nlohmann::json item = nlohmann::json::object();
        item["status"] = ChangeText(change);
        // The name is taken from the old side when it is given, otherwise from the new.
        side.reader->AddNameJson(side.Entry(old != nullptr ? i : j), item);
        if (old != nullptr) {
            item["old"] = FactsJson(*old, i);
        }
        if (now != nullptr) {
            item["new"] = FactsJson(*now, j);
        }
        json->Value(item);
    }

    JsonWriter* json;
    bool changedOnly;
    DiffObserver* observer;
    size_t pair;
};

// Walks the two key orders side by side.
void CompareSides(const DiffSide& old, const DiffSide& now, ChangePrinter& printer,
                  DiffTotals& totals) {
    // A merge of two sorted key lists. Each step advances one index or both, so the loop ends
    // after at most the sum of both list sizes.
    size_t a = 0;
    size_t b = 0;
    while (a < old.byKey.size() || b < now.byKey.size()) {
        // Once one list is used up, the rest of the other counts as added (old used up, order 1)
        // or removed. For example, old {a, c} against new {b, c} gives a removed, b added, and c
        // compared.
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

std::string TotalsText(const DiffTotals& totals) {
    return FormatText("%zu added, %zu removed, %zu changed, %zu unchanged", totals.added,
                      totals.removed, totals.changed, totals.unchanged);
}

// One pair of archives being compared: both sides read, then their
// entries matched, with the report written as it goes.
class PairComparison {
public:
    // Each side gets its own log, named by its base and in the output's mode.
    PairComparison(const DiffContext& context, const ArchivePair& pair, size_t index)
        : context(context),
          pair(pair),
          index(index),
          oldLog(pair.oldBase, LogMode(context)),
          newLog(pair.newBase, LogMode(context)) {
        // A pack only one run has is a change; missing in both, it is a
        // problem of both, as a named archive that is not there.
        const bool oldAbsent = context.wholeRun && ArchiveAbsent(context.settings, pair.oldBase);
        // Absence is only checked in a whole run; otherwise both flags stay false and a missing
        // archive is read like any other.
        const bool newAbsent = context.wholeRun && ArchiveAbsent(context.settings, pair.newBase);
        packAdded = oldAbsent && !newAbsent;
        packRemoved = newAbsent && !oldAbsent;
    }

    // Compares the pair; true in `equal` when both sides have the same
    // entries, in `sound` when neither side has a problem.
    void Run(bool& equal, bool& sound) {
        // The order matters for JSON. Begin opens the pair's object, ReadSides writes the problem
        // arrays inside it, CompareEntries writes "entries", and WriteEnd adds the totals and
        // closes the object.
        Begin();
        ReadSides();
        const bool compared = old.indexRead && now.indexRead;
        DiffTotals totals;
        CompareEntries(compared, totals);
        // Problems raised while comparing are logged in `newLog`, so they make the pair unsound
        // too.
        sound = oldLog.Count() + newLog.Count() == 0;
        // A pair that was not compared is never equal.
        equal = compared && totals.Equal();
        if (context.observer != nullptr) {
            context.observer->PairDone(index, oldLog, newLog);
        } else if (context.json != nullptr) {
            WriteEnd(compared, totals, equal, sound);
        } else if (!context.changedOnly || !equal || !sound) {
            PrintEnd(compared, totals, equal);
        }
    }

private:
    void Begin() {
        JsonWriter* json = context.json;
        if (context.observer != nullptr) {
            return;
        }
        if (json == nullptr) {
            if (!context.changedOnly) {
                ReportPrint("-> Comparing %s with %s\n", DisplayText(pair.oldBase).c_str(),
                            DisplayText(pair.newBase).c_str());
            }
            return;
        }
        json->BeginObject();
        // The depth inside the pair's object; the problem arrays open at it, and CompareEntries
        // returns to it with EndTo.
        depth = json->Depth();
        json->Key("old");
        json->Value(pair.oldBase);
        json->Key("new");
        json->Value(pair.newBase);
        if (context.wholeRun) {
            json->Key("pack");
            // The "pack" field appears only in a whole run.
            json->Value(packAdded ? "added" : (packRemoved ? "removed" : "both"));
        }
    }

    // The problem arrays are open while their side is read: nothing waits.
    void ReadSides() {
        const auto read = [&](const std::string& base, bool absent, const char* key,
                              ProblemLog& log, DiffSide& side) {
            // In JSON mode the side's problem array is opened at the pair's depth before the read
            // and closed after it.
            if (context.json != nullptr) {
                log.OpenJsonArray(*context.json, depth, key);
            }
            RunGuardedArchive(log, [&] { ReadSide(context, pair.names, base, absent, log, side); });
            log.CloseJsonArray();
        };
        // The old side is read as absent when the pack was added, and the new side when it was
        // removed.
        read(pair.oldBase, packAdded, "oldProblems", oldLog, old);
        read(pair.newBase, packRemoved, "newProblems", newLog, now);
        if (context.observer != nullptr) {
            // The observer gets a reader only for a side whose index was read, null otherwise.
            context.observer->SidesRead(index, old.indexRead ? old.reader.get() : nullptr,
                                        now.indexRead ? now.reader.get() : nullptr);
        }
    }

    void CompareEntries(bool compared, DiffTotals& totals) {
        ChangePrinter printer(context.json, context.changedOnly, context.observer, index);
        if (context.json != nullptr) {
            context.json->Key("entries");
            context.json->BeginArray();
        }
        if (compared) {
            // The walk runs under RunGuardedArchive with the new side's log.
            RunGuardedArchive(newLog, [&] { CompareSides(old, now, printer, totals); });
        }
        if (context.json != nullptr) {
            // Closes the "entries" array back to the pair's object. When nothing was compared, the
            // array stays empty.
            context.json->EndTo(depth);
        }
    }

    void WriteEnd(bool compared, const DiffTotals& totals, bool equal, bool sound) {
        JsonWriter& json = *context.json;
        json.Key("total");
        json.Value({{"added", totals.added},
                    {"removed", totals.removed},
                    {"changed", totals.changed},
                    {"unchanged", totals.unchanged}});
        json.Key("compared");
        json.Value(compared);
        json.Key("equal");
        json.Value(equal);
        json.Key("sound");
        json.Value(sound);
        // Closes the pair's object opened in Begin.
        json.End();
    }

    void PrintEnd(bool compared, const DiffTotals& totals, bool equal) {
        std::string line = "-> " + DisplayText(pair.oldBase) + " and " + DisplayText(pair.newBase);
        if (!compared) {
            line += ": not compared";
        } else if (equal) {
            line += " are equal: " + CountText(totals.unchanged, "entry", "entries") + " unchanged";
        } else {
            // For example, a pack that only the new run has gives "differ: pack added, " followed
            // by the totals, with all its keys added.
            line += std::string(" differ: ") +
                    (packAdded ? "pack added, " : (packRemoved ? "pack removed, " : "")) +
                    TotalsText(totals);
        }
        const size_t problems = oldLog.Count() + newLog.Count();
        if (problems > 0) {
            line += "; " + CountText(problems, "problem", "problems");
        }
        ReportPrint("%s\n", line.c_str());
    }

    const DiffContext& context;
    const ArchivePair& pair;
    size_t index;
    ProblemLog oldLog;
    ProblemLog newLog;
    bool packAdded = false;
    bool packRemoved = false;
    size_t depth = 0;  // JSON: the depth of the pair's object
    DiffSide old;
    DiffSide now;
};

// ---- the pack lists ("Index") ----

// Reads the lines of a pack list, without their line ends. `present` tells
// whether the file exists; false, with `reason` set, when it exists and
// cannot be read.
bool ReadPackList(const std::string& path, std::vector<std::string>& lines, bool& present,
                  std::string& reason) {
    LibBrannock::Platform::FileStatus status;
    // Only ENOENT counts as a missing file; any other status error counts as present, and the read
    // below then reports the failure.
    present = LibBrannock::Platform::StatusOf(path, status, false) != ENOENT;
    if (!present) {
        return true;
    }
    std::string text;
    int error = 0;
    // A file that cannot be opened or is not a regular file gets one reason, and every other read
    // failure gets the other.
    switch (LibBrannock::ReadWholeFile(path, text, error)) {
        case LibBrannock::InputProblem::None:
            break;
        case LibBrannock::InputProblem::CannotOpen:
        case LibBrannock::InputProblem::NotRegular:
            reason = "cannot open the pack list";
            return false;
        default:
            reason = "cannot read the pack list";
            return false;
    }
    size_t start = 0;
    // The text is split at '\n' and a '\r' before it is dropped. A last line without '\n' is kept,
    // but no empty line follows a final '\n'. For example, "a\r\nb" gives "a" and "b", while
    // "a\n\n" gives "a" and "".
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // `next` is taken before `end` is pulled back over the '\r'.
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

// `present` tells whether the file exists; `read` is false only when it exists and could not be
// read.
struct PackListSide {
    std::vector<std::string> lines;  // sorted once compared
    bool present = false;
    bool read = false;
};

void ReadPackListSide(const std::string& path, PackListSide& side, ProblemLog& log) {
    RunGuardedArchive(log, [&] {
        std::string reason;
        // A missing file is read as no lines, with `read` true.
        side.read = ReadPackList(path, side.lines, side.present, reason);
        if (!side.read) {
            log.Add(reason);
        }
    });
}

// How two pack lists that were both read differ, as multisets of lines.
struct PackListChanges {
    std::vector<std::string> added;
    std::vector<std::string> removed;
    bool reordered = false;  // the same lines in another order
    bool equal = false;
};

PackListChanges ComparePackLists(PackListSide& old, PackListSide& now) {
    PackListChanges changes;
    // The order is compared before sorting, because the sorts below rearrange both sides' lines in
    // place.
    const bool sameOrder = old.lines == now.lines;
    std::sort(old.lines.begin(), old.lines.end());
    std::sort(now.lines.begin(), now.lines.end());
    // set_difference on sorted ranges counts duplicates, so old {x, x} against new {x} gives one
    // removed x.
    std::set_difference(now.lines.begin(), now.lines.end(), old.lines.begin(), old.lines.end(),
                        std::back_inserter(changes.added));
    std::set_difference(old.lines.begin(), old.lines.end(), now.lines.begin(), now.lines.end(),
                        std::back_inserter(changes.removed));
    const bool sameLines = changes.added.empty() && changes.removed.empty();
    changes.reordered = sameLines && !sameOrder;
    // Presence must match too. A missing list against an empty one is neither equal nor reordered,
    // and it is printed as "pack list added, 0 lines added, 0 lines removed".
    changes.equal = old.present == now.present && sameLines && sameOrder;
    return changes;
}

const char* PackListStatus(bool compared, const PackListSide& old, const PackListSide& now,
                           bool equal) {
    // The status is chosen in this order: unread, then added or removed by presence, then
    // unchanged or changed.
    return !compared      ? "unread"
           : !old.present ? "added"
           : !now.present ? "removed"
           : equal        ? "unchanged"
                          : "changed";
}

// The closing line of a pack list comparison.
std::string PackListLine(const std::string& oldPath, const std::string& newPath, bool compared,
                         const PackListSide& old, const PackListSide& now,
                         const PackListChanges& changes) {
    std::string line = "-> " + DisplayText(oldPath) + " and " + DisplayText(newPath);
    if (!compared) {
        return line + ": not compared";
    }
    if (changes.equal) {
        return line + " are equal: " + CountText(now.lines.size(), "line", "lines");
    }
    if (changes.reordered) {
        return line + " differ: the same lines in another order";
    }
    return line + " differ: " +
           (!old.present ? "pack list added, " : (!now.present ? "pack list removed, " : "")) +
           CountText(changes.added.size(), "line", "lines") + " added, " +
           CountText(changes.removed.size(), "line", "lines") + " removed";
}

struct PackListResult {
    bool sound = true;
    bool equal = true;
};

// Compares the two pack lists as multisets of lines and prints the lines
// only one of them has.
PackListResult DiffPackLists(const DiffContext& context, const std::string& oldPath,
                             const std::string& newPath) {
    ProblemLog oldLog(oldPath, LogMode(context));
    ProblemLog newLog(newPath, LogMode(context));
    PackListSide old;
    PackListSide now;
    ReadPackListSide(oldPath, old, oldLog);
    ReadPackListSide(newPath, now, newLog);
    PackListResult result;
    // No pack list in either run writes nothing, and the result stays sound and equal.
    if (!old.present && !now.present && old.read && now.read) {
        return result;  // a run without pack lists
    }
    JsonWriter* json = context.json;
    if (json != nullptr) {
        json->Key("packList");
        json->BeginObject();
        json->Key("old");
        json->Value(oldPath);
        json->Key("new");
        json->Value(newPath);
        // Both lists were read before this object began, so each problem array is opened and
        // closed at once.
        for (auto [log, key] : {std::pair{&oldLog, "oldProblems"}, {&newLog, "newProblems"}}) {
            log->OpenJsonArray(*json, json->Depth(), key);
            log->CloseJsonArray();
        }
    } else if (!context.changedOnly) {
        ReportPrint("-> Comparing %s with %s\n", DisplayText(oldPath).c_str(),
                    DisplayText(newPath).c_str());
    }
    const bool compared = old.read && now.read;
    const PackListChanges changes = compared ? ComparePackLists(old, now) : PackListChanges();
    // A pack list that could not be read makes the whole run unsound.
    result.sound = compared;
    result.equal = changes.equal;
    // JSON mode ends here; the printed lines below are for line output only.
    if (json != nullptr) {
        json->Key("status");
        json->Value(PackListStatus(compared, old, now, changes.equal));
        json->Key("addedLines");
        json->Value(changes.added);
        json->Key("removedLines");
        json->Value(changes.removed);
        json->Key("sound");
        json->Value(result.sound);
        json->End();
        return result;
    }
    // Removed lines are printed before added ones, each in sorted order.
    for (const std::string& line : changes.removed) {
        ReportPrint("removed   line %s\n", DisplayText(line).c_str());
    }
    for (const std::string& line : changes.added) {
        ReportPrint("added     line %s\n", DisplayText(line).c_str());
    }
    if (!context.changedOnly || !result.equal || !result.sound) {
        ReportPrint("%s\n", PackListLine(oldPath, newPath, compared, old, now, changes).c_str());
    }
    return result;
}

}  // namespace

InspectOutcome DiffArchives(const InspectSettings& settings,
                            LibBrannock::AlgorithmProvider* provider, const NameTree* names,
                            const std::vector<ArchivePair>& pairs, const DiffOptions& options) {
    JsonWriter writer;
    // With an observer nothing is written: no JSON, no pack lists and no summary line.
    const bool quiet = options.observer != nullptr;
    const DiffContext context{settings,
                              provider,
                              names,
                              options.json && !quiet ? &writer : nullptr,
                              options.changedOnly,
                              options.wholeRun,
                              options.observer};
    size_t equal = 0;
    size_t unsound = 0;
    // The top object holds the "pairs" array. The End after the loop closes that array, "packList"
    // is then added at the top level, and the final End closes the object.
    if (context.json != nullptr) {
        writer.BeginObject();
        writer.Key("pairs");
        writer.BeginArray();
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        bool pairEqual = false;
        bool pairSound = false;
        PairComparison(context, pairs[i], i).Run(pairEqual, pairSound);
        equal += pairEqual ? 1 : 0;
        unsound += pairSound ? 0 : 1;
    }
    if (context.json != nullptr) {
        writer.End();
    }
    PackListResult packLists;
    // The pack lists are compared only when both paths are given; otherwise `packLists` stays
    // sound and equal.
    if (!quiet && !options.oldPackList.empty() && !options.newPackList.empty()) {
        packLists = DiffPackLists(context, options.oldPackList, options.newPackList);
    }
    const bool allEqual = equal == pairs.size() && packLists.equal;
    const bool sound = unsound == 0 && packLists.sound;
    if (quiet) {
        // The observer has had everything.
    } else if (context.json != nullptr) {
        writer.Key("equal");
        writer.Value(allEqual);
        writer.Key("sound");
        writer.Value(sound);
        writer.End();
        writer.Finish();
    } else {
        std::string packListText;
        if (!packLists.sound) {
            packListText = ", the pack lists not compared";
        } else if (!packLists.equal) {
            packListText = ", the pack lists differ";
        }
        // For example: "2 of 3 archive pairs equal, the pack lists differ, 1 unsound".
        ReportPrint("%zu of %s equal%s%s\n", equal,
                    CountText(pairs.size(), "archive pair", "archive pairs").c_str(),
                    packListText.c_str(),
                    unsound > 0 ? FormatText(", %zu unsound", unsound).c_str() : "");
    }
    // Any unsound pair or unreadable pack list gives Unsound, even when differences were found.
    if (!sound) {
        return InspectOutcome::Unsound;
    }
    return allEqual ? InspectOutcome::Sound : InspectOutcome::Different;
}

InspectOutcome DiffEntries(const InspectContext& context) {
    const InspectOptions& options = context.options;
    // Two whole runs give one pair per pack; the old side's pack definition
    // names both sides.
    std::vector<ArchivePair> pairs;
    // The archives are taken two at a time, as old then new; an odd last one is left out.
    for (size_t i = 0; i + 1 < options.archives.size(); i += 2) {
        pairs.push_back(
            {options.archives[i], options.archives[i + 1],
             context.packNames != nullptr ? context.NamesOf(options.archives[i]) : nullptr});
    }
    DiffOptions diffOptions;
    diffOptions.json = options.json;
    diffOptions.changedOnly = options.changedOnly;
    diffOptions.wholeRun = options.wholeRun;
    const std::string packList = GetArchiveFormat(context.settings).packListName;
    // The pack-list paths are built only in a whole run whose format names a pack list, by joining
    // it to the prefix of each run.
    if (options.wholeRun && !packList.empty()) {
        diffOptions.oldPackList = options.prefix + packList;
        diffOptions.newPackList = options.against + packList;
    }
    return DiffArchives(context.settings, context.provider, context.names, pairs, diffOptions);
}

InspectOutcome DiffCommand(const InspectContext& context) {
    // The `files` option selects the comparison of build files; otherwise the archives' entries
    // are compared.
    return context.options.files ? DiffBuildFiles(context) : DiffEntries(context);
}
