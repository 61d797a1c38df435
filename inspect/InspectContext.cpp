#include "InspectContext.h"

#include "ArchiveReader.h"
#include "NameTree.h"

const NameTree* InspectContext::NamesOf(const std::string& archive) const {
    if (packNames != nullptr) {
        const auto found = packNames->find(archive);
        return found != packNames->end() ? &found->second : nullptr;
    }
    return names;
}

std::unique_ptr<IArchiveReader> InspectContext::OpenReader(const std::string& archive) const {
    return MakeArchiveReader(settings, provider, NamesOf(archive), archive);
}
