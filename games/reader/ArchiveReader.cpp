/*
 * Helpers shared by the archive readers: JSON and hexadecimal naming of entries, opening an input
 * file, and reading an entry's stored bytes whole or in pieces. The two readers return null on
 * success or a short phrase that the caller puts into a line about the entry.
 */
#include "ArchiveReader.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Crc32.h"
#include "Platform.h"
#include "TextCase.h"

// "name" is always set; a byte 0xE9 adds "e9" to "nameHex", two digits for each byte.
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

// Zero-padded: 0x1A2B gives "00001a2b".
std::string HashText(uint32_t hash) { return FormatText("%08x", hash); }

// `length` is set only when the open succeeds.
bool OpenRegularFile(const std::string& path, LibBrannock::InputFile& file, uint64_t& length) {
    // Checked on the open file, opened without waiting: a pipe put at the
    // name between a look and the open is never read.
    if (file.Open(path) != LibBrannock::InputProblem::None) {
        return false;
    }
    length = file.Size();
    return true;
}

const char* ReadStoredPieces(LibBrannock::InputFile& file, uint64_t position, uint32_t size,
                             const IArchiveReader::TakePiece& take, uint32_t* crc) {
    LibBrannock::ByteBuffer piece;
    // The buffer is one piece at most, smaller for a smaller entry.
    if (!piece.Resize(std::min<size_t>(size, LibBrannock::StreamPieceSize))) {
        return "not enough memory for its stored bytes";
    }
    for (uint32_t done = 0; done < size;) {
        // Each round reads what is left or a whole buffer: an entry of two and a half pieces reads
        // two full pieces and one half.
        const size_t length = std::min<size_t>(size - done, piece.Size());
        if (file.ReadExactlyAt(position + done, piece.Data(), length) !=
            LibBrannock::InputProblem::None) {
            return "cannot read its stored bytes";
        }
        if (crc != nullptr) {
            *crc = LibBrannock::Crc32Continue(*crc, piece.Data(), length);
        }
        if (!take(std::span<const uint8_t>(piece.Data(), length))) {
            // The empty text tells a refused piece apart from a read failure (a phrase) and from
            // success (null).
            return "";
        }
        done += static_cast<uint32_t>(length);
    }
    return nullptr;
}

const char* ReadStoredBytes(LibBrannock::InputFile& file, uint64_t position, uint32_t size,
                            LibBrannock::ByteBuffer& bytes) {
    if (!bytes.Resize(size)) {
        return "not enough memory for its stored bytes";
    }
    // Nothing to read for an empty entry.
    if (size == 0) {
        return nullptr;
    }
    if (file.ReadExactlyAt(position, bytes.Data(), size) != LibBrannock::InputProblem::None) {
        return "cannot read its stored bytes";
    }
    return nullptr;
}
