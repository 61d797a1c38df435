/*
 * Supplies the output operations that pass each call straight to the platform layer, and a
 * process-wide choice of which implementation is in use. Callers reach the operations through
 * CurrentOutputSystem, which reads an atomic pointer on every call, so a test's SetOutputSystem
 * takes effect on the next call.
 */
#include "OutputSystem.h"

#include <atomic>
#include <filesystem>

#include "Platform.h"

namespace LibBrannock {

namespace {

// Each call goes to the platform layer as it is.
class SystemOutputSystem : public IOutputSystem {
public:
    int CreateExclusive(const std::string& path, int& descriptor) override {
        return Platform::CreateExclusive(path, descriptor);
    }

    int WriteAt(int descriptor, const void* data, size_t size, uint64_t offset,
                size_t& written) override {
        return Platform::WriteAt(descriptor, data, size, offset, written);
    }

    int Truncate(int descriptor, uint64_t size) override {
        return Platform::Truncate(descriptor, size);
    }

    int SyncData(int descriptor) override { return Platform::SyncData(descriptor); }

    int Close(int descriptor) override { return Platform::CloseFile(descriptor); }

    int Rename(const std::string& from, const std::string& to) override {
        return Platform::Rename(from, to);
    }

    int Link(const std::string& existing, const std::string& added) override {
        return Platform::Link(existing, added);
    }

    int Unlink(const std::string& path) override { return Platform::Unlink(path); }

    int SyncFolder(const std::string& folder) override { return Platform::SyncFolder(folder); }
};

// Null means the system calls; otherwise a test's implementation, which this code never owns or
// deletes.
std::atomic<IOutputSystem*> replacement{nullptr};

}  // namespace

IOutputSystem& SystemOutput() {
    // Built on first use; C++ makes this initialisation happen once even when threads race here.
    static SystemOutputSystem system;
    return system;
}

IOutputSystem& CurrentOutputSystem() {
    // Loaded once, so a store from another thread between the null test and the dereference cannot
    // make them disagree.
    IOutputSystem* set = replacement.load();
    return set != nullptr ? *set : SystemOutput();
}

void SetOutputSystem(IOutputSystem* system) { replacement.store(system); }

}  // namespace LibBrannock
