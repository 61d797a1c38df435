#include "RunConfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <sstream>
#include <string_view>

#include "ConsolePrint.h"
#include "FileDescriptor.h"
#include "FileInput.h"

namespace {

using LibBrannock::FileDescriptor;
using nlohmann::json;

// Reads the whole file at `path` into `content`. False when the file cannot
// be opened or read; `reported` tells whether a line has been printed (for a
// file that is no regular file, which is never opened, and one too large for
// memory), without a line end.
bool ReadWholeFile(const std::string& path, std::string& content, bool& reported) {
    reported = false;
    // A pipe or a device would block the open or the read, a directory has
    // no contents: only a regular file (links followed) is opened.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        ConsolePrint("file %s: not a regular file", path.c_str());
        reported = true;
        return false;
    }
    // Without waiting, and checked again once open, in case the name was
    // given to something else in between.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0) {
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        ConsolePrint("file %s: not a regular file", path.c_str());
        reported = true;
        return false;
    }
    try {
        content.resize(static_cast<size_t>(status.st_size));
    } catch (const std::exception&) {
        ConsolePrint("file %s: too large to be read", path.c_str());
        reported = true;
        return false;
    }
    return ReadFully(file.Get(), reinterpret_cast<uint8_t*>(content.data()), content.size());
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

// Parses `content`, read from `path`, as one JSON document. A document that is
// not well-formed is reported on one line, without a line end.
bool ParseJson(const std::string& path, const std::string& content, json& document) {
    try {
        document = json::parse(content);
        return true;
    } catch (const std::exception& error) {
        ConsolePrint("file %s: invalid JSON: %s", path.c_str(), JsonReason(error).c_str());
        return false;
    }
}

// Appends the strings of the array `list` (the member `key` of the file at
// `path`) to `names`. An item that is not a string is reported.
bool AppendNames(const std::string& path, const char* key, const json& list,
                 std::vector<std::string>& names) {
    if (!list.is_array()) {
        return false;
    }
    for (const json& item : list) {
        if (!item.is_string()) {
            ConsolePrint("file %s: invalid item in '%s': type must be string, but is %s",
                         path.c_str(), key, item.type_name());
            return false;
        }
        names.push_back(item.get_ref<const std::string&>());
    }
    return true;
}

}  // namespace

bool RunConfiguration::LoadServerConfig(const std::string& path,
                                        const GameSettingsSelector& select) {
    std::string content;
    bool reported = false;
    if (!ReadWholeFile(path, content, reported)) {
        return false;
    }
    json document;
    if (!ParseJson(path, content, document)) {
        return false;
    }
    if (!document.is_object()) {
        return false;
    }

    // The members come in ascending key order, so "client" (which selects the
    // game) is always read before "game" (which sets it up).
    for (const auto& [key, value] : document.items()) {
        if (key == "client") {
            if (!value.is_object()) {
                return false;
            }
            for (const auto& [clientKey, clientValue] : value.items()) {
                if (clientKey == "game") {
                    if (!clientValue.is_string()) {
                        return false;
                    }
                    const std::string& cliGame = clientValue.get_ref<const std::string&>();
                    GameKind kind = GameKind::None;
                    if (cliGame == "Metin2") {
                        kind = GameKind::Metin2;
                    } else if (cliGame == "DigimonMasters") {
                        kind = GameKind::DigimonMasters;
                    }
                    if (kind != GameKind::None) {
                        if (IGameSettings* selected = select ? select(kind) : nullptr) {
                            settings = selected;
                            config.client.gameKind = kind;
                        }
                    }
                } else if (clientKey == "use-utf8") {
                    if (!clientValue.is_boolean()) {
                        return false;
                    }
                    config.client.useUtf8 = clientValue.get<bool>();
                }
            }
        } else if (key == "excludes") {
            if (!AppendNames(path, "excludes", value, config.excludes)) {
                return false;
            }
        } else if (key == "game") {
            if (!value.is_object()) {
                return false;
            }
            if (config.client.gameKind == GameKind::None || settings == nullptr) {
                ConsolePrint("game value must be before game-info\n");
                return false;
            }
            if (!settings->LoadGameInfo(value)) {
                return false;
            }
        } else if (key == "id") {
            if (!value.is_number_unsigned()) {
                return false;
            }
            config.id = static_cast<uint32_t>(value.get<uint64_t>());
            config.hasId = true;
        } else if (key == "includes") {
            if (!AppendNames(path, "includes", value, config.includes)) {
                return false;
            }
        } else if (key == "server") {
            if (!value.is_string()) {
                return false;
            }
            config.serverName = value.get<std::string>();
            if (announceServer) {
                ConsolePrint("Processing server %s\n", config.serverName.c_str());
            }
        }
    }
    return true;
}

bool RunConfiguration::LoadPackList(const std::string& path) {
    if (config.client.gameKind == GameKind::None || settings == nullptr) {
        ConsolePrint("Unable to detect which game are you using, please load a server config");
        return false;
    }
    std::string content;
    bool reported = false;
    if (!ReadWholeFile(path, content, reported)) {
        if (!reported) {
            ConsolePrint("unable to open file %s", path.c_str());
        }
        return false;
    }
    json document;
    if (!ParseJson(path, content, document)) {
        return false;
    }
    if (!document.is_object()) {
        ConsolePrint("file %s: json is not an object", path.c_str());
        return false;
    }

    // Packs come in ascending order of their names; the first failing test
    // of a pack ends the load.
    for (const auto& [packName, pack] : document.items()) {
        const char* name = packName.c_str();
        if (!pack.is_object()) {
            ConsolePrint("key %s: the node is not an object", name);
            return false;
        }
        const auto roots = pack.find("path");
        if (roots == pack.end()) {
            ConsolePrint(
                "key %s: the object must contain at least 'ticket', 'path', 'priority' and 'type'",
                name);
            return false;
        }
        if (!roots->is_array()) {
            ConsolePrint(
                "key %s: invalid types, 'path' must be an array, 'ticket' must be a string, 'type' "
                "must be a string, 'priority' must be an integer",
                name);
            return false;
        }

        PackInfo info;
        if (const auto basic = pack.find("basic"); basic != pack.end()) {
            if (!basic->is_string()) {
                ConsolePrint("key %s: invalid value for 'basic': must be a string", name);
                return false;
            }
            info.basic = basic->get<std::string>();
        }
        if (const auto noBasic = pack.find("nobasic"); noBasic != pack.end()) {
            if (!noBasic->is_boolean()) {
                ConsolePrint("key %s: invalid value for 'nobasic': must be a boolean", name);
                return false;
            }
            info.noBasic = noBasic->get<bool>();
        }
        for (const json& root : *roots) {
            if (!root.is_string()) {
                ConsolePrint("items in 'path' must be a string %s", name);
                return false;
            }
            info.paths.push_back(root.get<std::string>());
        }
        if (info.paths.empty()) {
            ConsolePrint("key %s: not paths specified", name);
            return false;
        }
        if (info.noBasic) {
            info.basic.clear();
        }

        packs.insert_or_assign(packName, std::move(info));
        if (!settings->LoadPackInfo(packName, pack)) {
            return false;
        }
    }
    return true;
}

bool RunConfiguration::IsIncluded(const std::string& packName) const {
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
    for (const std::string& packName : names) {
        if (packs.contains(packName) && IsIncluded(packName)) {
            selected.push_back(packName);
        }
    }
    return selected;
}

std::vector<std::string> SplitPackNames(const std::vector<std::string>& texts) {
    std::vector<std::string> names;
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
