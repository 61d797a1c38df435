#include "OutputGuard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "ConsolePrint.h"
#include "InputFile.h"
#include "Platform.h"
#include "output/AtomicFile.h"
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
    // Two runs whose prefixes differ can still write one file ("-o out/a-"
    // with the pack "ui", "-o out/" with "a-ui"; "-o out/" with "sub/ui",
    // "-o out/sub/" with "ui"): each run also holds the lock of every folder
    // it writes into, the one a run with that folder as its prefix holds,
    // taken in name order, so that no two runs wait for each other.
    std::set<std::string> folders;
    for (const std::string& path : outputPaths) {
        folders.insert(LibBrannock::FolderOf(path));
    }
    for (const std::string& outputFolder : folders) {
        const std::string folderLockPath = OutputLock::LockPathFor(outputFolder);
        LibBrannock::Platform::FileStatus status;
        // A folder named in other words ("out/./") is still the same one: a
        // second lock of a file held already would wait for itself.
        const bool held =
            LibBrannock::IsSameOutputFile(folderLockPath, lockPath) ||
            std::any_of(folderLocks.begin(), folderLocks.end(), [&](const auto& taken) {
                return LibBrannock::IsSameOutputFile(folderLockPath, taken->Path());
            });
        if (held || LibBrannock::Platform::StatusOf(outputFolder.empty() ? "." : outputFolder,
                                                    status) != 0) {
            continue;  // held already, or no folder yet (its packs fail on their own)
        }
        auto folderLock = std::make_unique<OutputLock>();
        std::string heldPath = folderLockPath;
        const OutputLock::Result folderResult = folderLock->Lock(
            outputFolder, OutputLock::Mode::Exclusive, wait, announceWait, &heldPath);
        if (folderResult == OutputLock::Result::Locked) {
            folderLocks.push_back(std::move(folderLock));
            continue;
        }
        const std::string line =
            folderResult == OutputLock::Result::Busy
                ? std::string(folderLock->HeldByReaders() ? "A reader (korvath-inspect) is reading"
                                                          : "Another run is writing") +
                      " files of the folder " + (outputFolder.empty() ? "." : outputFolder) +
                      " (it holds " + folderLockPath + "); not waiting (--no-wait)"
                : "--> ERROR: cannot lock " + folderLockPath + ": " + folderLock->ProblemText() +
                      "; not writing";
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
