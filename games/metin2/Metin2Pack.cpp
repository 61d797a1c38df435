/*
 * Writes one archive, a data file and an index file, through the library's EterPack, and turns
 * each library result code into true or false plus a text in `problem`. Create opens both files
 * under temporary names. Files then go in either directly (InsertFile, InsertFileAs,
 * InsertStreamed) or in two steps: an encoder from CreateEncoder fills a PreparedFile, and
 * PlaceFile stores it. Every store ends in Stored, which counts successes by type and sets sticky
 * flags that Save checks before it writes the index and gives both files their final names. The
 * settings pick each file's algorithm type from the first rule covering it, and note which
 * patterns ever covered a file.
 */
#include "Metin2Pack.h"

#include <cstring>
#include <utility>

#include "EterPackIndex.h"
#include "IAlgorithm.h"
#include "Platform.h"
#include "output/Replacement.h"

namespace {

// The same wording serves the error numbers of the output files and the systemError the archive
// reports.
std::string SystemError(int error) { return LibBrannock::Platform::ErrorText(error); }

// "<what><the file that failed>: <reason>", naming the final file too when
// the temporary is the one that failed.
std::string FileProblem(const std::string& what, const LibBrannock::AtomicFile& file) {
    // FailedPath may be the temporary, so the final path is added after it, giving "cannot create
    // <temporary> (for <final>): <reason>".
    std::string text = what + file.FailedPath();
    if (file.FailedPath() != file.FinalPath()) {
        text += " (for " + file.FinalPath() + ")";
    }
    return text + ": " + SystemError(file.LastError());
}

// The encoder's result travels in PreparedFile::result as this number; the
// file's algorithm type in PreparedFile::storageType.
class Metin2FileEncoder : public IFileEncoder {
public:
    // The encoder gets a provider of its own, built here, and the pack's default type; Encode
    // itself uses each file's storageType.
    Metin2FileEncoder(const uint8_t* dataKey, uint8_t algorithmType)
        : encoder(std::make_unique<LibBrannock::AlgorithmProvider>(), dataKey, algorithmType) {}

    // Fills every PreparedFile field that PlaceFile reads back. The type is cut to 8 bits, so 257
    // encodes as type 1.
    void Encode(const std::string& name, PreparedFile& file) override {
        LibBrannock::EncodedFile encoded;
        encoder.Encode(name, file.contents.get(), file.size, static_cast<uint8_t>(file.storageType),
                       encoded);
        // Kept as an int here; PlaceFile casts it back to a ResultCode.
        file.result = static_cast<int>(encoded.result);
        file.encodedAsIs = encoded.storedAsIs;
        file.checksum = encoded.dataCrc;
        file.encoded = std::move(encoded.bytes);
        // Tells PlaceFile to use this ready index name instead of deriving one again from the
        // plain name.
        file.keyedNameReady = true;
        file.keyedName = std::move(encoded.name.escaped);
        file.nameKey = encoded.name.crc;
        file.keyedNameResult = static_cast<int>(encoded.name.form);
        // The encoded bytes are all the pack needs, unless they are the file's own.
        file.contentsNeeded = encoded.result != LibBrannock::Success || encoded.storedAsIs;
    }

private:
    LibBrannock::EterPackEncoder encoder;
};

}  // namespace

// Rules are tried in order and the first with any covering pattern wins: with rule 0 (type 1) and
// rule 1 (type 2) both covering a path, the result is 1; with neither, the pack's own type.
uint8_t Metin2PackSettings::FileCryptation(std::string_view pathBelowRoot) const {
    for (const Metin2FileRule& rule : rules) {
        if (AnyCovers(rule.match, pathBelowRoot)) {
            return rule.epkCryptation;
        }
    }
    return epkCryptation;
}

// Unlike FileCryptation it does not stop at the first match, so every covering pattern gets
// marked. `covered` is rebuilt, all false, whenever its rule count differs from the settings'.
uint8_t Metin2PackSettings::FileCryptationNoting(std::string_view pathBelowRoot,
                                                 std::vector<std::vector<bool>>& covered) const {
    if (covered.size() != rules.size()) {
        covered.clear();
        for (const Metin2FileRule& rule : rules) {
            covered.emplace_back(rule.match.size(), false);
        }
    }
    std::optional<uint8_t> type;
    for (size_t r = 0; r < rules.size(); ++r) {
        const std::vector<PathPattern>& match = rules[r].match;
        for (size_t m = 0; m < match.size(); ++m) {
            // Once the type is known, only patterns not yet seen covering
            // a file are still asked.
            if ((covered[r][m] && type) || !match[m].Covers(pathBelowRoot)) {
                continue;
            }
            covered[r][m] = true;
            if (!type) {
                // Only the first covering pattern in rule order sets the type; later covering ones
                // are just marked.
                type = rules[r].epkCryptation;
            }
        }
    }
    return type.value_or(epkCryptation);
}

// A flag missing from `covered` counts as unmarked, so before any file was asked every pattern is
// listed. A pattern 0 of rule 1 that covered nothing yields ("/rules/1/match/0", its text).
std::vector<std::pair<std::string, std::string>> Metin2PackSettings::Uncovered(
    const std::vector<std::vector<bool>>& covered) const {
    std::vector<std::pair<std::string, std::string>> patterns;
    for (size_t r = 0; r < rules.size(); ++r) {
        for (size_t m = 0; m < rules[r].match.size(); ++m) {
            if (r < covered.size() && m < covered[r].size() && covered[r][m]) {
                continue;
            }
            patterns.emplace_back("/rules/" + std::to_string(r) + "/match/" + std::to_string(m),
                                  rules[r].match[m].Text());
        }
    }
    return patterns;
}

// The archive shares the same unowned provider. The as-is answer is read here once for each of the
// 256 types.
Metin2Pack::Metin2Pack(LibBrannock::AlgorithmProvider* provider, uint8_t eixCryptation,
                       uint8_t epkCryptation)
    : provider(provider), eterPack(provider) {
    settings.eixCryptation = eixCryptation;
    settings.epkCryptation = epkCryptation;
    for (size_t type = 0; type < asIsTypes.size(); ++type) {
        asIsTypes[type] = eterPack.StoresAsIs(static_cast<uint8_t>(type));
    }
}

// Both keys go to the archive unchanged. The data key is also copied, as many bytes as the key
// array holds, for encoders made later; a null one leaves that copy all zero.
void Metin2Pack::SetKeys(const uint8_t* indexKey, const uint8_t* dataKey) {
    eterPack.SetKeys(indexKey, dataKey);
    if (dataKey != nullptr) {
        std::memcpy(this->dataKey.data(), dataKey, this->dataKey.size());
    } else {
        this->dataKey.fill(0);
    }
}

void Metin2Pack::SetSettings(const Metin2PackSettings& packSettings) { settings = packSettings; }

// Sets the text, drops both temporaries, and returns false so a caller can end with `return
// Fail(...)`.
bool Metin2Pack::Fail(std::string text) {
    problem = std::move(text);
    indexFile.Discard();
    dataFile.Discard();
    return false;
}

// The library's result codes stop here: the run only needs to know whether
// the step worked, and why not, which LastProblem tells in words.

bool Metin2Pack::Create(const std::string& eixPath, const std::string& epkPath) {
    // Kept before any check, so OutputPaths names them even after a failed Create.
    this->eixPath = eixPath;
    this->epkPath = epkPath;
    if (!dataFile.Create(epkPath)) {
        return Fail(FileProblem("cannot create ", dataFile));
    }
    dataFile.GatherSmallWrites(LibBrannock::PackDataGathering);
    // The data file is created first; when the index cannot be created, Fail also drops the data
    // file's temporary.
    if (!indexFile.Create(eixPath)) {
        return Fail(FileProblem("cannot create ", indexFile));
    }
    if (eterPack.Create(dataFile, indexFile, EterPackMagic, EterPackVersion) !=
        LibBrannock::ResultCode::Success) {
        return Fail("cannot open " + epkPath);
    }
    return true;
}

// Rules play no part here: the pack's own type is used.
bool Metin2Pack::InsertFile(std::string name, const uint8_t* data, uint32_t size) {
    return InsertFileAs(std::move(name), data, size, settings.epkCryptation);
}

// A const call that still marks the mutable `ruleCovered`; the 8-bit type is widened.
uint32_t Metin2Pack::StorageTypeOf(std::string_view pathBelowRoot) const {
    return settings.FileCryptationNoting(pathBelowRoot, ruleCovered);
}

bool Metin2Pack::InsertFileAs(std::string name, const uint8_t* data, uint32_t size,
                              uint32_t storageType) {
    // Only the low 8 bits count: a storageType of 257 stores as type 1.
    const uint8_t type = static_cast<uint8_t>(storageType);
    LibBrannock::ArchiveProblem why;
    const LibBrannock::ResultCode result = eterPack.Put(name, data, size, type, &why);
    return Stored(result, why, type);
}

bool Metin2Pack::StoresAsIs(uint32_t storageType) const {
    // The cast keeps the index inside the 256 entries.
    return asIsTypes[static_cast<uint8_t>(storageType)];
}

bool Metin2Pack::InsertStreamed(std::string name, IFileSource& source, uint32_t size,
                                uint32_t storageType) {
    const uint8_t type = static_cast<uint8_t>(storageType);
    bool readFailed = false;
    LibBrannock::ArchiveProblem why;
    const LibBrannock::ResultCode result = eterPack.PutStreamed(
        name, [&source](uint8_t* data, size_t length) { return source.Read(data, length); }, size,
        type, readFailed, &why);
    // A failure of the source, not of the pack: Stored is skipped, so no count or sticky flag
    // changes.
    if (readFailed) {
        problem.clear();  // the run reports the file as not read
        return false;
    }
    return Stored(result, why, type);
}

// Refusal::None yields nothing, so a caller can fall back to the result code's own text.
std::optional<std::string> RefusalText(const LibBrannock::ArchiveProblem& problem) {
    using LibBrannock::Refusal;
    switch (problem.refusal) {
        case Refusal::NameTooLong:
            return "the name is " + std::to_string(problem.nameLength) + " bytes long; at most " +
                   std::to_string(LibBrannock::MaxFileNameLength) + " fit";
        case Refusal::NulInName:
            return "the name holds a NUL character";
        case Refusal::NameStored:
            return "the name is already stored";
        case Refusal::CrcCollision:
            // Without the colliding stored name the wording stays general.
            return problem.storedName.empty()
                       ? "the name's CRC-32 is already stored"
                       : "the name has the CRC-32 of the stored " + problem.storedName;
        case Refusal::DataFileFull:
            return "the data file would pass 4 GiB";
        case Refusal::IndexFull:
            return "the index holds as many files as it can number";
        case Refusal::None:
            break;
    }
    return std::nullopt;
}

// Tells, without storing, whether the archive would refuse the name, empty when it would not.
std::string Metin2Pack::NameProblem(const std::string& name) const {
    // Lower-casing makes a name at most half as long again: a name this short
    // fits without being escaped.
    if (name.size() <= LibBrannock::MaxFileNameLength * 2 / 3 &&
        name.find('\0') == std::string::npos) {
        return {};
    }
    // Otherwise the name is escaped as the archive would, and the length reported is the escaped
    // one, so a NameTooLong text counts escaped bytes.
    const std::string escaped = LibBrannock::EscapeFileName(name);
    LibBrannock::ArchiveProblem why;
    why.refusal = LibBrannock::NameFormRefusal(escaped);
    why.nameLength = escaped.size();
    return RefusalText(why).value_or(std::string());
}

// Clears `problem` first, so a success leaves no text from an earlier file.
bool Metin2Pack::Stored(LibBrannock::ResultCode result, const LibBrannock::ArchiveProblem& why,
                        uint8_t type) {
    problem.clear();
    switch (result) {
        case LibBrannock::ResultCode::Success:
            ++storedByType[type];
            return true;
        case LibBrannock::ResultCode::UnsupportedAlgorithm:
            // Sticky: Save refuses the pack once any file was refused for its type.
            unknownTypeRefused = true;
            problem = "unknown epk-cryptation " + std::to_string(type);
            return false;
        case LibBrannock::ResultCode::CannotReadFiles:
            // Sticky as well; Save then fails without writing the index.
            writeFailed = true;
            // The output file's own error comes first because it names the path that failed; then
            // the archive's systemError, then a plain phrase.
            problem = dataFile.LastError() != 0
                          ? FileProblem("cannot write ", dataFile)
                          : "cannot write " + dataFile.FinalPath() + ": " +
                                (why.systemError != 0 ? SystemError(why.systemError)
                                                      : std::string("write failed"));
            return false;
        default: {
            if (std::optional<std::string> refusal = RefusalText(why)) {
                problem = std::move(*refusal);
                return false;
            }
            const char* text = LibBrannock::GetResultCodeText(result);
            // GetResultCodeText may give null, hence the fallback.
            problem = text != nullptr ? text : "the encoding failed";
            return false;
        }
    }
}

std::unique_ptr<IFileEncoder> Metin2Pack::CreateEncoder() {
    return std::make_unique<Metin2FileEncoder>(dataKey.data(), settings.epkCryptation);
}

// Rebuilds the library's EncodedFile from what the encoder left. The encoded bytes are moved out
// of `file`, and the plain contents are passed only when the encoder marked them needed, else
// null.
bool Metin2Pack::PlaceFile(std::string name, PreparedFile& file) {
    LibBrannock::EncodedFile encoded;
    encoded.result = static_cast<LibBrannock::ResultCode>(file.result);
    encoded.storedAsIs = file.encodedAsIs;
    encoded.dataCrc = file.checksum;
    encoded.bytes = std::move(file.encoded);
    const uint8_t* data = file.contentsNeeded ? file.contents.get() : nullptr;
    const uint8_t type = static_cast<uint8_t>(file.storageType);
    LibBrannock::ArchiveProblem why;
    LibBrannock::ResultCode result;
    if (file.keyedNameReady) {
        LibBrannock::IndexName indexName;
        indexName.escaped = std::move(file.keyedName);
        indexName.crc = file.nameKey;
        indexName.form = static_cast<LibBrannock::ResultCode>(file.keyedNameResult);
        result = eterPack.PutEncoded(indexName, encoded, data, file.size, type, &why);
    } else {
        result = eterPack.PutEncoded(name, encoded, data, file.size, type, &why);
    }
    return Stored(result, why, type);
}

bool Metin2Pack::Save() {
    problem.clear();
    if (!dataFile.IsOpen()) {
        problem = "the pack is not open";
        return false;
    }
    // A file refused for an unknown type is missing from the pack, and a
    // pack of an unknown type that stored nothing would be written empty:
    // neither is written. Files that rules gave known types make a whole
    // pack, whatever the pack's own type.
    LibBrannock::IAlgorithm* dataAlgorithm =
        provider != nullptr ? provider->GetAlgorithm(settings.epkCryptation) : nullptr;
    // A type counts as known only when the provider has an algorithm for it that reports itself
    // valid; with no provider it is unknown.
    const bool knownType = dataAlgorithm != nullptr && dataAlgorithm->IsValid();
    // With the pack's own type unknown but three files stored under a rule's known type 1,
    // `storedByType` is not empty and the save goes on.
    if (unknownTypeRefused || (!knownType && storedByType.empty())) {
        return Fail("unknown epk-cryptation " + std::to_string(settings.epkCryptation));
    }
    if (writeFailed) {
        return Fail("files could not be written to " + dataFile.FinalPath());
    }
    LibBrannock::ArchiveProblem why;
    // The index is encoded under eixCryptation; the system error is taken from `why` for the cases
    // below.
    const LibBrannock::ResultCode saved = eterPack.Save(settings.eixCryptation, &why);
    const int error = why.systemError;
    switch (saved) {
        case LibBrannock::ResultCode::Success:
            break;
        case LibBrannock::ResultCode::UnsupportedAlgorithm:
            return Fail("unknown eix-cryptation " + std::to_string(settings.eixCryptation));
        case LibBrannock::ResultCode::CannotOpenFile:
            return Fail("cannot create " + indexFile.FinalPath() + ": " + SystemError(error));
        case LibBrannock::ResultCode::CannotReadFiles:
            // A failed cut of the data file, or a failed write of the index.
            if (dataFile.LastError() != 0) {
                return Fail(FileProblem("cannot write ", dataFile));
            }
            if (indexFile.LastError() != 0) {
                return Fail(FileProblem("cannot write ", indexFile));
            }
            return Fail("cannot write " + indexFile.FinalPath() + ": " +
                        (error != 0 ? SystemError(error) : std::string("write failed")));
        default: {
            const char* text = LibBrannock::GetResultCodeText(saved);
            // Null text falls back to a phrase about the index.
            return Fail(text != nullptr ? text : "the index cannot be encoded");
        }
    }
    // Both files take their final names as one: no crash leaves the new
    // data file beside the old index, or the other way round.
    int replaceError = 0;
    std::string failedPath;
    // `failedPath` names whichever of the two files could not take its final name.
    if (!LibBrannock::ReplaceOrHold({&dataFile, &indexFile}, replaceError, failedPath)) {
        return Fail("cannot complete " + failedPath + ": " + SystemError(replaceError));
    }
    return true;
}
