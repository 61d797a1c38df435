#include "Metin2Game.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ConsolePrint.h"
#include "EterPackIndex.h"
#include "Metin2CheckPack.h"
#include "Platform.h"
#include "ValueText.h"
#include "output/AtomicFile.h"
#include "output/Replacement.h"

namespace {

constexpr std::string_view PackListFileName = "Index";
constexpr std::string_view PackListFirstLine = "PACK";
constexpr std::string_view LineEnd = "\r\n";
constexpr size_t KeyTextLength = 32;  // two hexadecimal characters per key byte

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::optional<unsigned> HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// Reads one pair of key characters the way strtol reads base 16: leading
// white space, then an optional sign, then hexadecimal digits up to the first
// other character; the byte is the low 8 bits of the number ("-1" gives 0xFF,
// " 5" and "5z" give 0x05). In two characters a "0x" prefix can never be
// followed by a digit, so "0x" reads as 0, as it does for strtol. Empty when
// no digit can be read at all ("zz", "  ", "+ ").
std::optional<uint8_t> ReadKeyPair(std::string_view pair) {
    size_t position = 0;
    while (position < pair.size() && IsCSpace(pair[position])) {
        ++position;
    }
    bool negative = false;
    if (position < pair.size() && (pair[position] == '+' || pair[position] == '-')) {
        negative = pair[position] == '-';
        ++position;
    }
    unsigned value = 0;
    bool anyDigit = false;
    for (; position < pair.size(); ++position) {
        const std::optional<unsigned> digit = HexDigitValue(pair[position]);
        if (!digit) break;
        value = value * 16 + *digit;
        anyDigit = true;
    }
    if (!anyDigit) return std::nullopt;
    return static_cast<uint8_t>(negative ? 0u - value : value);
}

// Prints the line of a refused member `key` of the "game" object: what it
// holds and what it must be.
void Refused(ConfigMessages& messages, const std::string& key, const std::string& value,
             const char* mustBe) {
    messages.Error("invalid value for '%s': %s; it must be %s\n", key.c_str(), value.c_str(),
                   mustBe);
}

bool ReadType(ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
              uint8_t& type) {
    if (!value.is_number_unsigned()) {
        Refused(messages, key, ValueText(value),
                "an algorithm type, a whole number such as 2 or 6");
        return false;
    }
    type = static_cast<uint8_t>(value.get<uint64_t>() % 256);
    return true;
}

bool ReadString(const nlohmann::json& value, std::string& text) {
    if (!value.is_string()) return false;
    text = value.get_ref<const std::string&>();
    return true;
}

// A file name suffix. The system cuts a name at its first NUL, so a suffix
// holding one would name another file than it says: refused with a line.
bool ReadSuffix(ConfigMessages& messages, const std::string& keyName, const nlohmann::json& value,
                std::string& suffix) {
    if (!ReadString(value, suffix)) {
        Refused(messages, keyName, ValueText(value),
                "a file name suffix in a string, such as \".eix\"");
        return false;
    }
    if (suffix.find('\0') != std::string::npos) {
        messages.Error("invalid value for '%s': a suffix may not hold a NUL character\n",
                       keyName.c_str());
        return false;
    }
    if (const char* problem = SuffixProblem(suffix)) {
        messages.Error("invalid value for '%s': a suffix may not hold %s\n", keyName.c_str(),
                       problem);
        return false;
    }
    return true;
}

bool ReadBoolean(ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
                 bool& flag) {
    if (!value.is_boolean()) {
        Refused(messages, key, ValueText(value), "true or false");
        return false;
    }
    flag = value.get<bool>();
    return true;
}

// Each byte is stored as soon as its pair has been read, so a refused key may
// be partly written; a refused key fails the whole configuration anyway.
// The message names the setting and the position, never the key's text.
bool ReadKey(ConfigMessages& messages, const std::string& keyName, const nlohmann::json& value,
             Metin2Key& key) {
    // A key's text is never shown, only its length.
    constexpr const char* KeyForm = "a string of 32 hexadecimal digits";
    if (!value.is_string()) {
        Refused(messages, keyName, ValueText(value), KeyForm);
        return false;
    }
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != KeyTextLength) {
        Refused(messages, keyName, "a string of " + std::to_string(text.size()) + " characters",
                KeyForm);
        return false;
    }
    for (size_t i = 0; i < key.size(); ++i) {
        const std::optional<uint8_t> byte = ReadKeyPair(std::string_view(text).substr(2 * i, 2));
        if (!byte) {
            messages.Error(
                "invalid value for '%s': characters %zu and %zu are not a hexadecimal number\n",
                keyName.c_str(), 2 * i + 1, 2 * i + 2);
            return false;
        }
        key[i] = *byte;
    }
    return true;
}

// The root as the client matches it: escaped like an in-pack name and ended
// with exactly one "/". Trailing separators written in the pack list are
// dropped first, as the run drops them when it forms the names.
std::string PackListRoot(const std::string& root) {
    std::string escaped = LibBrannock::EscapeFileName(root);
    while (!escaped.empty() && escaped.back() == '/') {
        escaped.pop_back();
    }
    escaped += '/';
    return escaped;
}

// True when an index encoded with the algorithm of `type` can be read back:
// a detector of `provider` recognises its bytes and decodes them unchanged.
// An index has no record of its own type, so one that no detector knows
// cannot be opened.
bool IndexTypeReadsBack(uint8_t type, const LibBrannock::AlgorithmProvider& provider) {
    std::array<uint8_t, 96> sample{};
    for (size_t i = 0; i < sample.size(); ++i) {
        sample[i] = static_cast<uint8_t>(i % 7);
    }
    static const uint8_t key[16] = {};
    LibBrannock::AlgorithmParameters parameters;
    parameters.key = key;
    LibBrannock::IAlgorithm* writer = provider.GetAlgorithm(type);
    writer->SetParameters(parameters);
    if (writer->Encode(sample.data(), sample.size(), writer->GetWorstCaseSize(sample.size())) !=
        LibBrannock::Success) {
        return false;
    }
    const std::vector<uint8_t> encoded(writer->GetBuffer(),
                                       writer->GetBuffer() + writer->GetSize());
    LibBrannock::IAlgorithm* reader = provider.GetAlgorithmFromData(encoded.data(), encoded.size());
    if (reader == nullptr || !reader->IsValid()) {
        return false;
    }
    reader->SetParameters(parameters);
    if (reader->Decode(encoded.data(), encoded.size(), 0) != LibBrannock::Success) {
        return false;
    }
    return reader->GetSize() == sample.size() &&
           std::equal(sample.begin(), sample.end(), reader->GetBuffer());
}

}  // namespace

Metin2Game::Metin2Game() = default;

namespace {

// The keys of the "game" object and how each is read, in byte order of the
// keys: the one list of what the object holds.
struct GameMember {
    const char* key;
    bool (*read)(ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
                 Metin2GameSettings& settings);
};

const GameMember GameMembers[] = {
    {"eix-cryptation",
     [](ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
        Metin2GameSettings& settings) {
         return ReadType(messages, key, value, settings.eixCryptation);
     }},
    {"eix-ext",
     [](ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
        Metin2GameSettings& settings) {
         return ReadSuffix(messages, key, value, settings.eixExtension);
     }},
    {"eix-keys",
     [](ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
        Metin2GameSettings& settings) { return ReadKey(messages, key, value, settings.eixKey); }},
    {"epk-cryptation",
     [](ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
        Metin2GameSettings& settings) {
         return ReadType(messages, key, value, settings.epkCryptation);
     }},
    {"epk-ext",
     [](ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
        Metin2GameSettings& settings) {
         return ReadSuffix(messages, key, value, settings.epkExtension);
     }},
    {"epk-keys",
     [](ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
        Metin2GameSettings& settings) { return ReadKey(messages, key, value, settings.epkKey); }},
    {"generate-index",
     [](ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
        Metin2GameSettings&) {
         // Checked, and consulted by nothing: "Index" is written at the end
         // of every run.
         bool generateIndex = false;
         return ReadBoolean(messages, key, value, generateIndex);
     }},
    {"new-index-format",
     [](ConfigMessages& messages, const std::string& key, const nlohmann::json& value,
        Metin2GameSettings& settings) {
         return ReadBoolean(messages, key, value, settings.newIndexFormat);
     }},
};

}  // namespace

std::vector<std::string> Metin2Game::GameKeys() const { return GameSettingsKeys(); }

std::vector<std::string> Metin2Game::GameSettingsKeys() {
    std::vector<std::string> keys;
    for (const GameMember& member : GameMembers) {
        keys.emplace_back(member.key);
    }
    return keys;
}

bool Metin2Game::LoadGameInfo(const nlohmann::json& game, ConfigMessages& messages) {
    return ParseGameInfo(game, settings, messages);
}

bool Metin2Game::ParseGameInfo(const nlohmann::json& game, Metin2GameSettings& settings,
                               ConfigMessages& messages) {
    if (!game.is_object()) return false;
    // The object yields its members in ascending key order; the first refused
    // member ends the reading, and what came before it stays set.
    for (const auto& [key, value] : game.items()) {
        for (const GameMember& member : GameMembers) {
            if (key == member.key) {
                if (!member.read(messages, key, value, settings)) return false;
                break;
            }
        }
    }
    return true;
}

std::vector<SettingsProblem> Metin2Game::SettingsProblems() const {
    return CheckSettings(settings, algorithmProvider);
}

std::vector<SettingsProblem> Metin2Game::CheckSettings(
    const Metin2GameSettings& settings, const LibBrannock::AlgorithmProvider& provider) {
    std::vector<SettingsProblem> problems;
    for (const auto& [key, type] : {std::pair{"eix-cryptation", settings.eixCryptation},
                                    std::pair{"epk-cryptation", settings.epkCryptation}}) {
        if (!provider.GetAlgorithm(type)->IsValid()) {
            problems.push_back(
                {"unknown-algorithm", "\"" + std::string(key) + "\" is " + std::to_string(type) +
                                          ", an algorithm type this packer does not know"});
        }
    }
    if (provider.GetAlgorithm(settings.eixCryptation)->IsValid() &&
        !IndexTypeReadsBack(settings.eixCryptation, provider)) {
        problems.push_back(
            {"unreadable-index",
             "\"eix-cryptation\" is " + std::to_string(settings.eixCryptation) +
                 ": an index of that type cannot be told from its bytes, so the game client "
                 "cannot open the packs (use 2 for LZO1X with XTEA, or 6 for Snappy)"});
    }
    return problems;
}

std::unique_ptr<IPack> Metin2Game::CreatePack(std::string packName, std::string basePath) {
    const std::string eixPath = basePath + settings.eixExtension;
    const std::string epkPath = basePath + settings.epkExtension;
    // Checked before anything is created: Save would otherwise write the index
    // over the pack's own data.
    if (eixPath == epkPath) {
        ConsolePrint(
            "--> ERROR: the index file and the data file of pack %s would both be %s; give "
            "\"eix-ext\" and \"epk-ext\" different values\n",
            packName.c_str(), eixPath.c_str());
        return nullptr;
    }
    // A link from one name to the other makes them one file as well.
    if (LibBrannock::IsSameOutputFile(eixPath, epkPath)) {
        ConsolePrint("--> ERROR: the index file %s and the data file %s of pack %s are one file\n",
                     eixPath.c_str(), epkPath.c_str(), packName.c_str());
        return nullptr;
    }

    if (dryRun) {
        if (const int error = OutputFileError(epkPath); error != 0) {
            problem = "cannot create " + epkPath + ": " + LibBrannock::Platform::ErrorText(error);
            return nullptr;
        }
        Metin2PackSettings checkSettings;
        checkSettings.epkCryptation = settings.epkCryptation;
        checkSettings.eixCryptation = settings.eixCryptation;
        if (const auto found = packSettings.find(packName); found != packSettings.end()) {
            checkSettings = found->second;
        }
        return std::make_unique<Metin2CheckPack>(&algorithmProvider, checkSettings, eixPath,
                                                 epkPath);
    }

    auto pack = std::make_unique<Metin2Pack>(&algorithmProvider, settings.eixCryptation,
                                             settings.epkCryptation);
    pack->SetKeys(settings.eixKey.data(), settings.epkKey.data());
    if (const auto found = packSettings.find(packName); found != packSettings.end()) {
        pack->SetSettings(found->second);
    }
    if (!pack->Create(eixPath, epkPath)) {
        problem = pack->LastProblem();
        return nullptr;
    }
    problem.clear();
    return pack;
}

std::vector<std::string> Metin2Game::FinishOutputPaths(const std::string& outputDir) const {
    return {outputDir + std::string(PackListFileName)};
}

bool Metin2Game::FinishEmerge(std::string outputDir, const PackMap& packs) {
    ConsolePrint("-> Emerging Index...\n");
    problem.clear();

    std::string contents(PackListFirstLine);
    contents += LineEnd;
    for (const auto& [packName, info] : packs) {
        if (const auto settings = packSettings.find(packName);
            settings != packSettings.end() && settings->second.autoreg) {
            continue;
        }
        // A name that may not name a file could forge lines of the list.
        if (PackNameProblem(packName) != nullptr) continue;
        if (settings.newIndexFormat) {
            contents += packName;
            contents += LineEnd;
            continue;
        }
        // A pack whose names start with "basic" cannot be told by its roots.
        if (!info.basic.empty()) continue;
        for (const std::string& root : info.paths) {
            contents += PackListRoot(root);
            contents += LineEnd;
            contents += packName;
            contents += LineEnd;
        }
    }

    const std::string path = outputDir + std::string(PackListFileName);
    if (dryRun) {
        if (const int error = OutputFileError(path); error != 0) {
            problem =
                "cannot open index file: " + path + ": " + LibBrannock::Platform::ErrorText(error);
            return false;
        }
        return true;
    }
    LibBrannock::AtomicFile file;
    if (!file.Create(path)) {
        problem = "cannot open index file: " + path + ": " +
                  LibBrannock::Platform::ErrorText(file.LastError());
        return false;
    }
    if (!file.Write(contents.data(), contents.size())) {
        problem = "cannot write index file " + path + ": " +
                  LibBrannock::Platform::ErrorText(file.LastError());
        return false;
    }
    int error = 0;
    std::string failedPath;
    if (!LibBrannock::ReplaceOrHold({&file}, error, failedPath)) {
        problem = "cannot write index file " + failedPath + ": " +
                  LibBrannock::Platform::ErrorText(error);
        return false;
    }
    return true;
}

bool Metin2Game::LoadPackInfo(std::string packName, const nlohmann::json& pack,
                              ConfigMessages& messages) {
    Metin2PackSettings read;
    if (!ParsePackInfo(packName, pack, settings, read, messages)) return false;
    packSettings.insert_or_assign(packName, read);
    return true;
}

std::vector<std::string> Metin2Game::PackSettingsKeys() {
    return {"autoreg", "epk-cryptation", "rules"};
}

std::vector<std::string> Metin2Game::StorageKeys() { return {"epk-cryptation", "rules"}; }

namespace {

// The algorithm types a data file may use: those the provider of every
// Metin2 pack knows.
std::vector<unsigned> KnownDataTypes() {
    static const std::vector<unsigned> types = [] {
        const LibBrannock::AlgorithmProvider provider;
        std::vector<unsigned> known;
        for (unsigned type = 0; type < 256; ++type) {
            const LibBrannock::IAlgorithm* algorithm =
                provider.GetAlgorithm(static_cast<uint8_t>(type));
            if (algorithm != nullptr && algorithm->IsValid()) {
                known.push_back(type);
            }
        }
        return known;
    }();
    return types;
}

// Reads the algorithm type of a pack or a rule: a known type, as a whole
// number. False, with `problem` saying why, otherwise.
bool ReadDataType(const nlohmann::json& value, uint8_t& type, std::string& problem) {
    if (!value.is_number_unsigned()) {
        problem = "must be a whole number without sign, fraction or exponent";
        return false;
    }
    const uint64_t number = value.get<uint64_t>();
    const std::vector<unsigned> known = KnownDataTypes();
    if (std::find(known.begin(), known.end(), number) == known.end()) {
        problem = "unknown algorithm type " + std::to_string(number) + " (known:";
        for (size_t i = 0; i < known.size(); ++i) {
            problem += (i == 0 ? " " : ", ") + std::to_string(known[i]);
        }
        problem += ")";
        return false;
    }
    type = static_cast<uint8_t>(number);
    return true;
}

// The keys of one rule of "rules", in byte order.
constexpr const char* RuleKeys[] = {"epk-cryptation", "match"};

// Reads "rules" into `rules`. False, with `problem` saying why, at the first
// rule that is not accepted.
bool ReadRules(const nlohmann::json& value, std::vector<Metin2FileRule>& rules,
               std::string& problem) {
    if (!value.is_array()) {
        problem = std::string("must be an array of rules, not ") + value.type_name();
        return false;
    }
    size_t position = 0;
    for (const nlohmann::json& item : value) {
        const std::string ruleName = "rule " + std::to_string(++position);
        if (!item.is_object()) {
            problem = ruleName + " must be an object, not " + item.type_name();
            return false;
        }
        for (const auto& member : item.items()) {
            const std::string& key = member.key();
            if (std::find_if(std::begin(RuleKeys), std::end(RuleKeys), [&key](const char* known) {
                    return key == known;
                }) == std::end(RuleKeys)) {
                problem = ruleName + " has an unknown key '" + key +
                          "'; a rule holds 'match' and 'epk-cryptation'";
                return false;
            }
        }
        const auto match = item.find("match");
        if (match == item.end()) {
            problem = ruleName + " has no 'match'";
            return false;
        }
        const auto type = item.find("epk-cryptation");
        if (type == item.end()) {
            problem = ruleName + " has no 'epk-cryptation'";
            return false;
        }
        Metin2FileRule rule;
        std::string why;
        if (!ParsePatternList(*match, rule.match, why)) {
            problem = ruleName + ": 'match': " + why;
            return false;
        }
        if (!ReadDataType(*type, rule.epkCryptation, why)) {
            problem = ruleName + ": 'epk-cryptation': " + why;
            return false;
        }
        rules.push_back(std::move(rule));
    }
    return true;
}

}  // namespace

bool Metin2Game::ParsePackInfo(const std::string& packName, const nlohmann::json& pack,
                               const Metin2GameSettings& settings, Metin2PackSettings& packSettings,
                               ConfigMessages& messages) {
    packSettings = Metin2PackSettings{};
    packSettings.epkCryptation = settings.epkCryptation;
    packSettings.eixCryptation = settings.eixCryptation;
    if (const auto autoreg = pack.find("autoreg"); autoreg != pack.end()) {
        if (!autoreg->is_boolean()) {
            messages.Error("key %s: invalid value for 'autoreg': must be a boolean",
                           packName.c_str());
            return false;
        }
        packSettings.autoreg = autoreg->get<bool>();
    }
    std::string problem;
    if (const auto type = pack.find("epk-cryptation"); type != pack.end()) {
        if (!ReadDataType(*type, packSettings.epkCryptation, problem)) {
            messages.Error("key %s: invalid value for 'epk-cryptation': %s", packName.c_str(),
                           problem.c_str());
            return false;
        }
    }
    if (const auto rules = pack.find("rules"); rules != pack.end()) {
        if (!ReadRules(*rules, packSettings.rules, problem)) {
            messages.Error("key %s: invalid value for 'rules': %s", packName.c_str(),
                           problem.c_str());
            return false;
        }
    }
    return true;
}
