#include "ConfigChecks.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "ConsolePrint.h"
#include "EditDistance.h"
#include "Platform.h"

namespace {

using nlohmann::json;

constexpr size_t MaxSuggestionDistance = 2;

class Findings {
public:
    Findings(bool strict, ConfigMessages& messages)
        : prefix(strict ? "--> ERROR: " : "--> WARNING: "),
          severity(strict ? Severity::Error : Severity::Warning),
          messages(messages) {}

    void Add(const char* code, const std::string& text) {
        // Keys, names and paths come from outside: printed safely.
        std::string line = prefix + Printable(text);
        messages.Add({severity, line, true});
        problems.push_back({code, std::move(line)});
    }

    std::vector<ConfigProblem> Take() { return std::move(problems); }

private:
    std::string prefix;
    Severity severity;
    ConfigMessages& messages;
    std::vector<ConfigProblem> problems;
};

bool Contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// One finding for every member of `object` whose key is neither in `known`
// nor in `accepted` (keys taken without being read).
void CheckKeys(Findings& findings, const std::string& path, const json& object,
               const json::json_pointer& at, const std::vector<std::string>& known,
               const std::vector<std::string>& accepted = {}) {
    if (!object.is_object()) {
        return;
    }
    for (const auto& [key, value] : object.items()) {
        if (Contains(known, key) || Contains(accepted, key)) {
            continue;
        }
        std::string text = "file " + path + ": unknown key " + (at / key).to_string();
        if (const std::string closest = ClosestKey(key, known); !closest.empty()) {
            text += "; did you mean \"" + closest + "\"?";
        }
        findings.Add("unknown-key", text);
    }
}

void CheckPackNames(Findings& findings, const json& packList, const std::string& source,
                    const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (!packList.contains(name)) {
            findings.Add("unknown-pack",
                         source + " names the pack " + name + ", which the pack list lacks");
        }
    }
}

// A -o text that names a folder but does not end with "/" (or the system's
// own separator, '\\' on Windows) is a prefix of file names beside that
// folder, not a place inside it.
void CheckOutputText(Findings& findings, const std::string& outputDir, const json* packList) {
    if (outputDir.empty() || outputDir.back() == '/' ||
        outputDir.back() == static_cast<char>(std::filesystem::path::preferred_separator)) {
        return;
    }
    LibBrannock::Platform::FileStatus status;
    if (LibBrannock::Platform::StatusOf(outputDir, status) != 0 ||
        status.kind != LibBrannock::Platform::FileKind::Folder) {
        return;
    }
    std::string example = "PACK";
    if (packList != nullptr && packList->is_object() && !packList->empty()) {
        example = packList->begin().key();
    }
    findings.Add("output-prefix", "-o " + outputDir +
                                      " is a folder, but -o is the start of every output file's "
                                      "name: the files will be called " +
                                      outputDir + example + "... beside it; write -o " + outputDir +
                                      "/ to put them into the folder");
}

}  // namespace

std::string ClosestKey(const std::string& key, const std::vector<std::string>& known) {
    return NearestName(key, known, MaxSuggestionDistance).value_or(std::string());
}

const char* PackNameNotPortable(std::string_view packName) {
    if (PackNameProblem(packName) != nullptr) {
        return nullptr;  // refused by the run in any case
    }
    size_t start = 0;
    while (start <= packName.size()) {
        const size_t slash = packName.find('/', start);
        const size_t end = slash == std::string_view::npos ? packName.size() : slash;
        const std::string_view level = packName.substr(start, end - start);
        if (level.find(' ') != std::string_view::npos) {
            return "holds a space";
        }
        if (level.find_first_of("<>:\"|?*") != std::string_view::npos) {
            return "holds one of the characters < > : \" | ? *, which Windows refuses in a file "
                   "name";
        }
        if (!level.empty() && level.back() == '.') {
            return "has a level that ends with \".\", which Windows drops";
        }
        // Device names, whatever the case and the suffix.
        std::string stem(level.substr(0, level.find('.')));
        for (char& c : stem) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        static const char* const Devices[] = {"CON", "PRN", "AUX", "NUL"};
        const bool numberedDevice = stem.size() == 4 &&
                                    (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                                    stem[3] >= '1' && stem[3] <= '9';
        if (numberedDevice ||
            std::find(std::begin(Devices), std::end(Devices), stem) != std::end(Devices)) {
            return "has a level that is a Windows device name";
        }
        start = end + 1;
    }
    return nullptr;
}

std::vector<ConfigProblem> CheckConfiguration(const ConfigCheckInput& input,
                                              ConfigMessages& messages) {
    Findings findings(input.strict, messages);
    const RunConfiguration& configuration = *input.configuration;
    const ConfigFile& server = configuration.ServerFile();
    const json::json_pointer top;
    const std::vector<std::string> gameKeys =
        input.game != nullptr ? AllGameKeys(*input.game) : std::vector<std::string>{};

    if (server.parsed && server.document.is_object()) {
        const json& document = server.document;
        CheckKeys(findings, server.path, document, top, ServerConfigKeys());
        if (const auto client = document.find("client"); client != document.end()) {
            CheckKeys(findings, server.path, *client, top / "client", ClientConfigKeys());
        }
        if (const auto game = document.find("game"); game != document.end() && input.game) {
            CheckKeys(findings, server.path, *game, top / "game", gameKeys);
        }
    }

    const ConfigFile& packList = configuration.PackListFile();
    const bool packListRead = packList.parsed && packList.document.is_object();
    if (packListRead) {
        const std::vector<std::string> packKeys =
            input.game != nullptr ? AllPackKeys(*input.game) : PackObjectKeys();
        for (const auto& [packName, pack] : packList.document.items()) {
            CheckKeys(findings, packList.path, pack, top / packName, packKeys, LegacyPackKeys());
        }
        const ServerConfig& config = configuration.Config();
        CheckPackNames(findings, packList.document, "file " + server.path + ": \"includes\"",
                       config.includes);
        CheckPackNames(findings, packList.document, "file " + server.path + ": \"excludes\"",
                       config.excludes);
        CheckPackNames(findings, packList.document, "-f", input.selected);
        for (const auto& [packName, pack] : packList.document.items()) {
            if (const char* problem = PackNameNotPortable(packName)) {
                findings.Add("pack-name-not-portable",
                             "file " + packList.path + ": the pack name \"" + packName + "\" " +
                                 problem +
                                 ": a game client may not find its files; rename the pack");
            }
        }
    }

    CheckOutputText(findings, input.outputDir, packListRead ? &packList.document : nullptr);

    if (input.game != nullptr) {
        for (const SettingsProblem& problem : input.game->SettingsProblems()) {
            findings.Add(problem.code.c_str(), "file " + server.path + ": " + problem.text);
        }
    }
    return findings.Take();
}
