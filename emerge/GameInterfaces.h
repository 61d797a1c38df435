#pragma once

// The seam between the run and the game back ends. The run knows games only
// through IGame and IPack; the back ends include this header and nothing else
// of emerge/.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ByteBuffer.h"
#include "ConfigMessages.h"
#include "PathPattern.h"
#include "Platform.h"

// For dry runs: 0 when a file could be created (or replaced) at `path`:
// it is no folder, and its folder exists and may be written to. Otherwise
// the error number the failed creation would give.
inline int OutputFileError(const std::string& path) {
    namespace Platform = LibBrannock::Platform;
    Platform::FileStatus status;
    if (Platform::StatusOf(path, status) == 0 && status.kind == Platform::FileKind::Folder) {
        return EISDIR;
    }
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (const int error = Platform::StatusOf(folder, status); error != 0) {
        return error;
    }
    if (status.kind != Platform::FileKind::Folder) {
        return ENOTDIR;
    }
    return Platform::WriteAccess(folder);
}

// One pack definition of the pack list.
struct PackInfo {
    std::vector<std::string>
        paths;             // root directories, in pack-list order; never empty once accepted
    std::string basic;     // replaces the root at the start of in-pack names; empty with noBasic
    bool noBasic = false;  // true makes in-pack names relative to their root
    // Files and folders left out of the pack: not opened, not entered.
    std::vector<PathPattern> exclude = {};
};

// Pack name -> definition. Iteration order is the hash table's own.
using PackMap = std::unordered_map<std::string, PackInfo>;

// One file on its way into a pack when the run packs with several workers:
// read by a worker, encoded there by the pack's IFileEncoder (if it has one),
// then handed to IPack::PlaceFile in the order of the walk.
struct PreparedFile {
    std::unique_ptr<uint8_t[]> contents;  // the file's bytes
    uint32_t size = 0;                    // the file's size, never 0
    uint32_t storageType = 0;             // IPack::StorageTypeOf the file, set before Encode
    LibBrannock::ByteBuffer encoded;      // the encoder's output; its meaning is the back end's
    int result = 0;                       // the encoder's result, in the back end's own terms
    bool encodedAsIs = false;             // the encoder left the bytes as they are in contents
    uint32_t checksum = 0;                // a checksum the encoder took, in the back end's terms
    // Set false by an encoder whose output stands alone: the run then reuses
    // `contents` for another file before PlaceFile, which must not read them.
    bool contentsNeeded = true;
    // The in-pack name as the pack keys it (its form and the key's meaning
    // are the back end's), when the encoder made it ready: work the one
    // thread that stores files then has not to do.
    bool keyedNameReady = false;
    std::string keyedName;
    uint32_t nameKey = 0;
    int keyedNameResult = 0;
};

// A file's bytes, read in order a piece at a time, for a pack that stores
// large files without holding them whole (IPack::InsertStreamed).
class IFileSource {
public:
    virtual ~IFileSource() = default;

    // Reads the next `size` bytes into `data`. False when the file ends
    // sooner or a read fails; the file is then not stored, and the run reports
    // it as a file that could not be read.
    virtual bool Read(uint8_t* data, size_t size) = 0;
};

// The per-file work of a pack that can be done away from it. A run with N
// workers asks its pack for N encoders and gives each to one worker thread:
// an encoder is used by one thread at a time, several encoders of one pack
// run at the same time, so an encoder shares nothing mutable with its pack or
// with the other encoders (its algorithms, keys and buffers are its own).
class IFileEncoder {
public:
    virtual ~IFileEncoder() = default;

    // Encodes `file.contents` for the in-pack name `name`, filling the
    // encoder's part of `file`. Never fails as such: a failure is recorded in
    // `file` and reported by PlaceFile.
    virtual void Encode(const std::string& name, PreparedFile& file) = 0;
};

// The writer of one pack. Created by IGame::CreatePack, fed by the run, saved
// once and destroyed right after Save, whatever its result.
//
// Threads: the members are called by one thread at a time: the run's thread,
// or, while the run packs with several workers, the worker that stores files
// at that moment (the run's thread leaves the pack alone until they are all
// stored, and the hand-over orders everything before it). The workers read
// (and, through CreateEncoder's encoders, encode) files at the same time, and
// PlaceFile is called in the order of the walk, where a single-threaded run
// calls InsertFile; both give the same pack.
class IPack {
public:
    virtual ~IPack() = default;

    // Takes one file into the pack under its in-pack name. Reads `data` only
    // during the call; `size` is never 0. In a dry run `data` is null. Returns false when the file
    // was not stored (the caller reports it and goes on).
    virtual bool InsertFile(std::string name, const uint8_t* data, uint32_t size) = 0;

    // How the file found at `pathBelowRoot` (its path below the root of the
    // pack it was found under, "/" between levels) is to be stored, in the
    // back end's own terms (Metin2: the algorithm type of its record, from
    // the pack's rules). The run hands the answer back with the file to
    // InsertFileAs or, through PreparedFile::storageType, to the encoder and
    // PlaceFile. Reads only settings fixed when the pack was created, so the
    // run's thread may ask while a worker stores files. 0 by default.
    virtual uint32_t StorageTypeOf(std::string_view /*pathBelowRoot*/) const { return 0; }

    // The patterns of the pack's own settings that choose how files are
    // stored (Metin2: the rules) and covered none of the files StorageTypeOf
    // was asked about: each as its place below the pack's object in the
    // pack list (a JSON pointer such as "/rules/0/match/1") and its text.
    // None by default.
    virtual std::vector<std::pair<std::string, std::string>> PatternsMatchingNothing() const {
        return {};
    }

    // Why the format can never store a file under the in-pack name `name`
    // (too long, say), or "" when it can. Asked before the file is opened,
    // so that such a file is not read for nothing; safe while a worker
    // stores files. "" by default.
    virtual std::string NameProblem(const std::string& /*name*/) const { return {}; }

    // InsertFile, the file stored the way `storageType` (see StorageTypeOf)
    // says. The default, for packs with one way of storing, is InsertFile.
    virtual bool InsertFileAs(std::string name, const uint8_t* data, uint32_t size,
                              uint32_t /*storageType*/) {
        return InsertFile(std::move(name), data, size);
    }

    // Whether files of `storageType` are stored as they are, so that the run
    // hands large ones to InsertStreamed instead of reading them whole. Reads
    // only what was fixed when the pack was created, so any thread may ask.
    // False by default.
    virtual bool StoresAsIs(uint32_t /*storageType*/) const { return false; }

    // Stores the file of `size` bytes that `source` reads, piece by piece,
    // exactly as InsertFileAs would store those bytes; called only for a type
    // StoresAsIs accepts. When the source fails, nothing of the file is kept
    // and the result is false (the caller asks the source why). The default
    // reads the file whole and calls InsertFileAs.
    virtual bool InsertStreamed(std::string name, IFileSource& source, uint32_t size,
                                uint32_t storageType) {
        std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
        if (!data || !source.Read(data.get(), size)) {
            return false;
        }
        return InsertFileAs(std::move(name), data.get(), size, storageType);
    }

    // The files stored so far, counted by the storage type they were stored
    // as; no value at all for a back end without storage types.
    virtual std::optional<std::map<uint32_t, uint64_t>> StoredFilesByType() const {
        return std::nullopt;
    }

    // Makes one encoder for a worker thread; null (the default) when the pack
    // has nothing to do per file but to store its bytes. Called before the
    // first file; the encoders are destroyed before Save.
    virtual std::unique_ptr<IFileEncoder> CreateEncoder() { return nullptr; }

    // Stores a file prepared by a worker exactly as InsertFileAs(name,
    // file.contents, file.size, file.storageType) would, with the same
    // result. The default, for packs without an encoder, is that call.
    virtual bool PlaceFile(std::string name, PreparedFile& file) {
        return InsertFileAs(std::move(name), file.contents.get(), file.size, file.storageType);
    }

    // Writes whatever the pack still needs. Called once, after the last
    // InsertFile, also when some insertions failed. Returns false when the pack
    // was not written completely.
    virtual bool Save() = 0;

    // Why the last InsertFile or Save returned false, as one line without a
    // line end ("the data file would pass 4 GiB"); empty when there is
    // nothing to add.
    virtual std::string LastProblem() const { return {}; }

    // A warning about the file the last InsertFile stored (it was stored
    // all the same), without a line end; empty for none. Taking it clears it.
    virtual std::string TakeWarning() { return {}; }

    // The paths of the files the pack writes, data first.
    virtual std::vector<std::string> OutputPaths() const { return {}; }
};

// A setting that is read, but cannot give an archive that can be read back.
struct SettingsProblem {
    std::string code;  // a short identifier for the run report ("unreadable-index")
    std::string text;  // what is wrong and what to write instead, without a line end
};

// What the configuration reader (RunConfiguration.h) hands to a game: the
// "game" object of the server configuration and each pack definition. The
// back ends read their settings through it, and so does korvath-inspect,
// which writes nothing.
class IGameSettings {
public:
    virtual ~IGameSettings() = default;

    // Reads the game's settings from the "game" object of the server
    // configuration. Returns false when they are not accepted, with the
    // cause added to `messages`.
    virtual bool LoadGameInfo(const nlohmann::json& game, ConfigMessages& messages) = 0;

    // Reads the game's own keys of one pack definition. Returns false when
    // the definition is not accepted, with the cause added to `messages`.
    virtual bool LoadPackInfo(std::string packName, const nlohmann::json& pack,
                              ConfigMessages& messages) = 0;

    // The settings read so far that cannot give a readable archive; asked
    // once the server configuration is read, before any file is.
    virtual std::vector<SettingsProblem> SettingsProblems() const { return {}; }
};

// What a game's archives look like on disk, as its settings name them: the
// two files of an archive are its base path (output directory text plus pack
// name) followed by one suffix each.
struct ArchiveFormat {
    std::string indexSuffix;  // the index file (Metin2) or hash file (Digimon Masters)
    std::string dataSuffix;   // the data file or pack file
    // The keys of the "game" object that give the two suffixes, for messages.
    const char* indexSuffixKey = "";
    const char* dataSuffixKey = "";
    // The file a whole run writes beside its packs ("Index"); empty for none.
    std::string packListName;
    // Entries are known by a hash of their name only, and named after the
    // files of a tree.
    bool hashedNames = false;
};

// A game's settings read without a back end, by a program that writes no
// pack (korvath-inspect): what the back end would read, and what it tells of
// the archives.
class IGameSettingsReader : public IGameSettings {
public:
    virtual ArchiveFormat Format() const = 0;
};

// One game back end per run, owned by the Emerger.
class IGame : public IGameSettings {
public:
    // Makes the writer of one pack, its files named from `basePath` (output
    // directory text + pack name). Returns null when the pack cannot be created.
    virtual std::unique_ptr<IPack> CreatePack(std::string packName, std::string basePath) = 0;

    // Called once after the last pack with the whole pack table; packs whose
    // names IsSafePackName refuses must not be used. Returns false when what
    // it writes could not be written.
    virtual bool FinishEmerge(std::string outputDir, const PackMap& packs) = 0;

    // The files a pack with the base path `basePath` writes, data first, as
    // its writer's OutputPaths would give them.
    virtual std::vector<std::string> PackOutputPaths(const std::string& /*basePath*/) const {
        return {};
    }

    // The files FinishEmerge writes into `outputDir` (none by default).
    virtual std::vector<std::string> FinishOutputPaths(const std::string& /*outputDir*/) const {
        return {};
    }

    // Why the last CreatePack returned null or FinishEmerge returned false,
    // as one line without a line end; empty when there is nothing to add.
    virtual std::string LastProblem() const { return {}; }

    // Makes every pseudo-random value that later packs draw (none, unless the
    // format needs one) depend on `seconds` instead of the clock.
    virtual void FixKeyTime(uint32_t /*seconds*/) {}

    // With true, later packs and FinishEmerge make every check and print
    // every line of a real run that can be had without writing, and create,
    // change or remove no file. Packs then get null data (see IPack).
    virtual void SetDryRun(bool /*dryRun*/) {}

    // The keys of the "game" object and of a pack object (beyond "path",
    // "basic" and "nobasic") that the back end reads.
    virtual std::vector<std::string> GameKeys() const { return {}; }
    virtual std::vector<std::string> PackKeys() const { return {}; }
};

// What a file name suffix holds that could lead its files out of the output
// folder or forge a line ("a \"/\"", "a backslash", "\"..\"", "a control
// character"), or null when it holds none of them.
inline const char* SuffixProblem(std::string_view suffix) {
    for (const char c : suffix) {
        if (c == '/') return "a \"/\"";
        if (c == '\\') return "a backslash";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "a control character";
    }
    if (suffix.find("..") != std::string_view::npos) return "\"..\"";
    return nullptr;
}

// Why `packName` cannot name files in the output folder, or null when it can:
// an empty name, an absolute one, one with a ".." level (either could write
// outside the folder), one that starts with a drive ("C:x", which a Windows
// client takes as a place on that drive), a backslash (a separator to the
// game client) or a control character (a forged line in a pack list, a name
// that prints as something else).
inline const char* PackNameProblem(std::string_view packName) {
    if (packName.empty()) {
        return "the name is empty";
    }
    if (packName.front() == '/') {
        return "the name is an absolute path";
    }
    if (packName.size() >= 2 && packName[1] == ':' &&
        ((packName[0] >= 'A' && packName[0] <= 'Z') ||
         (packName[0] >= 'a' && packName[0] <= 'z'))) {
        return "the name starts with a drive";
    }
    for (const char c : packName) {
        if (c == '\\') {
            return "the name holds a backslash";
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return "the name holds a control character";
        }
    }
    size_t start = 0;
    while (start <= packName.size()) {
        size_t end = packName.find('/', start);
        if (end == std::string_view::npos) {
            end = packName.size();
        }
        if (packName.substr(start, end - start) == "..") {
            return "the name holds a \"..\" level";
        }
        start = end + 1;
    }
    return nullptr;
}
