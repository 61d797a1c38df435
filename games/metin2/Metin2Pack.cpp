#include "Metin2Pack.h"

Metin2Pack::Metin2Pack(LibBrannock::AlgorithmProvider* provider, uint8_t eixCryptation,
                       uint8_t epkCryptation)
    : eterPack(provider) {
    settings.eixCryptation = eixCryptation;
    settings.epkCryptation = epkCryptation;
}

void Metin2Pack::SetKeys(const uint8_t* indexKey, const uint8_t* dataKey) {
    eterPack.SetKeys(indexKey, dataKey);
}

void Metin2Pack::SetSettings(const Metin2PackSettings& packSettings) { settings = packSettings; }

// The library's result codes stop here: the run only needs to know whether
// the step worked, and it prints its own line when it did not.

bool Metin2Pack::Create(const std::string& eixPath, const std::string& epkPath) {
    this->eixPath = eixPath;
    this->epkPath = epkPath;
    return eterPack.Create(eixPath, epkPath, EterPackMagic, EterPackVersion) ==
           LibBrannock::ResultCode::Success;
}

bool Metin2Pack::InsertFile(std::string name, const uint8_t* data, uint32_t size) {
    return eterPack.Put(name, data, size, settings.epkCryptation) ==
           LibBrannock::ResultCode::Success;
}

bool Metin2Pack::Save() {
    return eterPack.Save(settings.eixCryptation) == LibBrannock::ResultCode::Success;
}
