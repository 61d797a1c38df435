#include "TemporaryRegistry.h"

#include <atomic>

namespace LibBrannock {

namespace {

// A slot is Free, Filling (being written or cleared; the handler leaves it
// alone) or Live.
enum SlotState : int { Free = 0, Filling = 1, Live = 2 };
constexpr int SlotCount = MaxListedTemporaries;
constexpr size_t SlotPathSize = 4096;

// The path's room is taken once, at the start: filling a slot, and handing
// its path to the handler's Unlink, allocates nothing.
struct PathSlot {
    PathSlot() { path.reserve(SlotPathSize); }
    std::atomic<int> state{Free};
    std::string path;
};

PathSlot temporarySlots[SlotCount];
PathSlot removedOnStop;

void RemoveIfLive(PathSlot& slot) {
    if (slot.state.load() == Live) {
        Platform::Unlink(slot.path);
    }
}

// Runs in the stop handler: removes by name only, allocates nothing.
void RemoveTemporaries() {
    for (PathSlot& slot : temporarySlots) {
        RemoveIfLive(slot);
    }
    RemoveIfLive(removedOnStop);
}

void InstallSignalHandlers() { Platform::InstallStopHandler(RemoveTemporaries); }

void Fill(PathSlot& slot, const std::string& path) {
    slot.path.assign(path);  // within the room reserved
    slot.state.store(Live);
}

}  // namespace

int ListTemporary(const std::string& path) {
    InstallSignalHandlers();
    if (path.size() >= SlotPathSize) {
        return -1;
    }
    for (int i = 0; i < SlotCount; ++i) {
        int expected = Free;
        if (temporarySlots[i].state.compare_exchange_strong(expected, Filling)) {
            Fill(temporarySlots[i], path);
            return i;
        }
    }
    return -1;
}

void UnlistTemporary(int slot) {
    if (slot < 0 || slot >= SlotCount) {
        return;
    }
    temporarySlots[slot].state.store(Filling);
    temporarySlots[slot].state.store(Free);
}

void SetRemovedOnStop(const std::string& path) {
    InstallSignalHandlers();
    removedOnStop.state.store(Filling);
    if (path.empty() || path.size() >= SlotPathSize) {
        removedOnStop.state.store(Free);
        return;
    }
    Fill(removedOnStop, path);
}

}  // namespace LibBrannock
