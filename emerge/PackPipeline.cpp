#include "PackPipeline.h"

#include <new>
#include <system_error>
#include <utility>

PackPipeline::PackPipeline(IPack& pack, FileReporter& reporter, unsigned workers,
                           size_t windowBytes)
    : pack(pack), reporter(reporter), windowBytes(windowBytes) {
    for (unsigned i = 0; i < workers; ++i) {
        encoders.push_back(pack.CreateEncoder());
    }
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
    fileAdded.notify_all();
    roomFreed.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

RunOutcome PackPipeline::Add(std::filesystem::path path, std::string packName) {
    if (aborted) {
        return RunOutcome::Aborted;
    }
    bool placed = true;
    while (slots.size() >= MaxFilesInFlight) {
        if (PlaceOldest(true, placed) == RunOutcome::Aborted) {
            return RunOutcome::Aborted;
        }
    }
    auto slot = std::make_unique<Slot>();
    slot->path = std::move(path);
    slot->packName = std::move(packName);
    {
        const std::lock_guard lock(mutex);
        slots.push_back(std::move(slot));
    }
    fileAdded.notify_one();
    // What is ready goes to the pack now, so that the run's thread writes
    // while the workers encode.
    do {
        if (PlaceOldest(false, placed) == RunOutcome::Aborted) {
            return RunOutcome::Aborted;
        }
    } while (placed);
    return RunOutcome::Completed;
}

RunOutcome PackPipeline::Settle() {
    if (aborted) {
        return RunOutcome::Aborted;
    }
    bool placed = true;
    while (!slots.empty()) {
        if (PlaceOldest(true, placed) == RunOutcome::Aborted) {
            return RunOutcome::Aborted;
        }
    }
    return RunOutcome::Completed;
}

RunOutcome PackPipeline::PlaceOldest(bool wait, bool& placed) {
    std::unique_ptr<Slot> slot;
    {
        std::unique_lock lock(mutex);
        if (slots.empty() || (!wait && !slots.front()->done)) {
            placed = false;
            return RunOutcome::Completed;
        }
        fileDone.wait(lock, [this] { return slots.front()->done; });
        slot = std::move(slots.front());
        slots.pop_front();
        ++oldestNumber;
    }
    placed = true;

    RunOutcome outcome = RunOutcome::Completed;
    if (slot->problem != FileReadProblem::None) {
        outcome = reporter.FileNotRead(slot->problem, slot->error, slot->path, slot->packName);
    } else {
        const uint32_t size = slot->file.size;
        const bool stored = pack.PlaceFile(slot->packName, slot->file);
        reporter.FilePlaced(pack, stored, slot->path, slot->packName, size);
    }
    if (outcome == RunOutcome::Aborted) {
        aborted = true;
    }

    Release(Buffer{std::move(slot->file.contents), slot->contentsCapacity}, slot->heldBytes, 0);
    return outcome;
}

void PackPipeline::Work(IFileEncoder* encoder) {
    for (;;) {
        uint64_t number = 0;
        Slot* slot = nullptr;
        {
            std::unique_lock lock(mutex);
            fileAdded.wait(lock,
                           [this] { return stopping || nextToTake < oldestNumber + slots.size(); });
            if (stopping) {
                return;
            }
            number = nextToTake++;
            // Not yet done, so the run's thread does not remove it meanwhile.
            slot = slots[number - oldestNumber].get();
        }
        Prepare(number, *slot, encoder);
        {
            const std::lock_guard lock(mutex);
            slot->done = true;
        }
        fileDone.notify_one();
    }
}

void PackPipeline::Prepare(uint64_t number, Slot& slot, IFileEncoder* encoder) {
    const FileRoom room = [&](size_t bytes) -> uint8_t* {
        Buffer buffer = Acquire(number, bytes);
        if (!buffer.bytes) {
            return nullptr;
        }
        slot.heldBytes = buffer.capacity;
        slot.contentsCapacity = buffer.capacity;
        slot.file.contents = std::move(buffer.bytes);
        return slot.file.contents.get();
    };
    slot.problem = ReadInputFile(slot.path, room, slot.file.size, slot.error);
    if (slot.problem != FileReadProblem::None || encoder == nullptr) {
        return;
    }
    encoder->Encode(slot.packName, slot.file);
    if (!slot.file.contentsNeeded) {
        // The file's buffer goes to the next file; its encoded bytes count
        // in its place.
        const size_t encodedBytes = slot.file.encoded.capacity();
        Release(Buffer{std::move(slot.file.contents), slot.contentsCapacity}, slot.heldBytes,
                encodedBytes);
        slot.contentsCapacity = 0;
        slot.heldBytes = encodedBytes;
    }
}

PackPipeline::Buffer PackPipeline::Acquire(uint64_t number, size_t bytes) {
    std::vector<Buffer> dropped;  // freed outside the lock
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping) {
                return {};
            }
            // The smallest spare that fits.
            auto best = spareBuffers.end();
            for (auto spare = spareBuffers.begin(); spare != spareBuffers.end(); ++spare) {
                if (spare->capacity >= bytes &&
                    (best == spareBuffers.end() || spare->capacity < best->capacity)) {
                    best = spare;
                }
            }
            if (best != spareBuffers.end()) {
                Buffer buffer = std::move(*best);
                *best = std::move(spareBuffers.back());
                spareBuffers.pop_back();
                spareBytes -= buffer.capacity;
                reservedBytes += buffer.capacity;
                return buffer;
            }
            const bool fits = reservedBytes + spareBytes + bytes <= windowBytes;
            if (!fits && !spareBuffers.empty()) {
                // Spares that fit no file make room for new buffers.
                for (Buffer& spare : spareBuffers) {
                    dropped.push_back(std::move(spare));
                }
                spareBuffers.clear();
                spareBytes = 0;
                continue;
            }
            if (fits || number == oldestNumber) {
                reservedBytes += bytes;
                break;
            }
            roomFreed.wait(lock);
        }
    }
    dropped.clear();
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

void PackPipeline::Release(Buffer buffer, size_t heldBytes, size_t chargedBytes) {
    {
        const std::lock_guard lock(mutex);
        reservedBytes = reservedBytes - heldBytes + chargedBytes;
        if (buffer.bytes && spareBuffers.size() < MaxSpareBuffers &&
            reservedBytes + spareBytes + buffer.capacity <= windowBytes) {
            spareBytes += buffer.capacity;
            spareBuffers.push_back(std::move(buffer));
        }
    }
    roomFreed.notify_all();
    // A buffer not kept is freed here, outside the lock.
}
