#include "Inspector.h"

#include <memory>
#include <unordered_map>

#include "AlgorithmProvider.h"
#include "ArchiveReader.h"
#include "InspectContext.h"
#include "Lz4Algorithm.h"
#include "NameTree.h"
#include "ProblemLog.h"

namespace {

// Loads the tree of --names. False after one line when it cannot be read.
bool LoadNamesTree(const InspectSettings& settings, const InspectOptions& options,
                   NameTree& names) {
    std::string reason;
    if (!names.Load(options.namesTree, settings.useUtf8, reason)) {
        ReportPrint("The names tree %s %s\n", DisplayText(options.namesTree).c_str(),
                    reason.c_str());
        return false;
    }
    // Warnings, as the packer gives them; a JSON document has no room for
    // lines before it.
    if (!options.json) {
        for (const std::string& loop : names.Loops()) {
            ReportPrint("--> WARNING: %s\n", DisplayText(loop).c_str());
        }
    }
    return true;
}

// True when the entries of a whole run are named as the packer named the
// files of each pack's roots: entries known by their name hash only, with
// no --names, for the commands that show or write names.
bool NamesFromPacks(const InspectSettings& settings, const InspectOptions& options) {
    const bool showsNames = !options.files && (options.command->options & TakesNames) != 0;
    return GetArchiveFormat(settings).hashedNames && options.namesTree.empty() &&
           options.wholeRun && showsNames && options.packs.size() == options.archives.size();
}

// The names each archive's pack definition gives its entries. A root that
// is not there (packed elsewhere) leaves hashes unnamed, after a warning.
std::unordered_map<std::string, NameTree> LoadPackNames(const InspectSettings& settings,
                                                        const InspectOptions& options) {
    std::unordered_map<std::string, NameTree> packNames;
    for (size_t i = 0; i < options.archives.size(); ++i) {
        std::string reason;
        NameTree& packTree = packNames[options.archives[i]];
        if (!packTree.LoadPack(options.packs[i], settings.useUtf8, reason) && !options.json) {
            ReportPrint("--> WARNING: %s: entries not named: %s\n",
                        DisplayText(options.archives[i]).c_str(), DisplayText(reason).c_str());
        }
    }
    return packNames;
}

}  // namespace

std::string ArchiveBasePath(const InspectSettings& settings, const std::string& named) {
    const ArchiveFormat format = GetArchiveFormat(settings);
    for (const std::string* suffix : {&format.indexSuffix, &format.dataSuffix}) {
        if (!suffix->empty() && named.size() > suffix->size() && named.ends_with(*suffix)) {
            return named.substr(0, named.size() - suffix->size());
        }
    }
    return named;
}

InspectOutcome RunInspectCommand(const InspectSettings& settings, const InspectOptions& options) {
    LibBrannock::AlgorithmProvider provider;
    RegisterLz4Algorithms(&provider);

    NameTree names;
    const bool useNames = !options.namesTree.empty();
    if (useNames && !LoadNamesTree(settings, options, names)) {
        return InspectOutcome::CannotRun;
    }
    // An archive may be named by one of its files as well as by its base path.
    InspectOptions named = options;
    if (!named.wholeRun) {
        for (std::string& archive : named.archives) {
            archive = ArchiveBasePath(settings, archive);
        }
    }
    std::unordered_map<std::string, NameTree> packNames;
    InspectContext context{settings, named, &provider, useNames ? &names : nullptr};
    if (NamesFromPacks(settings, named)) {
        packNames = LoadPackNames(settings, named);
        context.packNames = &packNames;
    }
    return options.command->run(context);
}
