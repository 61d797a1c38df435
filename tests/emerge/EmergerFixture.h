#pragma once

// An Emerger whose back end is a RecordingGame, a temporary directory for the
// configuration files and trees of a test, and capture of what it prints.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Emerger.h"
#include "GameRegistry.h"
#include "support/RecordingGame.h"
#include "support/TempDir.h"

class EmergerFixture : public ::testing::Test {
protected:
    EmergerFixture() { ResetEmerger(); }

    // Replaces the Emerger by a new one whose every game is a RecordingGame.
    // Games are known by the registry's names.
    void ResetEmerger() {
        emerger =
            std::make_unique<Emerger>([this](const std::string& game) -> std::unique_ptr<IGame> {
                if (FindGame(game) == nullptr) {
                    return nullptr;
                }
                askedGames.push_back(game);
                return std::make_unique<TestSupport::RecordingGame>(record);
            });
        emerger->SetGameNames(GameConfigNames());
    }

    // Runs `action` and returns everything it printed on standard output.
    static std::string Printed(const std::function<void()>& action) {
        ::testing::internal::CaptureStdout();
        action();
        return ::testing::internal::GetCapturedStdout();
    }

    // Runs `action` and returns what it printed on standard output, then what
    // the Emerger's configuration said, as the console would show it.
    std::string Said(const std::function<void()>& action) {
        std::string said = Printed(action);
        said += PrintedText(emerger->TakeConfigMessages());
        return said;
    }

    // Writes `text` as the server configuration and loads it; `printed` gets
    // what the load said, as the console shows it.
    bool LoadServerConfig(const std::string& text, std::string& printed) {
        const std::string path = dir.WriteFile("server.json", text).string();
        bool loaded = false;
        printed = Said([&] { loaded = emerger->LoadServerConfig(path); });
        return loaded;
    }

    // Writes `text` as the pack list and loads it.
    bool LoadConfig(const std::string& text, std::string& printed) {
        const std::string path = dir.WriteFile("emerge.json", text).string();
        bool loaded = false;
        printed = Said([&] { loaded = emerger->LoadConfig(path); });
        return loaded;
    }

    // Loads a server configuration that selects the recording game with the
    // given extra members (JSON text after a comma, may be empty), failing the
    // test when it is refused.
    void LoadRecordingGame(const std::string& members = R"("includes": [], "excludes": [])") {
        std::string printed;
        const std::string text = R"({"client": {"game": "DigimonMasters", "use-utf8": true},)"
                                 R"( "id": 1, "server": "test")" +
                                 (members.empty() ? "" : ", " + members) + "}";
        ASSERT_TRUE(LoadServerConfig(text, printed)) << printed;
        record->calls.clear();
    }

    // Loads a pack list, failing the test when it is refused.
    void LoadPacks(const std::string& text) {
        std::string printed;
        ASSERT_TRUE(LoadConfig(text, printed)) << printed;
        record->calls.clear();
    }

    // A JSON string literal for `text` (paths of the temporary directory).
    static std::string Quoted(const std::string& text) { return nlohmann::json(text).dump(); }

    TestSupport::TempDir dir;
    std::shared_ptr<TestSupport::GameRecord> record = std::make_shared<TestSupport::GameRecord>();
    std::vector<std::string> askedGames;
    std::unique_ptr<Emerger> emerger;
};
