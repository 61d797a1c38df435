#include "OutputLock.h"

#include <cerrno>

#include "AtomicFile.h"
#include "Crc32.h"
#include "OutputSystem.h"
#include "Platform.h"
#include "Replacement.h"

namespace LibBrannock {

namespace {

constexpr const char* LockSuffix = "korvath.lock";

}  // namespace

OutputLock::~OutputLock() {
    if (owning) {
        FinishRemovals();
        SetOutputOwner(0);
    }
}

std::string OutputLock::LockPathFor(const std::string& prefix) {
    return FolderOf(prefix) + "." + NameOf(prefix) + LockSuffix;
}

uint32_t OutputLock::OwnerOf(const std::string& lockPath) {
    // The folder as the system resolves it: the same folder reached by
    // another path (relative, absolute, through a link) gives the same owner.
    const std::string folder = FolderOf(lockPath);
    std::string key = NameOf(lockPath);
    if (const std::string resolved = Platform::ResolvedFolder(folder); !resolved.empty()) {
        key = resolved + "/" + key;
    } else {
        key = folder + key;
    }
    const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    return crc != 0 ? crc : 1;
}

OutputLock::Result OutputLock::Lock(const std::string& prefix, Mode newMode, bool wait,
                                    void (*onWait)(void*), void* context) {
    lockPath = LockPathFor(prefix);
    mode = newMode;
    // A reader creates nothing: without a lock file no writer is there to
    // wait for.
    const bool exclusive = newMode == Mode::Exclusive;
    int opened = -1;
    if (const int error = Platform::OpenForLocking(lockPath, exclusive, opened); error != 0) {
        lastError = error;
        return Result::Failed;
    }
    descriptor = FileDescriptor(opened);
    // Only a regular file of the run's own user is a lock: a pipe or a
    // device at the name is never waited on, and a file that another user
    // made could be held or replaced by that user at will.
    Platform::FileStatus status;
    if (const int error = Platform::StatusOfOpen(descriptor.Get(), status); error != 0) {
        lastError = error;
        descriptor.Close();
        return Result::Failed;
    }
    if (status.kind != Platform::FileKind::Regular || (exclusive && !status.ownedByProcess)) {
        lastError = status.kind == Platform::FileKind::Folder    ? EISDIR
                    : status.kind != Platform::FileKind::Regular ? EINVAL
                                                                 : EPERM;
        descriptor.Close();
        return Result::Failed;
    }
    int error = Platform::LockFile(descriptor.Get(), exclusive, false);
    if (error == EWOULDBLOCK && wait) {
        if (onWait != nullptr) {
            onWait(context);
        }
        error = Platform::LockFile(descriptor.Get(), exclusive, true);
    }
    if (error == EWOULDBLOCK) {
        // A shared lock is granted beside readers, never beside a writer.
        heldByReaders = exclusive && Platform::LockFile(descriptor.Get(), false, false) == 0;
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

std::string OutputLock::ProblemText() const {
    switch (lastError) {
        case ELOOP:
            return "it is a link";
        case EISDIR:
            return "it is a folder";
        case EINVAL:
            return "it is not a regular file";
        case EPERM:
            return "it belongs to another user";
        default:
            return Platform::ErrorText(lastError);
    }
}

bool OutputLock::TakeOwnership(const std::function<bool(const std::string&)>& isOutput,
                               std::vector<std::string>& notes,
                               std::vector<std::string>& refusals) {
    if (!descriptor.IsOpen() || mode != Mode::Exclusive) {
        return true;
    }
    owning = true;
    const uint32_t owner = OwnerOf(lockPath);
    SetOutputOwner(owner);
    const std::string folder = FolderOf(lockPath);
    SetJournalFolder(folder);
    return RecoverReplacements(folder, owner, isOutput, notes, refusals);
}

}  // namespace LibBrannock
