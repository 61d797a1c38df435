/*
 * Records the paths of temporary files in static storage, so that a signal handler can remove them
 * without allocating or locking. ListTemporary fills one of 64 slots and SetRemovedOnStop fills
 * one more. Each slot's atomic state lets the handler skip a slot while its path is being written.
 * The first registration installs, once, a handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE where
 * their action is still the default. The handler unlinks every live path and re-raises the signal.
 * SignalHold blocks those signals on its thread for its lifetime.
 */
#include "TemporaryRegistry.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace LibBrannock {

namespace {

constexpr int StoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A slot is Free, Filling (being written or cleared; the handler leaves it
// alone) or Live.
enum SlotState : int { Free = 0, Filling = 1, Live = 2 };
constexpr int SlotCount = 64;
constexpr size_t SlotPathSize = 4096;

struct PathSlot {
    std::atomic<int> state{Free};
    char path[SlotPathSize];
};

PathSlot temporarySlots[SlotCount];
PathSlot removedOnStop;

void RemoveIfLive(PathSlot& slot) {
    if (slot.state.load() == Live) {
        ::unlink(slot.path);
    }
}

extern "C" void RemoveTemporariesAndStop(int signalNumber) {
    // unlink may change errno, and the interrupted code may still read it.
    const int savedErrno = errno;
    for (PathSlot& slot : temporarySlots) {
        RemoveIfLive(slot);
    }
    RemoveIfLive(removedOnStop);
    errno = savedErrno;
    // SA_RESETHAND has put the default action back, and the signal is
    // blocked until this handler returns: then it ends the process as it
    // would have without the handler.
    ::raise(signalNumber);
}

void InstallSignalHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int signalNumber : StoppingSignals) {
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

void Fill(PathSlot& slot, const std::string& path) {
    // Copies the terminating NUL as well. Callers have already checked that the size is below
    // SlotPathSize.
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    // Marked Live only after the copy, so the handler never reads a half-written path.
    slot.state.store(Live);
}

}  // namespace

int ListTemporary(const std::string& path) {
    InstallSignalHandlers();
    // -1 for a path too long or when all 64 slots are taken. That file is then not removed on
    // stop.
    if (path.size() >= SlotPathSize) {
        return -1;
    }
    for (int i = 0; i < SlotCount; ++i) {
        int expected = Free;
        // The compare-exchange claims a Free slot, so two threads never fill the same one.
        if (temporarySlots[i].state.compare_exchange_strong(expected, Filling)) {
            Fill(temporarySlots[i], path);
            return i;
        }
    }
    return -1;
}

void UnlistTemporary(int slot) {
    // Ignores out-of-range values, such as -1 from a failed ListTemporary.
    if (slot < 0 || slot >= SlotCount) {
        return;
    }
    temporarySlots[slot].state.store(Filling);
    temporarySlots[slot].state.store(Free);
}

void SetRemovedOnStop(const std::string& path) {
    InstallSignalHandlers();
    // Filling first keeps the handler off the old path while it is overwritten. An empty or
    // oversized path simply clears the slot.
    removedOnStop.state.store(Filling);
    if (path.empty() || path.size() >= SlotPathSize) {
        removedOnStop.state.store(Free);
        return;
    }
    Fill(removedOnStop, path);
}

SignalHold::SignalHold() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signalNumber : StoppingSignals) {
        sigaddset(&held, signalNumber);
    }
    // The former mask is kept so that the destructor restores it exactly.
    pthread_sigmask(SIG_BLOCK, &held, &previous);
}

SignalHold::~SignalHold() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

}  // namespace LibBrannock
