#pragma once

// An output system that passes every call to the real one, except that the
// Nth call of one kind (write, sync, rename, link, folder sync, counted from
// 1) fails with a chosen errno, or ends the process on the spot as SIGKILL
// would (for a forked child). Installed for the life of the object.
//
//   TestSupport::FailingOutputSystem failing(TestSupport::OutputCall::Rename, 2, EIO);
//   ... the second rename of every output file now fails with EIO ...

#include <unistd.h>

#include <atomic>
#include <string>

#include "output/OutputSystem.h"

namespace TestSupport {

enum class OutputCall { Write, Sync, Rename, Link, SyncFolder, Unlink };

class FailingOutputSystem : public LibBrannock::IOutputSystem {
public:
    // `error` 0 ends the process (_exit) at that call instead of failing it.
    FailingOutputSystem(OutputCall call, int nth, int error) : call(call), nth(nth), error(error) {
        LibBrannock::SetOutputSystem(this);
    }
    ~FailingOutputSystem() override { LibBrannock::SetOutputSystem(nullptr); }
    FailingOutputSystem(const FailingOutputSystem&) = delete;
    FailingOutputSystem& operator=(const FailingOutputSystem&) = delete;

    // How many calls of the chosen kind came so far.
    int Calls() const { return count.load(); }

    int CreateExclusive(const std::string& path, int& descriptor) override {
        return real.CreateExclusive(path, descriptor);
    }
    int WriteAt(int descriptor, const void* data, size_t size, uint64_t offset,
                size_t& written) override {
        written = 0;
        if (const int failed = Count(OutputCall::Write)) return failed;
        return real.WriteAt(descriptor, data, size, offset, written);
    }
    int Truncate(int descriptor, uint64_t size) override { return real.Truncate(descriptor, size); }
    int SyncData(int descriptor) override {
        if (const int failed = Count(OutputCall::Sync)) return failed;
        return real.SyncData(descriptor);
    }
    int Close(int descriptor) override { return real.Close(descriptor); }
    int Rename(const std::string& from, const std::string& to) override {
        if (const int failed = Count(OutputCall::Rename)) return failed;
        return real.Rename(from, to);
    }
    int Link(const std::string& existing, const std::string& added) override {
        if (const int failed = Count(OutputCall::Link)) return failed;
        return real.Link(existing, added);
    }
    int Unlink(const std::string& path) override {
        if (const int failed = Count(OutputCall::Unlink)) return failed;
        return real.Unlink(path);
    }
    int SyncFolder(const std::string& folder) override {
        if (const int failed = Count(OutputCall::SyncFolder)) return failed;
        return real.SyncFolder(folder);
    }

private:
    // The error for this call, 0 to let it through.
    int Count(OutputCall kind) {
        if (kind != call) return 0;
        if (++count != nth) return 0;
        if (error == 0) ::_exit(99);
        return error;
    }

    LibBrannock::IOutputSystem& real = LibBrannock::SystemOutput();
    const OutputCall call;
    const int nth;
    const int error;
    std::atomic<int> count{0};
};

}  // namespace TestSupport
