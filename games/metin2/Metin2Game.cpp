#include "Metin2Game.h"

bool Metin2Game::LoadGameInfo(const nlohmann::json&) { return false; }
std::unique_ptr<IPack> Metin2Game::CreatePack(std::string, std::string) { return nullptr; }
void Metin2Game::FinishEmerge(std::string, const PackMap&) {}
bool Metin2Game::LoadPackInfo(std::string, const nlohmann::json&) { return false; }
