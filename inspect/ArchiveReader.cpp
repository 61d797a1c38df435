#include "ArchiveReader.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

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
