/*
 * Takes a flock on a hidden lock file kept beside an output prefix: exclusive for a writer, shared
 * for a reader. Once the exclusive lock is held, TakeOwnership records an owner number derived
 * from the lock file's resolved path. It then hands the folder and the owner to the replacement
 * code, and the destructor undoes this when the lock is dropped. Lock must succeed before
 * TakeOwnership does anything.
 */
#include "OutputLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>

#include "AtomicFile.h"
#include "Crc32.h"
#include "OutputSystem.h"
#include "Replacement.h"

namespace LibBrannock {

namespace {

constexpr const char* LockSuffix = "korvath.lock";

// flock is retried when a signal interrupts it; the result is 0 or the errno value.
int FlockRetrying(int descriptor, int operation) {
    int status;
    do {
        status = ::flock(descriptor, operation);
    } while (status != 0 && errno == EINTR);
    return status == 0 ? 0 : errno;
}

}  // namespace

OutputLock::~OutputLock() {
    if (owning) {
        FinishRemovals();
        SetOutputOwner(0);
    }
}

std::string OutputLock::LockPathFor(const std::string& prefix) {
    // For the prefix "out/v2-" this gives "out/.v2-korvath.lock".
    return FolderOf(prefix) + "." + NameOf(prefix) + LockSuffix;
}

uint32_t OutputLock::OwnerOf(const std::string& lockPath) {
    // The folder as the system resolves it: the same folder reached by
    // another path (relative, absolute, through a link) gives the same owner.
    const std::string folder = FolderOf(lockPath);
    std::string key = NameOf(lockPath);
    if (char* resolved = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr)) {
        key = std::string(resolved) + "/" + key;
        std::free(resolved);
    } else {
        key = folder + key;
    }
    const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    // The destructor passes 0 when ownership ends, so a CRC of 0 is mapped to 1 to keep an owner
    // from ever being 0.
    return crc != 0 ? crc : 1;
}

OutputLock::Result OutputLock::Lock(const std::string& prefix, Mode newMode, bool wait,
                                    void (*onWait)(void*), void* context) {
    lockPath = LockPathFor(prefix);
    mode = newMode;
    // A reader creates nothing: without a lock file no writer is there to
    // wait for.
    const int flags = newMode == Mode::Exclusive ? O_RDWR | O_CREAT : O_RDONLY;
    int opened;
    do {
        opened = ::open(lockPath.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        lastError = errno;
        return Result::Failed;
    }
    descriptor = FileDescriptor(opened);
    const int operation = newMode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
    int error = FlockRetrying(descriptor.Get(), operation | LOCK_NB);
    // onWait runs once, just before the blocking attempt, so the caller can report that it is
    // waiting.
    if (error == EWOULDBLOCK && wait) {
        if (onWait != nullptr) {
            onWait(context);
        }
        error = FlockRetrying(descriptor.Get(), operation);
    }
    // Busy is only possible when `wait` is false; the descriptor is closed so nothing stays held.
    if (error == EWOULDBLOCK) {
        descriptor.Close();
        return Result::Busy;
    }
    if (error != 0) {
        lastError = error;
        descriptor.Close();
        return Result::Failed;
    }
    return Result::Locked;
}

void OutputLock::TakeOwnership(std::vector<std::string>& notes) {
    if (!descriptor.IsOpen() || mode != Mode::Exclusive) {
        return;
    }
    // `owning` is set before the calls that follow, so the destructor finishes removals and clears
    // the owner even if the owner is only partly set up.
    owning = true;
    const uint32_t owner = OwnerOf(lockPath);
    SetOutputOwner(owner);
    const std::string folder = FolderOf(lockPath);
    SetJournalFolder(folder);
    RecoverReplacements(folder, owner, notes);
}

}  // namespace LibBrannock
