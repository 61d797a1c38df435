#include "OutputGuard.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "ConsolePrint.h"
#include "Platform.h"
#include "TemporaryRegistry.h"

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

bool OutputGuard::LockOutput(const std::string& prefix, bool wait) {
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
        ConsolePrint(
            "Another run is writing these outputs (it holds %s); not waiting "
            "(--no-wait)\n",
            lockPath.c_str());
        return false;
    }
    if (result == OutputLock::Result::Failed) {
        if (taken->LastError() != ENOENT) {
            ConsolePrint("--> WARNING: cannot lock %s: %s; the run goes on without the lock\n",
                         lockPath.c_str(),
                         LibBrannock::Platform::ErrorText(taken->LastError()).c_str());
        }
        return true;
    }
    std::vector<std::string> notes;
    taken->TakeOwnership(notes);
    for (const std::string& note : notes) {
        ConsolePrint("--> WARNING: %s\n", note.c_str());
    }
    lock = std::move(taken);
    return true;
}
