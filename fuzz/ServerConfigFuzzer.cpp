// Emerger::LoadServerConfig over an untrusted server configuration file, with
// the real back ends (Metin2 and Digimon Masters) reading their "game"
// object.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Emerger.h"
#include "FuzzSupport.h"
#include "GameRegistry.h"
#include "ProcessLocale.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceStandardOutput();
    InstallProcessLocale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = (FuzzSupport::ScratchDirectory() / "server.json").string();
    if (!FuzzSupport::WriteFile(path, data, size)) {
        std::abort();
    }
    Emerger emerger(CreateGame);
    emerger.SetOutputDir((FuzzSupport::ScratchDirectory() / "out/").string());
    if (emerger.LoadServerConfig(path)) {
        (void)emerger.CanEmerge();
    }
    return 0;
}
