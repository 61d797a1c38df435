#pragma once

// The games both programs know, one entry each: the name that
// "client"."game" gives it, its back end, the reader of its settings that
// korvath-inspect uses (the back end reads them the same way), the reader of
// its archives and the pack keys that other games refuse. Adding a game is adding its folder and
// one entry (CONTRIBUTING.md, "Adding a game").

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "GameInterfaces.h"

namespace LibBrannock {
class AlgorithmProvider;
}
class IArchiveReader;
class NameTree;

// A way the game stores a file, as korvath-inspect shows it: its type
// number and a label ("2 LZO1X, XTEA").
struct StorageType {
    unsigned type;
    const char* label;
};

struct GameEntry {
    // "client"."game", matched byte for byte.
    const char* configName;
    // The game's name in words, as pages and lines show it.
    const char* displayName;
    // The back end of a run.
    std::unique_ptr<IGame> (*createGame)();
    // The reader of the game's settings for a program that writes no pack.
    std::unique_ptr<IGameSettingsReader> (*readSettings)();
    // The reader of the archive at `basePath` (output directory text plus
    // pack name), with the settings that this entry's readSettings read.
    // `provider` and `names` (may be null) are not owned and outlive it.
    std::unique_ptr<IArchiveReader> (*readArchive)(const IGameSettingsReader& settings,
                                                   LibBrannock::AlgorithmProvider* provider,
                                                   const NameTree* names,
                                                   const std::string& basePath);
    // The keys of a pack object that choose how the game stores a file: a
    // game that stores every file as it is refuses them, naming this game.
    // The back end knows all of its own pack keys (IGame::PackKeys).
    std::vector<std::string> (*storageKeys)();
    // The types an entry of the game's archives can have (ArchiveEntry's
    // algorithmType), in ascending order.
    std::vector<StorageType> (*storageTypes)();
};

// Every game, in the order the documents name them.
std::span<const GameEntry> Games();

// The configuration name of every game, in the order of Games().
std::vector<std::string> GameConfigNames();

// The game that "client"."game" names `configName`, or null.
const GameEntry* FindGame(std::string_view configName);

// The back end of the game named `configName`; null for a name no game has.
// An Emerger's game factory.
std::unique_ptr<IGame> CreateGame(const std::string& configName);
