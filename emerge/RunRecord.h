#pragma once

// What a run did, pack by pack, kept while it runs: the outcome of every
// emerged pack, its files and input bytes, the files it wrote and the
// problems of its single files. The run report and the strict mode read it.

#include <cstdint>
#include <string>
#include <vector>

enum class PackOutcome {
    Written,   // saved; single files may have been left out (see problems)
    Failed,    // could not be created, filled or saved
    Excluded,  // left out by "includes" / "excludes"
    UpToDate,  // unchanged since the last run of the state file; not rebuilt
};

// The word of an outcome in the run report: "written", "failed",
// "skipped-excluded", "up-to-date".
const char* PackOutcomeName(PackOutcome outcome);

struct OutputFileRecord {
    std::string path;
    uint64_t size = 0;
};

// A problem of one file: the file on disk, its in-pack name (empty when it
// has none yet) and the message printed for it, without its line end.
struct FileProblem {
    std::string path;
    std::string name;
    std::string message;
};

struct PackRecord {
    std::string name;
    PackOutcome outcome = PackOutcome::Written;
    uint64_t files = 0;       // files stored in the pack
    uint64_t inputBytes = 0;  // their bytes, as read
    std::vector<OutputFileRecord> outputs;
    std::vector<FileProblem> problems;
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
    void AddFileProblem(FileProblem problem);

    // Problems that belong to no pack (the "Index" file, say).
    void AddRunProblem(FileProblem problem) { runProblems.push_back(std::move(problem)); }

    const std::vector<PackRecord>& Packs() const { return packs; }
    const std::vector<FileProblem>& RunProblems() const { return runProblems; }
    size_t FileProblemCount() const;
    size_t FailedPackCount() const;

private:
    std::vector<PackRecord> packs;
    std::vector<FileProblem> runProblems;
};
