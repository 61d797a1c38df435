/*
 * Helpers that the archive readers and their callers share. MakeArchiveReader and GetArchiveFormat
 * choose by game: Metin2 against everything else. ArchiveAbsent uses the format's two suffixes to
 * tell whether a pack's files exist at all. The rest format names and hashes for output and read
 * one entry's stored bytes from an open data file.
 */
#include "ArchiveReader.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "DmoArchive.h"
#include "Metin2Archive.h"
#include "Platform.h"
#include "TextCase.h"

std::unique_ptr<IArchiveReader> MakeArchiveReader(const InspectSettings& settings,
                                                  LibBrannock::AlgorithmProvider* provider,
                                                  const NameTree* names,
                                                  const std::string& basePath) {
    // A Metin2 reader gets the algorithm provider and no name tree; any other game gets a
    // DmoArchive with the name tree and no provider.
    if (settings.game == InspectGame::Metin2) {
        return std::make_unique<Metin2Archive>(provider, settings, basePath);
    }
    return std::make_unique<DmoArchive>(settings, names, basePath);
}

ArchiveFormat GetArchiveFormat(const InspectSettings& settings) {
    if (settings.game == InspectGame::Metin2) {
        // The third member is the pack list name: "Index" for Metin2, empty for the other format.
        return {settings.eixExtension, settings.epkExtension, "Index", false};
    }
    return {settings.hfExtension, settings.pfExtension, std::string(), true};
}

bool ArchiveAbsent(const InspectSettings& settings, const std::string& basePath) {
    const ArchiveFormat format = GetArchiveFormat(settings);
    for (const std::string* suffix : {&format.indexSuffix, &format.dataSuffix}) {
        LibBrannock::Platform::FileStatus status;
        // Any status other than ENOENT counts as present, a failed look included, so a pack is
        // absent only when neither its index nor its data file exists.
        if (LibBrannock::Platform::StatusOf(basePath + *suffix, status, false) != ENOENT) {
            return false;
        }
    }
    return true;
}

void AddJsonName(nlohmann::json& object, const std::string& name) {
    object["name"] = name;
    // Names that are not valid UTF-8 also get "nameHex", two lower-case digits per byte (bytes
    // 0xC3 0x28 give "c328"), so the exact bytes stay recoverable.
    if (!LibBrannock::IsValidUtf8(name)) {
        std::string hex;
        for (const char c : name) {
            hex += FormatText("%02x", static_cast<unsigned char>(c));
        }
        object["nameHex"] = hex;
    }
}

std::string HashText(uint32_t hash) { return FormatText("%08x", hash); }

bool OpenRegularFile(const std::string& path, LibBrannock::InputFile& file, uint64_t& length) {
    // Checked on the open file, opened without waiting: a pipe put at the
    // name between a look and the open is never read.
    if (file.Open(path) != LibBrannock::InputProblem::None) {
        return false;
    }
    length = file.Size();
    return true;
}

const char* ReadStoredBytes(LibBrannock::InputFile& file, uint64_t position, uint32_t size,
                            LibBrannock::ByteBuffer& bytes) {
    if (!bytes.Resize(size)) {
        return "not enough memory for its stored bytes";
    }
    // The resize comes first, so a zero-size entry leaves an empty buffer and no read is made.
    if (size == 0) {
        return nullptr;
    }
    if (file.ReadExactlyAt(position, bytes.Data(), size) != LibBrannock::InputProblem::None) {
        return "cannot read its stored bytes";
    }
    return nullptr;
}
