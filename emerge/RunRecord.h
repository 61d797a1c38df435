#pragma once

// What a run did, pack by pack, kept while it runs: the outcome of every
// emerged pack, its files and input bytes, the files it wrote and the
// problems of its single files. The run report and the strict mode read it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class PackOutcome {
    Written,   // saved; single files may have been left out (see problems)
    Failed,    // could not be created, filled or saved
    Excluded,  // left out by "includes" / "excludes"
    UpToDate,  // unchanged since the last run of the state file; not rebuilt
};

// The word of an outcome in the run report: "written", "failed",
// "skipped-excluded", "up-to-date"; in a dry run "would-write" and
// "would-fail" for the first two.
const char* PackOutcomeName(PackOutcome outcome, bool dryRun = false);

struct OutputFileRecord {
    std::string path;
    uint64_t size = 0;
};

enum class Severity {
    Error,    // refused, stopped or failed the run, a pack or a file
    Warning,  // printed, and the run went on as if it were not there
};

// "error" or "warning", as the run report writes them.
const char* SeverityName(Severity severity);

// A problem the run printed: a short code that names its kind (the run
// report's schema lists them), its severity and the line printed for it,
// without its line end. A problem of one file also names the file on disk
// and its in-pack name (empty when it has none yet); one of a pack as a
// whole names the pack.
struct Problem {
    std::string code;
    Severity severity = Severity::Error;
    std::string message;
    std::string path;
    std::string name;
    std::string pack;
};

// The severity of a printed problem line: a warning when it starts with
// "--> WARNING: ", an error otherwise.
Severity SeverityOfLine(const std::string& line);

struct PackRecord {
    std::string name;
    PackOutcome outcome = PackOutcome::Written;
    uint64_t files = 0;            // files stored in the pack
    uint64_t inputBytes = 0;       // their bytes, as read
    uint64_t excludedFiles = 0;    // files an "exclude" pattern left out
    uint64_t excludedFolders = 0;  // folders an "exclude" pattern kept the walk out of
    // The files stored, by the storage type they were stored as, for a game
    // with such types (Metin2: the algorithm type); set once it is saved.
    std::optional<std::map<uint32_t, uint64_t>> filesByType;
    std::vector<OutputFileRecord> outputs;
    std::vector<Problem> problems;  // of its single files
};

class RunRecord {
public:
    // Starts the record of one pack; later files and problems belong to it.
    // A pack named twice by the selection gets two records.
    PackRecord& BeginPack(const std::string& name, PackOutcome outcome);

    // The pack begun last; null before the first.
    PackRecord* CurrentPack();

    // Records a problem of one file of the current pack (of the run as a
    // whole before the first pack).
    void AddFileProblem(Problem problem);

    // Problems that belong to no single file: of the configuration, the
    // command line, a pack as a whole, the "Index" file, a stop.
    void AddRunProblem(Problem problem) { runProblems.push_back(std::move(problem)); }

    // A file the run wrote that belongs to no pack ("Index").
    void AddRunOutput(OutputFileRecord output) { runOutputs.push_back(std::move(output)); }
    const std::vector<OutputFileRecord>& RunOutputs() const { return runOutputs; }

    const std::vector<PackRecord>& Packs() const { return packs; }
    // An archive of an earlier run that this run no longer builds, and
    // whether the run removed it.
    struct StaleFile {
        std::string path;
        std::string pack;
        bool pruned = false;
    };
    void AddStaleFile(StaleFile file) { staleFiles.push_back(std::move(file)); }
    const std::vector<StaleFile>& StaleFiles() const { return staleFiles; }
    // "run" (one commit at the end), "pack" (each pack as it is saved) or
    // "none" (a dry run).
    void SetCommitMode(std::string mode) { commitMode = std::move(mode); }
    const std::string& CommitMode() const { return commitMode; }
    PackRecord& PackAt(size_t index) { return packs[index]; }
    const std::vector<Problem>& RunProblems() const { return runProblems; }
    size_t FileProblemCount() const;

private:
    std::vector<PackRecord> packs;
    std::vector<Problem> runProblems;
    std::vector<OutputFileRecord> runOutputs;
    std::vector<StaleFile> staleFiles;
    std::string commitMode = "none";
};
