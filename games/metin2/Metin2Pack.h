#pragma once

// The writer of one Metin2 pack: one EterPack archive, that is an index file
// and a data file, with magic "EPKD" and version 2. A thin layer over
// LibBrannock::EterPack that picks the algorithm types from the pack's
// settings and turns the library's result codes into the true or false of
// IPack, with the cause of a failure in LastProblem. It prints nothing: the
// run reports a false result in its own words. Both files are written under
// temporary names and take their final names together, only when Save
// succeeds; a pack destroyed unsaved leaves the files at the final names as
// they were.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AlgorithmProvider.h"
#include "EterPack.h"
#include "EterPackFormat.h"
#include "GameInterfaces.h"
#include "PathPattern.h"
#include "output/AtomicFile.h"

// The magic and version in the header of every index this back end writes.
inline constexpr uint32_t EterPackMagic = LibBrannock::MakeFourcc('E', 'P', 'K', 'D');
inline constexpr uint32_t EterPackVersion = 2;
static_assert(EterPackMagic == 0x444B5045);

// One rule of a pack: the files its patterns cover (PathPattern::Covers)
// are stored under its algorithm type.
struct Metin2FileRule {
    std::vector<PathPattern> match;
    uint8_t epkCryptation = 0;
};

// The Metin2 settings of one pack.
struct Metin2PackSettings {
    uint8_t epkCryptation = 0;  // algorithm type of the files no rule covers
    uint8_t eixCryptation = 0;  // algorithm type of the pack's index file
    bool autoreg = false;  // true leaves the pack out of the "Index" file; unused by the writer
    std::vector<Metin2FileRule> rules;  // the first rule that covers a file decides its type

    // The algorithm type of the file at `pathBelowRoot` (below the root it
    // was found under): that of the first rule covering it, else
    // `epkCryptation`.
    uint8_t FileCryptation(std::string_view pathBelowRoot) const;

    // FileCryptation, marking in `covered` (one flag per pattern of each
    // rule, sized here) every pattern that covers the file.
    uint8_t FileCryptationNoting(std::string_view pathBelowRoot,
                                 std::vector<std::vector<bool>>& covered) const;

    // The rule patterns `covered` leaves unmarked, as their places below the
    // pack's object ("/rules/0/match/1") and their texts.
    std::vector<std::pair<std::string, std::string>> Uncovered(
        const std::vector<std::vector<bool>>& covered) const;
};

// Why the archive refused to store a file, in words, from what it told of
// the refusal; null for Refusal::None.
std::optional<std::string> RefusalText(const LibBrannock::ArchiveProblem& problem);

class Metin2Pack : public IPack {
public:
    // `provider` is not owned and must outlive the writer. The settings start
    // with the two types given here and `autoreg` false.
    Metin2Pack(LibBrannock::AlgorithmProvider* provider, uint8_t eixCryptation,
               uint8_t epkCryptation);

    Metin2Pack(const Metin2Pack&) = delete;
    Metin2Pack& operator=(const Metin2Pack&) = delete;

    // Copies the two 16-byte keys: `indexKey` for the index file, `dataKey`
    // for every stored file.
    void SetKeys(const uint8_t* indexKey, const uint8_t* dataKey);

    // Replaces the settings by a copy of `packSettings`.
    void SetSettings(const Metin2PackSettings& packSettings);

    // Starts a new, empty archive: creates the temporaries of the data file
    // at `epkPath` and of the index file at `eixPath`. Returns false when
    // either cannot be created.
    bool Create(const std::string& eixPath, const std::string& epkPath);

    // Encodes the file under the pack's `epkCryptation` and stores it, as
    // InsertFileAs with that type.
    // Returns false, with nothing of the file stored, when the type is not
    // known, the encoding fails, or the archive refuses the name (too long, or
    // already stored) or the bytes (the data file would pass 4 GiB, or a write
    // failed; the pack can then no longer be saved). Later files are still
    // stored.
    bool InsertFile(std::string name, const uint8_t* data, uint32_t size) override;

    // The algorithm type the pack's settings give the file (see
    // Metin2PackSettings::FileCryptation).
    uint32_t StorageTypeOf(std::string_view pathBelowRoot) const override;
    std::vector<std::pair<std::string, std::string>> PatternsMatchingNothing() const override {
        return settings.Uncovered(ruleCovered);
    }

    // Encodes the file under the algorithm type `storageType` (taken modulo
    // 256) and stores it; its record carries that type.
    bool InsertFileAs(std::string name, const uint8_t* data, uint32_t size,
                      uint32_t storageType) override;

    // Types the provider stores as is (type 0), read in pieces.
    bool StoresAsIs(uint32_t storageType) const override;
    bool InsertStreamed(std::string name, IFileSource& source, uint32_t size,
                        uint32_t storageType) override;

    std::optional<std::map<uint32_t, uint64_t>> StoredFilesByType() const override {
        return storedByType;
    }

    // An encoder with its own algorithm provider (the default registrations,
    // as Metin2Game's) and the data key as it is now; it encodes each file
    // under its PreparedFile::storageType. Keys changed later do not reach it.
    std::unique_ptr<IFileEncoder> CreateEncoder() override;

    // Stores what such an encoder made, as InsertFile would.
    bool PlaceFile(std::string name, PreparedFile& file) override;

    // Writes the index of every stored file, encoded under the pack's
    // `eixCryptation`, closes the data file, and gives both files their final
    // names. Returns false, removing both temporaries, when the index type is
    // not known, a file was refused for an unknown type (or the pack's own
    // type is unknown and no file was stored), a write of the data file
    // failed, or a file cannot be written or renamed.
    bool Save() override;

    std::string NameProblem(const std::string& name) const override;
    std::string LastProblem() const override { return problem; }

    // The data file, then the index file, as given to Create.
    std::vector<std::string> OutputPaths() const override { return {epkPath, eixPath}; }

private:
    bool Fail(std::string text);
    // True for Success; otherwise sets the problem that explains `result` of
    // storing a file, told further by `why`, and returns false.
    bool Stored(LibBrannock::ResultCode result, const LibBrannock::ArchiveProblem& why,
                uint8_t type);

    std::string eixPath;
    std::string epkPath;
    LibBrannock::AlgorithmProvider* provider;
    LibBrannock::EterPack eterPack;
    std::array<uint8_t, LibBrannock::KeySize> dataKey{};  // as given to SetKeys, for encoders
    Metin2PackSettings settings;
    // Which rule patterns covered a file; asked on the run's thread only.
    mutable std::vector<std::vector<bool>> ruleCovered;
    LibBrannock::AtomicFile indexFile;
    LibBrannock::AtomicFile dataFile;
    std::string problem;
    bool writeFailed = false;
    bool unknownTypeRefused = false;  // a file was refused for its algorithm type
    std::map<uint32_t, uint64_t> storedByType;
    // The algorithm types the provider stores as is, fixed at construction
    // so that StoresAsIs reads nothing another thread changes.
    std::array<bool, 256> asIsTypes{};
};
