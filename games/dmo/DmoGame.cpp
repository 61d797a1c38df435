#include "DmoGame.h"

#include <cmath>
#include <iterator>
#include <optional>

#include "DmoCheckPack.h"
#include "DmoPack.h"
#include "ValueText.h"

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

// A file name suffix. The system cuts a name at its first NUL, so such a
// suffix would name another file than it says.
bool ReadSuffix(ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
                std::string& suffix) {
    if (!value.is_string()) {
        messages.Error(
            "invalid value for '%s': %s; it must be a file name suffix in a string, such "
            "as \".pf\"\n",
            key.c_str(), ValueText(value).c_str());
        return false;
    }
    if (value.get_ref<const std::string&>().find('\0') != std::string::npos) {
        messages.Error("invalid value for '%s': a suffix may not hold a NUL character\n",
                       key.c_str());
        return false;
    }
    if (const char* problem = SuffixProblem(value.get_ref<const std::string&>())) {
        messages.Error("invalid value for '%s': a suffix may not hold %s\n", key.c_str(), problem);
        return false;
    }
    suffix = value.get<std::string>();
    return true;
}

bool ReadVersion(ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
                 uint32_t& version) {
    const std::optional<uint32_t> read = NumberToU32(value);
    if (!read) {
        messages.Error(
            "Invalid %s node: %s; it must be a number (hash files: 16, 17 or 18; pack "
            "files: 16)\n",
            key == "hf-version" ? "hf-version" : "pf-version", ValueText(value).c_str());
        return false;
    }
    version = *read;
    return true;
}

// The keys of the "game" object and how each is read, in byte order of the
// keys: the one list of what the object holds.
struct GameMember {
    const char* key;
    bool (*read)(ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
                 DmoGameSettings& settings);
};

const GameMember GameMembers[] = {
    {"hf-ext",
     [](ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
        DmoGameSettings& settings) { return ReadSuffix(messages, key, value, settings.hfExt); }},
    {"hf-version",
     [](ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
        DmoGameSettings& settings) {
         return ReadVersion(messages, key, value, settings.hfVersion);
     }},
    {"pf-ext",
     [](ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
        DmoGameSettings& settings) { return ReadSuffix(messages, key, value, settings.pfExt); }},
    {"pf-version",
     [](ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
        DmoGameSettings& settings) {
         return ReadVersion(messages, key, value, settings.pfVersion);
     }},
};

}  // namespace

std::vector<std::string> DmoGame::GameSettingsKeys() {
    std::vector<std::string> keys;
    for (const GameMember& member : GameMembers) {
        keys.emplace_back(member.key);
    }
    return keys;
}

bool DmoGame::LoadGameInfo(const nlohmann::json& game, ConfigMessages& messages) {
    return ParseGameInfo(game, settings, messages);
}

bool DmoGame::ParseGameInfo(const nlohmann::json& game, DmoGameSettings& settings,
                            ConfigMessages& messages) {
    if (!game.is_object()) {
        return false;
    }
    // nlohmann::json keeps object members sorted by key, so they are visited
    // as "hf-ext", "hf-version", "pf-ext", "pf-version": a wrong type stops
    // the reading with the keys before it applied.
    for (const auto& [key, value] : game.items()) {
        for (const GameMember& member : GameMembers) {
            if (key == member.key) {
                if (!member.read(messages, key, value, settings)) {
                    return false;
                }
                break;
            }
        }
    }
    return true;
}

std::vector<SettingsProblem> DmoGame::CheckSettings(const DmoGameSettings& settings) {
    std::vector<SettingsProblem> problems;
    if (settings.hfVersion < DmoHashFileVersion16 || settings.hfVersion > DmoHashFileVersion18) {
        problems.push_back(
            {"unwritable-version",
             "\"hf-version\" is " + std::to_string(settings.hfVersion) +
                 (settings.hfVersion == DmoHashFileVersion19 ? " (the default)" : "") +
                 ": hash files can be written in versions 16, 17 and 18 only"});
    }
    if (settings.pfVersion != DmoPackFileVersion) {
        problems.push_back(
            {"unwritable-version", "\"pf-version\" is " + std::to_string(settings.pfVersion) +
                                       ": pack files can be written in version 16 only"});
    }
    return problems;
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

bool DmoGame::LoadPackInfo(std::string packName, const nlohmann::json& pack,
                           ConfigMessages& messages) {
    // Digimon Masters packs store every file as it is: another game's keys
    // that choose how files are stored would be ignored without a word.
    for (const DmoRefusedKey& refused : refusedKeys) {
        if (pack.contains(refused.key)) {
            messages.Error(
                "key %s: invalid key '%s': Digimon Masters packs store every file as it is; "
                "'%s' is a %s key",
                packName.c_str(), refused.key.c_str(), refused.key.c_str(), refused.game.c_str());
            return false;
        }
    }
    return true;
}

std::vector<std::string> DmoGame::PackKeys() const {
    std::vector<std::string> keys;
    for (const DmoRefusedKey& refused : refusedKeys) {
        keys.push_back(refused.key);
    }
    return keys;
}
