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
// takes any number of them and gives one report and one outcome.

#include <string>
#include <vector>

#include "InspectSettings.h"
#include "Inspector.h"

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

// Compares every pair in order and prints the report on standard output:
// lines, or with `json` one JSON document streamed as it is made. Returns
// Unsound when any archive has a problem, otherwise Different when any pair
// differs, otherwise Sound. `provider` and `names` (may be null) are not
// owned.
InspectOutcome DiffArchives(const InspectSettings& settings,
                            LibBrannock::AlgorithmProvider* provider, const NameTree* names,
                            const std::vector<ArchivePair>& pairs, bool json);
