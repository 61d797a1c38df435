/*
 * Holds one fixed table of games, and every lookup scans it in order, comparing the configuration
 * name byte for byte. Each entry bundles plain function pointers: the back end's factory, the
 * settings reader, the archive reader's constructor, the keys that choose how files are stored,
 * and the storage types. Captureless lambdas convert to those pointers. The second entry's back
 * end is built with the storage keys of every other entry so that it can refuse them. CreateGame
 * is the factory an Emerger takes, and it returns null for an unknown name.
 */
#include "GameRegistry.h"

#include "DmoArchive.h"
#include "DmoGame.h"
#include "Metin2Archive.h"
#include "Metin2Game.h"

namespace {

// The pack keys of the games other than `game` that choose how a file is
// stored, with the name of the game each belongs to.
std::vector<DmoRefusedKey> StorageKeysBeside(std::string_view game) {
    std::vector<DmoRefusedKey> keys;
    for (const GameEntry& entry : Games()) {
        if (entry.configName != game) {
            // storageKeys returns a temporary vector whose life the range-for extends, so moving
            // each key out of it is sound.
            for (std::string& key : entry.storageKeys()) {
                keys.push_back({std::move(key), entry.configName});
            }
        }
    }
    return keys;
}

// An entry with no storage keys adds nothing to the lists that other games refuse.
std::vector<std::string> NoKeys() { return {}; }

// The Metin2 types (the table of docs/formats.md).
std::vector<StorageType> Metin2Types() {
    // Kept in ascending type order, as the entry's storageTypes contract requires; types 3 to 5
    // have no row.
    return {{0, "0 stored as is"},
            {1, "1 LZO1X"},
            {2, "2 LZO1X, XTEA"},
            {6, "6 Snappy, XTEA"},
            {7, "7 LZ4"}};
}

std::vector<StorageType> DmoTypes() { return {{0, "Digimon Masters, stored as is"}}; }

template <typename Reader>
std::unique_ptr<IGameSettingsReader> ReadSettings() {
    // One instantiation per reader type gives a function with the readSettings signature.
    return std::make_unique<Reader>();
}

const GameEntry Entries[] = {
    {"Metin2", "Metin2", []() -> std::unique_ptr<IGame> { return std::make_unique<Metin2Game>(); },
     ReadSettings<Metin2SettingsReader>,
     [](const IGameSettingsReader& settings, LibBrannock::AlgorithmProvider* provider,
        const NameTree*, const std::string& basePath) -> std::unique_ptr<IArchiveReader> {
         // The downcast is unchecked, so the settings passed in must be the ones this entry's
         // readSettings produced.
         return std::make_unique<Metin2Archive>(
             provider, static_cast<const Metin2SettingsReader&>(settings).Settings(), basePath);
     },
     Metin2Game::StorageKeys, Metin2Types},
    {"DigimonMasters", "Digimon Masters",
     []() -> std::unique_ptr<IGame> {
         // StorageKeysBeside runs only when the back end is created, after Entries is initialized,
         // and collects the storage keys of every game but this one.
         return std::make_unique<DmoGame>(StorageKeysBeside("DigimonMasters"));
     },
     ReadSettings<DmoSettingsReader>,
     [](const IGameSettingsReader& settings, LibBrannock::AlgorithmProvider*, const NameTree* names,
        const std::string& basePath) -> std::unique_ptr<IArchiveReader> {
         return std::make_unique<DmoArchive>(
             static_cast<const DmoSettingsReader&>(settings).Settings(), names, basePath);
     },
     NoKeys, DmoTypes},
};

}  // namespace

// The span views the static array, so its entries live for the whole program.
std::span<const GameEntry> Games() { return Entries; }

std::vector<std::string> GameConfigNames() {
    std::vector<std::string> names;
    for (const GameEntry& entry : Entries) {
        names.emplace_back(entry.configName);
    }
    return names;
}

const GameEntry* FindGame(std::string_view configName) {
    for (const GameEntry& entry : Entries) {
        if (entry.configName == configName) {
            return &entry;
        }
    }
    // No entry matches, including for an empty name.
    return nullptr;
}

std::unique_ptr<IGame> CreateGame(const std::string& configName) {
    const GameEntry* entry = FindGame(configName);
    return entry != nullptr ? entry->createGame() : nullptr;
}
