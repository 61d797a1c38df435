#pragma once

// Reads, encodes and stores the files of one pack on a pool of worker
// threads while the run's thread walks the tree; they are stored in the
// order of the walk, so that the pack and every printed line are those of a
// run on one thread.
//
// Threading model:
//   - The run's thread walks and calls Add for every file in walk order. It
//     touches neither the pack nor the reporter while files are in flight:
//     Settle returns once every added file is stored and reported.
//   - Each worker owns one encoder made by the pack (IPack::CreateEncoder), so
//     no algorithm instance is shared. A worker takes the oldest file no
//     worker has taken, reads it (FileInput.h) and encodes it.
//   - Storing: one worker at a time is the placing one. A worker that finds
//     the oldest file not yet stored done (its own or another's) and no one
//     placing becomes it: it stores that file in the pack (PlaceFile) and
//     reports it, then the next ones while they are done, and then goes back
//     to taking files. Files are thus placed, and their lines printed,
//     strictly in the order they were added, and the hand-over under the
//     mutex orders each placing after the one before.
//   - Memory: a worker reserves room for a file's buffer before it reads it;
//     while the files not yet placed (their buffers, or their encoded bytes
//     once the encoder no longer needs the file's own) and the spare buffers
//     leave no room for it in the window, it waits, unless its file is the
//     oldest one (which goes ahead, so the run never waits for a file that
//     waits for room, once no earlier file that went ahead beyond the window
//     holds its bytes: so only one file at a time is held beyond the window,
//     and two large files do not add up). A new buffer is at least 64 KiB: a power of two
//     up to 8 MiB, whole MiBs above; a spare buffer is taken for any file it
//     holds, however much smaller. Files in flight thus hold at most the
//     window plus the buffers of the file being placed and of the oldest one
//     (each may have gone ahead in its turn), plus what encoded bytes hold
//     beyond the buffers they replaced; each encoder keeps its own working
//     buffers besides. Buffers of placed files are kept as spares for later
//     files (no allocation and no fresh pages per file) within the same
//     window. The number of files added but not placed is bounded too
//     (MaxFilesInFlight).
//   - Large files that the pack stores as they are (IPack::StoresAsIs) are
//     not read by the workers: the worker only opens the file to learn its
//     size, and the placing worker opens it again and hands it to the pack in
//     pieces (IPack::InsertStreamed). They hold no room in the window.
//   - A stop (a file that found no memory) is reported when its turn comes;
//     nothing added after it is placed or printed. Destroying the pipeline
//     stops the workers and drops whatever was not placed.
//   - The workers hold the stop requests (SIGINT, SIGTERM, SIGHUP, SIGPIPE)
//     back for their whole life: the stop handler runs on the run's thread,
//     never beside one of its file operations. A line a worker prints to a
//     closed pipe fails quietly; the run's thread's next line ends the run.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileInput.h"
#include "GameInterfaces.h"

class PackPipeline {
public:
    // Files added but not yet placed, at most.
    static constexpr size_t MaxFilesInFlight = 16384;

    // Starts `workers` threads (at least one) for `pack`, which must outlive
    // the pipeline, as must `reporter`, which hears of every file in walk
    // order, on the placing worker. `windowBytes` bounds the bytes of files
    // in flight.
    PackPipeline(IPack& pack, FileReporter& reporter, unsigned workers, size_t windowBytes);
    ~PackPipeline();
    PackPipeline(const PackPipeline&) = delete;
    PackPipeline& operator=(const PackPipeline&) = delete;

    // False when not a single worker thread could be started; the pipeline
    // must not be used then.
    bool Started() const { return !threads.empty(); }

    // Queues the file at `path` for `packName` (`listedRegular` as for
    // OpenInputFile), to be stored as `storageType`. May wait for earlier files
    // when too many are in flight. Returns Aborted when a file placed before
    // stopped the run.
    RunOutcome Add(std::filesystem::path path, std::string packName, bool listedRegular,
                   uint32_t storageType = 0);

    // Waits until every file added so far is placed and reported. Call it
    // before the run prints anything of its own, and before the pack is
    // saved. Returns Aborted when one of them stopped the run; files after it
    // are dropped.
    RunOutcome Settle();

private:
    // A buffer for file contents and the bytes it holds room for.
    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity = 0;
    };

    struct Slot {
        std::filesystem::path path;
        std::string packName;
        bool listedRegular = false;
        PreparedFile file;
        size_t contentsCapacity = 0;
        size_t heldBytes = 0;  // counted in reservedBytes for this file
        FileReadProblem problem = FileReadProblem::None;
        int error = 0;  // the system's error of a CannotOpen problem
        bool done = false;
        bool waitingForRoom = false;  // its worker waits in Acquire
        bool streamed = false;        // to be read in pieces as it is placed
        bool beyondWindow = false;    // went ahead without room in the window
    };

    // Spare buffers kept at most: more than the smallest buffers that a
    // quarter of the default window holds, since a worker waiting for room
    // is woken only once that much is free, and every buffer not kept till
    // then is freed and made anew.
    static constexpr size_t MaxSpareBuffers = 256;

    void Work(IFileEncoder* encoder);
    void Prepare(uint64_t number, Slot& slot, IFileEncoder* encoder);
    // A buffer of at least `bytes` for file `number`, a spare one or a new
    // one, once the window has room for it. Empty when the pipeline stops
    // or no memory can be had.
    Buffer Acquire(uint64_t number, size_t bytes);
    // Under the mutex: moves the smallest spare of at least `bytes` into
    // `buffer` and reserves it. False when no spare fits.
    bool TakeSpare(size_t bytes, Buffer& buffer);
    // Under the mutex: moves the largest spare out of the spares into
    // `dropped`, to be freed outside the lock.
    void DropLargestSpare(std::vector<Buffer>& dropped);
    // Without the mutex: a new buffer of `bytes` whose room is reserved;
    // empty, the reservation given back, when no memory can be had.
    Buffer NewBuffer(size_t bytes);
    // Gives back `heldBytes` of the window, keeps `buffer` (which may be
    // empty) as a spare if there is room, and counts `chargedBytes` instead.
    // `endsBeyondWindow` gives up the place of the one file held beyond
    // the window.
    void Release(Buffer buffer, size_t heldBytes, size_t chargedBytes,
                 bool endsBeyondWindow = false);
    // Places one file on the placing worker: stores it and reports it.
    RunOutcome PlaceOne(Slot& slot);
    // Whether a worker may place the oldest file now; under the lock.
    bool CanPlace() const;
    // Places the oldest files, in order, while they are done: the worker
    // holding `lock` becomes the placing one until none is ready.
    void PlaceReady(std::unique_lock<std::mutex>& lock);

    IPack& pack;
    FileReporter& reporter;
    size_t windowBytes;
    std::vector<std::unique_ptr<IFileEncoder>> encoders;  // one per worker, null for none
    std::vector<std::thread> threads;

    std::mutex mutex;
    std::condition_variable workToDo;    // workers: a file to take or place, or the stop
    std::condition_variable filePlaced;  // the run's thread: a file was placed, or the stop
    std::condition_variable roomFreed;   // workers: bytes released or the oldest changed
    // Invariant: `slots` holds the files added but not placed, oldest first;
    // slots[i] is file number oldestNumber + i. Workers have taken every file
    // below nextToTake.
    std::deque<std::unique_ptr<Slot>> slots;
    uint64_t oldestNumber = 0;
    uint64_t nextToTake = 0;
    size_t reservedBytes = 0;
    unsigned roomWaiters = 0;  // workers waiting in Acquire
    std::vector<Buffer> spareBuffers;
    size_t spareBytes = 0;          // the capacity of spareBuffers
    bool beyondWindowHeld = false;  // a file went ahead beyond the window and is not placed
    bool stopping = false;
    bool aborted = false;  // a placed file stopped the run
    bool placing = false;  // a worker is placing (only one at a time)
};
