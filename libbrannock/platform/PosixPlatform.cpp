// The platform layer on Linux and other POSIX systems: the system calls
// themselves, each retried where a signal can interrupt it.

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "Platform.h"

namespace LibBrannock::Platform {

namespace {

int ErrorOf(int status) { return status == 0 ? 0 : errno; }

// Opens `path` with `flags`, again while a signal interrupts the open.
int OpenRetrying(const char* path, int flags, int& descriptor, mode_t mode = 0) {
    do {
        descriptor = ::open(path, flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor < 0 ? errno : 0;
}

// Runs `call`, a read or a write that returns its count of bytes, again
// while a signal interrupts it; `count` gets the bytes it moved.
template <typename Call>
int CountRetrying(Call call, size_t& count) {
    count = 0;
    ssize_t result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        return errno;
    }
    count = static_cast<size_t>(result);
    return 0;
}

int64_t Nanoseconds(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISLNK(mode)) return FileKind::Link;
    return FileKind::Other;
}

void Fill(const struct stat& found, FileStatus& status) {
    status.kind = KindOf(found.st_mode);
    status.size = static_cast<uint64_t>(found.st_size);
    status.modifiedNanoseconds = Nanoseconds(found.st_mtim);
    status.changedNanoseconds = Nanoseconds(found.st_ctim);
    status.device = static_cast<uint64_t>(found.st_dev);
    status.inode = static_cast<uint64_t>(found.st_ino);
    status.ownedByProcess = found.st_uid == ::geteuid();
}

const char* FolderText(const std::string& folder) { return folder.empty() ? "." : folder.c_str(); }

}  // namespace

// ---- Paths ----

std::filesystem::path NativePath(std::string_view utf8) {
    return std::filesystem::path(std::string(utf8));
}

std::string PathText(const std::filesystem::path& path) { return path.string(); }

std::string ResolvedFolder(const std::string& folder) {
    char* resolved = ::realpath(FolderText(folder), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string text(resolved);
    std::free(resolved);
    return text;
}

// ---- What a name leads to ----

int StatusAndModeOf(const std::string& path, FileStatus& status, uint32_t& mode, bool followLinks) {
    status = FileStatus{};
    mode = 0;
    struct stat found;
    const int result = followLinks ? ::stat(path.c_str(), &found) : ::lstat(path.c_str(), &found);
    if (result != 0) {
        return errno;
    }
    Fill(found, status);
    mode = static_cast<uint32_t>(found.st_mode);
    return 0;
}

int StatusOf(const std::string& path, FileStatus& status, bool followLinks) {
    uint32_t mode;
    return StatusAndModeOf(path, status, mode, followLinks);
}

int StatusOfOpen(int descriptor, FileStatus& status) {
    status = FileStatus{};
    struct stat found;
    if (::fstat(descriptor, &found) != 0) {
        return errno;
    }
    Fill(found, status);
    return 0;
}

OtherKind OtherKindOf(uint32_t mode) {
    const auto systemMode = static_cast<mode_t>(mode);
    if (S_ISFIFO(systemMode)) return OtherKind::Pipe;
    if (S_ISCHR(systemMode) || S_ISBLK(systemMode)) return OtherKind::Device;
    return OtherKind::Unknown;
}

int WriteAccess(const std::string& folder) { return ErrorOf(::access(FolderText(folder), W_OK)); }

// ---- Reading files ----

int OpenForReading(const std::string& path, int& descriptor, bool followLinks) {
    // Without O_NONBLOCK, opening a pipe put in the file's place would wait
    // for a writer; a regular file reads the same either way.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    return OpenRetrying(path.c_str(), flags, descriptor);
}

int ReadAt(int descriptor, void* data, size_t size, uint64_t offset, size_t& got) {
    return CountRetrying(
        [&] { return ::pread(descriptor, data, size, static_cast<off_t>(offset)); }, got);
}

int ReadSome(int descriptor, void* data, size_t size, size_t& got) {
    return CountRetrying([&] { return ::read(descriptor, data, size); }, got);
}

void AdviseSequential(int descriptor) { ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL); }

int CloseFile(int descriptor) { return ErrorOf(::close(descriptor)); }

// ---- Writing files ----

int CreateExclusive(const std::string& path, int& descriptor) {
    return OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        descriptor, 0666);
}

int OpenForLocking(const std::string& path, bool create, int& descriptor) {
    // flock needs no write access: the lock file is opened for reading
    // only, so that a lock file of another user's cannot be written through
    // it; O_NONBLOCK keeps a pipe at its name from blocking the open.
    const int flags = O_RDONLY | (create ? O_CREAT : 0) | O_NONBLOCK | O_NOCTTY;
    return OpenRetrying(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, descriptor, 0666);
}

int WriteAt(int descriptor, const void* data, size_t size, uint64_t offset, size_t& written) {
    return CountRetrying(
        [&] { return ::pwrite(descriptor, data, size, static_cast<off_t>(offset)); }, written);
}

int Truncate(int descriptor, uint64_t size) {
    return ErrorOf(::ftruncate(descriptor, static_cast<off_t>(size)));
}

int SyncData(int descriptor) { return ErrorOf(::fdatasync(descriptor)); }

void StartWriteback(int descriptor, uint64_t start, uint64_t end) {
    ::sync_file_range(descriptor, static_cast<off_t>(start), static_cast<off_t>(end - start),
                      SYNC_FILE_RANGE_WRITE);
}

int Rename(const std::string& from, const std::string& to) {
    return ErrorOf(::rename(from.c_str(), to.c_str()));
}

int Link(const std::string& existing, const std::string& added) {
    // linkat without AT_SYMLINK_FOLLOW names the link itself, not its target.
    return ErrorOf(::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, added.c_str(), 0));
}

int Unlink(const std::string& path) { return ErrorOf(::unlink(path.c_str())); }

int SyncFolder(const std::string& folder) {
    int descriptor;
    if (const int error =
            OpenRetrying(FolderText(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC, descriptor);
        error != 0) {
        return error;
    }
    int error = ErrorOf(::fsync(descriptor));
    // Some file systems cannot sync a folder; their names are as durable as
    // they get.
    if (error == EINVAL) {
        error = 0;
    }
    ::close(descriptor);
    return error;
}

// ---- Listing a folder ----

struct FolderListing::State {
    DIR* handle = nullptr;
    int error = 0;
};

FolderListing::FolderListing(const std::string& folder) : state(std::make_unique<State>()) {
    int descriptor;
    state->error = OpenRetrying(FolderText(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC, descriptor);
    if (state->error != 0) {
        return;
    }
    state->handle = ::fdopendir(descriptor);
    if (state->handle == nullptr) {
        state->error = errno;
        ::close(descriptor);
    }
}

FolderListing::~FolderListing() {
    if (state->handle != nullptr) {
        ::closedir(state->handle);
    }
}

int FolderListing::Error() const { return state->error; }

bool FolderListing::Next(FolderEntry& entry) {
    if (state->handle == nullptr) {
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(state->handle);
        if (found == nullptr) {
            state->error = errno;
            return false;
        }
        const char* name = found->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        entry.name.assign(name);
        switch (found->d_type) {
            case DT_REG:
                entry.kind = FileKind::Regular;
                break;
            case DT_DIR:
                entry.kind = FileKind::Folder;
                break;
            case DT_LNK:
                entry.kind = FileKind::Link;
                break;
            case DT_UNKNOWN:
                entry.kind = FileKind::Missing;
                break;
            default:
                entry.kind = FileKind::Other;
                break;
        }
        return true;
    }
}

// ---- Locks ----

int LockFile(int descriptor, bool exclusive, bool wait) {
    const int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    int status;
    do {
        status = ::flock(descriptor, operation);
    } while (status != 0 && errno == EINTR);
    return status == 0 ? 0 : errno;
}

// ---- Randomness ----

bool RandomBytes(void* data, size_t size) {
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t got = ::getrandom(bytes, size, GRND_NONBLOCK);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// ---- Stopping ----

namespace {

constexpr int StoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::atomic<void (*)()> stopHandler{nullptr};

extern "C" void StopOnSignal(int signalNumber) {
    const int savedErrno = errno;
    if (void (*onStop)() = stopHandler.load(); onStop != nullptr) {
        onStop();
    }
    errno = savedErrno;
    // SA_RESETHAND has put the default action back, and the signal is
    // blocked until this handler returns: then it ends the process as it
    // would have without the handler.
    ::raise(signalNumber);
}

}  // namespace

void InstallStopHandler(void (*onStop)()) {
    static std::once_flag installed;
    std::call_once(installed, [onStop] {
        stopHandler.store(onStop);
        // Only signals whose action is still the default: one the caller
        // ignores (nohup) or handles stays as it was.
        for (const int signalNumber : StoppingSignals) {
            struct sigaction current {};
            if (::sigaction(signalNumber, nullptr, &current) != 0 ||
                current.sa_handler != SIG_DFL) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = StopOnSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND;
            ::sigaction(signalNumber, &action, nullptr);
        }
    });
}

bool DeliverStopRequestForTesting(unsigned) { return false; }

void PassBrokenPipe() { ::kill(::getpid(), SIGPIPE); }

struct StopHold::State {
    sigset_t previous;
};

StopHold::StopHold() : state(std::make_unique<State>()) {
    sigset_t held;
    sigemptyset(&held);
    for (const int signalNumber : StoppingSignals) {
        sigaddset(&held, signalNumber);
    }
    pthread_sigmask(SIG_BLOCK, &held, &state->previous);
}

StopHold::~StopHold() { pthread_sigmask(SIG_SETMASK, &state->previous, nullptr); }

// ---- Console and process ----

bool IsTerminal(int stream) { return ::isatty(stream) == 1; }

void PrepareConsole() {}

std::vector<std::string> ProcessArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return arguments;
}

std::string ErrorText(int error) { return std::strerror(error); }

unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 0;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 0;
}

// ---- Code pages ----

namespace {

// Owns one iconv descriptor for the lifetime of a conversion.
class Converter {
public:
    explicit Converter(const std::string& target)
        : descriptor(iconv_open(target.c_str(), "WCHAR_T")) {}
    ~Converter() {
        if (IsOpen()) {
            iconv_close(descriptor);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool IsOpen() const { return descriptor != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return descriptor; }

private:
    iconv_t descriptor;
};

constexpr char CodePageDefaultCharacter = '?';

}  // namespace

namespace {

// Windows' code page 949 has characters that GNU libc's CP949 lacks: its two
// user-defined rows (lead bytes C9 and FE) are the private-use characters
// U+E000 to U+E0BB, and the single bytes 80 and FF are U+0080 and U+F8F7.
// They are given here, so that a name converts to the same bytes on every
// system (and as the game clients, Windows programs, read them back).
bool WindowsOnlyBytes(unsigned codePage, char32_t c, std::string& bytes) {
    if (codePage != 949) {
        return false;
    }
    if (c == 0x80) {
        bytes = "\x80";
    } else if (c == 0xF8F7) {
        bytes = "\xFF";
    } else if (c >= 0xE000 && c < 0xE05E) {
        bytes = {'\xC9', static_cast<char>(0xA1 + (c - 0xE000))};
    } else if (c >= 0xE05E && c < 0xE0BC) {
        bytes = {'\xFE', static_cast<char>(0xA1 + (c - 0xE05E))};
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool ToCodePage(unsigned codePage, std::u32string_view text, std::string& converted) {
    static_assert(sizeof(wchar_t) == sizeof(char32_t), "iconv is given UTF-32 as WCHAR_T");
    converted.clear();
    Converter converter("CP" + std::to_string(codePage));
    if (!converter.IsOpen()) {
        return false;
    }
    std::wstring wide(text.begin(), text.end());

    // iconv has no substitution of its own: without a suffix it stops at the
    // first character it cannot convert. The text is converted in runs, and
    // each character it stops at is replaced by one "?" and stepped over, so
    // that exactly the unconvertible characters are replaced.
    std::string output(4 * wide.size() + 16, '\0');
    char* input = reinterpret_cast<char*>(wide.data());
    size_t inputLeft = wide.size() * sizeof(wchar_t);
    while (inputLeft > 0) {
        char* out = output.data();
        size_t outputLeft = output.size();
        const size_t result = iconv(converter.Get(), &input, &inputLeft, &out, &outputLeft);
        converted.append(output.data(), output.size() - outputLeft);
        if (result != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            continue;  // the output was taken above; convert the rest
        }
        // EILSEQ (a character the code page lacks) or EINVAL (which whole
        // wchar_t units cannot give): replace that one character.
        std::string bytes;
        const auto failed = static_cast<char32_t>(*reinterpret_cast<const wchar_t*>(input));
        converted += WindowsOnlyBytes(codePage, failed, bytes)
                         ? bytes
                         : std::string(1, CodePageDefaultCharacter);
        input += sizeof(wchar_t);
        inputLeft -= sizeof(wchar_t);
        iconv(converter.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

// ---- Writing beneath a folder without following links ----

struct FolderHandle::State {
    int descriptor = -1;
};

namespace {

// A name of one level: not empty, not "." or "..", without "/". Anything
// else could reach outside the folder.
bool IsOneLevel(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

FolderHandle::FolderHandle() : state(std::make_unique<State>()) {}

FolderHandle::~FolderHandle() {
    if (state && state->descriptor >= 0) {
        ::close(state->descriptor);
    }
}

// A handle moved from has no state and is closed.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : state(std::move(other.state)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        std::swap(state, other.state);
    }
    return *this;
}

bool FolderHandle::IsOpen() const { return state && state->descriptor >= 0; }

int FolderHandle::Open(const std::string& path) {
    int descriptor;
    if (const int error =
            OpenRetrying(FolderText(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC, descriptor);
        error != 0) {
        return error;
    }
    FolderHandle opened;
    opened.state->descriptor = descriptor;
    std::swap(state, opened.state);
    return 0;
}

int FolderHandle::MakeFolder(const std::string& name) const {
    if (!IsOneLevel(name)) {
        return EINVAL;
    }
    const int at = state ? state->descriptor : -1;
    return ErrorOf(::mkdirat(at, name.c_str(), 0777));
}

int FolderHandle::OpenFolder(const std::string& name, FolderHandle& child) const {
    if (!IsOneLevel(name)) {
        return EINVAL;
    }
    const int at = state ? state->descriptor : -1;
    int descriptor;
    do {
        // O_NOFOLLOW refuses a link in place of the folder.
        descriptor = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return errno;
    }
    FolderHandle opened;
    opened.state->descriptor = descriptor;
    child = std::move(opened);
    return 0;
}

int FolderHandle::CreateNewFile(const std::string& name, int& descriptor) const {
    if (!IsOneLevel(name)) {
        return EINVAL;
    }
    const int at = state ? state->descriptor : -1;
    do {
        descriptor =
            ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor < 0 ? errno : 0;
}

int FolderHandle::Remove(const std::string& name) const {
    if (!IsOneLevel(name)) {
        return EINVAL;
    }
    const int at = state ? state->descriptor : -1;
    return ErrorOf(::unlinkat(at, name.c_str(), 0));
}

}  // namespace LibBrannock::Platform
