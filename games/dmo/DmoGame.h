#pragma once

// The Digimon Masters back end: reads the four settings of the "game" object
// and makes one DmoPack per pack. Takes no keys from the pack list and writes
// nothing at the end of the run.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DmoFormat.h"
#include "DmoTransforms.h"
#include "GameInterfaces.h"

// A pack key of another game, refused in a Digimon Masters pack definition.
struct DmoRefusedKey {
    std::string key;   // "rules"
    std::string game;  // the game whose key it is, as "client"."game" names it
};

struct DmoGameSettings {
    uint32_t pfVersion = DmoPackFileVersion;    // "pf-version"; only 16 can be written
    uint32_t hfVersion = DmoHashFileVersion19;  // "hf-version"; 16, 17 and 18 can be saved
    std::string pfExt;                          // "pf-ext", appended to the base path
    std::string hfExt;                          // "hf-ext", appended to the base path
};

class DmoGame : public IGame {
public:
    // `refusedKeys`: the pack keys of other games that choose how a file is
    // stored, which LoadPackInfo refuses.
    explicit DmoGame(std::vector<DmoRefusedKey> refusedKeys = {})
        : refusedKeys(std::move(refusedKeys)) {}

    // Reads "hf-ext", "hf-version", "pf-ext" and "pf-version", in that (key)
    // order; other keys are ignored. A number (integer or floating, truncated
    // toward zero) is kept modulo 2^32, so -1 becomes 4294967295. A key of the
    // wrong type, or a suffix holding a NUL (refused with a line), ends the
    // reading with false, the keys before it applied:
    // "Invalid hf-version node ..." / "Invalid pf-version node ..." are added
    // to `messages` for the versions, a line naming the key for the suffixes. The versions are
    // checked only when a pack is created.
    bool LoadGameInfo(const nlohmann::json& game, ConfigMessages& messages) override;
    // The same reading into `settings`, for a reader that makes no packs.
    static bool ParseGameInfo(const nlohmann::json& game, DmoGameSettings& settings,
                              ConfigMessages& messages);

    // Opens a DmoPack whose pack file is `basePath` + pfExt and whose hash
    // file is `basePath` + hfExt. Returns null when the pack cannot be opened
    // (unsupported versions, equal paths, a file that cannot be created); the
    // pack has printed why, where it says anything.
    std::unique_ptr<IPack> CreatePack(std::string packName, std::string basePath) override;

    // Nothing to do for Digimon Masters; always true.
    bool FinishEmerge(std::string outputDir, const PackMap& packs) override;

    // Reads nothing of a pack definition, and refuses one that holds one of
    // the refused keys, adding to `messages` a line left open.
    bool LoadPackInfo(std::string packName, const nlohmann::json& pack,
                      ConfigMessages& messages) override;
    // The keys that LoadPackInfo refuses: known, so that the refusal is
    // their one message.
    std::vector<std::string> PackKeys() const override;

    std::string LastProblem() const override { return problem; }

    // Hash files of every later pack draw their scramble keys seeded with
    // `seconds` instead of the clock, so that equal input gives equal bytes.
    void FixKeyTime(uint32_t seconds) override { keyTime = seconds; }

    // Makes CreatePack return DmoCheckPack writers, which write nothing.
    void SetDryRun(bool dryRun) override { this->dryRun = dryRun; }

    std::vector<std::string> GameKeys() const override { return GameSettingsKeys(); }
    // The keys of the "game" object, in byte order: those ParseGameInfo reads.
    static std::vector<std::string> GameSettingsKeys();

    // Versions no pack can be saved with ("hf-version" other than 16, 17 and
    // 18, the default among them; "pf-version" other than 16).
    std::vector<SettingsProblem> SettingsProblems() const override {
        return CheckSettings(settings);
    }
    static std::vector<SettingsProblem> CheckSettings(const DmoGameSettings& settings);

    std::vector<std::string> PackOutputPaths(const std::string& basePath) const override {
        return {basePath + settings.pfExt, basePath + settings.hfExt};
    }

    const DmoGameSettings& Settings() const { return settings; }

private:
    std::vector<DmoRefusedKey> refusedKeys;
    DmoGameSettings settings;
    std::string problem;
    EdtKeyTime keyTime;  // seeds the scramble keys; nothing: the clock
    bool dryRun = false;
};

// The Digimon Masters settings as the back end reads them, without a back
// end. Reads nothing of a pack definition.
class DmoSettingsReader : public IGameSettingsReader {
public:
    bool LoadGameInfo(const nlohmann::json& game, ConfigMessages& messages) override {
        return DmoGame::ParseGameInfo(game, settings, messages);
    }
    bool LoadPackInfo(std::string /*packName*/, const nlohmann::json& /*pack*/,
                      ConfigMessages& /*messages*/) override {
        return true;
    }
    ArchiveFormat Format() const override {
        return {settings.hfExt, settings.pfExt, "hf-ext", "pf-ext", std::string(), true};
    }

    const DmoGameSettings& Settings() const { return settings; }

private:
    DmoGameSettings settings;
};
