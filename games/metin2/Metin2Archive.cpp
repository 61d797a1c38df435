/*
 * Reads a Metin2 EterPack pair of index and data file. ReadIndex loads the index, decoding it with
 * a private provider when a container code is recognised. It copies each record into an
 * ArchiveEntry, appends the record's name to one shared string and then orders the entries by data
 * position. CheckRecords reports bad names, repeated CRCs and overlapping stored ranges from those
 * entries alone. OpenData must come before ReadEntry or ReadEntryPieces, which range-check,
 * CRC-check and decode each entry's stored bytes. Encrypted failures are held back while they all
 * fail alike, and FinishEntries turns them into one summary line or one line each.
 */
#include "Metin2Archive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "AlgorithmProvider.h"
#include "Crc32.h"
#include "CryptedObject.h"
#include "EterPackFormat.h"
#include "IAlgorithm.h"
#include "LittleEndian.h"
#include "Lz4Algorithm.h"
#include "Metin2Pack.h"
#include "ResultCode.h"

namespace {

// Why a decode failed, in words: the library gives AlgorithmFailure no text,
// and for a reader it nearly always means a wrong key or damaged bytes.
std::string DecodeFailureText(LibBrannock::ResultCode code) {
    // AlgorithmFailure is tested first so that its text can point at the key. Any other code uses
    // the library's text, or its number when the library gives none.
    if (code == LibBrannock::AlgorithmFailure) {
        return "the codec or the key refuses it (wrong key or damaged bytes)";
    }
    const char* text = LibBrannock::GetResultCodeText(code);
    return text != nullptr ? text : FormatText("result code %d", static_cast<int>(code));
}

// The four bytes of a container code as text, each unprintable byte as "?".
std::string FourccText(uint32_t fourcc) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((fourcc >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

// True when `stored` is a crypted-object container the provider knows
// whose payload is encrypted: one that only the right key opens.
bool IsEncrypted(const LibBrannock::AlgorithmProvider& provider,
                 const LibBrannock::ByteBuffer& stored) {
    // The size test comes first, so the header is never loaded from a blob shorter than it. A blob
    // the provider does not recognise counts as not encrypted.
    if (stored.Size() < LibBrannock::CryptedHeaderSize ||
        !provider.GetAlgorithmFromData(stored.Data(), stored.Size())->IsValid()) {
        return false;
    }
    // A nonzero encrypted size marks a payload that must be decrypted, whatever its compressed
    // size.
    return LibBrannock::LoadCryptedObjectHeader(stored.Data()).cryptedSize > 0;
}

// The algorithms see the record of an entry as the index stores it.
LibBrannock::AlgorithmParameters EntryParameters(const ArchiveEntry& entry, const std::string& name,
                                                 const Metin2Key& key) {
    LibBrannock::AlgorithmParameters parameters;
    LibBrannock::EterPackFileHeader& record = parameters.entry;
    record.id = entry.record;
    // The name is copied without its NUL. Its length came from strnlen over the name field, so it
    // fits the field; an unnamed entry copies nothing.
    std::memcpy(record.fileName, name.data(), name.size());
    record.fileNameCrc = entry.hash;
    record.realSize = entry.realSize;
    record.dataSize = entry.storedSize;
    record.dataCrc = entry.dataCrc;
    // Positions came from the record's 32-bit field in LoadRecords, so this cast gives back the
    // value the record held.
    record.dataPosition = static_cast<uint32_t>(entry.position);
    record.algorithmType = entry.algorithmType;
    // The key pointer refers into the archive's Metin2Key, so these parameters must not outlive
    // the archive.
    parameters.key = key.data();
    return parameters;
}

}  // namespace

// The two paths differ only by their extension; nothing is opened until ReadIndex or OpenData.
Metin2Archive::Metin2Archive(LibBrannock::AlgorithmProvider* provider,
                             const Metin2GameSettings& settings, const std::string& basePath)
    : provider(provider),
      eixPath(basePath + settings.eixExtension),
      epkPath(basePath + settings.epkExtension),
      eixKey(settings.eixKey),
      epkKey(settings.epkKey) {}

bool Metin2Archive::ReadIndexFile(LibBrannock::ByteBuffer& bytes, ProblemLog& log) const {
    // Fills bytes with the whole index file in one read, or logs why it could not.
    LibBrannock::InputFile in;
    uint64_t length = 0;
    if (!OpenRegularFile(eixPath, in, length)) {
        log.Add("cannot open the index file " + DisplayText(eixPath));
        return false;
    }
    // An empty index is refused here with its own message, before any decoding is tried.
    if (length == 0) {
        log.Add("the index file " + DisplayText(eixPath) + " is empty");
        return false;
    }
    // The length check keeps the cast from truncating where size_t is narrower than 64 bits.
    if (length > SIZE_MAX || !bytes.Resize(static_cast<size_t>(length))) {
        log.Add("not enough memory for the index file " + DisplayText(eixPath));
        return false;
    }
    if (in.ReadExactly(bytes.Data(), bytes.Size()) != LibBrannock::InputProblem::None) {
        log.Add("cannot read the index file " + DisplayText(eixPath));
        return false;
    }
    return true;
}

bool Metin2Archive::CheckIndexHeader(LibBrannock::EterPackIndexRecords& records,
                                     const uint8_t* image, size_t size, ProblemLog& log) {
    using namespace LibBrannock;
    // A failed Begin is reported as an image shorter than its header.
    if (records.Begin(image, size) != Success) {
        log.Add(FormatText("the index image is %zu bytes long, shorter than its %zu-byte header",
                           size, IndexHeaderSize));
        return false;
    }
    header = records.GetHeader();
    // A wrong magic or version is logged but is not fatal, so a nonstandard index still lists its
    // records.
    if (header.magic != EterPackMagic || header.version != EterPackVersion) {
        log.Add(
            FormatText("the index header holds magic 0x%08X and version %u, not \"EPKD\" and %u",
                       header.magic, header.version, EterPackVersion));
    }
    // Checked before anything is allocated for the records.
    if (!records.CountFits()) {
        log.Add(FormatText("the index announces %u records but holds only %zu", header.count,
                           records.GetRoom()));
        return false;
    }
    // Bytes after the last record are reported but otherwise ignored.
    if (records.GetTrailingBytes() > 0) {
        log.Add(FormatText("the index image has %zu bytes after its last record",
                           records.GetTrailingBytes()));
    }
    return true;
}

bool Metin2Archive::LoadRecords(const uint8_t* image, size_t size, ProblemLog& log) {
    using namespace LibBrannock;
    EterPackIndexRecords records;
    if (!CheckIndexHeader(records, image, size, log)) {
        return false;
    }
    // Earlier entries and names are dropped only after the header passes, so a failed header check
    // leaves them as they were.
    entries.clear();
    names.clear();
    // The count has passed CountFits, so this reservation is bounded by what the image holds.
    entries.reserve(header.count);
    for (uint32_t i = 0; i < header.count; ++i) {
        EterPackFileHeader record;
        ArchiveEntry entry;
        // A faulty record still becomes an entry. Its fault is kept for CheckNames to report, so
        // one bad record hides none of the others.
        entry.fault = records.Read(i, record);
        entry.record = i;
        entry.hasName = entry.fault != RecordFault::NameNotTerminated;
        // Only a NUL-terminated name is stored; the other entries are never given an offset into
        // names and read back as empty.
        if (entry.hasName) {
            const size_t length = strnlen(record.fileName, FileNameFieldSize);
            // Offsets are 32-bit, so this keeps the start of every name within UINT32_MAX before
            // the name is appended.
            if (names.size() > UINT32_MAX - length) {
                log.Add("the names of the index do not fit in memory");
                return false;
            }
            entry.nameOffset = static_cast<uint32_t>(names.size());
            entry.nameLength = static_cast<uint8_t>(length);
            names.append(record.fileName, length);
        }
        entry.realSize = record.realSize;
        entry.storedSize = record.dataSize;
        entry.position = record.dataPosition;
        entry.hash = record.fileNameCrc;
        entry.dataCrc = record.dataCrc;
        entry.algorithmType = record.algorithmType;
        entries.push_back(entry);
    }
    // Asks to drop the capacity left over from appending the names one by one.
    names.shrink_to_fit();

    // Data file order, so that reading the entries is one forward pass; equal
    // positions keep the record order. Sorted in place: no second copy.
    std::sort(entries.begin(), entries.end(), [](const ArchiveEntry& a, const ArchiveEntry& b) {
        // Example: records 2, 0 and 5 at positions 0, 64 and 64 sort as record 2, then 0, then 5.
        return a.position != b.position ? a.position < b.position : a.record < b.record;
    });
    return true;
}

bool Metin2Archive::ReadIndex(ProblemLog& log) {
    LibBrannock::ByteBuffer bytes;
    if (!ReadIndexFile(bytes, log)) {
        return false;
    }
    // The index is decoded by algorithms of its own, so that the image (192
    // bytes a record) is released as soon as the records are copied out,
    // rather than kept in the buffer of an algorithm the entries share.
    LibBrannock::AlgorithmProvider indexProvider;
    // Registering LZ4 here lets an index in an LZ4 container be recognised even when the shared
    // provider was not given LZ4.
    RegisterLz4Algorithms(&indexProvider);
    LibBrannock::IAlgorithm* algorithm =
        indexProvider.GetAlgorithmFromData(bytes.Data(), bytes.Size());
    if (!algorithm->IsValid()) {
        // No container code: an index stored as is. Its header decides
        // whether it really is one.
        indexForm = "plain image";
        return LoadRecords(bytes.Data(), bytes.Size(), log);
    }

    // The container code comes from the first four bytes, and the header's sizes then add the
    // form, as in a code followed by " compressed".
    indexForm = FourccText(LibBrannock::LoadLe32(bytes.Data()));
    if (bytes.Size() >= LibBrannock::CryptedHeaderSize) {
        const LibBrannock::CryptedObjectHeader container =
            LibBrannock::LoadCryptedObjectHeader(bytes.Data());
        // The encrypted size is tested first, so a container that is both compressed and encrypted
        // is shown as encrypted.
        indexForm += container.cryptedSize > 0      ? " encrypted"
                     : container.compressedSize > 0 ? " compressed"
                                                    : " stored";
    }
    LibBrannock::AlgorithmParameters parameters;
    // The index is decoded with its own key; entries use epkKey.
    parameters.key = eixKey.data();
    algorithm->SetParameters(parameters);
    // No record gives the index's real size, so 0 is passed for it.
    const LibBrannock::ResultCode decoded = algorithm->Decode(bytes.Data(), bytes.Size(), 0);
    if (decoded != LibBrannock::Success) {
        log.Add("the index file " + DisplayText(eixPath) +
                " does not decode: " + DecodeFailureText(decoded));
        return false;
    }
    // The encoded bytes are freed before the records are built from the algorithm's buffer, so
    // both images are not held at once.
    bytes.Clear();
    return LoadRecords(algorithm->GetBuffer(), algorithm->GetSize(), log);
}

std::string Metin2Archive::NameOf(const ArchiveEntry& entry) const {
    return std::string(StoredName(entry));
}

std::string_view Metin2Archive::StoredName(const ArchiveEntry& entry) const {
    // The view points into names, so it is valid only until the next LoadRecords clears that
    // string.
    return entry.hasName ? std::string_view(names).substr(entry.nameOffset, entry.nameLength)
                         : std::string_view();
}

std::string Metin2Archive::LabelOf(const ArchiveEntry& entry) const {
    // An entry without a usable name is shown by its record number instead, as in "record 12".
    return entry.hasName ? DisplayText(NameOf(entry)) : FormatText("record %u", entry.record);
}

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

// Matches ListLine: two ten-wide size columns and a five-wide type column, separated by single
// spaces, then two spaces before the name.
const char* Metin2Archive::ListHeading() const { return "      real     stored  type  name"; }

std::string Metin2Archive::ListLine(const ArchiveEntry& entry) const {
    return FormatText("%10u %10u %5u  ", entry.realSize, entry.storedSize, entry.algorithmType) +
           LabelOf(entry);
}

void Metin2Archive::AddNameJson(const ArchiveEntry& entry, nlohmann::json& object) const {
    if (entry.hasName) {
        AddJsonName(object, NameOf(entry));
    } else {
        // A null value rather than an absent key keeps a "name" field in every entry object.
        object["name"] = nullptr;
    }
}

nlohmann::json Metin2Archive::EntryJson(const ArchiveEntry& entry) const {
    nlohmann::json object = nlohmann::json::object();
    AddNameJson(entry, object);
    object["realSize"] = entry.realSize;
    object["storedSize"] = entry.storedSize;
    object["type"] = entry.algorithmType;
    object["position"] = entry.position;
    object["nameCrc"] = entry.hash;
    object["dataCrc"] = entry.dataCrc;
    return object;
}

void Metin2Archive::CheckRecords(ProblemLog& log) const {
    CheckNames(log);
    CheckOverlaps(log);
}

void Metin2Archive::CheckNames(ProblemLog& log) const {
    // In record order, so that a repeated CRC names the record the game
    // client finds (the later one replaces the earlier when an index loads).
    // The order is a list of 8-byte pairs, not a table of the entries.
    std::vector<std::pair<uint32_t, uint32_t>> byRecord;  // record, entry
    byRecord.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // Pairs sort by record number; the entry index never decides the order, since each record
        // number is given to one entry only.
        byRecord.emplace_back(entries[i].record, static_cast<uint32_t>(i));
    }
    std::sort(byRecord.begin(), byRecord.end());
    std::vector<std::pair<uint32_t, uint32_t>> byCrc;  // CRC, entry, for sound names only
    for (const auto& [record, i] : byRecord) {
        const ArchiveEntry& entry = entries[i];
        // Faulty names are reported once and left out of the CRC comparison, since their CRC
        // cannot be tied to a real name.
        switch (entry.fault) {
            case LibBrannock::RecordFault::NameNotTerminated:
                log.Add(LabelOf(entry) + ": the name has no terminating NUL");
                continue;
            case LibBrannock::RecordFault::NameCrcMismatch:
                log.Add(LabelOf(entry) +
                        FormatText(": the name does not match its CRC 0x%08X", entry.hash));
                continue;
            case LibBrannock::RecordFault::None:
                break;
        }
        byCrc.emplace_back(entry.hash, i);
    }
    // The record order is no longer needed, so its memory is released before the CRC list is
    // sorted.
    byRecord.clear();
    byRecord.shrink_to_fit();
    // Stable: within one CRC the records stay in record order.
    std::stable_sort(byCrc.begin(), byCrc.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each run of equal CRCs is compared with its first member. For example, CRCs 5, 5, 5, 9 give
    // two lines, each naming the first record with CRC 5.
    for (size_t k = 1; k < byCrc.size(); ++k) {
        size_t first = k - 1;
        while (k < byCrc.size() && byCrc[k].first == byCrc[first].first) {
            log.Add(LabelOf(entries[byCrc[k].second]) + ": its name CRC is that of " +
                    LabelOf(entries[byCrc[first].second]) + " too; only one of them can be found");
            ++k;
        }
    }
}

void Metin2Archive::CheckOverlaps(ProblemLog& log) const {
    // Entries are in data file order; any entry that starts before the
    // furthest end so far shares bytes with the entry that reaches it.
    uint64_t furthestEnd = 0;
    size_t furthest = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& entry = entries[i];
        // An entry with no stored bytes overlaps nothing and never becomes the furthest.
        if (entry.storedSize == 0) {
            continue;
        }
        // Example: A at 0 with 100 bytes, B at 50 with 10 and C at 80 with 5. B and C are both
        // reported against A, whose end of 100 stays the furthest.
        if (entry.position < furthestEnd) {
            log.Add(LabelOf(entry) + ": its stored bytes overlap those of " +
                    LabelOf(entries[furthest]));
        }
        const uint64_t end = entry.position + entry.storedSize;
        if (end > furthestEnd) {
            furthestEnd = end;
            furthest = i;
        }
    }
}

bool Metin2Archive::OpenData(ProblemLog& log) {
    // OpenRegularFile also sets dataLength, which each entry's range is later checked against.
    if (!OpenRegularFile(epkPath, dataFile, dataLength)) {
        log.Add("cannot open the data file " + DisplayText(epkPath));
        return false;
    }
    // Each pass over the data starts with nothing held and with holding allowed again.
    refusedEntries.clear();
    refusalsHeld = true;
    return true;
}

bool Metin2Archive::CheckStoredRange(size_t index, const std::string& label,
                                     ProblemLog& log) const {
    const ArchiveEntry& entry = entries[index];
    // Checked before any read, so a record that points past the end of the data file fails with
    // its own message rather than a short read.
    if (entry.position + entry.storedSize > dataLength) {
        log.Add(label +
                FormatText(": its %u stored bytes at position %llu run past the end of the data "
                           "file (%llu bytes)",
                           entry.storedSize, static_cast<unsigned long long>(entry.position),
                           static_cast<unsigned long long>(dataLength)));
        return false;
    }
    // An unknown type is refused here, before any byte is read.
    if (!provider->GetAlgorithm(entry.algorithmType)->IsValid()) {
        log.Add(label + FormatText(": unknown algorithm type %u", entry.algorithmType));
        return false;
    }
    return true;
}

bool Metin2Archive::ReadStored(size_t index, const std::string& label, ProblemLog& log) {
    const ArchiveEntry& entry = entries[index];
    if (!CheckStoredRange(index, label, log)) {
        return false;
    }
    if (const char* problem = ReadStoredBytes(dataFile, entry.position, entry.storedSize, stored)) {
        log.Add(label + ": " + problem);
        return false;
    }
    // The CRC covers the bytes as stored, before decoding, so damaged bytes are caught before the
    // key is tried.
    if (LibBrannock::Crc32(stored.Data(), stored.Size()) != entry.dataCrc) {
        log.Add(label + ": its stored bytes do not match their CRC");
        return false;
    }
    return true;
}

bool Metin2Archive::ReadEntry(size_t index, std::span<const uint8_t>& data, ProblemLog& log) {
    const ArchiveEntry& entry = entries[index];
    const std::string label = LabelOf(entry);
    if (!ReadStored(index, label, log)) {
        return false;
    }
    LibBrannock::IAlgorithm* algorithm = provider->GetAlgorithm(entry.algorithmType);
    // Parameters are set first because the algorithms see the entry's record and key only through
    // them.
    algorithm->SetParameters(EntryParameters(entry, NameOf(entry), epkKey));
    // Whether the entry is encrypted is decided before DecodeInPlace, which overwrites the
    // container header this reads.
    const bool encrypted = IsEncrypted(*provider, stored);
    // The stored bytes are not needed once decoded: an encrypted payload is
    // decrypted where it lies.
    const LibBrannock::ResultCode decoded =
        algorithm->DecodeInPlace(stored.Data(), stored.Size(), entry.realSize);
    if (decoded != LibBrannock::Success) {
        RefuseEntry(index, decoded, encrypted, log);
        return false;
    }
    // One encrypted success shows that the failures held so far were not all alike in cause, so
    // each of them gets its own line now.
    if (encrypted) {
        ReleaseRefusals(log);  // the key is right
    }
    // A decode that succeeds but gives a size other than the record's is still a failure.
    if (algorithm->GetSize() != entry.realSize) {
        log.Add(label + FormatText(": decodes to %zu bytes, the index records %u",
                                   algorithm->GetSize(), entry.realSize));
        return false;
    }
    // The span refers to the algorithm's buffer rather than to a copy of it.
    data = std::span<const uint8_t>(algorithm->GetBuffer(), algorithm->GetSize());
    return true;
}

bool Metin2Archive::StreamsEntry(size_t index) const {
    const ArchiveEntry& entry = entries[index];
    // An entry whose record gives another plain size is read whole, so that
    // it is told as ReadEntry tells it.
    return entry.storedSize > LibBrannock::StreamPieceSize && entry.realSize == entry.storedSize &&
           LibBrannock::StoresAsIs(provider, entry.algorithmType);
}

bool Metin2Archive::ReadEntryPieces(size_t index, const TakePiece& take, ProblemLog& log) {
    // Entries that need decoding, or that are small, go through the base class's whole-entry path.
    if (!StreamsEntry(index)) {
        return IArchiveReader::ReadEntryPieces(index, take, log);
    }
    const ArchiveEntry& entry = entries[index];
    const std::string label = LabelOf(entry);
    if (!CheckStoredRange(index, label, log)) {
        return false;
    }
    // The CRC starts from the value for empty input and is carried through every piece, so the
    // whole range is checked without holding it in memory.
    uint32_t crc = LibBrannock::Crc32(nullptr, 0);
    const char* problem = ReadStoredPieces(dataFile, entry.position, entry.storedSize, take, &crc);
    if (problem != nullptr) {
        // An empty problem text means the failure needs no line here.
        if (*problem != '\0') {
            log.Add(label + ": " + problem);
        }
        return false;
    }
    if (crc != entry.dataCrc) {
        log.Add(label + ": its stored bytes do not match their CRC");
        return false;
    }
    return true;
}

void Metin2Archive::RefuseEntry(size_t index, LibBrannock::ResultCode code, bool encrypted,
                                ProblemLog& log) {
    // A failure is held only while holding is on and its code matches the code of those already
    // held; the first held failure sets that code.
    if (encrypted && refusalsHeld && (refusedEntries.empty() || code == refusalCode)) {
        refusalCode = code;
        refusedEntries.push_back(static_cast<uint32_t>(index));
        return;
    }
    // An encrypted failure with another code ends holding, so the held entries get their lines
    // before this one. A failure of an unencrypted entry leaves the held ones alone.
    if (encrypted) {
        ReleaseRefusals(log);
    }
    log.Add(LabelOf(entries[index]) + ": does not decode: " + DecodeFailureText(code));
}

void Metin2Archive::ReleaseRefusals(ProblemLog& log) {
    for (const uint32_t index : refusedEntries) {
        log.Add(LabelOf(entries[index]) + ": does not decode: " + DecodeFailureText(refusalCode));
    }
    refusedEntries.clear();
    // Releases the list's memory, since nothing can be held again until the next OpenData.
    refusedEntries.shrink_to_fit();
    refusalsHeld = false;
}

void Metin2Archive::FinishEntries(ProblemLog& log) {
    // One entry alone tells nothing its own line does not.
    if (refusedEntries.size() > 1) {
        // AlgorithmFailure gets the summary's own wording; any other code keeps the library's
        // text.
        const std::string cause = refusalCode == LibBrannock::AlgorithmFailure
                                      ? std::string("the codec or the key refuses every one")
                                      : DecodeFailureText(refusalCode);
        log.Add(FormatText("all %zu encrypted entries fail to decode alike (%s): likely a wrong "
                           "\"epk-keys\" in the server configuration, or a wrong algorithm type "
                           "in the records",
                           refusedEntries.size(), cause.c_str()),
                refusedEntries.size());
        // Cleared first, so the summarised entries get no lines of their own; with a single entry
        // held, ReleaseRefusals gives it its own line instead.
        refusedEntries.clear();
    }
    // Also ends holding, so reads made without a new OpenData report each failure at once.
    ReleaseRefusals(log);
}
