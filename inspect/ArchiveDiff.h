#pragma once

// diff: two builds of an archive compared entry by entry, for patches.
//
// Each side is read as verify reads it, its problems reported as that
// side's lines, and on the way the CRC-32 of every entry's decoded bytes is
// taken, one entry at a time in data file order. Entries are then matched
// by their key, the stored name (Metin2) or the name hash (Digimon
// Masters); of records that share a key (a problem of that side already),
// the first in record order is compared, the one extract writes. Each key
// is then
//
//   added      only in the new archive,
//   removed    only in the old archive,
//   changed    in both, with another real size, stored size or content CRC,
//   unchanged  in both, with the same three.
//
// Memory per side: the reader's records and names plus 9 bytes a record,
// and the one entry being decoded.
//
// Two whole runs are compared as a list of pairs, one per pack: DiffArchives
// takes any number of them and gives one report and one outcome. A pack
// whose two files are both missing in one run only is a pack added or
// removed: every entry of the other side is added or removed. The Metin2
// pack lists ("Index") of the two runs are compared line by line, as
// multisets: their order follows the packer's pack table and means nothing.

#include <string>
#include <vector>

#include "InspectSettings.h"
#include "Inspector.h"

struct ArchiveEntry;
class IArchiveReader;
struct InspectContext;
class ProblemLog;

namespace LibBrannock {
class AlgorithmProvider;
}
class NameTree;

struct ArchivePair {
    std::string oldBase;  // base paths: output directory text plus pack name
    std::string newBase;
    // Names of this pair's entries instead of those DiffArchives is given;
    // null for those.
    const NameTree* names = nullptr;
};

// What a matched key is (see above).
enum class EntryChange { Added, Removed, Changed, Unchanged };

// Takes the comparison as it is made, for a caller that shows it its own way
// (the map). Pairs come in order, each as SidesRead, then one Matched per key,
// then PairDone.
class DiffObserver {
public:
    virtual ~DiffObserver() = default;
    // Both sides of pair `pair` were read; a side whose entries cannot be
    // known is null, a pack missing from one run is a reader without entries.
    virtual void SidesRead(size_t pair, const IArchiveReader* old, const IArchiveReader* now) = 0;
    // One key; `old` or `now` is null where the entry is not on that side.
    virtual void Matched(size_t pair, EntryChange change, const ArchiveEntry* old,
                         const ArchiveEntry* now) = 0;
    // The pair is done; its problems are in the two logs (collected, not printed).
    virtual void PairDone(size_t pair, const ProblemLog& oldLog, const ProblemLog& newLog) = 0;
};

struct DiffOptions {
    bool json = false;  // one JSON document instead of lines
    // Leaves unchanged entries out of the JSON, and the lines of pairs that
    // are equal and sound out of the text.
    bool changedOnly = false;
    // The pairs are the packs of two whole runs: one side missing whole is
    // an added or removed pack, not a problem.
    bool wholeRun = false;
    // Metin2 whole runs: the paths of both runs' "Index"; empty for none.
    std::string oldPackList;
    std::string newPackList;
    // Hands the comparison to this observer instead of printing anything:
    // no line, no JSON, problems collected in the logs. Not owned.
    DiffObserver* observer = nullptr;
};

// Compares every pair in order, then the pack lists, and prints the report
// on standard output: lines, or one JSON document streamed as it is made.
// Returns Unsound when any archive or pack list has a problem, otherwise
// Different when anything differs, otherwise Sound. `provider` and `names`
// (may be null) are not owned.
InspectOutcome DiffArchives(const InspectSettings& settings,
                            LibBrannock::AlgorithmProvider* provider, const NameTree* names,
                            const std::vector<ArchivePair>& pairs, const DiffOptions& options);

// diff of archives (not --fetch-list): the archives of `context`, taken in
// pairs (old, new), and for a Metin2 whole run the two runs' "Index".
InspectOutcome DiffEntries(const InspectContext& context);

// diff: DiffEntries, or with --fetch-list DiffBuildFiles (FileDiffCommand.h).
InspectOutcome DiffCommand(const InspectContext& context);
