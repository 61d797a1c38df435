#pragma once

// The Metin2 back end. Reads the Metin2 keys of the server configuration's
// "game" object and of every pack definition, makes one Metin2Pack (one
// EterPack archive) per emerged pack, and at the end of the run writes the
// "Index" pack list that tells the game client which packs exist.
//
// The "Index" file: CR LF line ends, no byte-order mark. The first line is
// "PACK". Then, for every pack of the table whose "autoreg" is not true, in
// the table's iteration order:
//   new form ("new-index-format" true): one line, the pack name;
//   old form: only for packs with an empty "basic", two lines per root of the
//   pack, the root escaped like an in-pack name (lower case, "/") and ended
//   with "/", then the pack name.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "AlgorithmProvider.h"
#include "GameInterfaces.h"
#include "Metin2Pack.h"

// The 16 bytes of an XTEA key, first byte first as written in the settings.
using Metin2Key = std::array<uint8_t, 16>;

// The settings of the "game" object. Keys are secrets: never printed.
struct Metin2GameSettings {
    bool newIndexFormat = false;
    std::string eixExtension;
    std::string epkExtension;
    Metin2Key eixKey{};
    Metin2Key epkKey{};
    uint8_t eixCryptation = 0;
    uint8_t epkCryptation = 0;
};

class Metin2Game : public IGame {
public:
    // Builds the algorithm provider with its default registrations. The
    // settings start empty: no suffixes, zero keys, type 0 for index and data,
    // old "Index" form.
    Metin2Game();

    // Reads the keys of GameSettingsKeys ("eix-cryptation", "eix-ext",
    // "eix-keys", "epk-cryptation", "epk-ext", "epk-keys", "generate-index"
    // and "new-index-format") in that (key) order; other keys are ignored. Suffixes may not hold a
    // NUL (refused with a line). Types are unsigned integers, kept modulo 256; keys are strings of
    // exactly 32 hexadecimal characters. Returns false at the first value of the wrong type or
    // form, with a line in `messages` that names the key and says why; what was read before it
    // stays set. The key itself never appears in a line.
    bool LoadGameInfo(const nlohmann::json& game, ConfigMessages& messages) override;
    // The same reading into `settings`, for a reader that makes no packs.
    static bool ParseGameInfo(const nlohmann::json& game, Metin2GameSettings& settings,
                              ConfigMessages& messages);

    // Makes the writer of one pack: index file basePath + "eix-ext", data file
    // basePath + "epk-ext". Returns null, printing a line, when both would be
    // the same file (equal names, or a link from one to the other; nothing
    // is created then), and null without a line, LastProblem saying why,
    // when the files cannot be created.
    std::unique_ptr<IPack> CreatePack(std::string packName, std::string basePath) override;

    // Prints "-> Emerging Index...\n" and writes outputDir + "Index" from the
    // whole pack table, leaving out names PackNameProblem refuses; the file
    // takes its name only once it is complete. Returns false, LastProblem
    // saying why, when it cannot be created or written.
    bool FinishEmerge(std::string outputDir, const PackMap& packs) override;
    std::vector<std::string> PackOutputPaths(const std::string& basePath) const override {
        return {basePath + settings.epkExtension, basePath + settings.eixExtension};
    }
    // The "Index" file in `outputDir`.
    std::vector<std::string> FinishOutputPaths(const std::string& outputDir) const override;

    std::string LastProblem() const override { return problem; }

    // Records the pack's settings: the game's two types, "autoreg" (a
    // boolean, false when absent), the pack's own "epk-cryptation" and its
    // "rules" ([{"match": [PATTERN, ...], "epk-cryptation": N}, ...]), whose
    // types must be ones the provider knows. Returns false, adding to
    // `messages` a line left open that ends with the cause, when a value is
    // not accepted.
    bool LoadPackInfo(std::string packName, const nlohmann::json& pack,
                      ConfigMessages& messages) override;
    // The same reading of one pack definition into `packSettings`, for a
    // reader that makes no packs.
    static bool ParsePackInfo(const std::string& packName, const nlohmann::json& pack,
                              const Metin2GameSettings& settings, Metin2PackSettings& packSettings,
                              ConfigMessages& messages);

    std::vector<std::string> GameKeys() const override;
    // The keys of the "game" object, in byte order: those ParseGameInfo reads.
    static std::vector<std::string> GameSettingsKeys();

    // Settings that cannot give packs the game client can read: an
    // algorithm type `provider` does not know, an index type that no
    // detector recognises (type 0 among them).
    std::vector<SettingsProblem> SettingsProblems() const override;
    static std::vector<SettingsProblem> CheckSettings(
        const Metin2GameSettings& settings, const LibBrannock::AlgorithmProvider& provider);

    // Makes CreatePack return Metin2CheckPack writers and FinishEmerge write
    // no "Index".
    void SetDryRun(bool dryRun) override { this->dryRun = dryRun; }
    // "autoreg", "epk-cryptation" and "rules".
    std::vector<std::string> PackKeys() const override { return PackSettingsKeys(); }
    static std::vector<std::string> PackSettingsKeys();
    // The pack keys that choose how a file is stored ("epk-cryptation" and
    // "rules"): a game that stores every file as it is refuses them.
    static std::vector<std::string> StorageKeys();

    // Read access to the settings.
    const Metin2GameSettings& Settings() const { return settings; }
    bool GetNewIndexFormat() const { return settings.newIndexFormat; }
    const std::string& GetEixExtension() const { return settings.eixExtension; }
    const std::string& GetEpkExtension() const { return settings.epkExtension; }
    const Metin2Key& GetEixKey() const { return settings.eixKey; }
    const Metin2Key& GetEpkKey() const { return settings.epkKey; }
    uint8_t GetEixCryptation() const { return settings.eixCryptation; }
    uint8_t GetEpkCryptation() const { return settings.epkCryptation; }

private:
    Metin2GameSettings settings;
    bool dryRun = false;
    LibBrannock::AlgorithmProvider algorithmProvider;  // lent to every pack; outlives them
    std::unordered_map<std::string, Metin2PackSettings> packSettings;
    std::string problem;
};

// The Metin2 settings as the back end reads them, without a back end: no
// writer, no algorithms.
class Metin2SettingsReader : public IGameSettingsReader {
public:
    bool LoadGameInfo(const nlohmann::json& game, ConfigMessages& messages) override {
        return Metin2Game::ParseGameInfo(game, settings, messages);
    }
    bool LoadPackInfo(std::string packName, const nlohmann::json& pack,
                      ConfigMessages& messages) override {
        Metin2PackSettings packSettings;
        return Metin2Game::ParsePackInfo(packName, pack, settings, packSettings, messages);
    }
    ArchiveFormat Format() const override {
        return {settings.eixExtension, settings.epkExtension, "eix-ext", "epk-ext", "Index", false};
    }

    const Metin2GameSettings& Settings() const { return settings; }

private:
    Metin2GameSettings settings;
};
