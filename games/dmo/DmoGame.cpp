#include "DmoGame.h"

#include <cmath>
#include <optional>

#include "ConsolePrint.h"
#include "DmoCheckPack.h"
#include "DmoPack.h"

namespace {

// A JSON number as the unsigned 32-bit value the settings keep: truncated
// toward zero, then reduced modulo 2^32 (the low 32 bits of an integer).
// Nothing for a value that is no number, or a floating value that is not
// finite and so has no such reduction.
std::optional<uint32_t> NumberToU32(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        return static_cast<uint32_t>(value.get<uint64_t>());
    }
    if (value.is_number_integer()) {
        return static_cast<uint32_t>(value.get<int64_t>());
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number)) {
            return std::nullopt;
        }
        // fmod is exact, so this is the true remainder even for values far
        // beyond 64 bits, where a plain conversion would be undefined.
        constexpr double TwoTo32 = 4294967296.0;
        double reduced = std::fmod(std::trunc(number), TwoTo32);
        if (reduced < 0) {
            reduced += TwoTo32;
        }
        return static_cast<uint32_t>(reduced);
    }
    return std::nullopt;
}

}  // namespace

bool DmoGame::LoadGameInfo(const nlohmann::json& game) { return ParseGameInfo(game, settings); }

bool DmoGame::ParseGameInfo(const nlohmann::json& game, DmoGameSettings& settings) {
    if (!game.is_object()) {
        return false;
    }
    // nlohmann::json keeps object members sorted by key, so they are visited
    // as "hf-ext", "hf-version", "pf-ext", "pf-version": a wrong type stops
    // the reading with the keys before it applied.
    for (const auto& [key, value] : game.items()) {
        if (key == "hf-ext" || key == "pf-ext") {
            if (!value.is_string()) {
                return false;
            }
            // The system cuts a name at its first NUL, so such a suffix would
            // name another file than it says.
            if (value.get_ref<const std::string&>().find('\0') != std::string::npos) {
                ConsolePrint("invalid value for '%s': a suffix may not hold a NUL character\n",
                             key.c_str());
                return false;
            }
            (key == "hf-ext" ? settings.hfExt : settings.pfExt) = value.get<std::string>();
        } else if (key == "hf-version" || key == "pf-version") {
            const bool isHashFile = key == "hf-version";
            const std::optional<uint32_t> version = NumberToU32(value);
            if (!version) {
                ConsolePrint(
                    "%s", isHashFile ? "Invalid hf-version node\n" : "Invalid pf-version node\n");
                return false;
            }
            (isHashFile ? settings.hfVersion : settings.pfVersion) = *version;
        }
    }
    return true;
}

std::unique_ptr<IPack> DmoGame::CreatePack(std::string /*packName*/, std::string basePath) {
    if (dryRun) {
        auto check = std::make_unique<DmoCheckPack>();
        if (!check->Open(basePath + settings.hfExt, basePath + settings.pfExt, settings.pfVersion,
                         settings.hfVersion)) {
            problem = check->LastProblem();
            return nullptr;
        }
        problem.clear();
        return check;
    }
    auto pack = std::make_unique<DmoPack>();
    if (!pack->Open(basePath + settings.hfExt, basePath + settings.pfExt, settings.pfVersion,
                    settings.hfVersion, keyTime)) {
        problem = pack->LastProblem();
        return nullptr;
    }
    problem.clear();
    return pack;
}

bool DmoGame::FinishEmerge(std::string /*outputDir*/, const PackMap& /*packs*/) { return true; }

bool DmoGame::LoadPackInfo(std::string /*packName*/, const nlohmann::json& /*pack*/) {
    return true;
}
