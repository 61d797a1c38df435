#pragma once

// The writer of a dry run for Metin2: takes every file as Metin2Pack would,
// with the same refusals that can be told without the file's bytes, and
// writes nothing. The names go through an EterPack index of its own, so that
// lengths and CRC collisions are judged by the index's own checks.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AlgorithmProvider.h"
#include "EterPackIndex.h"
#include "GameInterfaces.h"
#include "Metin2Pack.h"

class Metin2CheckPack : public IPack {
public:
    // `provider` is not owned and must outlive the pack.
    Metin2CheckPack(LibBrannock::AlgorithmProvider* provider, const Metin2PackSettings& settings,
                    std::string eixPath, std::string epkPath);

    // Refuses what Metin2Pack::InsertFile would refuse for a name or a type:
    // an unknown data type, a name too long or holding a NUL, a name whose
    // CRC another stored name has, and, for files stored as they are (type
    // 0), bytes that would take the data file past 4 GiB. `data` is not
    // read and may be null. Encoded types are not encoded, so their sizes
    // are not checked against the 4 GiB limit.
    bool InsertFile(std::string name, const uint8_t* data, uint32_t size) override;

    // As Metin2Pack: the type the rules give, and InsertFile under it.
    uint32_t StorageTypeOf(std::string_view pathBelowRoot) const override;
    std::vector<std::pair<std::string, std::string>> PatternsMatchingNothing() const override {
        return settings.Uncovered(ruleCovered);
    }
    bool InsertFileAs(std::string name, const uint8_t* data, uint32_t size,
                      uint32_t storageType) override;
    std::optional<std::map<uint32_t, uint64_t>> StoredFilesByType() const override {
        return storedByType;
    }

    // False when a type is not known, as Metin2Pack::Save.
    bool Save() override;

    std::vector<std::string> OutputPaths() const override { return {epkPath, eixPath}; }
    std::string LastProblem() const override { return problem; }

private:
    LibBrannock::AlgorithmProvider* provider;
    Metin2PackSettings settings;
    mutable std::vector<std::vector<bool>> ruleCovered;  // as Metin2Pack's
    LibBrannock::EterPackIndex index;
    uint64_t rawBytes = 0;
    bool unknownTypeRefused = false;
    std::map<uint32_t, uint64_t> storedByType;
    std::string problem;
    std::string eixPath;
    std::string epkPath;
};
