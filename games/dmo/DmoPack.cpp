/*
 * Writes a pack file and its hash file. Open checks the versions and paths, creates the pack file
 * and writes its 8-byte version header. InsertFile and InsertStreamed then append each file's
 * bytes and record a hash entry whose offset is the pack file position. Save encodes the collected
 * entries as a version 16, 17 or 18 hash file and gives both files their final names together. A
 * failed data write sets writeFailed, which makes Save discard the pack. DmoNameHashes notes each
 * name's hash so that a second name with the same hash yields a warning. Failures are reported as
 * text in problem.
 */
#include "DmoPack.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ByteBuffer.h"
#include "ConsolePrint.h"
#include "DmoHashTable.h"
#include "DmoTransforms.h"
#include "LittleEndian.h"
#include "Platform.h"
#include "TextCase.h"
#include "output/Replacement.h"

namespace {

// Accepts 16 through 19, so version 19 passes Open; only Save refuses it, because it has no table
// layout.
bool IsKnownHashFileVersion(uint32_t hfVersion) {
    return hfVersion >= DmoHashFileVersion16 && hfVersion <= DmoHashFileVersion19;
}

void PrintSamePath(const std::string& hashFilePath) {
    ConsolePrint(
        "--> ERROR: the hash file %s would overwrite the pack file; give \"hf-ext\" and "
        "\"pf-ext\" different values\n",
        Printable(hashFilePath).c_str());
}

// The bytes that follow the version in a hash file of `hfVersion`, or false
// when they cannot be made. Version 19 has no table layout.
bool EncodeHashTable(const std::vector<DmoHashEntry>& entries, uint32_t hfVersion,
                     EdtKeyTime keyTime, std::vector<uint8_t>& body) {
    // Version 16 stores this table as is. Versions 17 and 18 compress it, scramble it with
    // keyTime, and prefix the scrambled length.
    const std::vector<uint8_t> bufData = BuildHashTable(entries, hfVersion);
    if (hfVersion == DmoHashFileVersion16) {
        body = bufData;
        return true;
    }
    if (hfVersion != DmoHashFileVersion17 && hfVersion != DmoHashFileVersion18) {
        return false;
    }
    std::vector<uint8_t> compressed;
    if (!CompressBuffer(bufData, compressed)) {
        return false;
    }
    std::vector<uint8_t> outCrypt;
    if (hfVersion == DmoHashFileVersion17) {
        EdtEncode1(compressed, outCrypt, DmoHashFile17Flags, keyTime);
    } else {
        EdtEncode2(compressed, outCrypt, DmoHashFile18Flags, keyTime);
    }
    // The length field is 32 bits; a longer table cannot be described.
    if (outCrypt.size() > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    body.clear();
    body.reserve(DmoHashFileLengthSize + outCrypt.size());
    LibBrannock::AppendLe32(static_cast<uint32_t>(outCrypt.size()), body);
    body.insert(body.end(), outCrypt.begin(), outCrypt.end());
    return true;
}

}  // namespace

// Starts at 5381 and takes hash x 33 + byte for each counted byte, lowering A to Z and wrapping
// modulo 2^32. For example, "A.b" gives 5381 x 33 + 97 = 177670, then 177670 x 33 + 98 = 5863208,
// the same hash as "ab" and "a/b".
uint32_t HashEntryName(const std::string& name) {
    // "/" would become "\", and "\" is skipped like ".": neither counts.
    const auto hashBytes = [](std::string_view bytes, bool lowerAscii) {
        uint32_t hash = 5381;
        for (char c : bytes) {
            uint8_t byte = static_cast<uint8_t>(c);
            if (byte == '.' || byte == '\\' || byte == '/') {
                continue;
            }
            if (lowerAscii && byte >= 'A' && byte <= 'Z') {
                byte = static_cast<uint8_t>(byte - 'A' + 'a');
            }
            hash = hash * 33 + byte;
        }
        return hash;
    };
    // An ASCII name lowers A to Z only, whatever the locale: hashed where it
    // is, without a lowered copy.
    if (std::all_of(name.begin(), name.end(),
                    [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
        return hashBytes(name, true);
    }
    // The lowered copy is hashed with lowerAscii false, since LowerCase has already done the
    // lowering.
    return hashBytes(LibBrannock::LowerCase(name), false);
}

// The checks run in order (pack version, hash version, shared output file), and the first one that
// fails prints a single line.
bool CheckDmoPackOpen(const std::string& hashFilePath, const std::string& packFilePath,
                      uint32_t pfVersion, uint32_t hfVersion) {
    if (pfVersion != DmoPackFileVersion) {
        ConsolePrint("Unsupported DMO PackFile %u\n", pfVersion);
        return false;
    }
    if (!IsKnownHashFileVersion(hfVersion)) {
        ConsolePrint("Unsupported DMO HashFile %u\n", hfVersion);
        return false;
    }
    // Equal suffixes (two empty ones too), a link from one to the other, or
    // names equal up to a NUL name one file for both; the hash file, written
    // last, would replace the pack. Refused before anything is created.
    if (LibBrannock::IsSameOutputFile(hashFilePath, packFilePath)) {
        PrintSamePath(hashFilePath);
        return false;
    }
    return true;
}

std::string DmoNameHashes::Note(uint32_t hash, std::string_view name) {
    // The table is grown before it would become more than half full, which keeps probing short and
    // guarantees that the probe loop below finds an empty slot. When bits is 0, Grow makes 1024
    // slots.
    if ((nameEnds.size() + 1) * 2 > slots.size()) {
        Grow();
    }
    // Linear probing wraps around with a mask, which works because the slot count is always a
    // power of two.
    for (size_t i = SlotOf(hash);; i = (i + 1) & (slots.size() - 1)) {
        Slot& slot = slots[i];
        // slot.name is a 1-based index into nameEnds, so 0 marks an empty slot. Each new name is
        // appended to the single `names` string.
        if (slot.name == 0) {
            names.append(name);
            nameEnds.push_back(names.size());
            slot = {hash, static_cast<uint32_t>(nameEnds.size())};
            return {};
        }
        // Only the first name with a given hash is stored. A later name with that hash, including
        // the same name noted again, gets this warning text instead.
        if (slot.hash == hash) {
            return std::string(name) + " has the name hash of " +
                   std::string(NameAt(slot.name - 1)) +
                   " (case, dots and separators do not count); the client finds only one of them";
        }
    }
}

size_t DmoNameHashes::SlotOf(uint32_t hash) const {
    // Fibonacci hashing: names that differ in their last bytes spread too.
    return static_cast<size_t>((hash * uint64_t{0x9E3779B97F4A7C15}) >> (64 - bits));
}

// Name i spans from the end of name i-1 (or from 0) to nameEnds[i] inside `names`.
std::string_view DmoNameHashes::NameAt(size_t index) const {
    const size_t start = index == 0 ? 0 : nameEnds[index - 1];
    return std::string_view(names).substr(start, nameEnds[index] - start);
}

// Each growth doubles the table (bits goes 10, 11, 12, ...) and reinserts every occupied slot.
// Slots keep only name indices, so the stored names never move.
void DmoNameHashes::Grow() {
    const std::vector<Slot> old = std::exchange(slots, {});
    bits = bits == 0 ? 10 : bits + 1;
    slots.assign(size_t{1} << bits, Slot{});
    for (const Slot& slot : old) {
        if (slot.name == 0) {
            continue;
        }
        size_t i = SlotOf(slot.hash);
        while (slots[i].name != 0) {
            i = (i + 1) & (slots.size() - 1);
        }
        slots[i] = slot;
    }
}

// The size is stored twice, in size and sizeCopy, and every entry gets the same flag.
DmoHashEntry MakeHashEntry(const std::string& name, uint32_t size, uint64_t offset) {
    DmoHashEntry entry;
    entry.flag = DmoHashEntryFlag;
    entry.size = size;
    entry.sizeCopy = size;
    entry.hash = HashEntryName(name);
    entry.offset = offset;
    return entry;
}

bool DmoPack::Open(std::string hashFilePath, std::string packFilePath, uint32_t pfVersion,
                   uint32_t hfVersion, EdtKeyTime keyTime) {
    // Everything is checked before any file is created, so a refusal leaves nothing on disk.
    if (!CheckDmoPackOpen(hashFilePath, packFilePath, pfVersion, hfVersion)) {
        return false;
    }
    if (!packStream.Create(packFilePath)) {
        return Fail("cannot create " + packFilePath, packStream);
    }
    packStream.GatherSmallWrites(LibBrannock::PackDataGathering);
    std::vector<uint8_t> header;
    LibBrannock::AppendLe64(DmoPackFileVersion, header);
    // If the 8-byte header cannot be written, the pack file just created is discarded. The members
    // are set only when Open succeeds.
    if (!packStream.Write(header.data(), header.size())) {
        Fail("cannot write " + packFilePath, packStream);
        packStream.Discard();
        return false;
    }
    this->hashFilePath = std::move(hashFilePath);
    this->packFilePath = std::move(packFilePath);
    this->hfVersion = hfVersion;
    this->keyTime = keyTime;
    return true;
}

// Clears the problem and the warning of the previous insert, and refuses empty files, missing
// data, and a pack already holding 2^32 - 1 entries.
std::optional<uint64_t> DmoPack::StartEntry(uint32_t size, bool hasData) {
    problem.clear();
    warning.clear();
    if (size == 0 || !hasData || entries.size() >= std::numeric_limits<uint32_t>::max()) {
        problem = size == 0 ? "the file is empty" : "the pack holds too many files";
        return std::nullopt;
    }
    // Taken from the file itself, so that bytes left by an earlier failed
    // write are counted.
    const std::optional<uint64_t> offset = packStream.Position();
    // Without an open file the offset stays empty, and the caller returns false with problem set.
    if (!offset) {
        problem = "the pack file is not open";
    }
    return offset;
}

bool DmoPack::InsertFile(std::string name, const uint8_t* data, uint32_t size) {
    const std::optional<uint64_t> offset = StartEntry(size, data != nullptr);
    if (!offset) {
        return false;
    }
    // A partial write sets writeFailed, so Save will discard the pack, even though later inserts
    // can still go on.
    if (!packStream.Write(data, size)) {
        writeFailed = true;
        return Fail("cannot write " + packFilePath, packStream);
    }
    entries.push_back(MakeHashEntry(name, size, *offset));
    // The insert succeeds even when a name hash collides; the caller finds the collision in
    // warning.
    warning = namesByHash.Note(entries.back().hash, name);
    return true;
}

bool DmoPack::InsertStreamed(std::string name, IFileSource& source, uint32_t size,
                             uint32_t /*storageType*/) {
    const std::optional<uint64_t> offset = StartEntry(size, true);
    if (!offset) {
        return false;
    }
    LibBrannock::ByteBuffer piece;
    // A file smaller than StreamPieceSize allocates a buffer only as large as the file.
    if (!piece.Resize(std::min<size_t>(size, LibBrannock::StreamPieceSize))) {
        problem = "out of memory";
        return false;
    }
    for (uint32_t done = 0; done < size;) {
        const size_t length = std::min<size_t>(size - done, piece.Size());
        // A source that fails to read cuts the pack file back to this entry's offset. It leaves
        // writeFailed unset, so the pack remains usable for later files.
        if (!source.Read(piece.Data(), length)) {
            // The pieces already written go again: the next file starts
            // where this one did.
            if (done > 0 && !packStream.Truncate(*offset)) {
                writeFailed = true;
                return Fail("cannot write " + packFilePath, packStream);
            }
            return false;
        }
        if (!packStream.Write(piece.Data(), length)) {
            writeFailed = true;
            return Fail("cannot write " + packFilePath, packStream);
        }
        done += static_cast<uint32_t>(length);
    }
    entries.push_back(MakeHashEntry(name, size, *offset));
    warning = namesByHash.Note(entries.back().hash, name);
    return true;
}

// Always returns false, so callers can return its result directly.
bool DmoPack::Fail(const std::string& what, const LibBrannock::AtomicFile& file) {
    problem = what;
    // The temporary failed: name it as well.
    if (!file.FailedPath().empty() && file.FailedPath() != file.FinalPath()) {
        problem += " (" + file.FailedPath() + ")";
    }
    problem += std::string(": ") + LibBrannock::Platform::ErrorText(file.LastError());
    return false;
}

bool DmoPack::Save() {
    problem.clear();
    if (!packStream.IsOpen()) {
        problem = "the pack file is not open";
        return false;
    }
    // After a failed data write, the pack's offsets and contents can no longer be trusted, so no
    // hash file is made.
    if (writeFailed) {
        problem = "files could not be written to " + packFilePath;
        packStream.Discard();
        return false;
    }
    if (hfVersion == DmoHashFileVersion19) {
        problem = "hash file version 19 cannot be written";
        packStream.Discard();
        return false;
    }
    std::vector<uint8_t> version;
    // The hash file is the 4-byte version followed by the encoded body.
    LibBrannock::AppendLe32(hfVersion, version);
    std::vector<uint8_t> table;
    if (!EncodeHashTable(entries, hfVersion, keyTime, table)) {
        problem = "the hash table cannot be encoded";
        packStream.Discard();
        return false;
    }

    LibBrannock::AtomicFile hashStream;
    // Each failure from here until ReplaceOrHold discards the pack file, and the hash file is
    // never given its final name.
    if (!hashStream.Create(hashFilePath)) {
        Fail("cannot create " + hashFilePath, hashStream);
        packStream.Discard();
        return false;
    }
    if (!hashStream.Write(version.data(), version.size()) ||
        !hashStream.Write(table.data(), table.size())) {
        Fail("cannot write " + hashFilePath, hashStream);
        packStream.Discard();
        return false;
    }
    // Both files take their final names as one: no crash leaves the new
    // pack file beside the old hash file, or the other way round.
    int replaceError = 0;
    std::string failedPath;
    // When ReplaceOrHold fails, problem names the path that could not be completed, and the pack
    // is not discarded here.
    if (!LibBrannock::ReplaceOrHold({&packStream, &hashStream}, replaceError, failedPath)) {
        problem =
            "cannot complete " + failedPath + ": " + LibBrannock::Platform::ErrorText(replaceError);
        return false;
    }
    return true;
}
