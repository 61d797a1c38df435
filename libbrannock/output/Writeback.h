#pragma once

// Starts putting a file's bytes on disk while they are still being written,
// in stretches of 8 MiB, on a thread of its own: the disk works while the
// writer goes on, and a final sync has little left to wait for. Nothing is
// waited for here, and errors are left to that sync, which sees them all.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace LibBrannock {

class Writeback {
public:
    // Large enough that the calls cost nothing next to the bytes, small
    // enough that the disk starts early.
    static constexpr uint64_t Stretch = uint64_t{8} << 20;

    // For the open file `descriptor`, which outlives this object. The thread
    // is made with the stop requests held back (Platform::StopHold), so that
    // one always reaches a thread that handles it as the process expects. Without a thread (none
    // could be made), Written starts the write-back itself.
    explicit Writeback(int descriptor);
    // Ends the thread; what it has not started is the final sync's.
    ~Writeback();
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;

    // The file's bytes before `end` are written. From any thread; ends may
    // come out of order. Requests that come while a stretch is started are
    // joined into one.
    void Written(uint64_t end);

private:
    void Run();
    // Under the lock: the stretch told written but not yet started, which
    // counts as started from now on.
    std::pair<uint64_t, uint64_t> TakeStretch();
    void Start(uint64_t start, uint64_t end) const;

    const int descriptor;
    std::mutex mutex;
    std::condition_variable requested;
    uint64_t writtenEnd = 0;  // the largest end told so far
    uint64_t startedEnd = 0;  // write-back started for the bytes before it
    bool stopping = false;
    std::thread thread;
};

}  // namespace LibBrannock
