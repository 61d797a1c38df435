#include "AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string_view>

namespace LibBrannock {

namespace {

constexpr std::string_view TemporaryMarker = ".korvath-";
constexpr std::string_view TemporarySuffix = ".tmp";

// The temporaries that exist right now, for the signal handler. Fixed storage
// only: the handler may neither allocate nor lock. A slot is Free, Filling
// (being written or cleared; the handler leaves it alone) or Live.
enum SlotState : int { Free = 0, Filling = 1, Live = 2 };
constexpr int SlotCount = 64;
constexpr size_t SlotPathSize = 4096;

struct TemporarySlot {
    std::atomic<int> state{Free};
    char path[SlotPathSize];
};

TemporarySlot temporarySlots[SlotCount];

extern "C" void RemoveTemporariesAndStop(int signalNumber) {
    const int savedErrno = errno;
    for (TemporarySlot& slot : temporarySlots) {
        if (slot.state.load() == Live) {
            ::unlink(slot.path);
        }
    }
    errno = savedErrno;
    // SA_RESETHAND has put the default action back, and the signal is
    // blocked until this handler returns: then it ends the process as it
    // would have without the handler.
    ::raise(signalNumber);
}

// Installed once, and only for signals whose action is still the default: a
// signal the caller ignores (nohup) or handles stays as it was.
void InstallSignalHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (::sigaction(signalNumber, nullptr, &current) != 0 ||
                current.sa_handler != SIG_DFL) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = RemoveTemporariesAndStop;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND;
            ::sigaction(signalNumber, &action, nullptr);
        }
    });
}

// Lists `path` for the signal handler; -1 when every slot is taken or the
// path is too long (the temporary is then only left for the next run to
// remove).
int ListTemporary(const std::string& path) {
    if (path.size() >= SlotPathSize) {
        return -1;
    }
    for (int i = 0; i < SlotCount; ++i) {
        int expected = Free;
        if (temporarySlots[i].state.compare_exchange_strong(expected, Filling)) {
            std::memcpy(temporarySlots[i].path, path.c_str(), path.size() + 1);
            temporarySlots[i].state.store(Live);
            return i;
        }
    }
    return -1;
}

void UnlistTemporary(int slot) {
    if (slot < 0) {
        return;
    }
    temporarySlots[slot].state.store(Filling);
    temporarySlots[slot].state.store(Free);
}

// The folder part of `path` (with its separator, empty for none) and the name.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {std::string(), path};
    }
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The process number in a temporary's name `entry` of the final name `base`,
// or -1 when `entry` is no such temporary.
long TemporaryOwner(std::string_view entry, const std::string& base) {
    const std::string prefix = "." + base + std::string(TemporaryMarker);
    if (!entry.starts_with(prefix) || !entry.ends_with(TemporarySuffix)) {
        return -1;
    }
    const std::string_view digits =
        entry.substr(prefix.size(), entry.size() - prefix.size() - TemporarySuffix.size());
    if (digits.empty() || digits.size() > 9) {
        return -1;
    }
    long pid = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return -1;
        }
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Removes the temporaries of `finalPath` whose process no longer exists.
void RemoveStaleTemporaries(const std::string& finalPath) {
    const auto [folder, base] = SplitPath(finalPath);
    DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
    if (directory == nullptr) {
        return;
    }
    const long ownPid = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(directory)) {
        const long pid = TemporaryOwner(entry->d_name, base);
        if (pid <= 0 || pid == ownPid) {
            continue;
        }
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            ::unlinkat(::dirfd(directory), entry->d_name, 0);
        }
    }
    ::closedir(directory);
}

}  // namespace

std::string AtomicFile::TemporaryPathFor(const std::string& finalPath, long pid) {
    const auto [folder, base] = SplitPath(finalPath);
    return folder + "." + base + std::string(TemporaryMarker) + std::to_string(pid) +
           std::string(TemporarySuffix);
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Create(const std::string& newFinalPath) {
    Discard();
    InstallSignalHandlers();
    RemoveStaleTemporaries(newFinalPath);
    finalPath = newFinalPath;
    temporaryPath = TemporaryPathFor(finalPath, static_cast<long>(::getpid()));
    // Listed before it exists, so that no moment has a temporary the handler
    // does not know; unlinking a name that is not there yet is harmless.
    slot = ListTemporary(temporaryPath);
    do {
        descriptor = ::open(temporaryPath.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        lastError = errno;
        UnlistTemporary(slot);
        slot = -1;
        temporaryPath.clear();
        return false;
    }
    writeEnd = 0;
    return true;
}

bool AtomicFile::Write(const void* data, size_t size) {
    if (descriptor < 0) {
        lastError = EBADF;
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    // write() may take fewer bytes than asked (at most about 2 GiB a call, or
    // up to a full disk): go on until all are written or it fails.
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            lastError = errno;
            return false;
        }
        if (written == 0) {
            lastError = ENOSPC;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
        writeEnd += static_cast<uint64_t>(written);
    }
    StartWriteback(writeEnd);
    return true;
}

void AtomicFile::StartWriteback(uint64_t end) {
    if (descriptor < 0) {
        return;
    }
    if (!writeback) {
        if (end < Writeback::Stretch) {
            return;  // a small file needs no thread
        }
        writeback = std::make_unique<Writeback>(descriptor);
    }
    writeback->Written(end);
}

void AtomicFile::StopWriteback() { writeback.reset(); }

std::optional<uint64_t> AtomicFile::Position() const {
    if (descriptor < 0) {
        return std::nullopt;
    }
    // Only Write moves the descriptor's position, and it counts every byte
    // it moves it by: no need to ask the system.
    return writeEnd;
}

bool AtomicFile::Sync() {
    if (descriptor < 0) {
        lastError = EBADF;
        return false;
    }
    StopWriteback();
    if (::fdatasync(descriptor) != 0) {
        lastError = errno;
        return false;
    }
    return true;
}

SignalHold::SignalHold() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &held, &previous);
}

SignalHold::~SignalHold() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

bool AtomicFile::CloseDescriptor() {
    StopWriteback();
    if (descriptor < 0) {
        return true;
    }
    // The descriptor is gone after close() whatever it returns (also on
    // EINTR), so it is never closed twice.
    const int status = ::close(descriptor);
    descriptor = -1;
    if (status != 0) {
        lastError = errno;
        return false;
    }
    return true;
}

bool AtomicFile::Commit() {
    if (temporaryPath.empty()) {
        lastError = EBADF;
        return false;
    }
    if (!CloseDescriptor()) {
        Discard();
        return false;
    }
    if (::rename(temporaryPath.c_str(), finalPath.c_str()) != 0) {
        lastError = errno;
        Discard();
        return false;
    }
    UnlistTemporary(slot);
    slot = -1;
    temporaryPath.clear();
    return true;
}

void AtomicFile::Discard() {
    const int savedError = lastError;
    CloseDescriptor();
    lastError = savedError;
    if (!temporaryPath.empty()) {
        ::unlink(temporaryPath.c_str());
        temporaryPath.clear();
    }
    UnlistTemporary(slot);
    slot = -1;
}

bool IsSameOutputFile(const std::string& first, const std::string& second) {
    struct stat firstStatus;
    struct stat secondStatus;
    if (::stat(first.c_str(), &firstStatus) == 0 && ::stat(second.c_str(), &secondStatus) == 0) {
        return firstStatus.st_dev == secondStatus.st_dev &&
               firstStatus.st_ino == secondStatus.st_ino;
    }
    return std::strcmp(first.c_str(), second.c_str()) == 0;
}

}  // namespace LibBrannock
