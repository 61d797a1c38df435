/*
 * Starts write-back of a file in stretches as a writer reports progress. Written records the
 * largest end told so far; once at least Stretch bytes are unstarted, it wakes Run, which takes
 * the stretch under the mutex and starts it outside it. Without a thread, Written takes and starts
 * the stretch itself. The destructor sets stopping and joins.
 */
#include "Writeback.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "Platform.h"

namespace LibBrannock {

Writeback::Writeback(int descriptor) : descriptor(descriptor) {
    // The thread inherits the hold: stop requests go to the threads that
    // handle them.
    const Platform::StopHold hold;
    try {
        thread = std::thread(&Writeback::Run, this);
    } catch (const std::system_error&) {
        // No thread: Written starts the write-back itself.
    }
}

Writeback::~Writeback() {
    {
        const std::lock_guard lock(mutex);
        // Set under the mutex, so Run cannot check its predicate and then miss the notify.
        stopping = true;
    }
    requested.notify_one();
    if (thread.joinable()) {
        thread.join();
    }
}

void Writeback::Written(uint64_t end) {
    std::unique_lock lock(mutex);
    writtenEnd = std::max(writtenEnd, end);
    // With startedEnd at 0, an end of 5 MiB returns here; an end of 9 MiB takes the stretch from 0
    // to 9 MiB.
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
    startedEnd = writtenEnd;
    return {start, writtenEnd};
}

void Writeback::Start(uint64_t start, uint64_t end) const {
    Platform::StartWriteback(descriptor, start, end);
}

void Writeback::Run() {
    std::unique_lock lock(mutex);
    for (;;) {
        // The predicate also catches requests whose notify came while Run was outside the wait.
        requested.wait(lock, [this] { return stopping || writtenEnd >= startedEnd + Stretch; });
        if (stopping) {
            return;
        }
        const auto [start, end] = TakeStretch();
        lock.unlock();
        Start(start, end);
        lock.lock();
    }
}

}  // namespace LibBrannock
