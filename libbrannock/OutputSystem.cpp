/*
 * Sends file output through an IOutputSystem, so that a replacement can stand in for the real
 * system calls. The POSIX implementation wraps open, pwrite, ftruncate, fdatasync, close, rename,
 * linkat, unlink and fsync, and each method returns 0 or the errno value. CurrentOutputSystem
 * gives the replacement stored by SetOutputSystem, or the one static POSIX instance while none is
 * stored. The replacement is not owned here, so it must outlive its use. FolderOf and NameOf split
 * a path at its last '/', and the folder keeps the slash, so folder plus name rebuilds the path.
 */
#include "OutputSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace LibBrannock {

namespace {

// Turns a 0/-1 system status into 0 or the errno the failed call left, so it must run right after
// that call.
int ErrorOf(int status) { return status == 0 ? 0 : errno; }

class PosixOutputSystem : public IOutputSystem {
public:
    int CreateExclusive(const std::string& path, int& descriptor) override {
        // Retries only on EINTR. O_EXCL makes any existing name fail with EEXIST, O_NOFOLLOW
        // refuses a link as the last component, and umask trims 0666.
        do {
            descriptor =
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (descriptor < 0 && errno == EINTR);
        return descriptor < 0 ? errno : 0;
    }

    int WriteAt(int descriptor, const void* data, size_t size, uint64_t offset,
                size_t& written) override {
        written = 0;
        ssize_t result;
        do {
            // pwrite leaves the file position alone. A short write is not retried here: `written`
            // reports it and the caller must loop.
            result = ::pwrite(descriptor, data, size, static_cast<off_t>(offset));
        } while (result < 0 && errno == EINTR);
        if (result < 0) {
            return errno;
        }
        written = static_cast<size_t>(result);
        return 0;
    }

    int Truncate(int descriptor, uint64_t size) override {
        return ErrorOf(::ftruncate(descriptor, static_cast<off_t>(size)));
    }

    int SyncData(int descriptor) override { return ErrorOf(::fdatasync(descriptor)); }

    int Close(int descriptor) override { return ErrorOf(::close(descriptor)); }

    int Rename(const std::string& from, const std::string& to) override {
        return ErrorOf(::rename(from.c_str(), to.c_str()));
    }

    int Link(const std::string& existing, const std::string& added) override {
        // linkat without AT_SYMLINK_FOLLOW names the link itself, not its target.
        return ErrorOf(::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, added.c_str(), 0));
    }

    int Unlink(const std::string& path) override { return ErrorOf(::unlink(path.c_str())); }

    int SyncFolder(const std::string& folder) override {
        const int descriptor =
            ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) {
            return errno;
        }
        int error = ErrorOf(::fsync(descriptor));
        // Some file systems cannot sync a folder; their names are as durable
        // as they get.
        if (error == EINVAL) {
            error = 0;
        }
        ::close(descriptor);
        return error;
    }
};

// Null until SetOutputSystem stores one. Storing null returns to the system calls.
std::atomic<IOutputSystem*> replacement{nullptr};

}  // namespace

IOutputSystem& SystemOutput() {
    static PosixOutputSystem system;
    return system;
}

IOutputSystem& CurrentOutputSystem() {
    IOutputSystem* set = replacement.load();
    return set != nullptr ? *set : SystemOutput();
}

void SetOutputSystem(IOutputSystem* system) { replacement.store(system); }

std::string FolderOf(const std::string& path) {
    // For "a/b/c.pak" FolderOf gives "a/b/" and NameOf gives "c.pak". For "c.pak" they give "" and
    // "c.pak".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace LibBrannock
