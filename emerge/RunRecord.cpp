/*
 * Turns pack outcomes and severities into the report's words and keeps the record of a run.
 * BeginPack appends a pack record, and every file problem added after it lands in that record
 * until the next BeginPack. File problems added before the first pack go to the run's own list,
 * next to the problems that name no file.
 */
#include "RunRecord.h"

#include <utility>

const char* PackOutcomeName(PackOutcome outcome, bool dryRun) {
    switch (outcome) {
        case PackOutcome::Written:
            return dryRun ? "would-write" : "written";
        case PackOutcome::Failed:
            return dryRun ? "would-fail" : "failed";
        case PackOutcome::Excluded:
            return "skipped-excluded";
        case PackOutcome::UpToDate:
            return "up-to-date";
    }
    // Reached only for a value outside the four named outcomes, since no case of the switch
    // matches it.
    return "unknown";
}

const char* SeverityName(Severity severity) {
    return severity == Severity::Warning ? "warning" : "error";
}

Severity SeverityOfLine(const std::string& line) {
    return line.starts_with("--> WARNING: ") ? Severity::Warning : Severity::Error;
}

PackRecord& RunRecord::BeginPack(const std::string& name, PackOutcome outcome) {
    PackRecord& pack = packs.emplace_back();
    pack.name = name;
    pack.outcome = outcome;
    return pack;
}

// The pointer, like the reference BeginPack returns, points into `packs`, so it holds only until
// the next BeginPack, which may reallocate the vector.
PackRecord* RunRecord::CurrentPack() { return packs.empty() ? nullptr : &packs.back(); }

void RunRecord::AddFileProblem(Problem problem) {
    if (PackRecord* pack = CurrentPack()) {
        pack->problems.push_back(std::move(problem));
    } else {
        runProblems.push_back(std::move(problem));
    }
}

size_t RunRecord::FileProblemCount() const {
    // Problems of files found before the first pack; the run's other
    // problems name no file.
    size_t count = 0;
    for (const Problem& problem : runProblems) {
        count += problem.path.empty() ? 0 : 1;
    }
    for (const PackRecord& pack : packs) {
        count += pack.problems.size();
    }
    return count;
}
