#include "InspectSettings.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "ConsolePrint.h"
#include "DmoGame.h"

namespace {

// Reads the whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& text) {
    // A pipe or a device could keep the read waiting or never end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool LoadGameSettings(const std::string& path, const nlohmann::json& game,
                      InspectSettings& settings) {
    if (settings.game == InspectGame::Metin2) {
        Metin2Game metin2;
        if (!metin2.LoadGameInfo(game)) {
            ConsolePrint("Server configuration %s: invalid Metin2 \"game\" settings\n",
                         path.c_str());
            return false;
        }
        settings.eixExtension = metin2.GetEixExtension();
        settings.epkExtension = metin2.GetEpkExtension();
        settings.eixKey = metin2.GetEixKey();
        settings.epkKey = metin2.GetEpkKey();
        return true;
    }
    DmoGame dmo;
    if (!dmo.LoadGameInfo(game)) {
        ConsolePrint("Server configuration %s: invalid Digimon Masters \"game\" settings\n",
                     path.c_str());
        return false;
    }
    settings.hfExtension = dmo.Settings().hfExt;
    settings.pfExtension = dmo.Settings().pfExt;
    return true;
}

bool LoadSettingsFromJson(const std::string& path, const nlohmann::json& document,
                          InspectSettings& settings) {
    if (!document.is_object()) {
        ConsolePrint("Server configuration %s is not a JSON object\n", path.c_str());
        return false;
    }
    const auto client = document.find("client");
    const bool hasGame = client != document.end() && client->is_object() &&
                         client->contains("game") && (*client)["game"].is_string();
    const std::string gameName = hasGame ? (*client)["game"].get<std::string>() : std::string();
    if (gameName == "Metin2") {
        settings.game = InspectGame::Metin2;
    } else if (gameName == "DigimonMasters") {
        settings.game = InspectGame::DigimonMasters;
    } else {
        ConsolePrint(
            "Server configuration %s names no game: \"client\".\"game\" must be \"Metin2\" or "
            "\"DigimonMasters\"\n",
            path.c_str());
        return false;
    }
    if (client->contains("use-utf8")) {
        const nlohmann::json& useUtf8 = (*client)["use-utf8"];
        if (!useUtf8.is_boolean()) {
            ConsolePrint("Server configuration %s: \"client\".\"use-utf8\" must be a boolean\n",
                         path.c_str());
            return false;
        }
        settings.useUtf8 = useUtf8.get<bool>();
    }

    // Without a "game" object the back end's defaults apply, as in the packer.
    const auto game = document.find("game");
    const nlohmann::json noSettings = nlohmann::json::object();
    if (game != document.end() && !game->is_object()) {
        ConsolePrint("Server configuration %s: \"game\" must be an object\n", path.c_str());
        return false;
    }
    if (!LoadGameSettings(path, game != document.end() ? *game : noSettings, settings)) {
        return false;
    }

    // Equal suffixes put the two files of an archive on one path: no archive
    // the packer wrote can look like that, so the settings are not the ones
    // it used.
    const bool samePath = settings.game == InspectGame::Metin2
                              ? settings.eixExtension == settings.epkExtension
                              : settings.hfExtension == settings.pfExtension;
    if (samePath) {
        ConsolePrint(settings.game == InspectGame::Metin2
                         ? "Server configuration %s: \"eix-ext\" and \"epk-ext\" must differ\n"
                         : "Server configuration %s: \"hf-ext\" and \"pf-ext\" must differ\n",
                     path.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool LoadInspectSettings(const std::string& path, InspectSettings& settings) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        ConsolePrint("Cannot read server configuration %s\n", path.c_str());
        return false;
    }
    try {
        const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
        if (document.is_discarded()) {
            ConsolePrint("Server configuration %s is not valid JSON\n", path.c_str());
            return false;
        }
        return LoadSettingsFromJson(path, document, settings);
    } catch (const std::exception& error) {
        ConsolePrint("Cannot read server configuration %s: %s\n", path.c_str(), error.what());
        return false;
    }
}
