#pragma once

// What korvath-inspect needs from the server configuration file that the
// packer used: the game, the two file-name suffixes of an archive, the
// Metin2 keys and whether in-pack names were written in UTF-8. The "game"
// object is read by the game back end's own LoadGameInfo, so a file the
// packer accepts is read the same way here.

#include <string>

#include "Metin2Game.h"

enum class InspectGame { Metin2, DigimonMasters };

struct InspectSettings {
    InspectGame game = InspectGame::Metin2;
    // "client"."use-utf8": false means the packer wrote in-pack names in code
    // page 949, which matters when names are hashed again (--names).
    bool useUtf8 = false;

    // Metin2: index file basePath + eixExtension, data file basePath + epkExtension.
    std::string eixExtension;
    std::string epkExtension;
    Metin2Key eixKey{};  // secret: never printed
    Metin2Key epkKey{};  // secret: never printed

    // Digimon Masters: hash file basePath + hfExtension, pack file basePath + pfExtension.
    std::string hfExtension;
    std::string pfExtension;
};

// Reads the server configuration at `path` into `settings`. Returns false
// after printing one line naming the problem: the file cannot be read or is
// not a JSON object, "client" does not name "Metin2" or "DigimonMasters",
// the back end refuses the "game" object (it may print its own line first),
// or the two suffixes would give both files of an archive the same path.
// Keys never appear in a message.
bool LoadInspectSettings(const std::string& path, InspectSettings& settings);
