/*
 * Runs the checks of a loaded run configuration that come before any file is read, and records
 * each finding both as a printed message and as a ConfigProblem. CheckConfiguration drives
 * everything, in this order. First come the keys of the server file and of its "client" and "game"
 * objects. Then, when the pack list parsed as an object, come its pack keys, the include, exclude
 * and -f names, and the portability of pack names. Last come the -o text, the game settings,
 * suffix clashes, stale archives, an empty selection and unreadable roots. Every check writes
 * through one Findings object, so the order of the calls is the order of the returned list.
 */
#include "ConfigChecks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "ConsolePrint.h"
#include "EditDistance.h"
#include "GameInterfaces.h"
#include "Platform.h"

namespace {

using nlohmann::json;

// Used both for key suggestions (ClosestKey) and for -f suggestions: a name at most two edits away
// is offered.
constexpr size_t MaxSuggestionDistance = 2;

class Findings {
public:
    // strict fixes the prefix and the severity together, so the printed text and the message
    // severity always agree.
    Findings(bool strict, ConfigMessages& messages)
        : prefix(strict ? "--> ERROR: " : "--> WARNING: "),
          severity(strict ? Severity::Error : Severity::Warning),
          messages(messages) {}

    // The line reaches messages at once and is also kept as a problem with refusal false. So under
    // strict an Add prints as an error, but it is not a refusal.
    void Add(const char* code, const std::string& text) {
        // Keys, names and paths come from outside: printed safely.
        std::string line = prefix + Printable(text);
        messages.Add({severity, line, true});
        problems.push_back({code, std::move(line), false});
    }

    // Ignores strict: a refusal is always printed and recorded as an error.
    void Refuse(const char* code, const std::string& text) {
        std::string line = "--> ERROR: " + Printable(text);
        messages.Add({Severity::Error, line, true});
        problems.push_back({code, std::move(line), true});
    }

    // Moves the list out; CheckConfiguration calls it once, at its end.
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
    // A member that is not an object, such as "client": 5, gives no key findings.
    if (!object.is_object()) {
        return;
    }
    for (const auto& [key, value] : object.items()) {
        if (Contains(known, key) || Contains(accepted, key)) {
            continue;
        }
        // json_pointer escapes the key, so "client" / "nmae" prints as /client/nmae, and a key
        // "a/b" at the top prints as /a~1b.
        std::string text = "file " + path + ": unknown key " + (at / key).to_string();
        // Suggestions come only from known keys, never from accepted ones.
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

// A -f name that no pack has: no run can build what was asked for.
void RefuseUnknownSelected(Findings& findings, const json& packList,
                           const std::vector<std::string>& names) {
    // All pack names are collected first, as the candidates for a suggestion.
    std::vector<std::string> packNames;
    for (const auto& [packName, pack] : packList.items()) {
        packNames.push_back(packName);
    }
    for (const std::string& name : names) {
        if (packList.contains(name)) {
            continue;
        }
        std::string text = "-f names the pack " + name + ", which the pack list lacks";
        if (const auto nearest = NearestName(name, packNames, MaxSuggestionDistance)) {
            text += " (did you mean \"" + *nearest + "\")";
        }
        findings.Refuse("unknown-pack", text);
    }
}

// The packs the run would write: those -f names (or all), that the server
// configuration lets through and whose names can name files.
std::vector<std::string> PacksToWrite(const RunConfiguration& configuration, const json& packList,
                                      const std::vector<std::string>& selected) {
    std::vector<std::string> names;
    // A name is kept only when the pack list has it, the server configuration includes it,
    // PackNameProblem has nothing against it and it is not already taken. So "-f a -f a" writes a
    // once.
    const auto take = [&](const std::string& name) {
        if (packList.contains(name) && configuration.IsIncluded(name) &&
            PackNameProblem(name) == nullptr &&
            std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    };
    // With no -f, every pack is a candidate, in the key order that nlohmann::json keeps for object
    // members.
    if (selected.empty()) {
        for (const auto& [packName, pack] : packList.items()) take(packName);
    } else {
        for (const std::string& name : selected) take(name);
    }
    return names;
}

// The roots of a pack object as written ("path": a text or a list of them).
std::vector<std::string> RootsOf(const json& pack) {
    std::vector<std::string> roots;
    // A pack that is not an object, or has no "path", has no roots; non-text list elements are
    // skipped.
    if (!pack.is_object()) return roots;
    const auto path = pack.find("path");
    if (path == pack.end()) return roots;
    if (path->is_string()) {
        roots.push_back(path->get<std::string>());
    } else if (path->is_array()) {
        for (const json& root : *path) {
            if (root.is_string()) roots.push_back(root.get<std::string>());
        }
    }
    return roots;
}

// A root of a pack to be written that is missing, no folder or cannot be
// listed: the run would stop there, after the packs before it.
void RefuseUnreadableRoots(Findings& findings, const std::string& packListPath,
                           const json& packList, const std::vector<std::string>& packs) {
    namespace Platform = LibBrannock::Platform;
    for (const std::string& packName : packs) {
        // Each name here comes from PacksToWrite, which keeps only names that the pack list
        // contains.
        for (const std::string& root : RootsOf(packList[packName])) {
            const std::string where =
                "file " + packListPath + ": the root " + root + " of pack " + packName;
            Platform::FileStatus status;
            // StatusOf returns an errno-style code; ENOENT gets its own wording, and any other
            // code gets the system's text.
            if (const int error = Platform::StatusOf(root, status); error != 0) {
                findings.Refuse(
                    "root-not-readable",
                    where + (error == ENOENT ? " does not exist"
                                             : " cannot be read: " + Platform::ErrorText(error)));
                continue;
            }
            if (status.kind != Platform::FileKind::Folder) {
                findings.Refuse("root-not-readable", where + " is not a folder");
                continue;
            }
            // Reading one entry is enough to learn whether the folder can be listed. An empty
            // folder leaves Error() at zero, so the result of Next is not needed.
            Platform::FolderListing listing(root);
            Platform::FolderEntry entry;
            listing.Next(entry);
            if (listing.Error() != 0) {
                findings.Refuse("root-not-readable",
                                where + " cannot be read: " + Platform::ErrorText(listing.Error()));
            }
        }
    }
}

// A Digimon Masters hash file at its pack file's name: the pack cannot be
// written.
void RefuseClashingSuffixes(Findings& findings, const std::string& serverPath, const IGame& game,
                            const std::string& outputDir, const std::vector<std::string>& packs) {
    for (const std::string& packName : packs) {
        const std::vector<std::string> paths = game.PackOutputPaths(outputDir + packName);
        // Two paths that are equal mean the hash file would take the pack file's name.
        if (paths.size() == 2 && paths[0] == paths[1]) {
            findings.Refuse("suffix-clash", "file " + serverPath + ": the hash file " + paths[1] +
                                                " of pack " + packName +
                                                " would overwrite the pack file; give \"hf-ext\" "
                                                "and \"pf-ext\" different values");
            return;  // one line: every pack has the same suffixes
        }
    }
}

// A -o text that names a folder but does not end with "/" (or the system's
// own separator, '\\' on Windows) is a prefix of file names beside that
// folder, not a place inside it.
void CheckOutputText(Findings& findings, const std::string& outputDir, const json* packList) {
    // An empty -o, or one that ends in a separator, already puts files where they seem to go. On
    // POSIX the preferred separator is "/" as well.
    if (outputDir.empty() || outputDir.back() == '/' ||
        outputDir.back() == static_cast<char>(std::filesystem::path::preferred_separator)) {
        return;
    }
    LibBrannock::Platform::FileStatus status;
    // The warning is given only for an existing folder; a path that cannot be examined, or that is
    // a file, is left alone.
    if (LibBrannock::Platform::StatusOf(outputDir, status) != 0 ||
        status.kind != LibBrannock::Platform::FileKind::Folder) {
        return;
    }
    // The example file name uses the first pack name in key order when there is one, otherwise
    // "PACK".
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

// A run that builds no pack at all: the server configuration leaves out
// every pack of the pack list (or every pack -f names). Said once; a -f name
// the pack list lacks is refused on its own line.
void CheckSomePackSelected(Findings& findings, const RunConfiguration& configuration,
                           const std::string& serverPath, const json& packList,
                           const std::vector<std::string>& selected) {
    if (packList.empty()) {
        return;  // refused on loading: a pack list names no pack
    }
    // A -f name that the pack list lacks has its own refusal from RefuseUnknownSelected, so this
    // check stays silent rather than add a second line.
    for (const std::string& name : selected) {
        if (!packList.contains(name)) {
            return;
        }
    }
    const auto included = [&](const std::string& name) { return configuration.IsIncluded(name); };
    // With no -f, one included pack of the whole list is enough to stay silent.
    if (selected.empty()) {
        for (const auto& [packName, pack] : packList.items()) {
            if (included(packName)) return;
        }
        findings.Add("no-pack-selected",
                     "file " + serverPath +
                         ": no pack is selected: \"includes\" and \"excludes\" leave out every "
                         "pack of the pack list, the run builds nothing");
        return;
    }
    // With -f, one included selected name is enough.
    if (std::any_of(selected.begin(), selected.end(), included)) return;
    findings.Add("no-pack-selected", "file " + serverPath +
                                         ": no pack is selected: \"includes\" and \"excludes\" "
                                         "leave out every pack -f names, the run builds nothing");
}

}  // namespace

std::string ClosestKey(const std::string& key, const std::vector<std::string>& known) {
    // An empty text means that no known key is close enough.
    return NearestName(key, known, MaxSuggestionDistance).value_or(std::string());
}

const char* PackNameNotPortable(std::string_view packName) {
    // Returning null here keeps a name that PackNameProblem already refuses from being reported a
    // second time.
    if (PackNameProblem(packName) != nullptr) {
        return nullptr;  // refused by the run in any case
    }
    size_t start = 0;
    // The test is <= so that the level after the last "/", even an empty one, is checked. For
    // "a/b", the levels are "a" (end 1) and "b" (end 3), and then start becomes 4 and the loop
    // stops.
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
        // Only COM1 to COM9 and LPT1 to LPT9 count; COM0 and COM10 do not.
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

namespace {

// The suffixes of a pack's files, as the game names them.
std::vector<std::string> ArchiveSuffixes(const IGame& game, const std::string& outputDir) {
    const std::string base = outputDir + "p";
    std::vector<std::string> suffixes;
    for (const std::string& path : game.PackOutputPaths(base)) {
        if (path.starts_with(base) && path.size() > base.size()) {
            suffixes.push_back(path.substr(base.size()));
        }
    }
    return suffixes;
}

// The pack `name` (in the output folder) belongs to by its form, or empty.
std::string PackOfName(const std::string& name, const std::string& namePrefix,
                       const std::vector<std::string>& suffixes) {
    // Names that start with ".korvath" never belong to a pack.
    if (!name.starts_with(namePrefix) || name.starts_with(".korvath")) {
        return {};
    }
    for (const std::string& suffix : suffixes) {
        // The strict > leaves at least one character for the pack name; the first suffix that
        // matches wins. Example: prefix "out_" with ".pf" makes "out_items.pf" the pack items.
        if (name.size() > namePrefix.size() + suffix.size() && name.ends_with(suffix)) {
            return name.substr(namePrefix.size(), name.size() - namePrefix.size() - suffix.size());
        }
    }
    return {};
}

}  // namespace

bool IsArchiveName(const IGame& game, const std::string& outputDir, const std::string& path) {
    // The folder is -o up to and including its last "/", or empty. A path below a subfolder of it
    // is not an archive name.
    const size_t slash = outputDir.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : outputDir.substr(0, slash + 1);
    if (!path.starts_with(folder) || path.find('/', folder.size()) != std::string::npos) {
        return false;
    }
    return !PackOfName(path.substr(folder.size()), outputDir.substr(folder.size()),
                       ArchiveSuffixes(game, outputDir))
                .empty();
}

std::vector<StaleArchive> FindStaleArchives(const RunConfiguration& configuration,
                                            const IGame& game, const std::string& outputDir) {
    std::vector<StaleArchive> stale;
    const ConfigFile& packList = configuration.PackListFile();
    // Without a pack list read as an object, nothing can be called stale.
    if (!packList.parsed || !packList.document.is_object()) {
        return stale;
    }
    const std::vector<std::string> suffixes = ArchiveSuffixes(game, outputDir);
    // Exactly two suffixes are required, so a game that names a pack with a different number of
    // files gives no stale archives.
    if (suffixes.size() != 2) {
        return stale;
    }
    const size_t slash = outputDir.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : outputDir.substr(0, slash + 1);
    const std::string namePrefix = outputDir.substr(folder.size());
    // An -o without "/" names files in the current folder.
    LibBrannock::Platform::FolderListing listing(folder.empty() ? "." : folder);
    LibBrannock::Platform::FolderEntry entry;
    while (listing.Next(entry)) {
        const std::string pack = PackOfName(entry.name, namePrefix, suffixes);
        if (pack.empty()) {
            continue;
        }
        LibBrannock::Platform::FileStatus status;
        if (LibBrannock::Platform::StatusOf(folder + entry.name, status, false) != 0 ||
            status.kind != LibBrannock::Platform::FileKind::Regular) {
            continue;  // only files are archives
        }
        std::string reason;
        // A pack missing from the pack list is reported as such, even when the configuration would
        // also leave it out; packs that are both listed and included are skipped.
        if (!packList.document.contains(pack)) {
            reason = "the pack " + pack + " is not in the pack list";
        } else if (!configuration.IsIncluded(pack)) {
            reason = "the pack " + pack + " is left out by the server configuration";
        } else {
            continue;
        }
        stale.push_back({folder + entry.name, pack, reason});
    }
    // Sorting by path makes the order independent of the order in which the folder is listed.
    std::sort(stale.begin(), stale.end(),
              [](const StaleArchive& a, const StaleArchive& b) { return a.path < b.path; });
    return stale;
}

std::vector<ConfigProblem> CheckConfiguration(const ConfigCheckInput& input,
                                              ConfigMessages& messages) {
    Findings findings(input.strict, messages);
    const RunConfiguration& configuration = *input.configuration;
    const ConfigFile& server = configuration.ServerFile();
    const json::json_pointer top;
    // With no game, there are no game keys, and the "game" object is not checked at all.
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
        // Without a game, only the plain pack keys are known; legacy keys are accepted in both
        // cases without a finding.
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
        RefuseUnknownSelected(findings, packList.document, input.selected);
        for (const auto& [packName, pack] : packList.document.items()) {
            if (const char* problem = PackNameNotPortable(packName)) {
                findings.Add("pack-name-not-portable",
                             "file " + packList.path + ": the pack name \"" + packName + "\" " +
                                 problem +
                                 ": a game client may not find its files; rename the pack");
            }
        }
    }

    // The pack list is passed only when it was read, so that the example name cannot come from an
    // unread document.
    CheckOutputText(findings, input.outputDir, packListRead ? &packList.document : nullptr);

    // Empty when the pack list was not read, so no settings problem can become a refusal and no
    // roots are examined.
    const std::vector<std::string> packsToWrite =
        packListRead ? PacksToWrite(configuration, packList.document, input.selected)
                     : std::vector<std::string>{};
    if (input.game != nullptr) {
        for (const SettingsProblem& problem : input.game->SettingsProblems()) {
            // Settings no pack can be written with fail every pack the run
            // would write: refused before any is.
            const bool failsEveryPack =
                problem.code == "unknown-algorithm" || problem.code == "unwritable-version";
            // These two codes refuse the run only when some pack would actually be written; with
            // nothing to write they stay a warning, or an error under --strict.
            if (failsEveryPack && !packsToWrite.empty()) {
                findings.Refuse(problem.code.c_str(), "file " + server.path + ": " + problem.text);
            } else {
                findings.Add(problem.code.c_str(), "file " + server.path + ": " + problem.text);
            }
        }
        // (A Metin2 pack refuses the clash itself, before it creates a file.)
        if (configuration.Config().client.game == "DigimonMasters") {
            RefuseClashingSuffixes(findings, server.path, *input.game, input.outputDir,
                                   packsToWrite);
        }
        // Under --prune, stale archives are removed, so they are not warned of.
        if (!input.prune) {
            for (const StaleArchive& archive :
                 FindStaleArchives(configuration, *input.game, input.outputDir)) {
                findings.Add("stale-archive", archive.path + " is a stale archive (" +
                                                  archive.reason +
                                                  "): game clients still load it; --prune "
                                                  "removes it");
            }
        }
    }
    // These two come last, so their lines follow all others in the returned list.
    if (packListRead) {
        CheckSomePackSelected(findings, configuration, server.path, packList.document,
                              input.selected);
        RefuseUnreadableRoots(findings, packList.path, packList.document, packsToWrite);
    }
    return findings.Take();
}
