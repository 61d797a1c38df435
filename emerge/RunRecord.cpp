#include "RunRecord.h"

#include <utility>

const char* PackOutcomeName(PackOutcome outcome) {
    switch (outcome) {
        case PackOutcome::Written:
            return "written";
        case PackOutcome::Failed:
            return "failed";
        case PackOutcome::Excluded:
            return "skipped-excluded";
        case PackOutcome::UpToDate:
            return "up-to-date";
    }
    return "unknown";
}

PackRecord& RunRecord::BeginPack(const std::string& name, PackOutcome outcome) {
    PackRecord& pack = packs.emplace_back();
    pack.name = name;
    pack.outcome = outcome;
    return pack;
}

PackRecord* RunRecord::CurrentPack() { return packs.empty() ? nullptr : &packs.back(); }

void RunRecord::AddFileProblem(FileProblem problem) {
    if (PackRecord* pack = CurrentPack()) {
        pack->problems.push_back(std::move(problem));
    } else {
        runProblems.push_back(std::move(problem));
    }
}

size_t RunRecord::FileProblemCount() const {
    size_t count = runProblems.size();
    for (const PackRecord& pack : packs) {
        count += pack.problems.size();
    }
    return count;
}

size_t RunRecord::FailedPackCount() const {
    size_t count = 0;
    for (const PackRecord& pack : packs) {
        count += pack.outcome == PackOutcome::Failed ? 1 : 0;
    }
    return count;
}
