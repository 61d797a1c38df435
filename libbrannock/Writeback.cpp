/*
 * Starts the kernel writing a growing file back in stretches, so that a final sync has less left
 * to do. Written records how far data reaches. Once at least Stretch bytes lie past the last
 * started range, that range goes to sync_file_range, which starts the writes without waiting. A
 * background thread does this when one could be created; otherwise Written does it on the caller's
 * thread. The mutex guards writtenEnd, startedEnd and stopping.
 */
#include "Writeback.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace LibBrannock {

Writeback::Writeback(int descriptor) : descriptor(descriptor) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    // The new thread inherits a full mask, so stop signals are delivered to other threads and
    // never to this one.
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        thread = std::thread(&Writeback::Run, this);
    } catch (const std::system_error&) {
        // No thread: Written starts the write-back itself.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Writeback::~Writeback() {
    {
        const std::lock_guard lock(mutex);
        // Set under the lock so that Run's wait predicate cannot miss it before the join.
        stopping = true;
    }
    requested.notify_one();
    if (thread.joinable()) {
        thread.join();
    }
}

void Writeback::Written(uint64_t end) {
    std::unique_lock lock(mutex);
    // The maximum keeps an earlier, smaller end from moving the mark back.
    writtenEnd = std::max(writtenEnd, end);
    if (writtenEnd < startedEnd + Stretch) {
        return;
    }
    if (thread.joinable()) {
        lock.unlock();
        requested.notify_one();
        return;
    }
    const auto [start, stop] = TakeStretch();
    lock.unlock();
    Start(start, stop);
}

std::pair<uint64_t, uint64_t> Writeback::TakeStretch() {
    const uint64_t start = startedEnd;
    // Moving startedEnd up means a range is never handed out twice.
    startedEnd = writtenEnd;
    return {start, writtenEnd};
}

void Writeback::Start(uint64_t start, uint64_t end) const {
    ::sync_file_range(descriptor, static_cast<off_t>(start), static_cast<off_t>(end - start),
                      SYNC_FILE_RANGE_WRITE);
}

void Writeback::Run() {
    std::unique_lock lock(mutex);
    for (;;) {
        // The predicate also covers a notify that came before the wait, and spurious wake-ups.
        requested.wait(lock, [this] { return stopping || writtenEnd >= startedEnd + Stretch; });
        if (stopping) {
            return;
        }
        const auto [start, end] = TakeStretch();
        // Unlocked during the system call so that Written is not held up by it.
        lock.unlock();
        Start(start, end);
        lock.lock();
    }
}

}  // namespace LibBrannock
