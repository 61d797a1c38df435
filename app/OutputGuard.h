#pragma once

// What a run holds while it writes: the lock of its output place (one run
// per place, see LibBrannock::OutputLock) and the promise that a stopping
// signal leaves no earlier run's report behind.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/OutputLock.h"

class OutputGuard {
public:
    OutputGuard() = default;
    // Releases the lock and the report path, in that order of need: the run's
    // report is written by now.
    ~OutputGuard();
    OutputGuard(const OutputGuard&) = delete;
    OutputGuard& operator=(const OutputGuard&) = delete;

    // From now until the guard ends, a run stopped by SIGINT, SIGTERM, SIGHUP
    // or SIGPIPE removes the file at `reportPath` (if any) as it ends: the
    // report of an earlier run must not pass for this one's.
    void GuardReport(const std::optional<std::string>& reportPath);

    // Takes the exclusive lock of the outputs of `prefix`. When another run
    // holds it, prints a line and waits, or with `wait` false prints a line
    // and returns false (the caller ends with exit code 1). A lock that
    // cannot be taken (a link, a folder or another user's file at its name,
    // a folder where it cannot be made) is a "--> ERROR: " line and false.
    // Then finishes what a killed run left there, with one "--> WARNING: "
    // line per finding; a journal that is not the run's own (its final names
    // must be among `outputPaths`) is a "--> ERROR: " line, and false. Every
    // line that refuses the run is also put in `refusals`.
    // `isArchive` tells a path named as an archive of the output (a stale
    // one a run removed is an output of its journal too).
    bool LockOutput(const std::string& prefix, bool wait,
                    const std::vector<std::string>& outputPaths, std::vector<std::string>& refusals,
                    const std::function<bool(const std::string&)>& isArchive = {});

private:
    std::unique_ptr<LibBrannock::OutputLock> lock;
    // The locks of the folders the run writes into, whatever the prefix.
    std::vector<std::unique_ptr<LibBrannock::OutputLock>> folderLocks;
    bool reportGuarded = false;
};
