/*
 * Reads one pack made of an index file and a data file. ReadIndex loads the index bytes, decodes
 * them under the algorithm their container code names (or takes them as they are), and copies the
 * records out into entries sorted by data position. CheckRecords then reports unterminated names,
 * names that miss their CRC, repeated name CRCs and stored byte ranges that overlap. ReadEntry
 * reads from the data file that OpenData opened and measured: it checks each entry's bytes against
 * the file length and their CRC, then decodes them with the data key. Each problem becomes one
 * line in the ProblemLog, so one bad record does not hide the rest.
 */
#include "Metin2Archive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "AlgorithmProvider.h"
#include "Crc32.h"
#include "CryptedObject.h"
#include "EterPackFormat.h"
#include "IAlgorithm.h"
#include "LittleEndian.h"
#include "Metin2Pack.h"
#include "ResultCode.h"

namespace {

// Why a decode failed, in words: the library gives AlgorithmFailure no text,
// and for a reader it nearly always means a wrong key or damaged bytes.
std::string DecodeFailureText(LibBrannock::ResultCode code) {
    if (code == LibBrannock::AlgorithmFailure) {
        return "the codec or the key refuses it (wrong key or damaged bytes)";
    }
    const char* text = LibBrannock::GetResultCodeText(code);
    // A code the library has no text for is shown by its number instead.
    return text != nullptr ? text : FormatText("result code %d", static_cast<int>(code));
}

// The four bytes of a container code as text, each unprintable byte as "?".
std::string FourccText(uint32_t fourcc) {
    std::string text;
    // The lowest byte comes first, so a code loaded little-endian reads in file order: the bytes
    // 'M', 'C', 'O', 'Z' at the start of the file give "MCOZ".
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((fourcc >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

// The name field need not be terminated. The length stops at FileNameFieldSize, and a length equal
// to it means no NUL was found (LoadRecords uses this to set hasName).
size_t NameLength(const LibBrannock::EterPackFileHeader& record) {
    return strnlen(record.fileName, LibBrannock::FileNameFieldSize);
}

// The CRC covers the name's bytes only, without the terminating NUL.
bool NameMatchesCrc(const LibBrannock::EterPackFileHeader& record) {
    return LibBrannock::Crc32(reinterpret_cast<const uint8_t*>(record.fileName),
                              NameLength(record)) == record.fileNameCrc;
}

}  // namespace

// Each path is the base path with the extension from the settings appended, so a base "pack/x"
// with ".eix" gives "pack/x.eix".
Metin2Archive::Metin2Archive(LibBrannock::AlgorithmProvider* provider,
                             const InspectSettings& settings, const std::string& basePath)
    : provider(provider),
      eixPath(basePath + settings.eixExtension),
      epkPath(basePath + settings.epkExtension),
      eixKey(settings.eixKey),
      epkKey(settings.epkKey) {}

// Reads the whole index file into `bytes` in one read. An unopenable file, an empty one, one too
// large to hold, or a short read each log a line and return false.
bool Metin2Archive::ReadIndexFile(LibBrannock::ByteBuffer& bytes, ProblemLog& log) const {
    std::ifstream in;
    uint64_t length = 0;
    if (!OpenInputFile(eixPath, in, length)) {
        log.Add("cannot open the index file " + DisplayText(eixPath));
        return false;
    }
    if (length == 0) {
        log.Add("the index file " + DisplayText(eixPath) + " is empty");
        return false;
    }
    // The size is checked before the cast, so a length that size_t cannot hold is refused rather
    // than cut short by it.
    if (length > SIZE_MAX || !bytes.Resize(static_cast<size_t>(length))) {
        log.Add("not enough memory for the index file " + DisplayText(eixPath));
        return false;
    }
    in.read(reinterpret_cast<char*>(bytes.Data()), static_cast<std::streamsize>(bytes.Size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.Size())) {
        log.Add("cannot read the index file " + DisplayText(eixPath));
        return false;
    }
    return true;
}

// Turns the raw index bytes into the index image in `image`, and records in indexForm how they
// were stored, for Describe and DescribeJson.
bool Metin2Archive::DecodeIndex(const LibBrannock::ByteBuffer& bytes,
                                LibBrannock::ByteBuffer& image, ProblemLog& log) {
    // The provider picks the algorithm from the leading bytes; an invalid one means no known
    // container code was found.
    LibBrannock::IAlgorithm* algorithm = provider->GetAlgorithmFromData(bytes.Data(), bytes.Size());
    if (!algorithm->IsValid()) {
        // No container code: an index stored as is. Its header decides below
        // whether it really is one.
        indexForm = "plain image";
        if (!image.Resize(bytes.Size())) {
            log.Add("not enough memory for the index image");
            return false;
        }
        std::memcpy(image.Data(), bytes.Data(), bytes.Size());
        return true;
    }

    indexForm = FourccText(LibBrannock::LoadLe32(bytes.Data()));
    // The form word is added only when the bytes hold a whole container header. The encrypted size
    // is tested first, so a container that gives both an encrypted and a compressed size reads as
    // encrypted.
    if (bytes.Size() >= LibBrannock::CryptedHeaderSize) {
        const LibBrannock::CryptedObjectHeader container =
            LibBrannock::LoadCryptedObjectHeader(bytes.Data());
        indexForm += container.cryptedSize > 0      ? " encrypted"
                     : container.compressedSize > 0 ? " compressed"
                                                    : " stored";
    }
    LibBrannock::AlgorithmParameters parameters;
    parameters.key = eixKey.data();
    algorithm->SetParameters(parameters);
    // Unlike ReadEntry, no expected size is passed here (0). The image takes whatever length
    // GetSize reports afterwards.
    const LibBrannock::ResultCode decoded = algorithm->Decode(bytes.Data(), bytes.Size(), 0);
    if (decoded != LibBrannock::Success) {
        log.Add("the index file " + DisplayText(eixPath) +
                " does not decode: " + DecodeFailureText(decoded));
        return false;
    }
    // The algorithm instance is shared with the entries, so its result is
    // copied out before any entry is decoded.
    if (!image.Resize(algorithm->GetSize())) {
        log.Add("not enough memory for the index image");
        return false;
    }
    // An empty result copies nothing, so GetBuffer's pointer is not used when there are no bytes
    // behind it.
    if (image.Size() > 0) {
        std::memcpy(image.Data(), algorithm->GetBuffer(), image.Size());
    }
    return true;
}

// Parses the image into header, entries and records. A wrong magic or version is only logged,
// while a record count the image cannot hold stops the load.
bool Metin2Archive::LoadRecords(const LibBrannock::ByteBuffer& image, ProblemLog& log) {
    using namespace LibBrannock;
    if (image.Size() < IndexHeaderSize) {
        log.Add(FormatText("the index image is %zu bytes long, shorter than its %zu-byte header",
                           image.Size(), IndexHeaderSize));
        return false;
    }
    header = LoadIndexHeader(image.Data());
    if (header.magic != EterPackMagic || header.version != EterPackVersion) {
        log.Add(
            FormatText("the index header holds magic 0x%08X and version %u, not \"EPKD\" and %u",
                       header.magic, header.version, EterPackVersion));
    }
    // room is how many whole records fit after the header; an image holding the header plus two
    // and a half records gives room 2. The count is compared with room rather than multiplied, so
    // a huge announced count cannot overflow.
    const size_t room = (image.Size() - IndexHeaderSize) / FileHeaderSize;
    if (header.count > room) {
        log.Add(
            FormatText("the index announces %u records but holds only %zu", header.count, room));
        return false;
    }
    // This cannot underflow because count <= room. Leftover bytes are reported but do not fail the
    // load.
    const size_t extra = image.Size() - IndexHeaderSize - FileHeaderSize * header.count;
    if (extra > 0) {
        log.Add(FormatText("the index image has %zu bytes after its last record", extra));
    }

    std::vector<EterPackFileHeader> fileOrder;
    std::vector<ArchiveEntry> fileOrderEntries;
    fileOrder.reserve(header.count);
    fileOrderEntries.reserve(header.count);
    for (uint32_t i = 0; i < header.count; ++i) {
        const EterPackFileHeader record =
            LoadFileHeader(image.Data() + IndexHeaderSize + FileHeaderSize * i);
        ArchiveEntry entry;
        entry.record = i;
        // A name that fills the whole field has no NUL. It gets no outputName and is labelled by
        // its record number instead, as in "record 12".
        entry.hasName = NameLength(record) < FileNameFieldSize;
        if (entry.hasName) {
            entry.outputName.assign(record.fileName, NameLength(record));
            entry.label = DisplayText(entry.outputName);
        } else {
            entry.label = FormatText("record %u", i);
        }
        entry.realSize = record.realSize;
        entry.storedSize = record.dataSize;
        entry.position = record.dataPosition;
        entry.hash = record.fileNameCrc;
        entry.dataCrc = record.dataCrc;
        entry.algorithmType = record.algorithmType;
        fileOrder.push_back(record);
        fileOrderEntries.push_back(std::move(entry));
    }

    // Data file order, so that reading the entries is one forward pass.
    std::vector<size_t> order(fileOrder.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // stable_sort keeps records that share a data position in record order, so the same index
    // always gives the same order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return fileOrder[a].dataPosition < fileOrder[b].dataPosition;
    });
    // Both vectors are filled from one order, so entries[k] and records[k] describe the same
    // record. CheckRecords and ReadEntry rely on this pairing.
    entries.clear();
    records.clear();
    entries.reserve(order.size());
    records.reserve(order.size());
    for (const size_t i : order) {
        entries.push_back(std::move(fileOrderEntries[i]));
        records.push_back(fileOrder[i]);
    }
    return true;
}

// Runs the three steps in order and stops at the first that fails, leaving its lines in the log.
// The raw bytes and the image are local, so only entries and records remain once this returns.
bool Metin2Archive::ReadIndex(ProblemLog& log) {
    LibBrannock::ByteBuffer bytes;
    if (!ReadIndexFile(bytes, log)) {
        return false;
    }
    LibBrannock::ByteBuffer image;
    if (!DecodeIndex(bytes, image, log)) {
        return false;
    }
    return LoadRecords(image, log);
}

// One line giving the index form and the entry count, with "entry" or "entries" chosen by
// CountText.
std::string Metin2Archive::Describe() const {
    return "Metin2, index " + indexForm + ", " + CountText(entries.size(), "entry", "entries");
}

void Metin2Archive::DescribeJson(nlohmann::json& archive) const {
    archive["game"] = "Metin2";
    archive["index"] = {{"form", indexForm},
                        {"magic", header.magic},
                        {"version", header.version},
                        {"count", header.count}};
}

void Metin2Archive::CheckRecords(ProblemLog& log) const {
    // In record order, so that a repeated CRC names the record the game
    // client finds (the later one replaces the earlier when an index loads).
    std::vector<size_t> byRecord(entries.size());
    std::iota(byRecord.begin(), byRecord.end(), size_t{0});
    std::sort(byRecord.begin(), byRecord.end(),
              [&](size_t a, size_t b) { return entries[a].record < entries[b].record; });
    std::unordered_map<uint32_t, size_t> firstWithCrc;
    for (const size_t i : byRecord) {
        const ArchiveEntry& entry = entries[i];
        // A record without a terminated name, or whose name misses its CRC, is reported and kept
        // out of the duplicate check.
        if (!entry.hasName) {
            log.Add(entry.label + ": the name has no terminating NUL");
            continue;
        }
        if (!NameMatchesCrc(records[i])) {
            log.Add(entry.label +
                    FormatText(": the name does not match its CRC 0x%08X", records[i].fileNameCrc));
            continue;
        }
        // The earliest record in record order keeps the CRC, and each later one is reported
        // against it. Records 3 and 9 sharing a CRC give one line for record 9 that names record
        // 3.
        const auto [first, inserted] = firstWithCrc.emplace(entry.hash, i);
        if (!inserted) {
            log.Add(entry.label + ": its name CRC is that of " + entries[first->second].label +
                    " too; only one of them can be found");
        }
    }

    // Entries are in data file order; any entry that starts before the
    // furthest end so far shares bytes with the entry that reaches it.
    uint64_t furthestEnd = 0;
    size_t furthest = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& entry = entries[i];
        // An entry with no stored bytes can share none, so it is neither reported nor allowed to
        // move furthestEnd.
        if (entry.storedSize == 0) {
            continue;
        }
        // With A at 0 for 100 bytes, B at 80 for 10 and C at 95 for 10, B and C are both reported
        // against A. B's end of 90 never passes A's 100; C's end of 105 then becomes the furthest.
        if (entry.position < furthestEnd) {
            log.Add(entry.label + ": its stored bytes overlap those of " + entries[furthest].label);
        }
        const uint64_t end = entry.position + entry.storedSize;
        if (end > furthestEnd) {
            furthestEnd = end;
            furthest = i;
        }
    }
}

// Opens the data file and keeps it open, with its length, for every later ReadEntry.
bool Metin2Archive::OpenData(ProblemLog& log) {
    if (!OpenInputFile(epkPath, dataFile, dataLength)) {
        log.Add("cannot open the data file " + DisplayText(epkPath));
        return false;
    }
    return true;
}

// `index` counts in data file order, as entries are held. On success `data` points into the
// algorithm's buffer rather than into a copy.
bool Metin2Archive::ReadEntry(size_t index, std::span<const uint8_t>& data, ProblemLog& log) {
    const ArchiveEntry& entry = entries[index];
    const LibBrannock::EterPackFileHeader& record = records[index];
    // Checked against the length OpenData found, before any byte is read.
    if (entry.position + entry.storedSize > dataLength) {
        log.Add(entry.label +
                FormatText(": its %u stored bytes at position %llu run past the end of the data "
                           "file (%llu bytes)",
                           entry.storedSize, static_cast<unsigned long long>(entry.position),
                           static_cast<unsigned long long>(dataLength)));
        return false;
    }
    LibBrannock::IAlgorithm* algorithm = provider->GetAlgorithm(entry.algorithmType);
    if (!algorithm->IsValid()) {
        log.Add(entry.label + FormatText(": unknown algorithm type %u", entry.algorithmType));
        return false;
    }
    // ReadStoredBytes returns a problem text, or null on success. The bytes land in the member
    // buffer stored, which is reused from entry to entry.
    if (const char* problem = ReadStoredBytes(dataFile, entry.position, entry.storedSize, stored)) {
        log.Add(entry.label + ": " + problem);
        return false;
    }
    // The CRC covers the stored, still encoded bytes, so damage is caught before any decode is
    // tried.
    if (LibBrannock::Crc32(stored.Data(), stored.Size()) != entry.dataCrc) {
        log.Add(entry.label + ": its stored bytes do not match their CRC");
        return false;
    }
    LibBrannock::AlgorithmParameters parameters;
    // The algorithm gets the whole record along with the data key.
    parameters.entry = record;
    parameters.key = epkKey.data();
    algorithm->SetParameters(parameters);
    const LibBrannock::ResultCode decoded =
        algorithm->Decode(stored.Data(), stored.Size(), entry.realSize);
    if (decoded != LibBrannock::Success) {
        log.Add(entry.label + ": does not decode: " + DecodeFailureText(decoded));
        return false;
    }
    // A decode that reports success but gives a length other than realSize is still refused.
    if (algorithm->GetSize() != entry.realSize) {
        log.Add(entry.label + FormatText(": decodes to %zu bytes, the index records %u",
                                         algorithm->GetSize(), entry.realSize));
        return false;
    }
    data = std::span<const uint8_t>(algorithm->GetBuffer(), algorithm->GetSize());
    return true;
}
