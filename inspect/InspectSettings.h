#pragma once

// What korvath-inspect needs from the server configuration file that the
// packer used: the game, its settings (the suffixes of an archive's files,
// keys) and whether in-pack names were written in UTF-8. The files are
// read by the packer's own reader (RunConfiguration.h) and the games' own
// settings parsers, so a file the packer accepts is read the same way here,
// and one it refuses is refused.

#include <memory>
#include <string>

#include "GameInterfaces.h"

class IArchiveReader;
class NameTree;
class RunConfiguration;
struct GameEntry;
namespace LibBrannock {
class AlgorithmProvider;
}

struct InspectSettings {
    const GameEntry* game = nullptr;  // the game "client"."game" names
    // What the game read of the "game" object (keys are secrets: never
    // printed); the game's own readArchive reads archives with it.
    std::shared_ptr<const IGameSettingsReader> gameSettings;
    ArchiveFormat format;  // the game's archives as the settings name them
    // "client"."use-utf8": false means the packer wrote in-pack names in code
    // page 949, which matters when names are hashed again (--names).
    bool useUtf8 = false;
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

ArchiveFormat GetArchiveFormat(const InspectSettings& settings);

// The reader of the configured game for the archive at `basePath` (the
// packer's output directory text plus the pack name). `provider` and `names` (may be null) are not
// owned and outlive the reader.
std::unique_ptr<IArchiveReader> MakeArchiveReader(const InspectSettings& settings,
                                                  LibBrannock::AlgorithmProvider* provider,
                                                  const NameTree* names,
                                                  const std::string& basePath);

// True when neither file of the archive at `basePath` exists: a whole run
// that does not have the pack, as opposed to one whose pack is damaged.
bool ArchiveAbsent(const InspectSettings& settings, const std::string& basePath);
