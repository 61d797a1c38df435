/*
 * Reads a run's server configuration and pack list from JSON into a ServerConfig, a pack table and
 * the selected game's settings. Each file is read whole into a ConfigFile, parsed, then walked
 * member by member. Top-level members go through the ServerMembers table and "client" goes through
 * ClientMembers, so the key lists given by ServerConfigKeys and ClientConfigKeys come from the
 * same tables that do the reading. LoadServerConfig must select a game before LoadPackList can
 * hand each pack to it. A cause of failure goes either into messages or, when no message gave it,
 * into `problem`.
 */
#include "RunConfiguration.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <sstream>
#include <string_view>

#include "ConsolePrint.h"
#include "EditDistance.h"
#include "InputFile.h"
#include "Platform.h"

namespace {

namespace Platform = LibBrannock::Platform;
using nlohmann::json;

// "\"Metin2\" or \"DigimonMasters\"".
std::string GameNamesText(const std::vector<std::string>& names) {
    // Example: {A, B, C} gives "\"A\", \"B\" or \"C\"", a single name is just quoted, and an empty
    // list gives an empty text.
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + ("\"" + names[i] + "\"");
    }
    return text;
}

// Why "client"."game" `name` names no game, with the one it most likely
// meant.
std::string UnknownGameProblem(const std::string& name, const std::vector<std::string>& names) {
    std::string text =
        "\"client\".\"game\" is \"" + Printable(name) + "\", no game this packer knows";
    // The list of choices is added only when names are known, and the hint only when NearestName
    // offers one.
    if (!names.empty()) {
        text += "; it must be " + GameNamesText(names);
    }
    if (const std::optional<std::string> nearest = NearestName(name, names)) {
        text += " (did you mean \"" + *nearest + "\"?)";
    }
    return text;
}

// Reads the whole file at `path` into `file`. False when the file cannot be
// opened or read, with `file.problem` saying why; `reported` tells whether a
// line has been added to `messages` (for a file that is no regular file,
// which is never read, and one too large), left open. With `quiet` nothing is
// added.
bool ReadWholeFile(const std::string& path, ConfigFile& file, bool& reported,
                   ConfigMessages& messages, bool quiet = false) {
    // Every field is reset first, so a failed read never leaves bytes, a document or flags from an
    // earlier file in `file`.
    reported = false;
    file = ConfigFile{};
    file.path = path;
    LibBrannock::InputOptions options;
    options.sizeCap = MaxConfigFileSize;
    int error = 0;
    const LibBrannock::InputProblem problem =
        LibBrannock::ReadWholeFile(path, file.bytes, error, options);
    // Sets `file.problem` in every case, but adds a message and sets `reported` only when not
    // quiet.
    const auto say = [&](const char* words) {
        if (!quiet) {
            messages.Error("file %s: %s", path.c_str(), words);
            reported = true;
        }
        file.problem = words;
        return false;
    };
    switch (problem) {
        case LibBrannock::InputProblem::None:
            file.read = true;
            return true;
        case LibBrannock::InputProblem::NotRegular:
            return say("not a regular file");
        case LibBrannock::InputProblem::TooLarge:
        case LibBrannock::InputProblem::OutOfMemory:
            return say("too large to be read");
        // Other failures add no message, so the caller reports `file.problem`. That is the
        // system's text for the error, or for EIO when the library gave no error number.
        default:
            file.problem = Platform::ErrorText(error != 0 ? error : EIO);
            return false;
    }
}

// The text of a JSON library exception without its "[json.exception...] " tag.
std::string JsonReason(const std::exception& error) {
    std::string_view reason = error.what();
    if (reason.starts_with("[json.exception.")) {
        const size_t end = reason.find("] ");
        if (end != std::string_view::npos) {
            reason.remove_prefix(end + 2);
        }
    }
    return std::string(reason);
}

// Parses the bytes of `file` into its document; a document that is not
// well-formed is noted in `file.problem`.
void ParseFile(ConfigFile& file) {
    try {
        // A parse failure is not thrown on to the caller: `parsed` stays false and the reason goes
        // into `problem`.
        file.document = json::parse(file.bytes);
        file.parsed = true;
    } catch (const std::exception& error) {
        file.problem = "invalid JSON: " + JsonReason(error);
    }
}

// Reports a file whose document is not well-formed, on one line left open.
void ReportUnparsed(const ConfigFile& file, ConfigMessages& messages) {
    messages.Error("file %s: %s", file.path.c_str(), file.problem.c_str());
}

// Appends the strings of the array `list` (the member `key` of the file at
// `path`) to `names`. An item that is not a string is reported.
bool AppendNames(const std::string& path, const char* key, const json& list,
                 std::vector<std::string>& names, ConfigMessages& messages) {
    // A non-array adds and reports nothing; ReadNames checks the type first and gives that cause
    // itself.
    if (!list.is_array()) {
        return false;
    }
    // Stops at the first non-string item; strings before it have already been appended to `names`.
    for (const json& item : list) {
        if (!item.is_string()) {
            messages.Error("file %s: invalid item in '%s': type must be string, but is %s",
                           path.c_str(), key, item.type_name());
            return false;
        }
        names.push_back(item.get_ref<const std::string&>());
    }
    return true;
}

// Names the JSON type of `value` for a cause.
std::string TypeOf(const json& value) { return value.type_name(); }

}  // namespace

// Kept in ascending key order, the byte order ServerConfigKeys promises. Each entry binds a
// top-level key to the member function that reads its value.
const RunConfiguration::MemberReader RunConfiguration::ServerMembers[] = {
    {"client", &RunConfiguration::ReadClient},     {"excludes", &RunConfiguration::ReadExcludes},
    {"game", &RunConfiguration::ReadGame},         {"id", &RunConfiguration::ReadId},
    {"includes", &RunConfiguration::ReadIncludes}, {"server", &RunConfiguration::ReadServer},
};

const RunConfiguration::MemberReader RunConfiguration::ClientMembers[] = {
    {"game", &RunConfiguration::ReadClientGame},
    {"use-utf8", &RunConfiguration::ReadUseUtf8},
};

namespace {

// The keys of a table of member readers, in its order.
template <typename Reader, size_t Count>
std::vector<std::string> KeysOf(const Reader (&readers)[Count]) {
    std::vector<std::string> keys;
    for (const Reader& reader : readers) {
        keys.emplace_back(reader.key);
    }
    return keys;
}

}  // namespace

const std::vector<std::string>& ServerConfigKeys() {
    // Built from the reader table on the first call, so adding a reader also adds its key to the
    // accepted list.
    static const std::vector<std::string> keys = KeysOf(RunConfiguration::ServerMembers);
    return keys;
}

const std::vector<std::string>& ClientConfigKeys() {
    static const std::vector<std::string> keys = KeysOf(RunConfiguration::ClientMembers);
    return keys;
}

const std::vector<std::string>& GameObjectKeys() {
    static const std::vector<std::string> keys = {"exclude"};
    return keys;
}

const std::vector<std::string>& PackObjectKeys() {
    static const std::vector<std::string> keys = {"basic", "exclude", "nobasic", "path"};
    return keys;
}

// The shared keys come first, then the game's own; a key in both lists appears twice.
std::vector<std::string> AllGameKeys(const IGame& game) {
    std::vector<std::string> keys = GameObjectKeys();
    const std::vector<std::string> own = game.GameKeys();
    keys.insert(keys.end(), own.begin(), own.end());
    return keys;
}

std::vector<std::string> AllPackKeys(const IGame& game) {
    std::vector<std::string> keys = PackObjectKeys();
    const std::vector<std::string> own = game.PackKeys();
    keys.insert(keys.end(), own.begin(), own.end());
    return keys;
}

const std::vector<std::string>& LegacyPackKeys() {
    static const std::vector<std::string> keys = {"priority", "ticket", "type"};
    return keys;
}

json KnownMembers(const json& object, const std::vector<std::string>& keys) {
    // A non-object gives null, while an object with no known member gives an empty object, so
    // callers can tell the two apart.
    if (!object.is_object()) {
        return json();
    }
    json known = json::object();
    for (const auto& [key, value] : object.items()) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
            known[key] = value;
        }
    }
    return known;
}

void RunConfiguration::ReadPackListEarly(const std::string& path) {
    // Quiet: what went wrong is reported when the pack list is loaded.
    bool reported = false;
    // A failure leaves `read` or `parsed` false with `problem` set, and LoadPackList uses those
    // flags to decide whether to read again.
    if (ReadWholeFile(path, packListFile, reported, messages, true)) {
        ParseFile(packListFile);
    }
}

bool RunConfiguration::LoadServerConfig(const std::string& path,
                                        const GameSettingsSelector& select) {
    // Cleared so that a cause from an earlier load does not carry over into this one.
    problem.clear();
    bool reported = false;
    if (!ReadWholeFile(path, serverFile, reported, messages)) {
        // A reported failure already has its message, so only an unreported one puts its cause
        // into `problem`.
        if (!reported) {
            problem = serverFile.problem;
        }
        return false;
    }
    ParseFile(serverFile);
    if (!serverFile.parsed) {
        ReportUnparsed(serverFile, messages);
        return false;
    }
    const json& document = serverFile.document;
    if (!document.is_object()) {
        problem = "the top-level value is " + TypeOf(document) + ", not an object";
        return false;
    }

    // The members come in ascending key order, so "client" (which selects the
    // game) is always read before "game" (which sets it up).
    selector = &select;
    serverRead = false;
    for (const auto& [key, value] : document.items()) {
        // Keys with no reader are passed over. The first reader that fails ends the load, and the
        // members after it stay unread.
        for (const MemberReader& reader : ServerMembers) {
            if (key == reader.key) {
                if (!(this->*reader.read)(value)) {
                    selector = nullptr;
                    return false;
                }
                break;
            }
        }
    }
    selector = nullptr;
    // Runs only once every member has been accepted, so a refused configuration never reaches the
    // whole-configuration checks.
    if (loadedCheck) {
        loadedCheck(messages);
    }
    // "server" is the last member read, so announcing it here says what
    // announcing it as it is read would.
    if (serverRead && announceServer) {
        messages.Add({std::nullopt, "Processing server " + Printable(config.serverName), true});
    }
    return true;
}

bool RunConfiguration::ReadClient(const json& value) {
    if (!value.is_object()) {
        problem = "\"client\" must be an object, not " + TypeOf(value);
        return false;
    }
    // Works like the top level: unknown members are skipped and the first failing reader ends the
    // read; "game" sorts before "use-utf8".
    for (const auto& [key, member] : value.items()) {
        for (const MemberReader& reader : ClientMembers) {
            if (key == reader.key) {
                if (!(this->*reader.read)(member)) {
                    return false;
                }
                break;
            }
        }
    }
    return true;
}

bool RunConfiguration::ReadClientGame(const json& value) {
    if (!value.is_string()) {
        problem = "\"client\".\"game\" must be a string, not " + TypeOf(value);
        return false;
    }
    const std::string& cliGame = value.get_ref<const std::string&>();
    // Without a selector, or with an empty one, the name is accepted but no game is selected, so
    // `config.client.game` stays empty and HasGame stays false.
    if (selector != nullptr && *selector) {
        IGameSettings* selected = (*selector)(cliGame);
        if (selected == nullptr) {
            problem = UnknownGameProblem(cliGame, gameNames);
            return false;
        }
        settings = selected;
        config.client.game = cliGame;
    }
    return true;
}

bool RunConfiguration::ReadUseUtf8(const json& value) {
    if (!value.is_boolean()) {
        problem = "\"client\".\"use-utf8\" must be a boolean, not " + TypeOf(value);
        return false;
    }
    config.client.useUtf8 = value.get<bool>();
    return true;
}

bool RunConfiguration::ReadExcludes(const json& value) {
    return ReadNames("excludes", value, config.excludes);
}

bool RunConfiguration::ReadIncludes(const json& value) {
    return ReadNames("includes", value, config.includes);
}

// A non-array is refused here with a cause in `problem`; a bad item is reported as a message by
// AppendNames, which leaves `problem` empty.
bool RunConfiguration::ReadNames(const char* key, const json& list,
                                 std::vector<std::string>& names) {
    if (!list.is_array()) {
        problem = std::string("\"") + key + "\" must be an array, not " + TypeOf(list);
        return false;
    }
    return AppendNames(serverFile.path, key, list, names, messages);
}

bool RunConfiguration::ReadGame(const json& value) {
    if (!value.is_object()) {
        problem = "\"game\" must be an object, not " + TypeOf(value);
        return false;
    }
    // "client" sorts before "game", so reaching this point with no game selected means "client"
    // gave no usable game.
    if (config.client.game.empty() || settings == nullptr) {
        messages.Error("game value must be before game-info\n");
        const json& document = serverFile.document;
        const bool clientNamesGame = document.contains("client") &&
                                     document["client"].is_object() &&
                                     document["client"].contains("game");
        // When "client" does name a game, the message is the only cause; otherwise `problem` also
        // lists the names the game may take.
        if (!clientNamesGame) {
            problem = "\"client\" names no \"game\"; it must be " + GameNamesText(gameNames);
        }
        return false;
    }
    // "exclude" is every game's; the game reads the rest.
    if (const auto exclude = value.find("exclude"); exclude != value.end()) {
        std::string why;
        if (!ParsePatternList(*exclude, config.exclude, why)) {
            problem = "\"game\".\"exclude\": " + why;
            return false;
        }
    }
    // The game reads every other member of "game", and a refusal from it ends the load.
    return settings->LoadGameInfo(value, messages);
}

bool RunConfiguration::ReadId(const json& value) {
    // The parser stores negatives as signed numbers and forms such as 1.0 or 1e3 as floating
    // numbers, so only plain digits pass.
    if (!value.is_number_unsigned()) {
        problem = "\"id\" must be a whole number without sign, fraction or exponent";
        return false;
    }
    // A value above 32 bits keeps only its low 32 bits; the run looks only at hasId.
    config.id = static_cast<uint32_t>(value.get<uint64_t>());
    config.hasId = true;
    return true;
}

bool RunConfiguration::ReadServer(const json& value) {
    if (!value.is_string()) {
        problem = "\"server\" must be a string, not " + TypeOf(value);
        return false;
    }
    config.serverName = value.get<std::string>();
    serverRead = true;
    return true;
}

bool RunConfiguration::LoadPackList(const std::string& path) {
    problem.clear();
    // Packs are handed to the selected game's settings, so a server configuration that selects a
    // game must be loaded first.
    if (config.client.game.empty() || settings == nullptr) {
        messages.Error("Unable to detect which game are you using, please load a server config");
        return false;
    }
    bool reported = false;
    // A file read early is used as it was read; one that could not be read
    // is tried again, which says why.
    if (packListFile.path != path || !packListFile.read) {
        if (ReadWholeFile(path, packListFile, reported, messages)) {
            ParseFile(packListFile);
        }
    }
    // This covers a failed read, whether it happened now or early. An early quiet failure is read
    // again above, so `reported` tells whether its message has already been added.
    if (!packListFile.read) {
        if (!reported) {
            messages.Error("unable to open file %s: %s", path.c_str(),
                           packListFile.problem.c_str());
        }
        return false;
    }
    if (!packListFile.parsed) {
        ReportUnparsed(packListFile, messages);
        return false;
    }
    const json& document = packListFile.document;
    if (!document.is_object()) {
        messages.Error("file %s: json is not an object", path.c_str());
        return false;
    }

    // Packs come in ascending order of their names; the first failing test
    // of a pack ends the load.
    for (const auto& [packName, pack] : document.items()) {
        if (!LoadPack(packName, pack)) {
            return false;
        }
    }
    return true;
}

bool RunConfiguration::LoadPack(const std::string& packName, const json& pack) {
    // Kept in a local because `name` points into it for every message below.
    const std::string printableName = Printable(packName);
    const char* name = printableName.c_str();
    if (!pack.is_object()) {
        messages.Error("key %s: the node is not an object", name);
        return false;
    }
    // Only "path" is required; a missing "basic", "nobasic" or "exclude" leaves PackInfo's
    // defaults.
    const auto roots = pack.find("path");
    if (roots == pack.end()) {
        messages.Error(
            "key %s: the object must contain at least 'ticket', 'path', 'priority' and 'type' "
            "(missing: 'path')",
            name);
        return false;
    }
    if (!roots->is_array()) {
        messages.Error(
            "key %s: invalid types, 'path' must be an array, 'ticket' must be a string, 'type' "
            "must be a string, 'priority' must be an integer",
            name);
        return false;
    }

    PackInfo info;
    if (const auto basic = pack.find("basic"); basic != pack.end()) {
        if (!basic->is_string()) {
            messages.Error("key %s: invalid value for 'basic': must be a string", name);
            return false;
        }
        info.basic = basic->get<std::string>();
    }
    if (const auto noBasic = pack.find("nobasic"); noBasic != pack.end()) {
        if (!noBasic->is_boolean()) {
            messages.Error("key %s: invalid value for 'nobasic': must be a boolean", name);
            return false;
        }
        info.noBasic = noBasic->get<bool>();
    }
    for (const json& root : *roots) {
        if (!root.is_string()) {
            messages.Error("items in 'path' must be a string %s", name);
            return false;
        }
        // The system cuts a path at its first NUL: such a root would name
        // another folder than it says.
        if (root.get_ref<const std::string&>().find('\0') != std::string::npos) {
            messages.Error("key %s: a root in 'path' holds a NUL character", name);
            return false;
        }
        info.paths.push_back(root.get<std::string>());
    }
    // An empty "path" array is refused, so every stored pack has at least one root.
    if (info.paths.empty()) {
        messages.Error("key %s: not paths specified", name);
        return false;
    }
    // Example: {"basic": "x", "nobasic": true} stores no basic name, whatever the order of the
    // keys.
    if (info.noBasic) {
        info.basic.clear();
    }
    if (const auto exclude = pack.find("exclude"); exclude != pack.end()) {
        std::string why;
        if (!ParsePatternList(*exclude, info.exclude, why)) {
            messages.Error("key %s: invalid value for 'exclude': %s", name, why.c_str());
            return false;
        }
    }

    // The pack is stored before the game reads it, so a pack the game refuses stays in the table
    // while the load returns false. A name already in the table is replaced.
    packs.insert_or_assign(packName, std::move(info));
    return settings->LoadPackInfo(packName, pack, messages);
}

bool RunConfiguration::IsIncluded(const std::string& packName) const {
    // Example: excludes {"a"} lets "b" through even when includes names only "c". With both lists
    // empty, no pack is included.
    if (!config.excludes.empty()) {
        return std::find(config.excludes.begin(), config.excludes.end(), packName) ==
               config.excludes.end();
    }
    return std::find(config.includes.begin(), config.includes.end(), packName) !=
           config.includes.end();
}

std::vector<std::string> RunConfiguration::SelectedPacks(
    const std::vector<std::string>& names) const {
    std::vector<std::string> selected;
    if (names.empty()) {
        for (const auto& [packName, info] : packs) {
            if (IsIncluded(packName)) {
                selected.push_back(packName);
            }
        }
        return selected;
    }
    // Requested names keep their order and repeats; names absent from the table are dropped
    // without a message.
    for (const std::string& packName : names) {
        if (packs.contains(packName) && IsIncluded(packName)) {
            selected.push_back(packName);
        }
    }
    return selected;
}

std::vector<std::string> SplitPackNames(const std::vector<std::string>& texts) {
    std::vector<std::string> names;
    // Example: {"a,b", "", "c"} gives {"a", "b", "", "c"}. An empty text stays one empty name, and
    // "a," yields only "a".
    for (const std::string& text : texts) {
        if (text.empty()) {
            names.emplace_back();
            continue;
        }
        std::istringstream in(text);
        std::string name;
        while (!in.eof() && std::getline(in, name, ',')) {
            names.push_back(name);
        }
    }
    return names;
}
