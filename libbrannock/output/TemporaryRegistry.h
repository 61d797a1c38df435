#pragma once

// The temporaries that exist right now (and the second names of files being
// replaced, Replacement.h), known to the handler of the stop
// requests (Platform::InstallStopHandler: SIGINT, SIGTERM, SIGHUP and
// SIGPIPE on POSIX), which removes them (and the one file named by
// SetRemovedOnStop) before the request ends the process as it would have
// without the handler. The handler is installed by the first ListTemporary,
// and only for signals whose action is still the default: a signal the
// caller ignores (nohup) or handles stays as it was.
//
// Storage is fixed, so that the handler neither allocates nor locks: at most
// MaxListedTemporaries are listed at once, each path shorter than 4096 bytes;
// one that does not fit is left for the next run to remove.

#include <string>

#include "Platform.h"

namespace LibBrannock {

inline constexpr int MaxListedTemporaries = 64;

// Lists `path` for the handler and returns its slot, or -1 when it does not
// fit. Call it before the file exists, so that no moment has a temporary the
// handler does not know; removing a name that is not there is harmless.
int ListTemporary(const std::string& path);

// Takes the slot given by ListTemporary off the list (-1 is allowed).
void UnlistTemporary(int slot);

// Names a file that a stopping signal removes as well, so that nothing of an
// earlier run at that name is taken for this run's record; "" for none.
// Installs the handler like ListTemporary. Call it from one thread, before
// the run writes.
void SetRemovedOnStop(const std::string& path);

// Holds back the stop requests the handler serves, on the calling thread,
// while it exists; one that came meanwhile takes effect when the hold ends.
using SignalHold = Platform::StopHold;

}  // namespace LibBrannock
