#pragma once

// What every command of korvath-inspect shares: the settings and options of
// the run, the algorithms (LZ4 too, so that archives of every type can be
// read), the names of --names and, for a Digimon Masters whole run, the
// names each pack's definition gives its entries.

#include <memory>
#include <string>
#include <unordered_map>

#include "InspectSettings.h"
#include "Inspector.h"

namespace LibBrannock {
class AlgorithmProvider;
}
class IArchiveReader;
class NameTree;

struct InspectContext {
    const InspectSettings& settings;
    const InspectOptions& options;
    LibBrannock::AlgorithmProvider* provider;  // not owned
    const NameTree* names;                     // null without --names
    // Whole runs of Digimon Masters without --names: the names of each
    // archive, formed from its pack's definition; null otherwise.
    const std::unordered_map<std::string, NameTree>* packNames = nullptr;

    // The names the entries of `archive` are given; may be null.
    const NameTree* NamesOf(const std::string& archive) const;

    // Why `archive` is not to be taken as sound while a killed run's
    // replacement of its files waits for the next run; empty when none does.
    std::string PendingReplacementOf(const std::string& archive) const;

    // A reader for `archive` with those names.
    std::unique_ptr<IArchiveReader> OpenReader(const std::string& archive) const;
};
