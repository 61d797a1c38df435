#include "ArchiveReader.h"

#include "DmoArchive.h"
#include "Metin2Archive.h"

std::unique_ptr<IArchiveReader> MakeArchiveReader(const InspectSettings& settings,
                                                  LibBrannock::AlgorithmProvider* provider,
                                                  const NameTree* names,
                                                  const std::string& basePath) {
    if (settings.game == InspectGame::Metin2) {
        return std::make_unique<Metin2Archive>(provider, settings, basePath);
    }
    return std::make_unique<DmoArchive>(settings, names, basePath);
}

std::string HashText(uint32_t hash) { return FormatText("%08x", hash); }
