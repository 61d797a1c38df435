#pragma once

// A game back end that writes nothing and records every call it receives, so
// that tests can check what the run asked of it and in which order. The
// record outlives the back end (the Emerger owns and destroys the back end).
//
//   auto record = std::make_shared<TestSupport::GameRecord>();
//   Emerger emerger([record](const std::string&) {
//       return std::make_unique<TestSupport::RecordingGame>(record);
//   });
//   ... load and run ...
//   EXPECT_EQ(record->calls, (std::vector<std::string>{"CreatePack a out/a", ...}));

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "GameInterfaces.h"

namespace TestSupport {

// One inserted file: its in-pack name and bytes.
struct InsertedFile {
    std::string pack;
    std::string name;
    std::string data;
};

struct GameRecord {
    // One line per call, in call order:
    //   "LoadGameInfo <game object as JSON>"
    //   "LoadPackInfo <packName>"
    //   "CreatePack <packName> <basePath>"
    //   "InsertFile <packName> <in-pack name>"
    //   "Save <packName>"
    //   "DestroyPack <packName>"
    //   "FinishEmerge <outputDir> <pack names of the table, sorted, space separated>"
    //   "DestroyGame"
    std::vector<std::string> calls;
    std::vector<InsertedFile> files;  // every InsertFile call, in order
    PackMap finishedPacks;            // the table FinishEmerge received

    // What the back end answers.
    bool acceptGameInfo = true;
    std::set<std::string> refusedPackInfo;   // LoadPackInfo returns false
    std::set<std::string> uncreatablePacks;  // CreatePack returns null
    std::set<std::string> unsavablePacks;    // Save returns false
    std::set<std::string> refusedFiles;      // InsertFile returns false for these in-pack names
    bool finishSucceeds = true;              // what FinishEmerge returns

    // The lines of `calls` that start with `prefix`.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
        std::vector<std::string> selected;
        for (const std::string& call : calls) {
            if (call.rfind(prefix, 0) == 0) {
                selected.push_back(call);
            }
        }
        return selected;
    }
};

class RecordingPack : public IPack {
public:
    RecordingPack(std::shared_ptr<GameRecord> record, std::string packName)
        : record(std::move(record)), packName(std::move(packName)) {}
    ~RecordingPack() override { record->calls.push_back("DestroyPack " + packName); }

    bool InsertFile(std::string name, const uint8_t* data, uint32_t size) override {
        record->calls.push_back("InsertFile " + packName + " " + name);
        record->files.push_back(
            {packName, name, std::string(reinterpret_cast<const char*>(data), size)});
        return record->refusedFiles.count(name) == 0;
    }

    bool Save() override {
        record->calls.push_back("Save " + packName);
        return record->unsavablePacks.count(packName) == 0;
    }

private:
    std::shared_ptr<GameRecord> record;
    std::string packName;
};

class RecordingGame : public IGame {
public:
    explicit RecordingGame(std::shared_ptr<GameRecord> record) : record(std::move(record)) {}
    ~RecordingGame() override { record->calls.push_back("DestroyGame"); }

    bool LoadGameInfo(const nlohmann::json& game, ConfigMessages&) override {
        record->calls.push_back("LoadGameInfo " + game.dump());
        return record->acceptGameInfo;
    }

    std::unique_ptr<IPack> CreatePack(std::string packName, std::string basePath) override {
        record->calls.push_back("CreatePack " + packName + " " + basePath);
        if (record->uncreatablePacks.count(packName) > 0) {
            return nullptr;
        }
        return std::make_unique<RecordingPack>(record, packName);
    }

    bool FinishEmerge(std::string outputDir, const PackMap& packs) override {
        std::vector<std::string> names;
        for (const auto& entry : packs) {
            names.push_back(entry.first);
        }
        std::sort(names.begin(), names.end());
        std::string line = "FinishEmerge " + outputDir;
        for (const std::string& name : names) {
            line += " " + name;
        }
        record->calls.push_back(line);
        record->finishedPacks = packs;
        return record->finishSucceeds;
    }

    bool LoadPackInfo(std::string packName, const nlohmann::json&, ConfigMessages&) override {
        record->calls.push_back("LoadPackInfo " + packName);
        return record->refusedPackInfo.count(packName) == 0;
    }

private:
    std::shared_ptr<GameRecord> record;
};

}  // namespace TestSupport
