#pragma once

// The Emerger carries one whole run: it reads the server configuration (which
// selects and sets up the game back end) and the pack list, then emerges the
// selected packs through the back end.
//
// Use, in this order: SetOutputDir, LoadServerConfig, LoadConfig, CanEmerge,
// Emerge. The loads of the configuration print nothing: what they say is
// taken with TakeConfigMessages (a refusal's line may be left open, for the
// caller's failure line to end). Every other message goes to standard output.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ConfigChecks.h"
#include "FileInput.h"
#include "GameInterfaces.h"
#include "RunConfiguration.h"
#include "RunOptions.h"
#include "RunOutcome.h"
#include "RunOutputs.h"
#include "RunRecord.h"
#include "RunTally.h"
#include "TreeWalk.h"

class PackPipeline;

// Makes the back end for the game that "client"."game" names; null for a name
// no game has, which leaves the game unselected. The games' registry gives
// the programs' one (CreateGame, GameRegistry.h).
using GameFactory = std::function<std::unique_ptr<IGame>(const std::string& game)>;

// With several workers, the window of bytes of files read but not yet stored
// (see PackPipeline.h, "Memory", for what may go beyond it).
constexpr size_t DefaultFilesWindowBytes = size_t{24} << 20;

class BuildState;
class ProgressLine;

class Emerger : private FileReporter {
public:
    // Creates the back end with `gameFactory` as the server configuration asks.
    explicit Emerger(GameFactory gameFactory);
    virtual ~Emerger();

    Emerger(const Emerger&) = delete;
    Emerger& operator=(const Emerger&) = delete;

    // Stores the output directory text unchanged. Every pack's base path is
    // this text followed directly by the pack name: no separator is added.
    void SetOutputDir(std::string outputDir);

    // Threads: the run is driven from one thread. With `jobs` of 1 (the
    // default) that thread also reads, encodes and stores every file. With
    // more, each pack's files are read, encoded and stored by `jobs` worker
    // threads (see PackPipeline.h) while this thread walks the tree; they are
    // stored, and their lines printed, by one worker at a time in the order
    // of the walk, and this thread prints only once they are all stored: the
    // packs and every printed line are those of a run with one job. `windowBytes` is the window
    // of bytes of files in flight (PackPipeline.h tells what may go beyond it). A jobs count
    // of 0 counts as 1.
    void SetJobs(unsigned jobs, size_t windowBytes = DefaultFilesWindowBytes);

    // Builds only the packs that `state` does not find up to date, and
    // records in it the packs built. Not owned; null (the default) builds
    // every pack.
    void SetBuildState(BuildState* state) { buildState = state; }

    // Shows the files and bytes of the pack being emerged on `progress`.
    // Not owned; null (the default) shows nothing.
    void SetProgress(ProgressLine* progress) { this->progress = progress; }

    // Applies `options` to the rest of the run (and to a back end already
    // made). Without a call, the defaults of RunOptions hold.
    void SetRunOptions(const RunOptions& options);

    // Makes LoadServerConfig read the pack list at `packListPath` early and
    // check the whole configuration (CheckConfiguration, with the -f names
    // `selected`, the output directory text and RunOptions::strict) once the
    // server configuration is accepted, before "Processing server" is
    // said. The findings are said, recorded as problems of the run and kept
    // in GetConfigProblems.
    void SetConfigChecks(std::string packListPath, std::vector<std::string> selected);
    const std::vector<ConfigProblem>& GetConfigProblems() const { return configProblems; }

    // Reads the server configuration file at `path` (through RunConfiguration,
    // which korvath-inspect shares): "client" (selects the
    // back end through "game", and "use-utf8"), "excludes", "game" (handed to
    // the back end's LoadGameInfo), "id", "includes" and "server", visited in
    // that (key) order. Returns false at the first member that is not
    // accepted; what was read before it stays set. Says a line only where
    // the configuration says so ("Processing server %s", "game value must be
    // before game-info"), for the findings of the checks, and for a file that
    // is not well-formed JSON or a list item that is not a string (one line
    // naming the file, left open).
    bool LoadServerConfig(const std::string& path);

    // Reads the pack list at `path` into the pack table and hands every pack
    // object, in ascending order of the pack names, to the back end's
    // LoadPackInfo. Requires a game selected by LoadServerConfig. Returns
    // false at the first pack that is not accepted, after saying one line
    // left open (or the back end's own line).
    bool LoadConfig(const std::string& path);

    // What LoadServerConfig and LoadConfig said since the last call, in
    // order, for the caller to print and record.
    std::vector<ConfigMessage> TakeConfigMessages() { return configuration.TakeMessages(); }

    // True when the server configuration gave an "id" and a non-empty
    // "server", and the pack table holds at least one pack.
    bool CanEmerge() const;

    // Emerges the packs named in `names`, in that order and as often as they
    // are named; all packs of the table (in its own order) when `names` is
    // empty. Unknown names are reported and skipped. Then hands the whole
    // pack table to the back end's FinishEmerge, reporting its failure.
    // Requires a loaded pack list. GetTally() then tells what failed.
    // Returns Aborted, without calling FinishEmerge, when a step could not go
    // on (see AddPath, AddFile).
    RunOutcome Emerge(const std::vector<std::string>& names);

    // Emerges one pack unless IsIncluded says no: refuses a name that
    // PackNameProblem refuses, creates its writer, adds the files of every
    // root in order, saves it and destroys it. A refused name and a writer
    // that cannot be created or saved are reported with their cause and
    // counted as failed packs; the outcome stays Completed. On Aborted the
    // writer is destroyed without Save, which leaves no file of it behind.
    RunOutcome EmergePack(const std::string& packName, const PackInfo& info);

    // With "excludes" given: true unless the name is one of them ("includes"
    // is then not consulted). Otherwise true only for a name in "includes".
    // Names compare whole, byte for byte.
    bool IsIncluded(const std::string& packName) const;

    // Adds every file below `directory` to `pack` by the walk of TreeWalk.h:
    // depth first, in the order
    // in which the file system lists each directory (byte order of the names
    // with RunOptions::sortedWalk); links to directories are
    // followed, but a link back into a directory being walked is reported and
    // not followed again. `root` is the root text as written in the pack
    // list, `basic` the text that replaces it in the names. Files and
    // folders that the "exclude" patterns of the pack or of the game match
    // are left out (a folder is not entered, a file not opened) and counted
    // in the pack's record. Returns Aborted
    // after printing the reason when a directory cannot be listed or a name
    // does not contain its root while "basic" or "nobasic" applies.
    RunOutcome AddPath(IPack& pack, const PackInfo& info, std::filesystem::path directory,
                       const std::string& basic, const std::string& root);

    // Reads the file at `path` whole and inserts it into `pack` as
    // `packName`. Anything but a regular file (links followed) is never
    // opened. A file that cannot be opened or read whole (every empty
    // file, every file of 2 GiB or more) is reported and skipped, as is a
    // refused insertion, each with its cause; the pack's warning about a
    // stored file is printed. Returns Aborted after printing "--> ERROR: out of
    // memory!\n" when no buffer can hold the file. With several jobs the file
    // is queued instead, and reported or stored when its turn comes; Aborted
    // then tells that an earlier file stopped the run. In a dry run the file
    // is opened and measured, not read, and the pack gets null data. The
    // pack stores it the way `storageType` (IPack::StorageTypeOf) says.
    RunOutcome AddFile(IPack& pack, std::filesystem::path path, std::string packName,
                       bool listedRegular, uint32_t storageType = 0);

    // `text` in the Windows code page `codePage`; see CodePage.h.
    static std::string WideToCodePage(unsigned codePage, const std::wstring& text);

    // Read access for the caller and the tests.
    const PackMap& GetPacks() const { return configuration.Packs(); }
    const ServerConfig& GetConfig() const { return configuration.Config(); }
    // The configuration files as read, for the checks and the state file.
    const RunConfiguration& GetConfiguration() const { return configuration; }
    // The values "client"."game" may take, named when it takes another.
    void SetGameNames(std::vector<std::string> names) {
        configuration.SetGameNames(std::move(names));
    }
    // Tells the run every file it writes (OutputFiles, the report, the state
    // file): a root that is an output folder leaves them out of the walk. The
    // output folders (that of the -o prefix and those the pack names lead
    // into) are never entered by a walk, whatever path leads to them.
    void SetRunOutputs(const std::vector<RunFile>& files);

    // The files the run would write for the packs `names` selects (see
    // Emerge): each selected pack's files and the game's own ("Index").
    std::vector<RunFile> OutputFiles(const std::vector<std::string>& names) const;

    // What the run has done so far, pack by pack.
    const RunRecord& GetRecord() const { return record; }
    // Records a problem of the run that the caller has printed (of the
    // command line, a configuration file, the state file).
    void AddRunProblem(Problem problem) { record.AddRunProblem(std::move(problem)); }
    // The back end; null until the server configuration selected one.
    const IGame* GetGame() const { return game.get(); }
    const RunTally& GetTally() const { return tally; }

private:
    void ApplyRunOptions(IGame& backEnd) const;
    // The end of a run with one commit: replaces every file the run saved
    // (and removes `removals`) together, or, under --strict when a pack
    // failed, none; then records the outputs of the packs committed.
    // True when it replaced them.
    bool CommitRun(const std::vector<std::string>& removals);
    // EmergePack after its first line: creates, fills and saves the pack.
    RunOutcome FillPack(const std::string& packName, const PackInfo& info, PackRecord& packRecord);
    // Adds the files at `outputPaths`, with their sizes, to `packRecord`.
    static void RecordOutputs(PackRecord& packRecord, const std::vector<std::string>& outputPaths);
    // FileReporter: the lines and records of each file of the walk, in walk
    // order, whether it went through the workers or not.
    RunOutcome FileNotRead(FileReadProblem problem, int error, const std::filesystem::path& path,
                           const std::string& packName) override;
    void FilePlaced(IPack& pack, bool stored, const std::filesystem::path& path,
                    const std::string& packName, uint32_t size) override;
    // Prints the problem line of the file at `path` (in-pack name
    // `packName`) that `format` and the arguments make, and records it under
    // `code`: the one way a problem of a single file is reported.
    void ReportFileProblem(const char* code, const std::filesystem::path& path,
                           const std::string& packName, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // Records a problem of the file at `path` (in-pack name `packName`) whose
    // line `message` has just been printed (by the wide console routine).
    void RecordFileProblem(const char* code, const std::filesystem::path& path,
                           const std::string& packName, std::string message);
    // Prints the problem line of the pack `packName` as a whole (or of the
    // run, for an empty name) and records it under `code`.
    // A warning line for each root of the pack that is a folder of the run's
    // outputs (whose files the walk then leaves out).
    std::vector<std::string> RootsHoldingOutputs(const PackInfo& info) const;
    // True for an entry below the root `rootText` that an "exclude" pattern
    // of the game or of the pack leaves out.
    bool IsExcluded(const std::filesystem::path& entry, bool isDirectory, const PackInfo& info,
                    const std::string& rootText) const;
    // True for an entry of the walk that is a file of the run itself.
    bool IsRunOwnFile(const std::filesystem::path& entry) const;
    // True for a folder of the walk that is an output folder, reached by
    // any path (links included).
    bool IsOutputFolder(const std::filesystem::path& entry, bool isDirectory) const;
    // The name of the pack being emerged; empty before the first.
    std::string CurrentPackName();
    void ReportPackProblem(const char* code, const std::string& packName, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Forms in `packName` the in-pack name of the file at `filePath` (which
    // starts with the root text). False when the root must be replaced but
    // cannot be found in the name.
    bool FormPackName(const std::string& filePath, const PackInfo& info, const std::string& basic,
                      const std::string& root, std::string& packName) const;
    // With several jobs, stores every queued file of the pack, so that what
    // the caller prints next comes after their lines. Aborted when one of
    // them stopped the run: the caller then prints nothing more.
    RunOutcome SettleFiles();

    std::string outputDir;
    RunOptions runOptions;
    std::string earlyPackListPath;           // read with the server configuration, when set
    std::vector<std::string> selectedPacks;  // the -f names, for the checks
    bool checkConfiguration = false;
    std::vector<ConfigProblem> configProblems;
    std::vector<std::string> runOutputs;        // resolved paths of the run's outputs
    std::vector<std::string> runOutputFolders;  // their folders, resolved
    bool skipRunOutputs = false;                // a root of the pack is an output folder
    // The output folders as the file system knows them (device, inode).
    std::vector<std::pair<uint64_t, uint64_t>> outputFolderIds;
    RunRecord record;
    BuildState* buildState = nullptr;
    ProgressLine* progress = nullptr;
    RunTally tally;
    RunConfiguration configuration;
    std::unique_ptr<IGame> game;
    GameFactory gameFactory;
    unsigned jobs = 1;
    size_t filesWindowBytes = DefaultFilesWindowBytes;
    PackPipeline* pipeline = nullptr;  // the pack's workers while one is emerged with several jobs
    // A pack saved but not yet committed, with what is recorded of it once
    // it is.
    struct HeldPack {
        size_t recordIndex = 0;
        std::string name;
        std::vector<std::string> outputPaths;
        size_t problems = 0;
    };
    std::vector<HeldPack> heldPacks;
    bool oneCommit = false;                   // this run's files are replaced together at its end
    std::vector<StaleArchive> staleArchives;  // found when the configuration was checked
    // The pack that stored each in-pack name first, and for each two packs
    // that stored one name, how many and the first.
    std::unordered_map<std::string, std::string> namesStored;
    std::map<std::pair<std::string, std::string>, std::pair<size_t, std::string>> sharedNames;
    // Warns of the names two packs both store; true when there are any.
    bool WarnOfSharedNames();

    // The pack table that the game's pack list is made from: every pack, but
    // the stale ones that --prune removes in this run's commit.
    PackMap PacksToList() const;
    // Which "exclude" patterns of the game (for the run) and of the pack
    // being walked left an entry out, and whether any pack was walked.
    std::vector<bool> gameExcludeMatched;
    std::vector<bool> packExcludeMatched;
    bool anyPackWalked = false;
    // The lines of the patterns that matched nothing, with their packs.
    std::vector<std::pair<std::string, std::string>> unmatchedPatterns;
    // Marks the exclude patterns that match an entry left out.
    void NoteExcludeMatches(const std::filesystem::path& entry, bool isDirectory,
                            const PackInfo& info, const std::string& rootText);
    // After a pack's walk: its patterns that matched nothing.
    void NoteUnmatchedPatterns(const std::string& packName, const PackInfo& info,
                               const IPack& pack);
    // Warns of the patterns that matched nothing; true when there are any.
    bool WarnOfUnmatchedPatterns();
};
