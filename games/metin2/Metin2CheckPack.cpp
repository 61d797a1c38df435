/*
 * Checks each file as a real pack would, but stores nothing. InsertFile uses the pack's default
 * data type, and InsertFileAs checks that type. It then adds the name, with no bytes, to a private
 * EterPack index, adds raw sizes to a running total and counts files per type. Save only rechecks
 * the two types.
 */
#include "Metin2CheckPack.h"

#include <utility>

#include "EterPackFormat.h"
#include "IAlgorithm.h"
#include "algorithms/RawAlgorithm.h"

namespace {

// True only when the provider exists and gives a valid algorithm for the type, so a null provider
// makes every type unknown.
bool IsKnownType(LibBrannock::AlgorithmProvider* provider, uint8_t type) {
    LibBrannock::IAlgorithm* algorithm =
        provider != nullptr ? provider->GetAlgorithm(type) : nullptr;
    return algorithm != nullptr && algorithm->IsValid();
}

}  // namespace

Metin2CheckPack::Metin2CheckPack(LibBrannock::AlgorithmProvider* provider,
                                 const Metin2PackSettings& settings, std::string eixPath,
                                 std::string epkPath)
    : provider(provider),
      settings(settings),
      eixPath(std::move(eixPath)),
      epkPath(std::move(epkPath)) {
    // The index is reset like a real one, so Add judges names by the EterPack format's own checks.
    index.Reset(EterPackMagic, EterPackVersion);
}

bool Metin2CheckPack::InsertFile(std::string name, const uint8_t* data, uint32_t size) {
    return InsertFileAs(std::move(name), data, size, settings.epkCryptation);
}

uint32_t Metin2CheckPack::StorageTypeOf(std::string_view pathBelowRoot) const {
    return settings.FileCryptationNoting(pathBelowRoot, ruleCovered);
}

bool Metin2CheckPack::InsertFileAs(std::string name, const uint8_t* /*data*/, uint32_t size,
                                   uint32_t storageType) {
    problem.clear();
    // Only the low 8 bits count: a storage type of 258 is checked as type 2.
    const uint8_t type = static_cast<uint8_t>(storageType);
    if (!IsKnownType(provider, type)) {
        unknownTypeRefused = true;
        problem = "unknown epk-cryptation " + std::to_string(type);
        return false;
    }
    LibBrannock::IAlgorithm* algorithm = provider->GetAlgorithm(type);
    const bool raw = dynamic_cast<LibBrannock::Algorithms::RawAlgorithm*>(algorithm) != nullptr;
    LibBrannock::EterPackFileHeader record;
    LibBrannock::ArchiveProblem why;
    // No bytes are passed, so the index judges only the name, type and size.
    const LibBrannock::ResultCode result = index.Add(name, nullptr, 0, type, size, record, &why);
    if (result != LibBrannock::Success) {
        const char* text = LibBrannock::GetResultCodeText(result);
        problem = RefusalText(why).value_or(text != nullptr ? text : "the index refused it");
        return false;
    }
    // Only raw files add to rawBytes.
    if (raw && rawBytes + size > LibBrannock::MaxDataFileSize) {
        problem = "the data file would pass 4 GiB";
        return false;
    }
    if (raw) {
        rawBytes += size;
    }
    ++storedByType[type];
    return true;
}

bool Metin2CheckPack::Save() {
    problem.clear();
    // A refused type fails the save. The default type fails it only when nothing was stored, since
    // rule types may have replaced it.
    if (unknownTypeRefused ||
        (!IsKnownType(provider, settings.epkCryptation) && storedByType.empty())) {
        problem = "unknown epk-cryptation " + std::to_string(settings.epkCryptation);
        return false;
    }
    if (!IsKnownType(provider, settings.eixCryptation)) {
        problem = "unknown eix-cryptation " + std::to_string(settings.eixCryptation);
        return false;
    }
    return true;
}
