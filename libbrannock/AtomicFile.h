#pragma once

// An output file that appears at its final name whole or not at all.
//
// Create makes a hidden temporary file beside the final name,
// ".<name>.korvath-<pid>.tmp", which nothing reads as an archive. The bytes
// go there (through Write, or through the caller's own stream opened on
// TemporaryPath()); Commit renames it over the final name, which replaces a
// link found there instead of writing through it. Discard, or destruction
// without Commit, removes it. While a temporary exists its path is known to a
// handler of SIGINT, SIGTERM and SIGHUP, which removes it before the signal
// ends the process; a temporary left by a process that could not clean up
// (SIGKILL, a power cut) is removed by the next Create of the same final name
// once its process is gone.
//
// Writes are unbuffered: each is on disk (or has failed) when it returns, and
// Position counts exactly the bytes written.

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Writeback.h"

namespace LibBrannock {

class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();  // discards an uncommitted temporary

    // Removes stale temporaries of `finalPath`, then creates a new, empty
    // temporary for it (never following a link, never reusing a file).
    // False, with LastError() set, when it cannot be created; nothing exists
    // then. An earlier temporary of this object is discarded first.
    bool Create(const std::string& finalPath);

    bool IsOpen() const { return descriptor >= 0; }
    const std::string& FinalPath() const { return finalPath; }
    const std::string& TemporaryPath() const { return temporaryPath; }

    // Writes all `size` bytes. False when fewer were written; the bytes that
    // did go out stay in the temporary and Position() counts them.
    bool Write(const void* data, size_t size);

    // The current write position, or nothing when no file is open.
    std::optional<uint64_t> Position() const;

    // Starts putting the temporary's bytes before `end` on disk without
    // waiting for them, once enough have gathered since the last start, so
    // that the disk works while the caller goes on and Sync has little left
    // to wait for (see Writeback.h). Its thread is made for the first 8 MiB
    // and ends before Sync, Commit or Discard touch the descriptor. Write does this by itself; a
    // caller that writes through a stream of its own on TemporaryPath() calls it with its data end.
    // Errors are left to Sync, which sees them all.
    void StartWriteback(uint64_t end);

    // Puts the temporary's bytes on disk, so that the rename of Commit is
    // quick and a crash after it cannot leave an empty file. False, with
    // LastError() set, when the system reports an error.
    bool Sync();

    // Closes the temporary and renames it to the final name. False, with
    // LastError() set and the temporary removed, when closing or renaming
    // fails (the final name then keeps what it had).
    bool Commit();

    // Removes the temporary, if any. The final name keeps what it had.
    void Discard();

    // The errno of the last failed step.
    int LastError() const { return lastError; }

    // The temporary name Create uses for `finalPath` in process `pid`.
    static std::string TemporaryPathFor(const std::string& finalPath, long pid);

private:
    bool CloseDescriptor();
    void StopWriteback();

    std::string finalPath;
    std::string temporaryPath;
    int descriptor = -1;
    uint64_t writeEnd = 0;                 // bytes written through Write
    std::unique_ptr<Writeback> writeback;  // started by the first StartWriteback that acts
    int slot = -1;                         // place in the signal handler's list, -1 when not listed
    int lastError = 0;
};

// Holds back SIGINT, SIGTERM and SIGHUP while it exists, so that the files
// of a pair take their final names together; a signal that came meanwhile
// takes effect when the hold ends.
class SignalHold {
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

private:
    sigset_t previous;
};

// True when `first` and `second` name one file: the same device and inode
// where both exist, otherwise the same text up to its first NUL byte (the
// part the system sees).
bool IsSameOutputFile(const std::string& first, const std::string& second);

}  // namespace LibBrannock
