#pragma once

// The two configuration files of a run, read the one way both programs read
// them: the server configuration (game, name encoding, pack selection, the
// game's settings) and the pack list (the pack table). korvath-packer reads
// them into its Emerger, korvath-inspect to find the archives of a run and
// their settings.
//
// Messages go to standard output and, where the Emerger documents it, end
// without a line end so that the caller's failure line continues them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "GameInterfaces.h"

enum class GameKind : uint32_t {
    None = 0,
    Metin2 = 1,
    DigimonMasters = 2,
};

struct ClientConfig {
    bool useUtf8 = false;                // in-pack names in UTF-8; false: code page 949
    GameKind gameKind = GameKind::None;  // None exactly while no game's settings are selected
};

struct ServerConfig {
    uint32_t id = 0;  // only its presence (hasId) matters to the run
    std::string serverName;
    ClientConfig client;
    std::vector<std::string> includes;  // pack names, in the order read
    std::vector<std::string> excludes;  // pack names, in the order read
    bool hasId = false;
};

// Called when "client"."game" names a game: the reader of that game's
// settings, or null, which leaves the game unselected. The reader must live
// as long as the RunConfiguration uses it.
using GameSettingsSelector = std::function<IGameSettings*(GameKind)>;

class RunConfiguration {
public:
    // Without announcing, the "server" name is read but "Processing server"
    // is not printed (korvath-inspect keeps its standard output for reports).
    void SetAnnounceServer(bool announce) { announceServer = announce; }

    // Reads the server configuration at `path`, as Emerger::LoadServerConfig
    // describes; `select` gives the reader of the game that "client"."game"
    // names.
    bool LoadServerConfig(const std::string& path, const GameSettingsSelector& select);

    // Reads the pack list at `path`, as Emerger::LoadConfig describes, each
    // pack object handed to the selected game's LoadPackInfo.
    bool LoadPackList(const std::string& path);

    // With "excludes" given: true unless the name is one of them ("includes"
    // is then not consulted). Otherwise true only for a name in "includes".
    // Names compare whole, byte for byte.
    bool IsIncluded(const std::string& packName) const;

    // The packs a run emerges, in its order: those named in `names` (in that
    // order, as often as named; names the pack list lacks are left out), or
    // every pack of the table when `names` is empty; only those IsIncluded
    // lets through.
    std::vector<std::string> SelectedPacks(const std::vector<std::string>& names) const;

    const ServerConfig& Config() const { return config; }
    const PackMap& Packs() const { return packs; }
    // True once "client"."game" selected a game whose settings are read.
    bool HasGame() const { return settings != nullptr; }

private:
    ServerConfig config;
    PackMap packs;
    IGameSettings* settings = nullptr;  // not owned
    bool announceServer = true;
};

// Splits the texts of a -f option the way the option library splits a list
// given once: "a,b" names the packs a and b.
std::vector<std::string> SplitPackNames(const std::vector<std::string>& texts);
