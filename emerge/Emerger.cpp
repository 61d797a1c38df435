/*
 * Builds game packs from the folders a configuration names, through a back end that a factory
 * creates once the server configuration gives the game's name. For each selected pack, Emerge
 * first asks the build state whether the pack is up to date. Otherwise it walks the pack's roots,
 * leaving out the run's own files, excluded paths and output folders, and adds each file on this
 * thread or through a worker pipeline. It then saves the pack and records the outcome. At the end
 * it writes the pack list, warns of names stored twice and of patterns that matched nothing,
 * commits the replacements (once for the run or pack by pack), and prunes stale archives.
 * LoadServerConfig has to run first, with SetConfigChecks before it, and SetRunOutputs after the
 * configuration is loaded.
 */
#include "Emerger.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "BuildState.h"
#include "CodePage.h"
#include "ConsolePrint.h"
#include "FileInput.h"
#include "InputFile.h"
#include "PackPipeline.h"
#include "Platform.h"
#include "ProgressLine.h"
#include "TreeWalk.h"
#include "output/Replacement.h"

namespace Platform = LibBrannock::Platform;

namespace {

// A buffer that only grows. Get returns room for `size` bytes, or null (with
// the buffer left empty) when that much memory cannot be had.
class GrowingBuffer {
public:
    uint8_t* Get(size_t size) {
        // The old buffer is freed before the new one is allocated, so the two never take memory
        // together. On failure capacity stays zero, so the next request of any size tries to
        // allocate again.
        if (size > capacity) {
            bytes.reset();
            capacity = 0;
            bytes.reset(new (std::nothrow) uint8_t[size]);
            if (!bytes) {
                return nullptr;
            }
            capacity = size;
        }
        return bytes.get();
    }

private:
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
};

// The contents of the file being added; one run reads one file at a time.
thread_local GrowingBuffer fileBuffer;

// ": <cause>" for a problem line, or nothing when there is no cause.
std::string Cause(const std::string& cause) { return cause.empty() ? cause : ": " + cause; }

}  // namespace

Emerger::Emerger(GameFactory gameFactory) : gameFactory(std::move(gameFactory)) {}

Emerger::~Emerger() {
    // The back end goes first: its writers and settings may refer to nothing
    // of ours, but it must not outlive the run that created it.
    game.reset();
}

void Emerger::SetOutputDir(std::string outputDir) { this->outputDir = std::move(outputDir); }

void Emerger::SetJobs(unsigned newJobs, size_t windowBytes) {
    // Zero jobs counts as one, which means files are added on the calling thread. windowBytes is
    // only handed on to the pipeline.
    jobs = newJobs > 0 ? newJobs : 1;
    filesWindowBytes = windowBytes;
}

void Emerger::SetRunOptions(const RunOptions& options) {
    // Options given after the back end exists are applied to it at once. Options given before
    // reach it when LoadServerConfig creates it.
    runOptions = options;
    if (game) {
        ApplyRunOptions(*game);
    }
}

void Emerger::ApplyRunOptions(IGame& backEnd) const {
    // The key time is only fixed when one was given. Dry run is always set, so a later call can
    // turn it off again.
    if (runOptions.keyTime) {
        backEnd.FixKeyTime(*runOptions.keyTime);
    }
    backEnd.SetDryRun(runOptions.dryRun);
}

void Emerger::SetConfigChecks(std::string packListPath, std::vector<std::string> selected) {
    // This only takes effect when it comes before LoadServerConfig: that is where the early pack
    // list is read and the check is installed.
    earlyPackListPath = std::move(packListPath);
    selectedPacks = std::move(selected);
    checkConfiguration = true;
}

bool Emerger::LoadServerConfig(const std::string& path) {
    if (checkConfiguration) {
        configuration.ReadPackListEarly(earlyPackListPath);
        configuration.SetLoadedCheck([this](ConfigMessages& messages) {
            // The check may run while game is still null, so stale archives are looked for only
            // when a back end exists. Each problem also goes into the run record, with its
            // severity taken from its line.
            configProblems = CheckConfiguration({&configuration, game.get(), selectedPacks,
                                                 outputDir, runOptions.strict, runOptions.prune},
                                                messages);
            if (game) {
                staleArchives = FindStaleArchives(configuration, *game, outputDir);
            }
            for (const ConfigProblem& problem : configProblems) {
                record.AddRunProblem(
                    {problem.code, SeverityOfLine(problem.line), problem.line, {}, {}, {}});
            }
        });
    }
    return configuration.LoadServerConfig(path, [this](const std::string& name) -> IGameSettings* {
        // Called with the game name the server configuration gives. A missing factory, or one that
        // knows no such game, gives null to the reader. A created back end gets the run options
        // before it is kept.
        std::unique_ptr<IGame> created = gameFactory ? gameFactory(name) : nullptr;
        if (!created) {
            return nullptr;
        }
        ApplyRunOptions(*created);
        game = std::move(created);
        return game.get();
    });
}

bool Emerger::LoadConfig(const std::string& path) { return configuration.LoadPackList(path); }

bool Emerger::CanEmerge() const {
    const ServerConfig& config = configuration.Config();
    // Emerging needs an id, a server name and at least one pack.
    return config.hasId && !config.serverName.empty() && !configuration.Packs().empty();
}

namespace {

// `path` made absolute, normalised, with the folders that exist resolved.
std::string ResolvedPath(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    // When resolving fails, the input is only normalised lexically, so a missing path still gives
    // text that can be compared.
    if (error) {
        resolved = path.lexically_normal();
    }
    // One separator throughout ('\\' on Windows, where the parts may come
    // with either), so that the texts compare.
    return Platform::PathText(resolved.make_preferred());
}

}  // namespace

void Emerger::SetRunOutputs(const std::vector<RunFile>& files) {
    // Both lists are rebuilt from scratch. Only files marked as outputs take part, each resolved,
    // with its folder listed once.
    runOutputs.clear();
    runOutputFolders.clear();
    for (const RunFile& file : files) {
        if (!file.output) {
            continue;
        }
        const std::string resolved = ResolvedPath(Platform::NativePath(file.path));
        runOutputs.push_back(resolved);
        const std::string folder = Platform::PathText(Platform::NativePath(resolved).parent_path());
        if (std::find(runOutputFolders.begin(), runOutputFolders.end(), folder) ==
            runOutputFolders.end()) {
            runOutputFolders.push_back(folder);
        }
    }
    // The folders the packs write into, of every pack (not only those this
    // run selects: a walk that took in the others would pack packs too),
    // and that of the prefix, where the lock and the journals live.
    outputFolderIds.clear();
    std::vector<std::string> folders = {outputDir};
    if (game) {
        for (const auto& [packName, info] : configuration.Packs()) {
            if (PackNameProblem(packName) != nullptr) {
                continue;
            }
            // Names that PackNameProblem refuses are left out, since such packs are never written.
            // The pack name is appended directly to outputDir.
            const std::vector<std::string> paths = game->PackOutputPaths(outputDir + packName);
            folders.insert(folders.end(), paths.begin(), paths.end());
        }
    }
    for (const std::string& path : folders) {
        const std::string folder = LibBrannock::FolderOf(path);
        Platform::FileStatus status;
        // An empty folder means a bare file name, so the current folder is examined. Folders that
        // are not found, or are not folders, are left out.
        if (Platform::StatusOf(folder.empty() ? "." : folder, status) != 0 ||
            status.kind != Platform::FileKind::Folder) {
            continue;  // a pack of a missing folder cannot be created anyway
        }
        // Device and inode identify a folder however it is reached, through a link or another
        // spelling of its path.
        const std::pair<uint64_t, uint64_t> id{status.device, status.inode};
        if (std::find(outputFolderIds.begin(), outputFolderIds.end(), id) ==
            outputFolderIds.end()) {
            outputFolderIds.push_back(id);
        }
    }
}

bool Emerger::IsOutputFolder(const std::filesystem::path& entry, bool isDirectory) const {
    // Only folders are compared, and only when SetRunOutputs found at least one output folder.
    if (!isDirectory || outputFolderIds.empty()) {
        return false;
    }
    Platform::FileStatus status;
    if (Platform::StatusOf(Platform::PathText(entry), status) != 0) {
        return false;  // the walk reports a folder it cannot examine
    }
    return std::find(outputFolderIds.begin(), outputFolderIds.end(),
                     std::pair<uint64_t, uint64_t>{status.device, status.inode}) !=
           outputFolderIds.end();
}

std::vector<std::string> Emerger::RootsHoldingOutputs(const PackInfo& info) const {
    std::vector<std::string> lines;
    // Each root is resolved the same way as the output folders, so that the texts compare. A root
    // equal to the folder of an output gives one warning line per such folder. EmergePack prints
    // these lines and sets skipRunOutputs when there are any.
    for (const std::string& root : info.paths) {
        const std::string resolvedRoot = ResolvedPath(Platform::NativePath(root));
        // A folder below the root is not entered at all (IsOutputFolder);
        // a root that is one is walked, without the run's own files.
        for (const std::string& folder : runOutputFolders) {
            if (folder == resolvedRoot) {
                lines.push_back("--> WARNING: the root " + root + " holds the output folder " +
                                folder + "; the run's own files there are left out");
            }
        }
    }
    return lines;
}

bool Emerger::IsExcluded(const std::filesystem::path& entry, bool isDirectory, const PackInfo& info,
                         const std::string& rootText) const {
    const std::vector<PathPattern>& gameExclude = configuration.Config().exclude;
    // With no patterns at all, the path text is never built. Patterns match the path below the
    // root, the game's patterns first.
    if (gameExclude.empty() && info.exclude.empty()) {
        return false;
    }
    const std::string text = Platform::PathText(entry);
    const std::string_view below = PathBelowRoot(text, rootText);
    return AnyMatches(gameExclude, below, isDirectory) ||
           AnyMatches(info.exclude, below, isDirectory);
}

bool Emerger::IsRunOwnFile(const std::filesystem::path& entry) const {
    // The last part of the path, without building a path of it: this is
    // asked for every entry of the walk.
    const std::string text = Platform::PathText(entry);
    const std::string_view path = text;
    const size_t slash = path.rfind('/');
    if (IsRunOwnName(slash == std::string_view::npos ? path : path.substr(slash + 1))) {
        return true;
    }
    // The resolved comparison touches the file system, so it is made only while the current pack
    // has a root that holds outputs (set in EmergePack).
    if (!skipRunOutputs) {
        return false;
    }
    const std::string resolved = ResolvedPath(entry);
    return std::find(runOutputs.begin(), runOutputs.end(), resolved) != runOutputs.end();
}

std::vector<RunFile> Emerger::OutputFiles(const std::vector<std::string>& names) const {
    // Lists the files that the selected packs and the pack list step would write, each marked as
    // an output. The list is empty when there is no back end.
    std::vector<RunFile> files;
    if (!game) {
        return files;
    }
    for (const std::string& packName : configuration.SelectedPacks(names)) {
        if (PackNameProblem(packName) != nullptr) {
            continue;  // refused when its turn comes
        }
        for (const std::string& path : game->PackOutputPaths(outputDir + packName)) {
            files.push_back({path, "an output of pack " + packName, packName, true});
        }
    }
    for (const std::string& path : game->FinishOutputPaths(outputDir)) {
        files.push_back({path, "the game's pack list file", {}, true});
    }
    return files;
}

PackMap Emerger::PacksToList() const {
    // The whole table, as the client's pack list always had it; but a stale
    // pack whose files --prune removes in this commit must not be listed.
    PackMap packs = configuration.Packs();
    // A dry run prunes nothing, so its list keeps stale packs.
    if (runOptions.prune && !runOptions.dryRun) {
        for (const StaleArchive& archive : staleArchives) {
            packs.erase(archive.pack);
        }
    }
    return packs;
}

RunOutcome Emerger::Emerge(const std::vector<std::string>& names) {
    // Returns Aborted only when no back end exists or a pack aborts. Failed packs, a failed pack
    // list and a failed commit are counted in tally, and the run still returns Completed.
    if (!game) {
        return RunOutcome::Aborted;  // no pack list can have been read
    }
    // One commit for the whole run unless the run is dry or commits pack by pack. In that mode the
    // replaced files are held until CommitRun.
    oneCommit = !runOptions.dryRun && !runOptions.commitEachPack;
    record.SetCommitMode(runOptions.dryRun ? "none" : oneCommit ? "run" : "pack");
    heldPacks.clear();
    // Match flags for the game's patterns are reset once per run. Each pack's patterns get fresh
    // flags in FillPack.
    gameExcludeMatched.assign(configuration.Config().exclude.size(), false);
    anyPackWalked = false;
    unmatchedPatterns.clear();
    if (oneCommit) {
        LibBrannock::HoldReplacements();
    }
    // A run that stops early replaces nothing: the files saved so far go.
    struct DiscardUnlessCommitted {
        ~DiscardUnlessCommitted() { LibBrannock::DiscardHeld(); }
    } discardUnlessCommitted;
    if (names.empty()) {
        // With no names given, every pack of the table runs, in the table's order.
        for (const auto& [packName, info] : configuration.Packs()) {
            if (EmergePack(packName, info) == RunOutcome::Aborted) {
                return RunOutcome::Aborted;
            }
        }
    } else {
        for (const std::string& packName : names) {
            const auto pack = configuration.Packs().find(packName);
            // An unknown name is printed and skipped; the other packs still run.
            if (pack == configuration.Packs().end()) {
                ConsolePrint("Cannot find pack %s\n", Printable(packName).c_str());
                continue;
            }
            if (EmergePack(pack->first, pack->second) == RunOutcome::Aborted) {
                return RunOutcome::Aborted;
            }
        }
    }
    // Called even when packs failed, with the table from PacksToList.
    const bool finished = game->FinishEmerge(outputDir, PacksToList());
    if (!finished) {
        tally.finishFailed = true;
        const std::string cause = game->LastProblem();
        if (!cause.empty()) {
            ReportPackProblem("pack-list-not-written", {}, "--> ERROR: %s\n", cause.c_str());
        }
    }
    // Each warning function also clears what it collected, so a second Emerge starts clean.
    if (WarnOfSharedNames() && runOptions.strict) {
        tally.sharedNamesRefused = true;  // a warning is a refusal under --strict
    }
    if (WarnOfUnmatchedPatterns() && runOptions.strict) {
        tally.patternsRefused = true;
    }
    std::vector<std::string> removals;
    if (runOptions.prune && !runOptions.dryRun) {
        for (const StaleArchive& archive : staleArchives) {
            removals.push_back(archive.path);
        }
    }
    bool pruned = false;
    // In one-commit mode the removals go together with the held files through CommitRun. Otherwise
    // the packs were committed one by one, and only the removals are committed here.
    if (oneCommit) {
        pruned = CommitRun(removals);
    } else if (!removals.empty()) {
        int error = 0;
        std::string failedPath;
        pruned = LibBrannock::CommitTogether({}, removals, error, failedPath);
        if (!pruned) {
            tally.commitFailed = true;
            ReportPackProblem("commit-failed", {},
                              "--> ERROR: Cannot remove the stale archives: %s: %s\n",
                              failedPath.c_str(), Platform::ErrorText(error).c_str());
        }
    }
    std::vector<std::string> prunedPacks;
    for (const StaleArchive& archive : staleArchives) {
        // All stale archives share one result, since they were removed together: all of them or
        // none. Two archives of one pack and one of another count as 2 pruned packs.
        const bool removed = pruned && !removals.empty();
        if (removed) {
            ConsolePrint("-> Pruned %s (%s)\n", Printable(archive.path).c_str(),
                         Printable(archive.reason).c_str());
            if (std::find(prunedPacks.begin(), prunedPacks.end(), archive.pack) ==
                prunedPacks.end()) {
                prunedPacks.push_back(archive.pack);
            }
        }
        // Every stale archive is recorded, removed or not.
        record.AddStaleFile({archive.path, archive.pack, removed});
    }
    tally.prunedPacks = prunedPacks.size();
    // The pack list step's files are recorded only when something was replaced. A file that cannot
    // be examined is recorded with size 0.
    if (finished && !runOptions.dryRun && !tally.commitFailed && !tally.nothingCommitted) {
        for (const std::string& path : game->FinishOutputPaths(outputDir)) {
            Platform::FileStatus status;
            const uint64_t size = Platform::StatusOf(path, status) == 0 ? status.size : 0;
            record.AddRunOutput({path, size});
        }
    }
    return RunOutcome::Completed;
}

bool Emerger::WarnOfSharedNames() {
    // sharedNames is keyed by the pair (pack that stored a name first, later pack) and holds a
    // count and the first shared name; FilePlaced fills it. Each pair gives one line, filed under
    // the later pack.
    for (const auto& [packs, shared] : sharedNames) {
        ReportPackProblem("same-name-in-two-packs", packs.second,
                          "--> %s: the packs %s and %s both store %zu in-pack name%s, such as %s: "
                          "the game client loads one of them\n",
                          runOptions.strict ? "ERROR" : "WARNING", packs.first.c_str(),
                          packs.second.c_str(), shared.first, shared.first == 1 ? "" : "s",
                          shared.second.c_str());
    }
    // Returns whether any pair was found, and clears both maps for the next run.
    const bool any = !sharedNames.empty();
    sharedNames.clear();
    namesStored.clear();
    return any;
}

void Emerger::NoteExcludeMatches(const std::filesystem::path& entry, bool isDirectory,
                                 const PackInfo& info, const std::string& rootText) {
    const std::string text = Platform::PathText(entry);
    const std::string_view below = PathBelowRoot(text, rootText);
    // Marks each pattern that matches this entry, so that patterns matching nothing can be named
    // at the end. The bound keeps within both vectors if their sizes differ.
    const auto note = [&](const std::vector<PathPattern>& patterns, std::vector<bool>& matched) {
        for (size_t i = 0; i < patterns.size() && i < matched.size(); ++i) {
            if (!matched[i] && patterns[i].Matches(below, isDirectory)) {
                matched[i] = true;
            }
        }
    };
    note(configuration.Config().exclude, gameExcludeMatched);
    note(info.exclude, packExcludeMatched);
}

void Emerger::NoteUnmatchedPatterns(const std::string& packName, const PackInfo& info,
                                    const IPack& pack) {
    // Called once for each pack whose walk finished. It collects one line for each pack exclude
    // pattern that was never marked, and for each pattern the pack itself reports as unmatched.
    anyPackWalked = true;
    const std::string& packList = configuration.PackListFile().path;
    // A JSON pointer into the pack list: for pack "textures", the second exclude pattern is at
    // /textures/exclude/1.
    const std::string place = (nlohmann::json::json_pointer() / packName).to_string();
    const auto note = [&](const std::string& pointer, const std::string& text) {
        unmatchedPatterns.emplace_back(packName, "file " + packList + ": the pattern \"" + text +
                                                     "\" at " + place + pointer +
                                                     " matches no file of pack " + packName);
    };
    for (size_t i = 0; i < info.exclude.size(); ++i) {
        if (i >= packExcludeMatched.size() || !packExcludeMatched[i]) {
            note("/exclude/" + std::to_string(i), info.exclude[i].Text());
        }
    }
    for (const auto& [pointer, text] : pack.PatternsMatchingNothing()) {
        note(pointer, text);
    }
}

bool Emerger::WarnOfUnmatchedPatterns() {
    const char* prefix = runOptions.strict ? "ERROR" : "WARNING";
    for (const auto& [packName, line] : unmatchedPatterns) {
        ReportPackProblem("pattern-matches-nothing", packName, "--> %s: %s\n", prefix,
                          line.c_str());
    }
    bool any = !unmatchedPatterns.empty();
    const std::vector<PathPattern>& gameExclude = configuration.Config().exclude;
    // The game's patterns are judged only when some pack was walked. Otherwise none of them had a
    // chance to match.
    for (size_t i = 0; anyPackWalked && i < gameExclude.size(); ++i) {
        if (i < gameExcludeMatched.size() && gameExcludeMatched[i]) {
            continue;
        }
        ReportPackProblem("pattern-matches-nothing", {},
                          "--> %s: file %s: the pattern \"%s\" at /game/exclude/%zu matches no "
                          "file of the packs walked\n",
                          prefix, configuration.ServerFile().path.c_str(),
                          gameExclude[i].Text().c_str(), i);
        any = true;
    }
    unmatchedPatterns.clear();
    return any;
}

bool Emerger::CommitRun(const std::vector<std::string>& removals) {
    // Under --strict, a failure anywhere in the run discards every held file, and the previous
    // build stays.
    if (runOptions.strict && tally.Failed()) {
        LibBrannock::DiscardHeld();
        tally.nothingCommitted = true;
        // For example, two failed packs and a failed pack list count as 3 parts.
        const size_t failed = tally.failedPacks + (tally.finishFailed ? 1 : 0) +
                              (tally.sharedNamesRefused ? 1 : 0) + (tally.patternsRefused ? 1 : 0);
        ReportPackProblem("strict-nothing-committed", {},
                          "--> ERROR: Nothing is replaced under --strict: %zu part%s of the run "
                          "failed, the previous build is kept\n",
                          failed, failed == 1 ? "" : "s");
        // Held packs were marked Written when they were saved. They become Failed, since nothing
        // of theirs was put in place.
        for (const HeldPack& held : heldPacks) {
            record.PackAt(held.recordIndex).outcome = PackOutcome::Failed;
        }
        heldPacks.clear();
        return false;
    }
    int error = 0;
    std::string failedPath;
    // The held files and the removals are replaced in one step. Outputs and build state are
    // recorded only after that step succeeds.
    if (!LibBrannock::CommitHeld(removals, error, failedPath)) {
        tally.commitFailed = true;
        ReportPackProblem("commit-failed", {},
                          "--> ERROR: Cannot replace the files of the run: %s: %s\n",
                          failedPath.c_str(), Platform::ErrorText(error).c_str());
        for (const HeldPack& held : heldPacks) {
            record.PackAt(held.recordIndex).outcome = PackOutcome::Failed;
        }
        heldPacks.clear();
        return false;
    }
    for (const HeldPack& held : heldPacks) {
        PackRecord& packRecord = record.PackAt(held.recordIndex);
        RecordOutputs(packRecord, held.outputPaths);
        if (buildState != nullptr) {
            buildState->RecordBuilt(
                held.name, held.outputPaths, held.problems,
                {packRecord.files, packRecord.inputBytes, packRecord.filesByType});
        }
    }
    heldPacks.clear();
    return true;
}

RunOutcome Emerger::EmergePack(const std::string& packName, const PackInfo& info) {
    // Decides the fate of one pack: excluded, refused for its name, up to date, or rebuilt through
    // FillPack. Only FillPack can return Aborted.
    if (!IsIncluded(packName)) {
        record.BeginPack(packName, PackOutcome::Excluded);
        ConsolePrint("-> Skip excluded archive: %s\n", Printable(packName).c_str());
        return RunOutcome::Completed;
    }
    // Excluded packs are not counted in tally.packs.
    ++tally.packs;
    // The name becomes part of file names in the output folder (and of the
    // pack list): one that could lead elsewhere is never used.
    if (const char* problem = PackNameProblem(packName); problem != nullptr) {
        record.BeginPack(packName, PackOutcome::Failed);
        // Escaped here, not by ReportPackProblem: a NUL in the name must show.
        const std::string line =
            "--> ERROR: Cannot use pack name \"" + Printable(packName) + "\": " + problem;
        ConsolePrint("%s\n", line.c_str());
        record.AddRunProblem({"pack-name", Severity::Error, line, {}, {}, packName});
        ++tally.failedPacks;
        return RunOutcome::Completed;
    }
    // A build that had file problems is not good enough under --strict.
    const uint64_t earlierProblems =
        buildState != nullptr ? buildState->FileProblemsOf(packName).value_or(0) : 0;
    const std::vector<std::string> holding = RootsHoldingOutputs(info);
    // Set for each pack, and in force for the whole walk of this pack.
    skipRunOutputs = !holding.empty();
    // IsUpToDate is asked in every case: it takes the digest the new record
    // needs. What the walk leaves out does not count.
    const auto leftOut = [this, &info](const std::filesystem::path& entry, bool isDirectory,
                                       const std::string& root) {
        return IsRunOwnFile(entry) || IsOutputFolder(entry, isDirectory) ||
               IsExcluded(entry, isDirectory, info, WithoutTrailingSeparators(root));
    };
    // The up-to-date check filters entries with the same rules as the walk, so entries that are
    // left out do not change the digest. Under --strict, an earlier build with file problems is
    // rebuilt even when nothing changed.
    if (buildState != nullptr && buildState->IsUpToDate(packName, info, leftOut) &&
        !(runOptions.strict && earlierProblems > 0)) {
        PackRecord& packRecord = record.BeginPack(packName, PackOutcome::UpToDate);
        if (earlierProblems > 0) {
            ConsolePrint("-> Up to date: %s (its build had %llu file problem%s)\n",
                         packName.c_str(), static_cast<unsigned long long>(earlierProblems),
                         earlierProblems == 1 ? "" : "s");
        } else {
            ConsolePrint("-> Up to date: %s\n", packName.c_str());
        }
        RecordOutputs(packRecord, buildState->OutputsOf(packName));
        if (const auto numbers = buildState->NumbersOf(packName)) {
            packRecord.files = numbers->files;
            packRecord.inputBytes = numbers->inputBytes;
            packRecord.filesByType = numbers->filesByType;
        }
        return RunOutcome::Completed;
    }
    // The record starts as Failed, so every early return leaves it that way. FillPack sets Written
    // only after a save.
    PackRecord& packRecord = record.BeginPack(packName, PackOutcome::Failed);
    std::string why;
    if (buildState != nullptr) {
        why = buildState->WhyRebuilt(packName);
        if (runOptions.strict && earlierProblems > 0 && why.empty()) {
            why = "its build had " + std::to_string(earlierProblems) + " file problem" +
                  (earlierProblems == 1 ? "" : "s");
        }
        buildState->Forget(packName);  // until it is saved again
    }
    if (why.empty()) {
        ConsolePrint("-> Emerging %s\n", packName.c_str());
    } else {
        ConsolePrint("-> Emerging %s (%s)\n", packName.c_str(), why.c_str());
    }
    // Root warnings follow the "Emerging" line.
    for (const std::string& line : holding) {
        ReportPackProblem("root-holds-outputs", packName, "%s\n", line.c_str());
    }
    if (progress != nullptr) {
        progress->PackStarted(packName);
    }
    const RunOutcome outcome = FillPack(packName, info, packRecord);
    if (progress != nullptr) {
        progress->Erase();
    }
    return outcome;
}

RunOutcome Emerger::FillPack(const std::string& packName, const PackInfo& info,
                             PackRecord& packRecord) {
    // Creates the pack writer, walks each root into it, and waits for the workers. It then saves
    // the pack, or drops it under --strict when files had problems. A saved pack is recorded at
    // once, or held until CommitRun in one-commit mode.
    std::unique_ptr<IPack> pack = game->CreatePack(packName, outputDir + packName);
    if (!pack) {
        ReportPackProblem("pack-not-created", packName, "--> ERROR: Cannot create pack %s%s\n",
                          packName.c_str(), Cause(game->LastProblem()).c_str());
        ++tally.failedPacks;
        return RunOutcome::Completed;
    }
    // With several jobs the pack's files go through workers; the pipeline
    // ends (and drops what a stop left) before the pack is saved or destroyed.
    std::unique_ptr<PackPipeline> workers;
    // A dry run reads no contents, so it never uses workers.
    if (jobs > 1 && !runOptions.dryRun) {
        workers = std::make_unique<PackPipeline>(*pack, static_cast<FileReporter&>(*this), jobs,
                                                 filesWindowBytes);
        if (!workers->Started()) {
            workers.reset();  // no thread to be had: the pack is made on this one
        }
    }
    // pipeline points at the workers only while this pack is being filled. AddFile and SettleFiles
    // check it.
    pipeline = workers.get();
    packExcludeMatched.assign(info.exclude.size(), false);
    RunOutcome outcome = RunOutcome::Completed;
    for (const std::string& root : info.paths) {
        outcome = AddPath(*pack, info, Platform::NativePath(root), info.basic, root);
        if (outcome == RunOutcome::Aborted) {
            break;
        }
    }
    if (outcome == RunOutcome::Completed) {
        // Settling waits for every queued file, so all file problems are in the record before the
        // pack is judged.
        outcome = SettleFiles();
    }
    // Cleared along with the end of the workers, so any later call adds files on this thread.
    pipeline = nullptr;
    workers.reset();
    if (outcome == RunOutcome::Aborted) {
        return RunOutcome::Aborted;
    }
    NoteUnmatchedPatterns(packName, info, *pack);
    // Under --strict a pack with a problem file is not saved: the writer
    // goes without Save, which leaves the earlier files of the pack as they
    // were.
    if (runOptions.strict && !packRecord.problems.empty()) {
        const size_t problems = packRecord.problems.size();
        ReportPackProblem("strict-file-problems", packName,
                          "--> ERROR: Cannot save pack %s: %zu file problem%s under --strict, "
                          "its earlier files are kept\n",
                          packName.c_str(), problems, problems == 1 ? "" : "s");
        ++tally.failedPacks;
        return RunOutcome::Completed;
    }
    if (!pack->Save()) {
        ReportPackProblem("pack-not-saved", packName, "--> ERROR: Cannot save pack %s%s\n",
                          packName.c_str(), Cause(pack->LastProblem()).c_str());
        ++tally.failedPacks;
        return RunOutcome::Completed;
    }
    packRecord.outcome = PackOutcome::Written;
    // The counts by type come from the pack after saving.
    packRecord.filesByType = pack->StoredFilesByType();
    if (runOptions.dryRun) {
        return RunOutcome::Completed;  // nothing was written
    }
    if (oneCommit) {
        // Recorded once the run's files are in place.
        heldPacks.push_back({static_cast<size_t>(&packRecord - record.Packs().data()), packName,
                             pack->OutputPaths(), packRecord.problems.size()});
        return RunOutcome::Completed;
    }
    // Per-pack commit: the outputs and the build state are recorded now.
    RecordOutputs(packRecord, pack->OutputPaths());
    if (buildState != nullptr) {
        buildState->RecordBuilt(packName, pack->OutputPaths(), packRecord.problems.size(),
                                {packRecord.files, packRecord.inputBytes, packRecord.filesByType});
    }
    return RunOutcome::Completed;
}

void Emerger::RecordOutputs(PackRecord& packRecord, const std::vector<std::string>& outputPaths) {
    for (const std::string& outputPath : outputPaths) {
        Platform::FileStatus status;
        // A file that cannot be examined is recorded with size 0.
        const uint64_t size = Platform::StatusOf(outputPath, status) == 0 ? status.size : 0;
        packRecord.outputs.push_back({outputPath, size});
    }
}

namespace {

// The text that `format` and `args` make.
std::string FormatLine(const char* format, va_list args) {
    // The arguments are walked twice, once to measure and once to write, and a va_list can be
    // walked only once, hence the copy. Writing size() + 1 bytes is allowed, since std::string
    // keeps room for the terminating NUL. A format error, which gives a negative length, yields
    // empty text.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(line.data(), line.size() + 1, format, again);
    }
    va_end(again);
    return line;
}

std::string WithoutLineEnd(std::string line) {
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    return line;
}

}  // namespace

std::string Emerger::CurrentPackName() {
    const PackRecord* pack = record.CurrentPack();
    // Empty when no pack has begun.
    return pack != nullptr ? pack->name : std::string();
}

void Emerger::ReportPackProblem(const char* code, const std::string& packName, const char* format,
                                ...) {
    va_list args;
    va_start(args, format);
    // The line holds names and paths from outside: printed safely.
    std::string message = Printable(WithoutLineEnd(FormatLine(format, args)));
    va_end(args);
    ConsolePrint("%s\n", message.c_str());
    // Severity is read from the finished line, so the "ERROR"/"WARNING" word in the format decides
    // it.
    const Severity severity = SeverityOfLine(message);
    record.AddRunProblem({code, severity, std::move(message), {}, {}, packName});
}

void Emerger::ReportFileProblem(const char* code, const std::filesystem::path& path,
                                const std::string& packName, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The line holds names and paths from outside: printed safely.
    std::string line = Printable(WithoutLineEnd(FormatLine(format, args)));
    va_end(args);
    ConsolePrint("%s\n", line.c_str());
    RecordFileProblem(code, path, packName, std::move(line));
}

void Emerger::RecordFileProblem(const char* code, const std::filesystem::path& path,
                                const std::string& packName, std::string message) {
    // The line end is stripped here too, because callers may pass lines that were never formatted
    // through FormatLine.
    message = WithoutLineEnd(std::move(message));
    const Severity severity = SeverityOfLine(message);
    record.AddFileProblem(
        {code, severity, std::move(message), Platform::PathText(path), packName, {}});
}

bool Emerger::IsIncluded(const std::string& packName) const {
    return configuration.IsIncluded(packName);
}

RunOutcome Emerger::AddPath(IPack& pack, const PackInfo& info, std::filesystem::path directory,
                            const std::string& basic, const std::string& root) {
    // Every line of the walk comes after the lines of the files before it.
    TreeWalkCallbacks callbacks;
    // This callback returns nothing, so an abort while settling only suppresses the report.
    callbacks.directoryNotRead = [this](const std::filesystem::path& unread,
                                        const std::string& reason) {
        if (SettleFiles() != RunOutcome::Aborted) {
            ReportPackProblem("directory-not-read", CurrentPackName(),
                              "--> ERROR: cannot read directory %s: %s\n",
                              Platform::PathText(unread).c_str(), reason.c_str());
        }
    };
    callbacks.loopSkipped = [this](const std::filesystem::path& link, const std::string& target) {
        // Reporting callbacks settle first, so their line comes after the lines of the files
        // queued before it. An abort while settling is passed on to the walk.
        if (SettleFiles() == RunOutcome::Aborted) {
            return RunOutcome::Aborted;
        }
        ReportPackProblem("link-loop", CurrentPackName(),
                          "--> WARNING: %s leads back to %s, not followed\n",
                          Platform::PathText(link).c_str(), target.c_str());
        return RunOutcome::Completed;
    };
    callbacks.tooManyPaths = [this](const std::filesystem::path& entry, const std::string& target) {
        if (SettleFiles() == RunOutcome::Aborted) {
            return RunOutcome::Aborted;
        }
        ReportPackProblem("link-paths", CurrentPackName(),
                          "--> WARNING: %s is left out: more than %u paths lead to %s, and the "
                          "further ones are left out too\n",
                          Platform::PathText(entry).c_str(), MaxLinkPaths, target.c_str());
        return RunOutcome::Completed;
    };
    // The name forming puts one separator after the root and takes exactly
    // that one away for nobasic, so the root loses its trailing ones.
    const std::string rootText = WithoutTrailingSeparators(root);
    callbacks.skip = [&](const std::filesystem::path& entry, bool isDirectory) {
        // The run's own files (temporaries, journals, locks, and its
        // outputs when a root holds their folder) are never input. A name of
        // that pattern in a root that holds no output is said, not hidden.
        if (IsRunOwnFile(entry)) {
            // With skipRunOutputs set, such files are expected in a root that holds outputs, and
            // are skipped without a word.
            if (!skipRunOutputs && SettleFiles() != RunOutcome::Aborted) {
                ReportPackProblem("file-warning", CurrentPackName(),
                                  "--> WARNING: %s is left out: its name is of the packer's own "
                                  "hidden files\n",
                                  Platform::PathText(entry).c_str());
            }
            return true;
        }
        if (IsExcluded(entry, isDirectory, info, rootText)) {
            NoteExcludeMatches(entry, isDirectory, info, rootText);
            // Exclusions are counted in the current pack's record, folders and files apart.
            if (PackRecord* packRecord = record.CurrentPack()) {
                ++(isDirectory ? packRecord->excludedFolders : packRecord->excludedFiles);
            }
            return true;
        }
        // Packing the output folder would take in the packs themselves, and
        // grow them every run. One the patterns leave out needs no word.
        if (IsOutputFolder(entry, isDirectory)) {
            if (SettleFiles() != RunOutcome::Aborted) {
                ReportPackProblem("root-holds-outputs", CurrentPackName(),
                                  "--> WARNING: %s is left out: it is an output folder of the "
                                  "run\n",
                                  Platform::PathText(entry).c_str());
            }
            return true;
        }
        return false;
    };
    callbacks.file = [&](const std::filesystem::path& file, bool listedRegular) {
        const std::string fileText = Platform::PathText(file);
        std::string packName;
        // A path that cannot be turned into an in-pack name aborts the whole run.
        if (!FormPackName(fileText, info, basic, rootText, packName)) {
            if (SettleFiles() != RunOutcome::Aborted) {
                ReportPackProblem("strange-path", CurrentPackName(), "--> ERROR: strange path?\n");
            }
            return RunOutcome::Aborted;
        }
        // A name the format cannot hold is refused before the file is read.
        if (const std::string why = pack.NameProblem(packName); !why.empty()) {
            if (SettleFiles() == RunOutcome::Aborted) {
                return RunOutcome::Aborted;
            }
            ReportFileProblem("file-not-inserted", file, packName,
                              "--> WARNING: Cannot insert file %s: %s\n", packName.c_str(),
                              why.c_str());
            return RunOutcome::Completed;
        }
        // The storage type is chosen from the path below the root.
        const uint32_t storageType = pack.StorageTypeOf(PathBelowRoot(fileText, rootText));
        return AddFile(pack, file, std::move(packName), listedRegular, storageType);
    };
    return WalkTree(directory, runOptions.sortedWalk, callbacks);
}

RunOutcome Emerger::SettleFiles() {
    return pipeline != nullptr ? pipeline->Settle() : RunOutcome::Completed;
}

bool Emerger::FormPackName(const std::string& filePath, const PackInfo& info,
                           const std::string& basic, const std::string& root,
                           std::string& packName) const {
    return ::FormPackName(filePath, info, basic, root, configuration.Config().client.useUtf8,
                          packName);
}

RunOutcome Emerger::AddFile(IPack& pack, std::filesystem::path path, std::string packName,
                            bool listedRegular, uint32_t storageType) {
    // With workers, the file goes to the pipeline, which reports through this object as its
    // FileReporter. Otherwise the file is handled here: streamed, or read whole into the thread's
    // buffer and inserted.
    if (pipeline != nullptr) {
        return pipeline->Add(std::move(path), std::move(packName), listedRegular, storageType);
    }
    uint32_t size = 0;
    int error = 0;
    if (runOptions.dryRun) {
        // That it opens and its size are all the checks need of a file.
        LibBrannock::InputFile file;
        const FileReadProblem problem = OpenInputFile(path, file, size, error, listedRegular);
        if (problem != FileReadProblem::None) {
            return FileNotRead(problem, error, path, packName);
        }
        // A dry run inserts a null payload of the file's size.
        FilePlaced(pack, pack.InsertFileAs(packName, nullptr, size, storageType), path, packName,
                   size);
        return RunOutcome::Completed;
    }
    LibBrannock::InputFile file;
    FileReadProblem problem = OpenInputFile(path, file, size, error, listedRegular);
    if (problem != FileReadProblem::None) {
        return FileNotRead(problem, error, path, packName);
    }
    if (StreamsFile(pack, storageType, size)) {
        // Stored as it is: the file goes through in pieces, never whole.
        bool stored = false;
        problem = StreamInputFile(pack, file, packName, size, storageType, stored);
        if (problem != FileReadProblem::None) {
            return FileNotRead(problem, error, path, packName);
        }
        FilePlaced(pack, stored, path, packName, size);
        return RunOutcome::Completed;
    }
    // One buffer for every file of the run, as large as the largest so far
    // that is read whole: a file costs no allocation.
    uint8_t* data = fileBuffer.Get(size);
    if (data == nullptr) {
        return FileNotRead(FileReadProblem::OutOfMemory, error, path, packName);
    }
    // A short read counts as a failure to get the file, not as a memory problem.
    if (file.ReadExactly(data, size) != LibBrannock::InputProblem::None) {
        return FileNotRead(FileReadProblem::CannotGet, error, path, packName);
    }
    FilePlaced(pack, pack.InsertFileAs(packName, data, size, storageType), path, packName, size);
    return RunOutcome::Completed;
}

RunOutcome Emerger::FileNotRead(FileReadProblem problem, int error,
                                const std::filesystem::path& path, const std::string& packName) {
    const std::string text = Platform::PathText(path);
    // Reports why a file was not read. Only OutOfMemory aborts the run; every other problem skips
    // just this file.
    switch (problem) {
        case FileReadProblem::None:
            break;
        case FileReadProblem::CannotOpen: {
            // A link whose target is gone: named as such, with the target.
            std::error_code linkError;
            const std::filesystem::path target = std::filesystem::read_symlink(path, linkError);
            // ENOENT from opening, together with a link that can be read, means the link's target
            // is missing.
            if (error == ENOENT && !linkError) {
                ReportFileProblem("file-not-opened", path, packName,
                                  "--> ERROR: cannot open file %s: it is a link to %s, which does "
                                  "not exist\n",
                                  text.c_str(), Printable(Platform::PathText(target)).c_str());
                break;
            }
            ReportFileProblem("file-not-opened", path, packName,
                              "--> ERROR: cannot open file %s: %s\n", text.c_str(),
                              Platform::ErrorText(error).c_str());
            break;
        }
        case FileReadProblem::NotRegular:
            ReportFileProblem("file-not-regular", path, packName,
                              "--> ERROR: cannot open file %s: not a regular file\n", text.c_str());
            break;
        case FileReadProblem::TooLarge:
            ReportFileProblem("file-too-large", path, packName,
                              "--> ERROR: cannot get file %s: files of 2 GiB or more are not "
                              "supported\n",
                              text.c_str());
            break;
        case FileReadProblem::CannotGet:
            // Through the wide routine: the path as UTF-8 text.
            ConsolePrintWide(L"--> ERROR: cannot get file %ls\n",
                             Utf8ToWide(Printable(text)).c_str());
            RecordFileProblem("file-not-read", path, packName,
                              "--> ERROR: cannot get file " + Printable(text));
            break;
        case FileReadProblem::OutOfMemory:
            ReportPackProblem("out-of-memory", CurrentPackName(), "--> ERROR: out of memory!\n");
            return RunOutcome::Aborted;
    }
    return RunOutcome::Completed;
}

void Emerger::FilePlaced(IPack& pack, bool stored, const std::filesystem::path& path,
                         const std::string& packName, uint32_t size) {
    // A refused insert only warns; the file is not counted.
    if (!stored) {
        ReportFileProblem("file-not-inserted", path, packName,
                          "--> WARNING: Cannot insert file %s%s\n", packName.c_str(),
                          Cause(pack.LastProblem()).c_str());
        return;
    }
    if (const std::string warning = pack.TakeWarning(); !warning.empty()) {
        ReportFileProblem("file-warning", path, packName, "--> WARNING: %s\n", warning.c_str());
    }
    // Counts the stored file in the pack's record. namesStored maps each in-pack name to the first
    // pack that stored it.
    if (PackRecord* packRecord = record.CurrentPack()) {
        ++packRecord->files;
        packRecord->inputBytes += size;
        const auto [stored, added] = namesStored.try_emplace(packName, packRecord->name);
        // A later pack storing the same name adds to that pair's count and keeps the first name as
        // its example. Packs a then b both storing x.dds and y.dds give (a, b) = {2, "x.dds"}.
        if (!added && stored->second != packRecord->name) {
            auto& shared = sharedNames[{stored->second, packRecord->name}];
            if (shared.first++ == 0) {
                shared.second = packName;
            }
        }
    }
    if (progress != nullptr) {
        progress->FileDone(size);
    }
}

std::string Emerger::WideToCodePage(unsigned codePage, const std::wstring& text) {
    return ::WideToCodePage(codePage, text);
}
