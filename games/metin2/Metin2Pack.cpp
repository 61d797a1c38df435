#include "Metin2Pack.h"

#include <cstring>

namespace {

// The encoder's result travels in PreparedFile::result as this number.
class Metin2FileEncoder : public IFileEncoder {
   public:
    Metin2FileEncoder(const uint8_t* dataKey, uint8_t algorithmType)
        : encoder(std::make_unique<LibBrannock::AlgorithmProvider>(), dataKey, algorithmType) {}

    void Encode(const std::string& name, PreparedFile& file) override {
        LibBrannock::EncodedFile encoded;
        encoded.bytes = std::move(file.encoded);  // reuses whatever room it has
        encoder.Encode(name, file.contents.get(), file.size, encoded);
        file.result = static_cast<int>(encoded.result);
        file.encodedAsIs = encoded.storedAsIs;
        file.encoded = std::move(encoded.bytes);
        // The encoded bytes are all the pack needs, unless they are the file's own.
        file.contentsNeeded = encoded.result != LibBrannock::Success || encoded.storedAsIs;
    }

   private:
    LibBrannock::EterPackEncoder encoder;
};

}  // namespace

Metin2Pack::Metin2Pack(LibBrannock::AlgorithmProvider* provider, uint8_t eixCryptation,
                       uint8_t epkCryptation)
    : eterPack(provider) {
    settings.eixCryptation = eixCryptation;
    settings.epkCryptation = epkCryptation;
}

void Metin2Pack::SetKeys(const uint8_t* indexKey, const uint8_t* dataKey) {
    eterPack.SetKeys(indexKey, dataKey);
    if (dataKey != nullptr) {
        std::memcpy(this->dataKey.data(), dataKey, this->dataKey.size());
    } else {
        this->dataKey.fill(0);
    }
}

void Metin2Pack::SetSettings(const Metin2PackSettings& packSettings) { settings = packSettings; }

// The library's result codes stop here: the run only needs to know whether
// the step worked, and it prints its own line when it did not.

bool Metin2Pack::Create(const std::string& eixPath, const std::string& epkPath) {
    return eterPack.Create(eixPath, epkPath, EterPackMagic, EterPackVersion) ==
           LibBrannock::ResultCode::Success;
}

bool Metin2Pack::InsertFile(std::string name, const uint8_t* data, uint32_t size) {
    return eterPack.Put(name, data, size, settings.epkCryptation) ==
           LibBrannock::ResultCode::Success;
}

std::unique_ptr<IFileEncoder> Metin2Pack::CreateEncoder() {
    return std::make_unique<Metin2FileEncoder>(dataKey.data(), settings.epkCryptation);
}

bool Metin2Pack::PlaceFile(std::string name, PreparedFile& file) {
    LibBrannock::EncodedFile encoded;
    encoded.result = static_cast<LibBrannock::ResultCode>(file.result);
    encoded.storedAsIs = file.encodedAsIs;
    encoded.bytes = std::move(file.encoded);
    const uint8_t* data = file.contentsNeeded ? file.contents.get() : nullptr;
    return eterPack.PutEncoded(name, encoded, data, file.size,
                               settings.epkCryptation) == LibBrannock::ResultCode::Success;
}

bool Metin2Pack::Save() {
    return eterPack.Save(settings.eixCryptation) == LibBrannock::ResultCode::Success;
}
