/*
 * Decides which packs can be skipped, and keeps the record that lets it decide. Load turns the
 * configuration into canonical JSON texts (settingsText, packListTexts) and reads the previous
 * state file into packs, dropping any record that is malformed or names a pack no longer in the
 * pack list. IsUpToDate then hashes a pack's inputs through Inputs, compares them with the record,
 * and checks the recorded outputs with IsAsRecorded, leaving the inputs in pendingInputs and any
 * reason in rebuildReasons. RecordBuilt must follow IsUpToDate for the same pack: it turns those
 * pending inputs, plus a stat and a hash of each output, into a new record. Save writes every
 * record back.
 */
#include "BuildState.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>

#include "ConsolePrint.h"
#include "InputFile.h"
#include "Platform.h"
#include "RunConfiguration.h"
#include "RunOptions.h"
#include "RunReport.h"
#include "TreeWalk.h"
#include "output/AtomicFile.h"

namespace Platform = LibBrannock::Platform;

namespace {

using nlohmann::json;

constexpr const char* StateToolName = "korvath-packer";
// Load accepts a state only when "tool" and "stateVersion" equal these two values, so changing
// either makes every earlier state file foreign, and every pack is built once.
constexpr int StateFormatVersion = 2;

// Reads the state file whole; a problem when it cannot be read or is
// larger than the cap.
LibBrannock::InputProblem ReadText(const std::string& path, std::string& text) {
    LibBrannock::InputOptions options;
    // The cap makes an oversized file come back as TooLarge, which Load reports with its own
    // warning; the system error code is not used.
    options.sizeCap = BuildState::MaxStateFileSize;
    int error = 0;
    return LibBrannock::ReadWholeFile(path, text, error, options);
}

bool ParseText(const std::string& text, json& document) {
    try {
        // Any parse exception becomes false, so a damaged file leads to Load's "damaged" warning
        // instead of an exception leaving Load.
        document = json::parse(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// JSON text that is the same for the same value: members sorted (the
// library keeps them so), bytes that are not UTF-8 replaced.
std::string CanonicalText(const json& value) {
    // Indent -1 gives the compact one-line form, so whitespace in the configuration never changes
    // the text or the digest built from it.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Adds a line for every file below `directory` to `lines`, found by the
// run's own walk, and its path to `paths` at the same place. False when a
// folder cannot be listed.
bool ListFiles(const std::string& directory, std::vector<std::string>& lines,
               std::vector<std::string>& paths, const BuildState::LeftOut& leftOut) {
    TreeWalkCallbacks callbacks;
    // The skip callback is set only when leftOut is given, and it passes the root as written, not
    // the walked path, as leftOut's third argument.
    if (leftOut) {
        callbacks.skip = [&](const std::filesystem::path& entry, bool isDirectory) {
            return leftOut(entry, isDirectory, directory);
        };
    }
    callbacks.directoryNotRead = [](const std::filesystem::path&, const std::string&) {};
    // A skipped loop returns Completed, so it does not end the walk or make ListFiles fail.
    callbacks.loopSkipped = [](const std::filesystem::path&, const std::string&) {
        return RunOutcome::Completed;
    };
    // Every file pushes one path and one line, so lines[i] and paths[i] stay paired for Inputs. A
    // file that cannot be stat'ed still gets an "unreadable" line and still counts. A 10-byte
    // "a/b.txt" gives "file\na/b.txt\n10\n" followed by its mode and its two nanosecond times.
    callbacks.file = [&lines, &paths](const std::filesystem::path& file, bool) {
        const std::string path = Platform::PathText(file);
        paths.push_back(path);
        Platform::FileStatus status;
        uint32_t mode = 0;
        if (Platform::StatusAndModeOf(path, status, mode) != 0) {
            lines.push_back("unreadable\n" + path);
            return RunOutcome::Completed;
        }
        lines.push_back("file\n" + path + "\n" + std::to_string(status.size) + "\n" +
                        std::to_string(mode) + "\n" + std::to_string(status.modifiedNanoseconds) +
                        "\n" + std::to_string(status.changedNanoseconds));
        return RunOutcome::Completed;
    };
    // Only a walk that ends as Completed counts as listed; any other outcome makes Inputs give up
    // on the whole pack.
    return WalkTree(Platform::NativePath(directory), false, callbacks) == RunOutcome::Completed;
}

// The part of a file's line that the state keeps, enough to tell a change.
std::string Fingerprint(const std::string& line) {
    // The first 16 hex digits are 64 bits of the line's SHA-256. These per-path fingerprints serve
    // only to name changes in Differences; whether a pack is up to date rests on the full digest.
    return BuildState::Sha256Hex(line).substr(0, 16);
}

// "1 file added: a/b.txt" or "3 files added, first a/b.txt".
std::string FilesChanged(const std::vector<std::string>& names, const char* what) {
    // Callers pass only non-empty lists, because front() is read. The names come from std::map
    // iteration, so "first" is the smallest path in sort order.
    if (names.size() == 1) {
        return std::string("1 file ") + what + ": " + Printable(names.front());
    }
    return std::to_string(names.size()) + " files " + what + ", first " + Printable(names.front());
}

// The SHA-256 of the file at `path`, read in pieces; nothing when it cannot
// be read.
std::optional<std::string> FileSha256(const std::string& path) {
    LibBrannock::Sha256Digest digest;
    int error = 0;
    // Any read problem gives nullopt, which IsAsRecorded treats as changed and RecordBuilt treats
    // as a reason to drop the record.
    if (LibBrannock::FileSha256(path, digest, error) != LibBrannock::InputProblem::None) {
        return std::nullopt;
    }
    return LibBrannock::DigestHex(digest);
}

}  // namespace

std::string BuildState::Sha256Hex(const std::string& text) {
    LibBrannock::Sha256 sha;
    sha.Add(text.data(), text.size());
    return LibBrannock::DigestHex(sha.Finish());
}

void BuildState::Load(const std::string& statePath, const std::string& toolVersion,
                      const RunConfiguration& configuration, const IGame* game,
                      const std::string& outputDir, const RunOptions& options) {
    this->statePath = statePath;
    this->toolVersion = toolVersion;
    packs.clear();

    std::string text;
    const ConfigFile& serverFile = configuration.ServerFile();
    const ConfigFile& packListFile = configuration.PackListFile();
    const json& server = serverFile.document;
    const json& packList = packListFile.document;
    // With a game missing or either configuration file not a parsed object, settingsText and
    // packListTexts stay empty. Inputs then returns nothing for every pack, and since no record's
    // pack is in packListTexts, packs also stays empty.
    usable = game != nullptr && serverFile.parsed && server.is_object() && packListFile.parsed &&
             packList.is_object();
    if (usable) {
        const std::vector<std::string> packKeys = AllPackKeys(*game);
        // KnownMembers keeps only the keys the run reads, so an unknown key changes nothing. An
        // unset keyTime becomes null rather than being left out, so unset and set always give
        // different texts.
        const json settings = {
            {"client", KnownMembers(server.value("client", json()), ClientConfigKeys())},
            {"game", KnownMembers(server.value("game", json()), AllGameKeys(*game))},
            {"outputDir", outputDir},
            {"sortedWalk", options.sortedWalk},
            {"keyTime", options.keyTime ? json(*options.keyTime) : json()},
        };
        settingsText = CanonicalText(settings);
        for (const auto& [packName, pack] : packList.items()) {
            packListTexts[packName] = CanonicalText(KnownMembers(pack, packKeys));
        }
    }

    // No state file yet is the first run: every pack is built, silently.
    Platform::FileStatus status;
    if (const int error = Platform::StatusOf(statePath, status); error != 0) {
        // A missing file (ENOENT) is the normal first run and prints nothing; any other stat error
        // warns. Both leave packs empty.
        if (error != ENOENT) {
            ConsolePrint("--> WARNING: state file %s cannot be read: %s, every pack is built\n",
                         Printable(statePath).c_str(), Platform::ErrorText(error).c_str());
        }
        return;
    }
    json state;
    const LibBrannock::InputProblem problem = ReadText(statePath, text);
    if (problem == LibBrannock::InputProblem::TooLarge) {
        ConsolePrint("--> WARNING: state file %s is larger than %llu MiB, every pack is built\n",
                     statePath.c_str(), static_cast<unsigned long long>(MaxStateFileSize >> 20));
        return;
    }
    // The chain short-circuits, so the text is parsed only when it was read, and the members are
    // checked only on a parsed object.
    const bool readable = problem == LibBrannock::InputProblem::None && ParseText(text, state) &&
                          state.is_object() && state.value("tool", json()) == StateToolName &&
                          state.value("stateVersion", json()) == StateFormatVersion &&
                          state.value("packs", json()).is_object();
    if (!readable) {
        ConsolePrint(
            "--> WARNING: state file %s is damaged or was not written by this tool, every pack "
            "is built\n",
            statePath.c_str());
        return;
    }
    for (const auto& [packName, pack] : state["packs"].items()) {
        // Records of packs no longer in the pack list are dropped here, so Save does not write
        // them back.
        if (!packListTexts.contains(packName) || !pack.is_object() ||
            !pack.value("digest", json()).is_string() ||
            !pack.value("outputs", json()).is_array()) {
            continue;
        }
        PackState packState;
        packState.digest = pack["digest"].get<std::string>();
        bool complete = true;
        // A missing or non-unsigned "fileProblems" counts as 0 rather than rejecting the record.
        packState.fileProblems = pack.value("fileProblems", json(0)).is_number_unsigned()
                                     ? pack["fileProblems"].get<uint64_t>()
                                     : 0;
        for (const json& output : pack["outputs"]) {
            // One malformed output marks the whole record incomplete, and it is not kept, so that
            // pack is built again.
            if (!output.is_object() || !output.value("path", json()).is_string() ||
                !output.value("size", json()).is_number_unsigned() ||
                !output.value("modifiedNs", json()).is_number_integer() ||
                !output.value("changedNs", json()).is_number_integer() ||
                !output.value("inode", json()).is_number_unsigned() ||
                !output.value("device", json()).is_number_unsigned() ||
                !output.value("sha256", json()).is_string()) {
                complete = false;
                break;
            }
            packState.outputs.push_back(
                {output["path"].get<std::string>(), output["size"].get<uint64_t>(),
                 output["modifiedNs"].get<int64_t>(), output["changedNs"].get<int64_t>(),
                 output["inode"].get<uint64_t>(), output["device"].get<uint64_t>(),
                 output["sha256"].get<std::string>()});
        }
        // What names a change, and the build's numbers (not in records of
        // older versions).
        if (pack.value("settings", json()).is_string() &&
            pack.value("inputs", json()).is_object()) {
            // Non-string fingerprints are skipped one by one. The record keeps the rest, so at
            // worst a file shows as added in Differences.
            std::map<std::string, std::string> files;
            for (const auto& [path, fingerprint] : pack["inputs"].items()) {
                if (fingerprint.is_string()) {
                    files[path] = fingerprint.get<std::string>();
                }
            }
            packState.settingsDigest = pack["settings"].get<std::string>();
            packState.files = std::move(files);
        }
        if (const json build = pack.value("build", json());
            build.is_object() && build.value("files", json()).is_number_unsigned() &&
            build.value("inputBytes", json()).is_number_unsigned()) {
            BuildNumbers numbers;
            numbers.files = build["files"].get<uint64_t>();
            numbers.inputBytes = build["inputBytes"].get<uint64_t>();
            if (build.value("filesByType", json()).is_object()) {
                numbers.filesByType.emplace();
                for (const auto& [type, count] : build["filesByType"].items()) {
                    char* end = nullptr;
                    const unsigned long value = std::strtoul(type.c_str(), &end, 10);
                    // A key is taken only when strtoul uses all of it and it fits in 32 bits: "7"
                    // becomes 7, while "7a" and "" are dropped (for "", end equals the start).
                    if (count.is_number_unsigned() && end != type.c_str() && *end == '\0' &&
                        value <= UINT32_MAX) {
                        (*numbers.filesByType)[static_cast<uint32_t>(value)] =
                            count.get<uint64_t>();
                    }
                }
            }
            packState.numbers = std::move(numbers);
        }
        // Only a record whose outputs all parsed replaces the entry; a broken one leaves the pack
        // unrecorded.
        if (complete) {
            packs[packName] = std::move(packState);
        }
    }
}

std::optional<BuildState::PackInputs> BuildState::Inputs(const std::string& packName,
                                                         const PackInfo& info,
                                                         const LeftOut& leftOut) const {
    const auto packText = packListTexts.find(packName);
    // Nothing when the configuration was unusable or the pack is not in the pack list; IsUpToDate
    // then reports not up to date.
    if (!usable || packText == packListTexts.end()) {
        return std::nullopt;
    }
    PackInputs inputs;
    // settingsDigest covers only this prefix (tool version, settings, pack object), while the
    // final digest covers this prefix plus every root. Differences uses that split to tell
    // "settings changed" apart from file changes.
    std::string text = toolVersion + "\n" + settingsText + "\n" + packText->second + "\n";
    inputs.settingsDigest = Sha256Hex(text);
    for (const std::string& root : info.paths) {
        std::vector<std::string> lines;
        std::vector<std::string> paths;
        // One root that cannot be walked voids the whole pack's inputs, not just that root.
        if (!ListFiles(root, lines, paths, leftOut)) {
            return std::nullopt;
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            // Keyed by path, so a file reached under two roots keeps the fingerprint from the
            // later root.
            inputs.files[paths[i]] = Fingerprint(lines[i]);
        }
        // The files of a root in one order, whatever order the folders list
        // them in; the roots stay in their own order.
        std::sort(lines.begin(), lines.end());
        // The root header marks where each root's lines begin, so moving a file between roots or
        // reordering the roots changes the digest even when the set of lines is the same.
        text += "root\n" + root + "\n";
        for (const std::string& line : lines) {
            text += line + "\n";
        }
    }
    inputs.digest = Sha256Hex(text);
    return inputs;
}

std::string BuildState::Differences(const PackState* recorded, const PackInputs& now,
                                    const OutputFile* changedOutput) {
    if (recorded == nullptr) {
        // Without a record this is the only reason; changedOutput can only be set when a record
        // exists.
        return "no earlier state";
    }
    std::vector<std::string> reasons;
    if (recorded->digest != now.digest) {
        if (!recorded->settingsDigest || !recorded->files) {
            return "input changed";  // a record of an older version names no file
        }
        if (*recorded->settingsDigest != now.settingsDigest) {
            reasons.push_back("settings changed");
        }
        std::vector<std::string> added;
        std::vector<std::string> changed;
        std::vector<std::string> removed;
        // Both maps are compared in both directions. Recorded {a, b} against now {b changed, c}
        // gives "1 file added: c; 1 file changed: b; 1 file removed: a", in that order.
        for (const auto& [path, fingerprint] : now.files) {
            const auto earlier = recorded->files->find(path);
            if (earlier == recorded->files->end()) {
                added.push_back(path);
            } else if (earlier->second != fingerprint) {
                changed.push_back(path);
            }
        }
        for (const auto& [path, fingerprint] : *recorded->files) {
            if (!now.files.contains(path)) {
                removed.push_back(path);
            }
        }
        for (const auto& [names, what] :
             {std::pair{&added, "added"}, std::pair{&changed, "changed"},
              std::pair{&removed, "removed"}}) {
            if (!names->empty()) {
                reasons.push_back(FilesChanged(*names, what));
            }
        }
        if (reasons.empty()) {
            reasons.push_back("input changed");  // the order of the roots, say
        }
    }
    // Added even when the digests match, since IsUpToDate never treats a record without outputs as
    // up to date.
    if (recorded->outputs.empty()) {
        reasons.push_back("no output recorded");
    }
    if (changedOutput != nullptr) {
        Platform::FileStatus status;
        // The output is stat'ed again here only to tell a missing file from a changed one in the
        // message.
        reasons.push_back((Platform::StatusOf(changedOutput->path, status) != 0
                               ? "output missing: "
                               : "output changed: ") +
                          Printable(changedOutput->path));
    }
    std::string joined;
    for (const std::string& reason : reasons) {
        joined += (joined.empty() ? "" : "; ") + reason;
    }
    return joined;
}

bool BuildState::IsUpToDate(const std::string& packName, const PackInfo& info,
                            const LeftOut& leftOut) {
    // The old reason is erased first, so WhyRebuilt reflects only this call.
    rebuildReasons.erase(packName);
    std::optional<PackInputs> inputs = Inputs(packName, info, leftOut);
    if (!inputs) {
        // Erasing the pending inputs makes a later RecordBuilt for this pack drop its record, so
        // the next run builds it again. Without this, inputs from an earlier call could be
        // recorded.
        pendingInputs.erase(packName);
        if (usable) {
            // When the state is unusable no reason is set, so WhyRebuilt returns an empty string.
            rebuildReasons[packName] = "a root cannot be read";
        }
        return false;
    }
    const auto recorded = packs.find(packName);
    const PackState* earlier = recorded == packs.end() ? nullptr : &recorded->second;
    // The outputs are looked at (and perhaps read) only when the inputs are
    // as recorded; the first one that is not is the reason.
    const OutputFile* changedOutput = nullptr;
    // Outputs are checked only when the digest matches, because IsAsRecorded may read and hash
    // whole files.
    bool upToDate =
        earlier != nullptr && earlier->digest == inputs->digest && !earlier->outputs.empty();
    if (upToDate) {
        const auto changed =
            std::find_if(earlier->outputs.begin(), earlier->outputs.end(),
                         [](const OutputFile& output) { return !IsAsRecorded(output); });
        if (changed != earlier->outputs.end()) {
            changedOutput = &*changed;
            upToDate = false;
        }
    }
    if (!upToDate) {
        rebuildReasons[packName] = Differences(earlier, *inputs, changedOutput);
    }
    // Kept whether or not the pack is up to date; RecordBuilt needs it after a build.
    pendingInputs[packName] = std::move(*inputs);
    return upToDate;
}

std::string BuildState::WhyRebuilt(const std::string& packName) const {
    const auto reason = rebuildReasons.find(packName);
    // Empty when the last IsUpToDate found the pack up to date, or when it was never asked.
    return reason == rebuildReasons.end() ? std::string() : reason->second;
}

std::optional<BuildNumbers> BuildState::NumbersOf(const std::string& packName) const {
    const auto recorded = packs.find(packName);
    if (recorded == packs.end()) {
        return std::nullopt;
    }
    // A record from before numbers were stored returns its empty optional, the same as having no
    // record.
    return recorded->second.numbers;
}

bool BuildState::IsAsRecorded(const OutputFile& output) {
    Platform::FileStatus status;
    // A stat failure, a non-regular file or a different size means changed at once, without
    // reading the file.
    if (Platform::StatusOf(output.path, status) != 0 ||
        status.kind != Platform::FileKind::Regular || status.size != output.size) {
        return false;
    }
    // When all four values match, the file is taken as unchanged without reading it; any other
    // difference falls through to a full hash.
    if (status.modifiedNanoseconds == output.modifiedNs &&
        status.changedNanoseconds == output.changedNs && status.inode == output.inode &&
        status.device == output.device) {
        return true;
    }
    // Touched, copied, moved or replaced: only the same bytes will do.
    const std::optional<std::string> digest = FileSha256(output.path);
    return digest && *digest == output.sha256;
}

std::optional<uint64_t> BuildState::FileProblemsOf(const std::string& packName) const {
    const auto recorded = packs.find(packName);
    if (recorded == packs.end()) {
        return std::nullopt;
    }
    return recorded->second.fileProblems;
}

void BuildState::RecordBuilt(const std::string& packName,
                             const std::vector<std::string>& outputPaths, uint64_t fileProblems,
                             const BuildNumbers& numbers) {
    const auto inputs = pendingInputs.find(packName);
    // Without pending inputs from IsUpToDate, or without outputs, the pack loses its record, so it
    // is built next time rather than recorded as built from unknown inputs.
    if (inputs == pendingInputs.end() || outputPaths.empty()) {
        packs.erase(packName);
        return;
    }
    PackState packState;
    packState.digest = inputs->second.digest;
    packState.settingsDigest = inputs->second.settingsDigest;
    packState.files = inputs->second.files;
    packState.numbers = numbers;
    packState.fileProblems = fileProblems;
    for (const std::string& path : outputPaths) {
        Platform::FileStatus status;
        // Every output is hashed and stat'ed at record time. If any one fails, the record is
        // dropped and not recorded partly.
        const std::optional<std::string> sha256 = FileSha256(path);
        if (Platform::StatusOf(path, status) != 0 || !sha256) {
            packs.erase(packName);
            return;
        }
        packState.outputs.push_back({path, status.size, status.modifiedNanoseconds,
                                     status.changedNanoseconds, status.inode, status.device,
                                     *sha256});
    }
    packs[packName] = std::move(packState);
}

std::vector<std::string> BuildState::OutputsOf(const std::string& packName) const {
    std::vector<std::string> paths;
    // Empty when the pack has no record, whether never built, forgotten or dropped.
    if (const auto recorded = packs.find(packName); recorded != packs.end()) {
        for (const OutputFile& output : recorded->second.outputs) {
            paths.push_back(output.path);
        }
    }
    return paths;
}

bool BuildState::Save(std::string& error) const {
    json packList = json::object();
    // Records are written in pack-name order, since packs is a std::map.
    for (const auto& [packName, packState] : packs) {
        json outputs = json::array();
        for (const OutputFile& output : packState.outputs) {
            outputs.push_back({{"path", output.path},
                               {"size", output.size},
                               {"modifiedNs", output.modifiedNs},
                               {"changedNs", output.changedNs},
                               {"inode", output.inode},
                               {"device", output.device},
                               {"sha256", output.sha256}});
        }
        json& pack = packList[packName];
        pack = {{"digest", packState.digest},
                {"fileProblems", packState.fileProblems},
                {"outputs", std::move(outputs)}};
        // settings and inputs are written only as a pair, matching Load, which reads them only
        // when both are present.
        if (packState.settingsDigest && packState.files) {
            pack["settings"] = *packState.settingsDigest;
            pack["inputs"] = *packState.files;
        }
        if (packState.numbers) {
            json byType;  // null for a game without storage types
            if (packState.numbers->filesByType) {
                byType = json::object();
                for (const auto& [type, count] : *packState.numbers->filesByType) {
                    // JSON object keys are strings, so each type number is written as decimal
                    // text; Load turns it back with strtoul.
                    byType[std::to_string(type)] = count;
                }
            }
            pack["build"] = {{"files", packState.numbers->files},
                             {"inputBytes", packState.numbers->inputBytes},
                             {"filesByType", std::move(byType)}};
        }
    }
    const json state = {{"tool", StateToolName},
                        {"stateVersion", StateFormatVersion},
                        {"packs", std::move(packList)}};
    // Indented by 2 with a trailing newline, while CanonicalText uses the compact form; the
    // replace handler keeps bytes that are not UTF-8 in paths from throwing.
    return WriteFileAtomically(
        statePath, state.dump(2, ' ', false, json::error_handler_t::replace) + "\n", error);
}
