#include "PackPipeline.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "InputFile.h"
#include "Platform.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Buffers come in few sizes, powers of two from 64 KiB to 8 MiB, so that the
// buffer of a placed file fits most later files: fresh buffers cost page
// faults. Larger files, which are few, get whole MiBs, so that a large file
// costs little more than its size.
size_t BufferSizeFor(size_t bytes) {
    constexpr size_t Smallest = size_t{64} << 10;
    constexpr size_t LargestRounded = size_t{8} << 20;
    constexpr size_t Step = size_t{1} << 20;
    if (bytes <= Smallest) {
        return Smallest;
    }
    if (bytes <= LargestRounded) {
        return std::bit_ceil(bytes);
    }
    const size_t rounded = (bytes + Step - 1) / Step * Step;
    return rounded >= bytes ? rounded : bytes;  // smaller: the sum wrapped
}

// Memory freed by placed files (their buffers, paths and names) stays with
// the process for the files after them. By default glibc hands the top of a
// heap back to the system as soon as 128 KiB of it are free, and the next
// buffers then fault their pages in again: on a tree of 100,000 small files
// that was 27,000 to 118,000 page faults a run, against 12,000 to 16,000
// with up to a window of free memory kept. The peak grows by at most that
// much (8 to 16 MiB on that tree).
void KeepFreedMemory(size_t windowBytes) {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [windowBytes] {
        const size_t keep = std::min<size_t>(windowBytes, INT_MAX);
        mallopt(M_TRIM_THRESHOLD, static_cast<int>(keep));
        // Setting the trim threshold also stops glibc from raising its
        // mapping threshold as large blocks are freed: every buffer of
        // 128 KiB or more would then be a mapping of its own, its pages
        // faulted in for each file and handed back after it. Buffers up to
        // the window (glibc takes at most 32 MiB here) come from the heap.
        mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<size_t>(keep, size_t{32} << 20)));
    });
#else
    (void)windowBytes;
#endif
}

}  // namespace

PackPipeline::PackPipeline(IPack& pack, FileReporter& reporter, unsigned workers,
                           size_t windowBytes)
    : pack(pack), reporter(reporter), windowBytes(windowBytes) {
    KeepFreedMemory(windowBytes);
    for (unsigned i = 0; i < workers; ++i) {
        encoders.push_back(pack.CreateEncoder());
    }
    // The workers inherit the hold and keep it: the stop requests go to the
    // run's own thread, never in the middle of its file operations.
    const LibBrannock::Platform::StopHold hold;
    for (unsigned i = 0; i < workers; ++i) {
        try {
            threads.emplace_back(&PackPipeline::Work, this, encoders[i].get());
        } catch (const std::system_error&) {
            break;  // the threads that started do the work
        }
    }
}

PackPipeline::~PackPipeline() {
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    workToDo.notify_all();
    roomFreed.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

RunOutcome PackPipeline::Add(std::filesystem::path path, std::string packName, bool listedRegular,
                             uint32_t storageType) {
    auto slot = std::make_unique<Slot>();
    slot->path = std::move(path);
    slot->packName = std::move(packName);
    slot->listedRegular = listedRegular;
    slot->file.storageType = storageType;
    {
        std::unique_lock lock(mutex);
        filePlaced.wait(lock, [this] { return aborted || slots.size() < MaxFilesInFlight; });
        if (aborted) {
            return RunOutcome::Aborted;
        }
        slots.push_back(std::move(slot));
    }
    workToDo.notify_one();
    return RunOutcome::Completed;
}

RunOutcome PackPipeline::Settle() {
    std::unique_lock lock(mutex);
    // The last file's lines are printed once no worker places any more.
    filePlaced.wait(lock, [this] { return aborted || (slots.empty() && !placing); });
    if (aborted) {
        // A stop: what the placing worker was doing ends before the caller
        // prints; files after the stop are dropped with the pipeline.
        filePlaced.wait(lock, [this] { return !placing; });
        return RunOutcome::Aborted;
    }
    return RunOutcome::Completed;
}

bool PackPipeline::CanPlace() const {
    return !placing && !aborted && !slots.empty() && slots.front()->done;
}

void PackPipeline::PlaceReady(std::unique_lock<std::mutex>& lock) {
    placing = true;
    while (!aborted && !slots.empty() && slots.front()->done) {
        std::unique_ptr<Slot> slot = std::move(slots.front());
        slots.pop_front();
        ++oldestNumber;
        if (!slots.empty() && slots.front()->waitingForRoom) {
            roomFreed.notify_all();  // the oldest file always goes ahead
        }
        lock.unlock();

        const RunOutcome outcome = PlaceOne(*slot);
        Release(Buffer{std::move(slot->file.contents), slot->contentsCapacity}, slot->heldBytes, 0,
                slot->beyondWindow);
        slot.reset();

        lock.lock();
        if (outcome == RunOutcome::Aborted) {
            aborted = true;
        }
        // The run's thread waits for room to add files (woken once a quarter
        // of the queue is free, so that it adds them in a batch), or to be
        // settled (below).
        if (slots.size() == MaxFilesInFlight - MaxFilesInFlight / 4) {
            filePlaced.notify_all();
        }
    }
    placing = false;
    if (aborted || slots.empty()) {
        filePlaced.notify_all();
    }
}

RunOutcome PackPipeline::PlaceOne(Slot& slot) {
    if (slot.problem != FileReadProblem::None) {
        return reporter.FileNotRead(slot.problem, slot.error, slot.path, slot.packName);
    }
    if (slot.streamed) {
        // Opened again (it was closed so that queued files hold no
        // descriptors) and checked again as such.
        LibBrannock::InputFile file;
        uint32_t size = 0;
        FileReadProblem problem =
            OpenInputFile(slot.path, file, size, slot.error, slot.listedRegular);
        bool stored = false;
        if (problem == FileReadProblem::None) {
            problem =
                StreamInputFile(pack, file, slot.packName, size, slot.file.storageType, stored);
        }
        if (problem != FileReadProblem::None) {
            return reporter.FileNotRead(problem, slot.error, slot.path, slot.packName);
        }
        reporter.FilePlaced(pack, stored, slot.path, slot.packName, size);
        return RunOutcome::Completed;
    }
    const uint32_t size = slot.file.size;
    const bool stored = pack.PlaceFile(slot.packName, slot.file);
    reporter.FilePlaced(pack, stored, slot.path, slot.packName, size);
    return RunOutcome::Completed;
}

void PackPipeline::Work(IFileEncoder* encoder) {
    std::unique_lock lock(mutex);
    for (;;) {
        workToDo.wait(lock, [this] {
            return stopping || CanPlace() || (!aborted && nextToTake < oldestNumber + slots.size());
        });
        if (stopping) {
            return;
        }
        // Placing first: it frees room, and the files behind wait for it.
        if (CanPlace()) {
            PlaceReady(lock);
            continue;
        }
        const uint64_t number = nextToTake++;
        // Not yet done, so no worker places it and removes it meanwhile.
        Slot* slot = slots[number - oldestNumber].get();
        lock.unlock();
        Prepare(number, *slot, encoder);
        lock.lock();
        slot->done = true;
    }
}

void PackPipeline::Prepare(uint64_t number, Slot& slot, IFileEncoder* encoder) {
    const FileRoom room = [&](size_t bytes) -> uint8_t* {
        Buffer buffer = Acquire(number, BufferSizeFor(bytes));
        if (!buffer.bytes) {
            return nullptr;
        }
        slot.heldBytes = buffer.capacity;
        slot.contentsCapacity = buffer.capacity;
        slot.file.contents = std::move(buffer.bytes);
        return slot.file.contents.get();
    };
    LibBrannock::InputFile input;
    uint32_t size = 0;
    slot.problem = OpenInputFile(slot.path, input, size, slot.error, slot.listedRegular);
    if (slot.problem != FileReadProblem::None) {
        return;
    }
    if (StreamsFile(pack, slot.file.storageType, size)) {
        slot.streamed = true;
        return;
    }
    uint8_t* data = room(size);
    if (data == nullptr) {
        slot.problem = FileReadProblem::OutOfMemory;
        return;
    }
    if (input.ReadExactly(data, size) != LibBrannock::InputProblem::None) {
        slot.problem = FileReadProblem::CannotGet;
        return;
    }
    slot.file.size = size;
    if (encoder == nullptr) {
        return;
    }
    encoder->Encode(slot.packName, slot.file);
    if (!slot.file.contentsNeeded) {
        // The file's buffer goes to the next file; its encoded bytes count
        // in its place.
        const size_t encodedBytes = slot.file.encoded.Size();
        Release(Buffer{std::move(slot.file.contents), slot.contentsCapacity}, slot.heldBytes,
                encodedBytes);
        slot.contentsCapacity = 0;
        slot.heldBytes = encodedBytes;
    }
}

bool PackPipeline::TakeSpare(size_t bytes, Buffer& buffer) {
    // The smallest spare that fits; one of the very size asked for (sizes
    // come in few steps) ends the search.
    auto best = spareBuffers.end();
    for (auto spare = spareBuffers.begin(); spare != spareBuffers.end(); ++spare) {
        if (spare->capacity >= bytes &&
            (best == spareBuffers.end() || spare->capacity < best->capacity)) {
            best = spare;
            if (spare->capacity == bytes) {
                break;
            }
        }
    }
    if (best == spareBuffers.end()) {
        return false;
    }
    buffer = std::move(*best);
    *best = std::move(spareBuffers.back());
    spareBuffers.pop_back();
    spareBytes -= buffer.capacity;
    reservedBytes += buffer.capacity;
    return true;
}

void PackPipeline::DropLargestSpare(std::vector<Buffer>& dropped) {
    auto largest =
        std::max_element(spareBuffers.begin(), spareBuffers.end(),
                         [](const Buffer& a, const Buffer& b) { return a.capacity < b.capacity; });
    spareBytes -= largest->capacity;
    dropped.push_back(std::move(*largest));
    *largest = std::move(spareBuffers.back());
    spareBuffers.pop_back();
}

PackPipeline::Buffer PackPipeline::NewBuffer(size_t bytes) {
    Buffer buffer;
    buffer.bytes.reset(new (std::nothrow) uint8_t[bytes]);
    if (!buffer.bytes) {
        const std::lock_guard lock(mutex);
        reservedBytes -= bytes;
        return {};
    }
    buffer.capacity = bytes;
    return buffer;
}

PackPipeline::Buffer PackPipeline::Acquire(uint64_t number, size_t bytes) {
    std::vector<Buffer> dropped;  // freed outside the lock
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping) {
                return {};
            }
            if (Buffer spare; TakeSpare(bytes, spare)) {
                return spare;
            }
            const bool fits = reservedBytes + spareBytes + bytes <= windowBytes;
            if (!fits && !spareBuffers.empty()) {
                // A spare too small for this file makes room for a new
                // buffer: the largest goes first, so that as few as can be
                // are lost.
                DropLargestSpare(dropped);
                continue;
            }
            if (fits || (number == oldestNumber && !beyondWindowHeld)) {
                reservedBytes += bytes;
                if (!fits) {
                    beyondWindowHeld = true;
                    slots.front()->beyondWindow = true;  // the oldest: this file
                }
                break;
            }
            // Woken when a quarter of the window is free again, or when
            // this file becomes the oldest: not for every file placed.
            Slot* own = slots[number - oldestNumber].get();  // not done: still queued
            own->waitingForRoom = true;
            ++roomWaiters;
            roomFreed.wait(lock);
            --roomWaiters;
            own->waitingForRoom = false;
        }
    }
    dropped.clear();
    return NewBuffer(bytes);
}

void PackPipeline::Release(Buffer buffer, size_t heldBytes, size_t chargedBytes,
                           bool endsBeyondWindow) {
    bool wake = false;
    {
        const std::lock_guard lock(mutex);
        reservedBytes = reservedBytes - heldBytes + chargedBytes;
        if (endsBeyondWindow) {
            beyondWindowHeld = false;
        }
        if (buffer.bytes && spareBuffers.size() < MaxSpareBuffers &&
            reservedBytes + spareBytes + buffer.capacity <= windowBytes) {
            spareBytes += buffer.capacity;
            spareBuffers.push_back(std::move(buffer));
        }
        // A worker waiting for room goes on with a batch of files, not one
        // at a time behind the placing worker.
        wake =
            roomWaiters > 0 && (endsBeyondWindow || reservedBytes <= windowBytes - windowBytes / 4);
    }
    if (wake) {
        roomFreed.notify_all();
    }
    // A buffer not kept is freed here, outside the lock.
}
