/*
 * Reads the two configuration files from disk again and checks their keys against the ones the run
 * reads, then checks every pack name of "includes", "excludes" and -f against the loaded pack
 * list. The server file's top level and its "client" object have fixed key lists. Keys under
 * "game" come from the game's GameKeys, and each pack's keys are basic, nobasic and path plus the
 * game's PackKeys. Every problem prints one error line and adds one to the returned total.
 */
#include "StrictChecks.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "ConsolePrint.h"
#include "Emerger.h"

namespace {

using nlohmann::json;

// Parses the file at `path`; false (with a line printed) when it can no
// longer be read as JSON.
bool ReadDocument(const std::string& path, json& document) {
    // A file that cannot be opened leaves the content empty, and parsing empty text throws, so the
    // same error line covers that case without a separate open check.
    std::ifstream file(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    try {
        document = json::parse(content);
        return true;
    } catch (const std::exception&) {
        ConsolePrint("--> ERROR: file %s: cannot be read again for the strict checks\n",
                     path.c_str());
        return false;
    }
}

bool Contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Prints a line for every member of `object` whose key is not in `known`.
size_t CheckKeys(const std::string& path, const json& object, const json::json_pointer& at,
                 const std::vector<std::string>& known) {
    // A value that is not an object, such as a pack given as a string, has no keys to check and
    // adds nothing.
    if (!object.is_object()) {
        return 0;
    }
    size_t problems = 0;
    for (const auto& [key, value] : object.items()) {
        if (!Contains(known, key)) {
            // Appending the key to the pointer escapes "~" and "/", so a key "a/b" under "game"
            // prints as /game/a~1b.
            ConsolePrint("--> ERROR: file %s: unknown key %s\n", path.c_str(),
                         (at / key).to_string().c_str());
            ++problems;
        }
    }
    return problems;
}

size_t CheckPackNames(const Emerger& emerger, const std::string& source,
                      const std::vector<std::string>& names) {
    size_t problems = 0;
    for (const std::string& name : names) {
        if (emerger.GetPacks().find(name) == emerger.GetPacks().end()) {
            ConsolePrint("--> ERROR: %s names the pack %s, which the pack list lacks\n",
                         source.c_str(), name.c_str());
            ++problems;
        }
    }
    return problems;
}

}  // namespace

size_t CheckStrictly(const Emerger& emerger, const std::string& serverPath,
                     const std::string& packListPath, const std::vector<std::string>& selected) {
    const IGame* game = emerger.GetGame();
    // Without a game, no key under "game" is known, so each one there is reported.
    const std::vector<std::string> gameKeys = game ? game->GameKeys() : std::vector<std::string>{};
    std::vector<std::string> packKeys = {"basic", "nobasic", "path"};
    if (game) {
        const std::vector<std::string> own = game->PackKeys();
        packKeys.insert(packKeys.end(), own.begin(), own.end());
    }

    size_t problems = 0;
    json server;
    if (ReadDocument(serverPath, server)) {
        const json::json_pointer root;
        problems += CheckKeys(serverPath, server, root,
                              {"client", "excludes", "game", "id", "includes", "server"});
        if (server.is_object()) {
            if (const auto client = server.find("client"); client != server.end()) {
                problems += CheckKeys(serverPath, *client, root / "client", {"game", "use-utf8"});
            }
            if (const auto settings = server.find("game"); settings != server.end()) {
                problems += CheckKeys(serverPath, *settings, root / "game", gameKeys);
            }
        }
    } else {
        // A server file that cannot be parsed counts as one problem, and none of its keys are
        // checked.
        ++problems;
    }
    json packList;
    if (ReadDocument(packListPath, packList)) {
        if (packList.is_object()) {
            for (const auto& [packName, pack] : packList.items()) {
                problems +=
                    CheckKeys(packListPath, pack, json::json_pointer() / packName, packKeys);
            }
        }
    } else {
        ++problems;
    }

    // The names come from the configuration already loaded into the emerger, so these checks run
    // even when a file could not be read again. A name listed twice that the pack list lacks is
    // reported twice.
    const ServerConfig& config = emerger.GetConfig();
    problems += CheckPackNames(emerger, "file " + serverPath + ": \"includes\"", config.includes);
    problems += CheckPackNames(emerger, "file " + serverPath + ": \"excludes\"", config.excludes);
    problems += CheckPackNames(emerger, "-f", selected);
    return problems;
}
