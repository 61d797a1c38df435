#pragma once

// Placeholder until the back end lands: accepts nothing.

#include "GameInterfaces.h"

class DmoGame : public IGame {
public:
    bool LoadGameInfo(const nlohmann::json& game) override;
    std::unique_ptr<IPack> CreatePack(std::string packName, std::string basePath) override;
    void FinishEmerge(std::string outputDir, const PackMap& packs) override;
    bool LoadPackInfo(std::string packName, const nlohmann::json& pack) override;
};
