#include "DmoGame.h"

bool DmoGame::LoadGameInfo(const nlohmann::json&) { return false; }
std::unique_ptr<IPack> DmoGame::CreatePack(std::string, std::string) { return nullptr; }
void DmoGame::FinishEmerge(std::string, const PackMap&) {}
bool DmoGame::LoadPackInfo(std::string, const nlohmann::json&) { return false; }
