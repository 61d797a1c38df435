#pragma once

// What korvath-inspect needs from the server configuration file that the
// packer used: the game, the two file-name suffixes of an archive, the
// Metin2 keys and whether in-pack names were written in UTF-8. The files are
// read by the packer's own reader (RunConfiguration.h) and the games' own
// settings parsers, so a file the packer accepts is read the same way here,
// and one it refuses is refused.

#include <cstdint>
#include <string>

#include "Metin2Game.h"

class RunConfiguration;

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
    uint32_t hfVersion = 0;  // "hf-version" the packer wrote with; the archive tells its own
    uint32_t pfVersion = 0;  // "pf-version"
};

// Reads the server configuration at `path` into `settings`, and with a
// non-empty `packListPath` the pack list too, into `run` (may be null when
// `packListPath` is empty). Returns false after printing what the packer
// prints for a file it refuses (its reader's text, then "Unable to load
// server configuration file PATH" or "Cannot load configuration file
// PATH"), or one line when "client"."game" names no game or the two
// suffixes would give both files of an archive the same path. Keys never
// appear in a message.
bool LoadInspectSettings(const std::string& path, InspectSettings& settings,
                         const std::string& packListPath = {}, RunConfiguration* run = nullptr);
