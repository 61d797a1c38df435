#include "InspectSettings.h"

#include "ConsolePrint.h"
#include "DmoGame.h"
#include "RunConfiguration.h"

namespace {

// The games' settings as the back ends parse them, without a back end: no
// writer, no algorithms.
class InspectGameSettings : public IGameSettings {
public:
    IGameSettings* Select(GameKind selected) {
        kind = selected;
        return this;
    }

    bool LoadGameInfo(const nlohmann::json& game) override {
        return kind == GameKind::Metin2 ? Metin2Game::ParseGameInfo(game, metin2)
                                        : DmoGame::ParseGameInfo(game, dmo);
    }

    bool LoadPackInfo(std::string packName, const nlohmann::json& pack) override {
        if (kind != GameKind::Metin2) {
            return true;  // Digimon Masters reads nothing of a pack definition
        }
        Metin2PackSettings packSettings;
        return Metin2Game::ParsePackInfo(packName, pack, metin2, packSettings);
    }

    GameKind kind = GameKind::None;
    Metin2GameSettings metin2;
    DmoGameSettings dmo;
};

}  // namespace

bool LoadInspectSettings(const std::string& path, InspectSettings& settings,
                         const std::string& packListPath, RunConfiguration* run) {
    RunConfiguration ownRun;
    RunConfiguration& configuration = run != nullptr ? *run : ownRun;
    configuration.SetAnnounceServer(false);
    InspectGameSettings game;
    if (!configuration.LoadServerConfig(path,
                                        [&game](GameKind kind) { return game.Select(kind); })) {
        const std::string& cause = configuration.Problem();
        ConsolePrint("Unable to load server configuration file %s%s%s\n", path.c_str(),
                     cause.empty() ? "" : ": ", cause.c_str());
        return false;
    }
    if (!configuration.HasGame()) {
        ConsolePrint(
            "Server configuration %s names no game: \"client\".\"game\" must be \"Metin2\" or "
            "\"DigimonMasters\"\n",
            path.c_str());
        return false;
    }
    settings.useUtf8 = configuration.Config().client.useUtf8;
    if (game.kind == GameKind::Metin2) {
        settings.game = InspectGame::Metin2;
        settings.eixExtension = game.metin2.eixExtension;
        settings.epkExtension = game.metin2.epkExtension;
        settings.eixKey = game.metin2.eixKey;
        settings.epkKey = game.metin2.epkKey;
    } else {
        settings.game = InspectGame::DigimonMasters;
        settings.hfExtension = game.dmo.hfExt;
        settings.pfExtension = game.dmo.pfExt;
        settings.hfVersion = game.dmo.hfVersion;
        settings.pfVersion = game.dmo.pfVersion;
    }

    // Equal suffixes put the two files of an archive on one path: the packer
    // refuses to write such a pack, so no archive it wrote can look like that.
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
    if (!packListPath.empty() && !configuration.LoadPackList(packListPath)) {
        ConsolePrint("Cannot load configuration file %s\n", packListPath.c_str());
        return false;
    }
    return true;
}
