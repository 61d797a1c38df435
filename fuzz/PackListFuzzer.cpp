// Emerger::LoadConfig over an untrusted pack list, after a fixed server
// configuration has selected a game. Input: one byte choosing the game
// (even: Metin2, odd: Digimon Masters), then the pack list file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Emerger.h"
#include "FuzzSupport.h"
#include "GameRegistry.h"
#include "ProcessLocale.h"

namespace {

const char* const Metin2Server =
    R"({"client": {"game": "Metin2", "use-utf8": true}, "id": 1, "server": "fuzz",)"
    R"( "excludes": [], "game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2,)"
    R"( "epk-cryptation": 6, "eix-keys": "000102030405060708090a0b0c0d0e0f",)"
    R"( "epk-keys": "0F0E0D0C0B0A09080706050403020100"}})";
const char* const DmoServer =
    R"({"client": {"game": "DigimonMasters"}, "id": 2, "server": "fuzz",)"
    R"( "includes": ["a"], "game": {"hf-ext": ".hf", "pf-ext": ".pf", "hf-version": 17}})";

std::string ServerPath(bool metin2) {
    return (FuzzSupport::ScratchDirectory() / (metin2 ? "metin2.json" : "dmo.json")).string();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceStandardOutput();
    InstallProcessLocale();
    const std::string metin2(Metin2Server);
    const std::string dmo(DmoServer);
    if (!FuzzSupport::WriteFile(ServerPath(true), metin2.data(), metin2.size()) ||
        !FuzzSupport::WriteFile(ServerPath(false), dmo.data(), dmo.size())) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool metin2 = data[0] % 2 == 0;
    const std::string path = (FuzzSupport::ScratchDirectory() / "emerge.json").string();
    if (!FuzzSupport::WriteFile(path, data + 1, size - 1)) {
        std::abort();
    }
    Emerger emerger(CreateGame);
    emerger.SetOutputDir((FuzzSupport::ScratchDirectory() / "out/").string());
    if (!emerger.LoadServerConfig(ServerPath(metin2))) {
        std::abort();
    }
    if (emerger.LoadConfig(path)) {
        // An accepted pack list holds only packs with at least one root.
        for (const auto& [packName, info] : emerger.GetPacks()) {
            if (info.paths.empty() || (info.noBasic && !info.basic.empty())) {
                std::abort();
            }
        }
        (void)emerger.CanEmerge();
    }
    return 0;
}
