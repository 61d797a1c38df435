#include "InspectSettings.h"

#include <cerrno>

#include "ArchiveReader.h"
#include "ConsolePrint.h"
#include "GameRegistry.h"
#include "Platform.h"
#include "RunConfiguration.h"

namespace {

// The names of every game, quoted: "\"A\", \"B\" or \"C\"".
std::string GameNames() {
    std::string names;
    const auto games = Games();
    for (size_t i = 0; i < games.size(); ++i) {
        if (i > 0) {
            names += i + 1 == games.size() ? " or " : ", ";
        }
        names += std::string("\"") + games[i].configName + "\"";
    }
    return names;
}

// Prints, in order, the lines that reading the configuration said, each on a
// line of its own: a line the reader left open for the packer's failure line
// is ended here, before korvath-inspect's own line.
void PrintConfigMessages(const std::vector<ConfigMessage>& messages) {
    for (const ConfigMessage& message : messages) {
        ConsolePrint("%s\n", message.text.c_str());
    }
}

}  // namespace

bool LoadInspectSettings(const std::string& path, InspectSettings& settings,
                         const std::string& packListPath, RunConfiguration* run) {
    RunConfiguration ownRun;
    RunConfiguration& configuration = run != nullptr ? *run : ownRun;
    configuration.SetAnnounceServer(false);
    configuration.SetGameNames(GameConfigNames());
    std::shared_ptr<IGameSettingsReader> read;
    const GameEntry* game = nullptr;
    const auto select = [&read, &game](const std::string& name) -> IGameSettings* {
        game = FindGame(name);
        read = game != nullptr ? game->readSettings() : nullptr;
        return read.get();
    };
    const bool serverLoaded = configuration.LoadServerConfig(path, select);
    PrintConfigMessages(configuration.TakeMessages());
    if (!serverLoaded) {
        const std::string& cause = configuration.Problem();
        ConsolePrint("Unable to load server configuration file %s%s%s\n", path.c_str(),
                     cause.empty() ? "" : ": ", cause.c_str());
        return false;
    }
    if (!configuration.HasGame()) {
        ConsolePrint("Server configuration %s names no game: \"client\".\"game\" must be %s\n",
                     path.c_str(), GameNames().c_str());
        return false;
    }
    settings.useUtf8 = configuration.Config().client.useUtf8;
    settings.game = game;
    settings.gameSettings = read;
    settings.format = read->Format();

    // Equal suffixes put the two files of an archive on one path: the packer
    // refuses to write such a pack, so no archive it wrote can look like that.
    if (settings.format.indexSuffix == settings.format.dataSuffix) {
        ConsolePrint("Server configuration %s: \"%s\" and \"%s\" must differ\n", path.c_str(),
                     settings.format.indexSuffixKey, settings.format.dataSuffixKey);
        return false;
    }
    if (packListPath.empty()) {
        return true;
    }
    const bool packListLoaded = configuration.LoadPackList(packListPath);
    PrintConfigMessages(configuration.TakeMessages());
    if (!packListLoaded) {
        ConsolePrint("Cannot load configuration file %s\n", packListPath.c_str());
        return false;
    }
    return true;
}

std::unique_ptr<IArchiveReader> MakeArchiveReader(const InspectSettings& settings,
                                                  LibBrannock::AlgorithmProvider* provider,
                                                  const NameTree* names,
                                                  const std::string& basePath) {
    return settings.game->readArchive(*settings.gameSettings, provider, names, basePath);
}

ArchiveFormat GetArchiveFormat(const InspectSettings& settings) { return settings.format; }

bool ArchiveAbsent(const InspectSettings& settings, const std::string& basePath) {
    const ArchiveFormat format = GetArchiveFormat(settings);
    for (const std::string* suffix : {&format.indexSuffix, &format.dataSuffix}) {
        LibBrannock::Platform::FileStatus status;
        if (LibBrannock::Platform::StatusOf(basePath + *suffix, status, false) != ENOENT) {
            return false;
        }
    }
    return true;
}
