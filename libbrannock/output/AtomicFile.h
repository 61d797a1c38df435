#pragma once

// An output file that appears at its final name whole or not at all. Every
// file the program writes (the packs' files, "Index", the report, the state)
// is one; all their system calls go through CurrentOutputSystem().
//
// Create makes a hidden temporary beside the final name, of a fixed length
// whatever the final name is: ".korvath-<owner>-<token>.tmp", where <owner>
// tells which output lock the run holds (see OutputLock.h; all zero without
// one) and <token> is random, so that no other run, on this machine or
// another, in this pid namespace or another, makes the same name. The bytes
// go there through Write; Commit renames it over the final name, which
// replaces a link found there instead of writing through it, and
// ReplaceTogether (Replacement.h) does so for the files of a pack at once.
// Discard, or destruction without Commit, removes it. While a temporary
// exists a stopping signal removes it (TemporaryRegistry.h); one left by a
// process that could not clean up (SIGKILL, a power cut) is removed by the
// next run that holds the same output lock.
//
// Write hands the bytes to the system, which may keep them in memory for a
// while: only Sync puts them on disk. Position counts exactly the bytes
// written. A file that gathers small writes (GatherSmallWrites) holds some of
// them in its own buffer first.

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
    // Takes over the temporary of `other`, which is left without one.
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;

    // Creates a new, empty temporary for `finalPath` (never following a
    // link, never reusing a file). False, with LastError() and FailedPath()
    // set, when it cannot be created; nothing exists then. An earlier
    // temporary of this object is discarded first.
    bool Create(const std::string& finalPath);

    bool IsOpen() const { return descriptor >= 0; }
    const std::string& FinalPath() const { return finalPath; }

    // Writes all `size` bytes at the end of what was written. False when
    // fewer were written; the bytes that did go out stay in the temporary
    // and Position() counts them.
    bool Write(const void* data, size_t size);

    // Writes all `size` bytes at `offset`, which may lie before the end (to
    // write over bytes of a failed write). False when fewer were written.
    bool WriteAt(uint64_t offset, const void* data, size_t size);

    // Cuts the temporary to `size` bytes.
    bool Truncate(uint64_t size);

    // From now on, writes of less than half of `bytes` that follow each other
    // are gathered in a buffer of `bytes` and handed to the system together:
    // when the buffer is full, before any other write, and before Truncate,
    // Sync and closing. A system that takes many small writes into its
    // page cache does far more work per byte than for a few large ones.
    // A gathered write that the system then refuses fails the call that
    // handed it over, and every later write, Truncate, Sync and Commit of
    // this temporary with the same error: writes reported done were lost.
    // Without memory for the buffer, writes go to the system as before.
    void GatherSmallWrites(size_t bytes);

    // The end of what was written, or nothing when no file is open.
    std::optional<uint64_t> Position() const;

    // Puts the temporary's bytes on disk, so that the rename of Commit is
    // quick and a crash after it cannot leave an empty file. False, with
    // LastError() set, when the system reports an error. Write starts the
    // disk on large files early (Writeback.h), so little is left to wait for.
    bool Sync();

    // Closes the temporary and renames it to the final name. False, with
    // LastError() set and the temporary removed, when closing or renaming
    // fails (the final name then keeps what it had). A Sync comes first for
    // a file that must survive a crash.
    bool Commit();

    // Removes the temporary, if any. The final name keeps what it had.
    void Discard();

    // The errno of the last failed step, and the file it failed on (the
    // temporary, or the final name for a rename).
    int LastError() const { return lastError; }
    const std::string& FailedPath() const { return failedPath; }

    // For ReplaceTogether: the temporary's name, and the end of the
    // temporary's life as such (it has been renamed, or a journal now
    // answers for it: a stopping signal must leave it alone).
    const std::string& TemporaryPath() const { return temporaryPath; }
    bool CloseForReplacement();
    void Unlist();
    void Replaced();
    void SetFailure(int error, const std::string& path);

private:
    bool CloseDescriptor();
    void StopWriteback();
    bool Fail(int error, const std::string& path);
    // Hands the gathered bytes to the system; false (and from then on every
    // step fails) when it refuses them.
    bool FlushGathered();
    // Writes straight to the system.
    bool WriteThrough(uint64_t offset, const char* bytes, size_t size);

    std::string finalPath;
    std::string temporaryPath;
    std::string failedPath;
    int descriptor = -1;
    uint64_t writeEnd = 0;                 // the end of every byte written
    std::unique_ptr<Writeback> writeback;  // made once the file passes one stretch
    int slot = -1;                         // place in the signal handler's list, -1 when not listed
    int lastError = 0;
    std::unique_ptr<char[]> gathered;  // small writes not yet handed to the system
    size_t gatherCapacity = 0;
    size_t gatheredSize = 0;
    uint64_t gatheredOffset = 0;  // where gathered[0] belongs in the file
    int lostError = 0;            // set: gathered bytes were refused
    bool onDisk = false;          // synced, and nothing written since
};

// The buffer of a pack's data file, which takes one write per packed file:
// 512 KiB hand the system as few calls as larger buffers do.
inline constexpr size_t PackDataGathering = size_t{512} << 10;

// The suffixes of the program's own hidden files beside the outputs.
inline constexpr const char* TemporarySuffix = ".tmp";
inline constexpr const char* SecondNameSuffix = ".old";
inline constexpr const char* JournalSuffix = ".jnl";

// A new name ".korvath-<owner>-<token><suffix>" in `folder` (with its
// separator, "" for the working folder).
std::string MakeHiddenName(const std::string& folder, const char* suffix);

// The owner part of the names made from now on: set by the run's output
// lock, 0 without one.
void SetOutputOwner(uint32_t owner);

// True when `name` (no folder) is a hidden name of `owner` with `suffix`.
bool IsHiddenNameOf(const std::string& name, uint32_t owner, const char* suffix);

// Writes `text` as the file `path`: a temporary, put on disk, then renamed
// into place. False, with the reason and the file it concerns in `error`,
// when any step fails; `path` then keeps what it had.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error);

// True when `first` and `second` name one file: the same device and inode
// where both exist, otherwise the same text up to its first NUL byte (the
// part the system sees).
bool IsSameOutputFile(const std::string& first, const std::string& second);

}  // namespace LibBrannock

// The run's writers name it without the namespace, as they always have.
using LibBrannock::WriteFileAtomically;
