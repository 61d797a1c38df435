#include "OutputGuard.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "ConsolePrint.h"
#include "InputFile.h"
#include "Platform.h"
#include "output/TemporaryRegistry.h"

OutputGuard::~OutputGuard() {
    lock.reset();
    if (reportGuarded) {
        LibBrannock::SetRemovedOnStop("");
    }
}

void OutputGuard::GuardReport(const std::optional<std::string>& reportPath) {
    if (!reportPath) {
        return;
    }
    LibBrannock::SetRemovedOnStop(*reportPath);
    reportGuarded = true;
}

bool OutputGuard::LockOutput(const std::string& prefix, bool wait,
                             const std::vector<std::string>& outputPaths,
                             std::vector<std::string>& refusals,
                             const std::function<bool(const std::string&)>& isArchive) {
    using LibBrannock::OutputLock;
    auto taken = std::make_unique<OutputLock>();
    const auto announceWait = [](void* path) {
        ConsolePrint(
            "--> WARNING: another run is writing these outputs (it holds %s); waiting "
            "for it to end\n",
            static_cast<const std::string*>(path)->c_str());
    };
    const std::string lockPath = OutputLock::LockPathFor(prefix);
    const OutputLock::Result result =
        taken->Lock(prefix, OutputLock::Mode::Exclusive, wait, announceWait,
                    const_cast<std::string*>(&lockPath));
    if (result == OutputLock::Result::Busy) {
        const std::string line =
            (taken->HeldByReaders() ? "A reader (korvath-inspect) is reading these outputs"
                                    : "Another run is writing these outputs") +
            std::string(" (it holds ") + lockPath + "); not waiting (--no-wait)";
        ConsolePrint("%s\n", line.c_str());
        refusals.push_back(line);
        return false;
    }
    if (result == OutputLock::Result::Failed) {
        // Without the lock two runs could blend their packs, and what a
        // killed run left could never be finished.
        const std::string line =
            "--> ERROR: cannot lock " + lockPath + ": " + taken->ProblemText() + "; not writing";
        ConsolePrint("%s\n", line.c_str());
        refusals.push_back(line);
        return false;
    }
    const std::string folder = LibBrannock::FolderOf(lockPath);
    std::set<std::string> outputNames;
    for (const std::string& path : outputPaths) {
        if (path.starts_with(folder)) {
            outputNames.insert(path.substr(folder.size()));
        }
    }
    std::vector<std::string> notes;
    std::vector<std::string> journalRefusals;
    const bool recovered = taken->TakeOwnership(
        [&](const std::string& name) {
            return outputNames.contains(name) || (isArchive && isArchive(folder + name));
        },
        notes, journalRefusals);
    for (const std::string& note : notes) {
        ConsolePrint("--> WARNING: %s\n", note.c_str());
    }
    for (const std::string& refusal : journalRefusals) {
        const std::string line = "--> ERROR: " + refusal;
        ConsolePrint("%s\n", line.c_str());
        refusals.push_back(line);
    }
    lock = std::move(taken);
    return recovered;
}
