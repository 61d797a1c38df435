/*
 * Resolves, for each archive, the names its entries get, the reader a command uses and whether a
 * replacement of its files is still pending.
 */
#include "InspectContext.h"

#include "ArchiveReader.h"
#include "InputFile.h"
#include "NameTree.h"
#include "ProblemLog.h"
#include "output/Replacement.h"

const NameTree* InspectContext::NamesOf(const std::string& archive) const {
    // With per-pack names, an archive missing from the map gets null; it does not fall back to
    // `names`.
    if (packNames != nullptr) {
        const auto found = packNames->find(archive);
        return found != packNames->end() ? &found->second : nullptr;
    }
    return names;
}

std::unique_ptr<IArchiveReader> InspectContext::OpenReader(const std::string& archive) const {
    return MakeArchiveReader(settings, provider, NamesOf(archive), archive);
}

std::string InspectContext::PendingReplacementOf(const std::string& archive) const {
    const ArchiveFormat& format = settings.format;
    const std::string extensions[] = {format.indexSuffix, format.dataSuffix};
    // Matches the pending replacements in the archive's folder exactly against its index and data
    // paths. An empty suffix is skipped, since it would match the bare base path.
    for (const auto& [finalPath, journal] :
         LibBrannock::PendingReplacements(LibBrannock::FolderOf(archive))) {
        for (const std::string& extension : extensions) {
            if (!extension.empty() && finalPath == archive + extension) {
                return "a replacement of its files is pending (" + DisplayText(journal) +
                       "): the next run of korvath-packer completes or rolls it back";
            }
        }
    }
    return {};
}
