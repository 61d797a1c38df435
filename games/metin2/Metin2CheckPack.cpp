#include "Metin2CheckPack.h"

#include <utility>

#include "EterPackFormat.h"
#include "IAlgorithm.h"
#include "algorithms/RawAlgorithm.h"

namespace {

bool IsKnownType(LibBrannock::AlgorithmProvider* provider, uint8_t type) {
    LibBrannock::IAlgorithm* algorithm = provider != nullptr ? provider->GetAlgorithm(type) : nullptr;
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
    index.Reset(EterPackMagic, EterPackVersion);
}

bool Metin2CheckPack::InsertFile(std::string name, const uint8_t* /*data*/, uint32_t size) {
    problem.clear();
    if (!IsKnownType(provider, settings.epkCryptation)) {
        problem = "unknown epk-cryptation " + std::to_string(settings.epkCryptation);
        return false;
    }
    LibBrannock::IAlgorithm* algorithm = provider->GetAlgorithm(settings.epkCryptation);
    const bool raw = dynamic_cast<LibBrannock::Algorithms::RawAlgorithm*>(algorithm) != nullptr;
    const std::string escaped = LibBrannock::EscapeFileName(name);
    LibBrannock::EterPackFileHeader record;
    const LibBrannock::ResultCode result =
        index.Add(name, nullptr, 0, settings.epkCryptation, size, record);
    if (result == LibBrannock::InvalidCrcOrMagic) {
        LibBrannock::EterPackFileHeader earlier;
        if (index.FindByName(name, earlier) == LibBrannock::Success) {
            problem = escaped == earlier.fileName
                          ? "the name is already stored"
                          : "the name has the CRC-32 of the stored " + std::string(earlier.fileName);
        } else {
            problem = "the name's CRC-32 is already stored";
        }
        return false;
    }
    if (result != LibBrannock::Success) {
        if (escaped.find('\0') != std::string::npos) {
            problem = "the name holds a NUL character";
        } else {
            problem = "the name is " + std::to_string(escaped.size()) + " bytes long; at most " +
                      std::to_string(LibBrannock::MaxFileNameLength) + " fit";
        }
        return false;
    }
    if (raw && rawBytes + size > LibBrannock::MaxDataFileSize) {
        problem = "the data file would pass 4 GiB";
        return false;
    }
    if (raw) {
        rawBytes += size;
    }
    return true;
}

bool Metin2CheckPack::Save() {
    problem.clear();
    if (!IsKnownType(provider, settings.epkCryptation)) {
        problem = "unknown epk-cryptation " + std::to_string(settings.epkCryptation);
        return false;
    }
    if (!IsKnownType(provider, settings.eixCryptation)) {
        problem = "unknown eix-cryptation " + std::to_string(settings.eixCryptation);
        return false;
    }
    return true;
}
