// The key strings of the Metin2 settings ("eix-keys", "epk-keys"). The input
// is the key text; its first 32 bytes (padded with "0") are also read as the
// other key, so that most inputs reach the pair reader. Every pair must read
// as the C library's strtol reads it in base 16: the low 8 bits of the
// number, and a refused key exactly when some pair holds no number.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "FuzzSupport.h"
#include "Metin2Game.h"

namespace {

// The byte strtol gives for one pair, or -1 when it converts nothing.
int StrtolPair(const std::string& pair) {
    const std::string text(pair.c_str());  // strtol stops at a NUL
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 16);
    if (end == text.c_str()) {
        return -1;
    }
    return static_cast<int>(static_cast<unsigned long>(value) & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        Metin2Game game;
        ConfigMessages messages;
        (void)game.LoadGameInfo(nlohmann::json{{"eix-keys", text}}, messages);
    }

    std::string padded = text.substr(0, 32);
    padded.resize(32, '0');
    Metin2Game game;
    ConfigMessages messages;
    const bool accepted = game.LoadGameInfo(nlohmann::json{{"epk-keys", padded}}, messages);
    bool expectAccepted = true;
    for (size_t i = 0; i < 16; ++i) {
        const int expected = StrtolPair(padded.substr(2 * i, 2));
        if (expected < 0) {
            expectAccepted = false;
            break;
        }
        if (accepted && game.GetEpkKey()[i] != expected) {
            std::abort();
        }
    }
    if (accepted != expectAccepted) {
        std::abort();
    }
    return 0;
}
