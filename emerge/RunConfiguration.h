#pragma once

// The two configuration files of a run, read the one way both programs read
// them: the server configuration (game, name encoding, pack selection, the
// game's settings) and the pack list (the pack table). korvath-packer reads
// them into its Emerger, korvath-inspect to find the archives of a run and
// their settings.
//
// Each file is read once: its bytes and its JSON document are kept, and every
// later look at the configuration (the checks of unknown keys, --strict, the
// digest of --state) uses them rather than the file. The keys each object
// knows are listed once, in the tables that drive the reading (see
// ServerConfigKeys and the games' GameKeys), and the checks use those tables.
//
// Nothing is printed: what the reading has to say (a refusal's cause, the
// checks' findings, "Processing server") is kept in order as ConfigMessages,
// and the program takes them (TakeMessages) to print and record. A refusal's
// line may be left open, for the program's failure line to end.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "GameInterfaces.h"

struct ClientConfig {
    bool useUtf8 = false;  // in-pack names in UTF-8; false: code page 949
    // "client"."game" as it selected a game; empty exactly while no game's
    // settings are selected.
    std::string game;
};

struct ServerConfig {
    uint32_t id = 0;  // only its presence (hasId) matters to the run
    std::string serverName;
    ClientConfig client;
    std::vector<std::string> includes;  // pack names, in the order read
    std::vector<std::string> excludes;  // pack names, in the order read
    // "game"."exclude": files and folders left out of every pack.
    std::vector<PathPattern> exclude;
    bool hasId = false;
};

// The largest configuration file (server configuration or pack list) that
// is read: one larger is refused as "too large to be read".
constexpr uint64_t MaxConfigFileSize = uint64_t{16} << 20;

// One configuration file as it was read.
struct ConfigFile {
    std::string path;
    std::string bytes;  // the whole file, once read
    nlohmann::json document;
    bool read = false;    // `bytes` holds the file
    bool parsed = false;  // `document` holds its JSON value
    // Why the file could not be read or parsed, as text to follow a message
    // ("No such file or directory", "invalid JSON: parse error at line 2,
    // column 1: ..."); empty when it was.
    std::string problem;
};

// Called with the text of "client"."game": the reader of the settings of the
// game it names, or null (no such game), which leaves the game unselected.
// The reader must live as long as the RunConfiguration uses it.
using GameSettingsSelector = std::function<IGameSettings*(const std::string& game)>;

// The keys of the objects the run reads itself, in byte order: the top-level
// object of the server configuration, its "client" object, the keys of its
// "game" object that every game shares, and a pack object of the pack list
// (the games add their own keys of "game" and of a pack object). Legacy pack
// keys are named by the pack list's own messages and accepted without being
// read.
const std::vector<std::string>& ServerConfigKeys();
const std::vector<std::string>& ClientConfigKeys();
const std::vector<std::string>& GameObjectKeys();
const std::vector<std::string>& PackObjectKeys();
const std::vector<std::string>& LegacyPackKeys();

// Every key of the "game" object and of a pack object that a run with the
// back end `game` reads: the shared ones and the game's own.
std::vector<std::string> AllGameKeys(const IGame& game);
std::vector<std::string> AllPackKeys(const IGame& game);

// The members of `object` whose keys are in `keys`: what of the object the
// run reads (null when `object` is not an object).
nlohmann::json KnownMembers(const nlohmann::json& object, const std::vector<std::string>& keys);

class RunConfiguration {
public:
    // Without announcing, the "server" name is read but no "Processing
    // server" line is said (korvath-inspect keeps its standard output for
    // reports).
    void SetAnnounceServer(bool announce) { announceServer = announce; }

    // The values "client"."game" may take, which the refusal of any other
    // names (the registry of games has them: GameConfigNames).
    void SetGameNames(std::vector<std::string> names) { gameNames = std::move(names); }

    // Called once the server configuration has been read and accepted,
    // before "Processing server" is said: the checks that look at the whole
    // configuration add their lines to the messages there.
    void SetLoadedCheck(std::function<void(ConfigMessages& messages)> check) {
        loadedCheck = std::move(check);
    }

    // Reads and parses the pack list at `path` now, saying nothing; a later
    // LoadPackList of the same path uses what was read here, and reports
    // what went wrong. Lets the checks see the pack list before the server
    // configuration is announced.
    void ReadPackListEarly(const std::string& path);

    // Reads the server configuration at `path`, as Emerger::LoadServerConfig
    // describes; `select` gives the reader of the game that "client"."game"
    // names. On false, Problem() says why.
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

    // The two files as read; a file not read yet has `read` false.
    const ConfigFile& ServerFile() const { return serverFile; }
    const ConfigFile& PackListFile() const { return packListFile; }

    // Why the last load returned false, without a line end: the cause that
    // no message gave yet ("\"id\" must be an unsigned integer");
    // empty when a message has said it.
    const std::string& Problem() const { return problem; }

    // What the loads said since the last call, in order, which leaves
    // nothing said.
    std::vector<ConfigMessage> TakeMessages() { return messages.Take(); }

private:
    struct MemberReader {
        const char* key;
        bool (RunConfiguration::*read)(const nlohmann::json& value);
    };
    static const MemberReader ServerMembers[];
    static const MemberReader ClientMembers[];
    friend const std::vector<std::string>& ServerConfigKeys();
    friend const std::vector<std::string>& ClientConfigKeys();

    bool ReadClient(const nlohmann::json& value);
    bool ReadClientGame(const nlohmann::json& value);
    bool ReadUseUtf8(const nlohmann::json& value);
    bool ReadExcludes(const nlohmann::json& value);
    bool ReadGame(const nlohmann::json& value);
    bool ReadId(const nlohmann::json& value);
    bool ReadIncludes(const nlohmann::json& value);
    bool ReadServer(const nlohmann::json& value);
    bool ReadNames(const char* key, const nlohmann::json& list, std::vector<std::string>& names);
    bool LoadPack(const std::string& packName, const nlohmann::json& pack);

    ServerConfig config;
    PackMap packs;
    IGameSettings* settings = nullptr;               // not owned
    const GameSettingsSelector* selector = nullptr;  // during LoadServerConfig
    bool announceServer = true;
    std::vector<std::string> gameNames;
    bool serverRead = false;  // "server" was read, to be announced
    std::function<void(ConfigMessages& messages)> loadedCheck;
    ConfigFile serverFile;
    ConfigFile packListFile;
    std::string problem;
    ConfigMessages messages;
};

// Splits the texts of a -f option the way the option library splits a list
// given once: "a,b" names the packs a and b.
std::vector<std::string> SplitPackNames(const std::vector<std::string>& texts);
