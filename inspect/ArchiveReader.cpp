#include "ArchiveReader.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Crc32.h"
#include "Platform.h"
#include "TextCase.h"

void AddJsonName(nlohmann::json& object, const std::string& name) {
    object["name"] = name;
    if (!LibBrannock::IsValidUtf8(name)) {
        std::string hex;
        for (const char c : name) {
            hex += FormatText("%02x", static_cast<unsigned char>(c));
        }
        object["nameHex"] = hex;
    }
}

std::string HashText(uint32_t hash) { return FormatText("%08x", hash); }

bool OpenRegularFile(const std::string& path, std::ifstream& file, uint64_t& length) {
    // Only a regular file has a length, and opening a pipe could wait forever.
    const std::filesystem::path native = LibBrannock::Platform::NativePath(path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(native, error)) {
        return false;
    }
    length = std::filesystem::file_size(native, error);
    if (error) {
        return false;
    }
    file.open(native, std::ios::binary);
    return file.is_open();
}

const char* ReadStoredPieces(std::ifstream& file, uint64_t position, uint32_t size,
                             const IArchiveReader::TakePiece& take, uint32_t* crc) {
    LibBrannock::ByteBuffer piece;
    if (!piece.Resize(std::min<size_t>(size, LibBrannock::StreamPieceSize))) {
        return "not enough memory for its stored bytes";
    }
    file.clear();
    file.seekg(static_cast<std::streamoff>(position));
    for (uint32_t done = 0; done < size;) {
        const size_t length = std::min<size_t>(size - done, piece.Size());
        file.read(reinterpret_cast<char*>(piece.Data()), static_cast<std::streamsize>(length));
        if (file.gcount() != static_cast<std::streamsize>(length)) {
            return "cannot read its stored bytes";
        }
        if (crc != nullptr) {
            *crc = LibBrannock::Crc32Continue(*crc, piece.Data(), length);
        }
        if (!take(std::span<const uint8_t>(piece.Data(), length))) {
            return "";
        }
        done += static_cast<uint32_t>(length);
    }
    return nullptr;
}

const char* ReadStoredBytes(std::ifstream& file, uint64_t position, uint32_t size,
                            LibBrannock::ByteBuffer& bytes) {
    if (!bytes.Resize(size)) {
        return "not enough memory for its stored bytes";
    }
    if (size == 0) {
        return nullptr;
    }
    file.clear();
    file.seekg(static_cast<std::streamoff>(position));
    file.read(reinterpret_cast<char*>(bytes.Data()), static_cast<std::streamsize>(size));
    if (file.gcount() != static_cast<std::streamsize>(size)) {
        return "cannot read its stored bytes";
    }
    return nullptr;
}
