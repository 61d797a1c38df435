#pragma once

// One run per output place. A run that writes the outputs of the prefix P
// (the text put in front of every pack name) holds an exclusive flock on the
// lock file beside them, ".<name>korvath.lock" in the folder of P, where
// <name> is what P holds after its last "/" (so "out/" gives
// "out/.korvath.lock" and "out/v2-" gives "out/.v2-korvath.lock"). A reader
// of a whole run holds a shared one. The file stays after the run: removing
// it would let two runs lock two different files of one name.
//
// The exclusive holder owns every hidden temporary, second name and journal
// of its lock (their names carry the lock's owner number, see AtomicFile.h):
// on taking the lock it finishes the replacements a killed run left
// (Replacement.h), and removes that run's temporaries as it goes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FileDescriptor.h"

namespace LibBrannock {

class OutputLock {
public:
    enum class Mode { Exclusive, Shared };
    enum class Result { Locked, Busy, Failed };

    OutputLock() = default;
    // Releases the lock; for an exclusive one, waits for the removals of
    // second names first (see FinishRemovals).
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    // The lock file of the prefix `prefix`.
    static std::string LockPathFor(const std::string& prefix);

    // Opens the lock file of `prefix` (an Exclusive lock creates it when
    // missing, a Shared one never does) and locks it in `mode`. The lock file
    // is opened for reading only, never through a link and without waiting,
    // and must be a regular file; for an Exclusive lock, one of the
    // process's own user. Without
    // `wait`, a lock held elsewhere gives Busy at once; with it, the call
    // waits, and `onWait` (may be null) is called once before the waiting
    // starts. Failed, with LastError(), when the lock file cannot be opened
    // or locked (for a Shared lock a missing file is Failed too, and a reader
    // goes on without it).
    Result Lock(const std::string& prefix, Mode mode, bool wait, void (*onWait)(void*),
                void* context);

    // For an exclusive lock just taken: makes its owner number the one of
    // the names made from now on, sets the journal folder, and finishes what
    // a killed run left in the lock's folder (RecoverReplacements, with
    // `isOutput` telling the run's outputs by their names relative to that
    // folder). One line per finding in `notes`; one per journal not acted on
    // in `refusals`, and then false: the run must not write.
    bool TakeOwnership(const std::function<bool(const std::string&)>& isOutput,
                       std::vector<std::string>& notes, std::vector<std::string>& refusals);

    // After Busy for an Exclusive lock: true when only readers (Shared
    // holders) hold it, no writer.
    bool HeldByReaders() const { return heldByReaders; }

    const std::string& Path() const { return lockPath; }
    int LastError() const { return lastError; }
    // Why the lock could not be taken, in words ("it is a link", "it belongs
    // to another user", or the system's text of LastError()).
    std::string ProblemText() const;

    // The owner number of the lock file `lockPath` (never 0).
    static uint32_t OwnerOf(const std::string& lockPath);

private:
    FileDescriptor descriptor;
    std::string lockPath;
    Mode mode = Mode::Exclusive;
    bool owning = false;
    bool heldByReaders = false;
    int lastError = 0;
};

}  // namespace LibBrannock
