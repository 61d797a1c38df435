// The platform layer on 64-bit Windows 10 and later, through the
// wide-character API. Every path is UTF-8 inside the program and UTF-16 at
// the system; descriptors are the C library's, each one wrapping a Windows
// handle (_open_osfhandle), and every call on a file goes to the handle.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Needs the definitions of windows.h before it.
#include <fcntl.h>
#include <io.h>
#include <ntsecapi.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Platform.h"

namespace LibBrannock::Platform {

namespace {

// ---- Errors ----

// The errno value nearest to the Windows error `error`.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_NO_MORE_FILES:
            return ENOENT;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_FLAGS:
        case ERROR_NEGATIVE_SEEK:
        case ERROR_NO_UNICODE_TRANSLATION:
            return EINVAL;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_CANNOT_MAKE:
        case ERROR_DELETE_PENDING:
        case ERROR_PRIVILEGE_NOT_HELD:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED:
        case ERROR_INVALID_FUNCTION:
            return ENOTSUP;
        case ERROR_BUSY:
        case ERROR_USER_MAPPED_FILE:
            return EBUSY;
        case ERROR_OPERATION_ABORTED:
            return EINTR;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        default:
            return EIO;
    }
}

int LastErrno() { return ErrnoOf(GetLastError()); }

// ---- Text ----

// `utf8` as UTF-16. Bytes that are not UTF-8 become U+FFFD unless `strict`,
// where they make the result false.
bool ToWide(std::string_view utf8, std::wstring& wide, bool strict) {
    wide.clear();
    if (utf8.empty()) {
        return true;
    }
    if (utf8.size() > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    const int length = static_cast<int>(utf8.size());
    const int needed = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, nullptr, 0);
    if (needed <= 0) {
        return false;
    }
    wide.resize(static_cast<size_t>(needed));
    return MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, wide.data(), needed) == needed;
}

// `wide` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::wstring_view wide) {
    std::string utf8;
    if (wide.empty() || wide.size() > static_cast<size_t>(INT32_MAX)) {
        return utf8;
    }
    const int length = static_cast<int>(wide.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return utf8;
    }
    utf8.resize(static_cast<size_t>(needed));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

// ---- Paths ----

constexpr std::wstring_view VerbatimPrefix = L"\\\\?\\";
constexpr std::wstring_view VerbatimUncPrefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view DevicePrefix = L"\\\\.\\";

// Paths from this length on get the verbatim prefix. The plain limit is
// MAX_PATH (260) with the terminating zero; creating a folder leaves room
// for an 8.3 name in it as well (248).
constexpr size_t LongPathLength = MAX_PATH - 12;

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// `wide` in the form the file functions take whatever its length: a short
// path as it is ('/' is a separator to them), a long one made absolute,
// "." and ".." and '/' resolved by GetFullPathNameW, with "\\?\" in front
// ("\\?\UNC\server\share\..." for "\\server\share\..."), which lifts the
// MAX_PATH limit. A path that already starts with "\\?\" or "\\.\" is
// taken as it is.
std::wstring SystemForm(std::wstring wide) {
    if (wide.size() < LongPathLength || StartsWith(wide, VerbatimPrefix) ||
        StartsWith(wide, DevicePrefix)) {
        return wide;
    }
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return wide;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return wide;
    }
    full.resize(length);
    if (StartsWith(full, L"\\\\")) {
        return std::wstring(VerbatimUncPrefix) + full.substr(2);
    }
    return std::wstring(VerbatimPrefix) + full;
}

// The UTF-8 path `path` as the file functions take it; false (with EINVAL
// in `error`) when it is not UTF-8, ENOENT when it is empty.
bool SystemPath(const std::string& path, std::wstring& wide, int& error) {
    if (path.empty()) {
        error = ENOENT;
        return false;
    }
    if (!ToWide(path, wide, true)) {
        error = EINVAL;
        return false;
    }
    wide = SystemForm(std::move(wide));
    return true;
}

// The path as Windows gives it back, without a verbatim prefix: the other
// functions here add it again where the length needs it.
std::wstring WithoutVerbatimPrefix(std::wstring path) {
    if (StartsWith(path, VerbatimUncPrefix)) {
        return L"\\\\" + path.substr(VerbatimUncPrefix.size());
    }
    if (StartsWith(path, VerbatimPrefix)) {
        return path.substr(VerbatimPrefix.size());
    }
    return path;
}

// ---- Handles and descriptors ----

// Every file is opened so that others may read, write, rename and remove it
// while it is open, as on POSIX systems: a reader never keeps the packer
// from replacing an archive, and a temporary can be renamed while open.
// FileRenameInfoEx (Windows 10 1607 and later), which older headers lack.
constexpr auto RenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
public:
    explicit Handle(HANDLE handle) : handle(handle) {}
    ~Handle() {
        if (IsOpen()) {
            CloseHandle(handle);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
    void Reset() {
        if (IsOpen()) {
            CloseHandle(handle);
        }
        handle = INVALID_HANDLE_VALUE;
    }
    HANDLE Get() const { return handle; }
    HANDLE Release() {
        const HANDLE released = handle;
        handle = INVALID_HANDLE_VALUE;
        return released;
    }

private:
    HANDLE handle;
};

HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// Gives `handle` to the C library as a descriptor (binary: no newline or
// end-of-file translation). The descriptor owns the handle from then on.
int ToDescriptor(Handle& handle, int accessFlags, int& descriptor) {
    const int opened =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle.Get()), accessFlags | _O_BINARY);
    if (opened < 0) {
        return EMFILE;
    }
    handle.Release();
    descriptor = opened;
    return 0;
}

// The reparse tag of the open file, or 0 when it is no reparse point.
DWORD ReparseTagOf(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tagInfo{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tagInfo, sizeof tagInfo) ||
        (tagInfo.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return 0;
    }
    return tagInfo.ReparseTag;
}

// Symbolic links and junctions are what POSIX calls links; other reparse
// points (deduplicated or cloud files, ...) are files like any other.
bool IsLinkTag(DWORD reparseTag) {
    return reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

// Opens `path` for writing, never through a link: the flag opens a link
// itself rather than what it leads to, and a link found so is refused as
// O_NOFOLLOW refuses it (ELOOP).
int OpenNotFollowing(const std::string& path, DWORD access, DWORD disposition, int accessFlags,
                     int& descriptor) {
    std::wstring wide;
    int error = 0;
    if (!SystemPath(path, wide, error)) {
        return error;
    }
    Handle handle(CreateFileW(wide.c_str(), access, ShareAll, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.IsOpen()) {
        return LastErrno();
    }
    if (IsLinkTag(ReparseTagOf(handle.Get()))) {
        return ELOOP;
    }
    return ToDescriptor(handle, accessFlags, descriptor);
}

// ---- Status ----

constexpr int64_t FileTimeAt1970 = 116444736000000000;  // 100 ns steps since 1601

int64_t NanosecondsSince1970(const FILETIME& time) {
    const int64_t steps = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                               time.dwLowDateTime);
    return (steps - FileTimeAt1970) * 100;
}

// Not a file attribute (Windows uses no such bit): set with
// FILE_ATTRIBUTE_DEVICE in the mode word of a pipe, which has no attribute
// of its own.
constexpr uint32_t PipeModeBit = 0x80000000U;

// The attributes that tell what a file is and whether it may be changed.
// The others change while the file stays the same (archive, set by a
// write and cleared by a backup; indexed, offline, and the cloud states
// that change as a file is brought from the cloud to be read), and the mode
// word goes into fingerprints of the input.
constexpr uint32_t ModeAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                    FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;

// The status of the open `handle`, and its mode word: the file attributes
// of a file on a disk (ModeAttributes of them), FILE_ATTRIBUTE_DEVICE for a
// console or a device such as NUL, with PipeModeBit as well for a pipe.
int StatusOfHandle(HANDLE handle, FileStatus& status, uint32_t& mode) {
    status = FileStatus{};
    mode = 0;
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        // A console, a pipe or a device such as NUL.
        status.kind = FileKind::Other;
        mode = FILE_ATTRIBUTE_DEVICE | (type == FILE_TYPE_PIPE ? PipeModeBit : 0);
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        return LastErrno();
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        IsLinkTag(ReparseTagOf(handle))) {
        status.kind = FileKind::Link;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        status.kind = FileKind::Folder;
    } else {
        status.kind = FileKind::Regular;
    }
    status.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.modifiedNanoseconds = NanosecondsSince1970(info.ftLastWriteTime);
    status.changedNanoseconds = status.modifiedNanoseconds;
    status.device = info.dwVolumeSerialNumber;
    status.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    mode = info.dwFileAttributes & ModeAttributes;
    return 0;
}

int StatusOfHandle(HANDLE handle, FileStatus& status) {
    uint32_t mode = 0;
    return StatusOfHandle(handle, status, mode);
}

// What the attributes alone tell, for a file no handle can be had to (one
// the system holds open without sharing, as the paging file).
int StatusFromAttributes(const std::wstring& wide, FileStatus& status, uint32_t& mode) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        return LastErrno();
    }
    status.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder
                                                                          : FileKind::Regular;
    status.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status.modifiedNanoseconds = NanosecondsSince1970(data.ftLastWriteTime);
    status.changedNanoseconds = status.modifiedNanoseconds;
    mode = data.dwFileAttributes & ModeAttributes;
    return 0;
}

// ---- Stopping ----

// The exit code of a console program that Ctrl+C ended (what the default
// handling gives, STATUS_CONTROL_C_EXIT); a stop by Ctrl+Break, a closed
// console, log-off or shut-down ends with the same.
constexpr UINT StoppedExitCode = 0xC000013AU;

void (*stopAction)() = nullptr;
std::atomic<bool> stopping{false};

// The control handler takes this exclusively; a StopHold takes it shared on
// its thread's first hold, so a stop waits until no thread holds it back.
SRWLOCK stopGate = SRWLOCK_INIT;
thread_local int holdDepth = 0;

UINT consoleCodePageBefore = 0;
void RestoreConsoleCodePage() {
    if (consoleCodePageBefore != 0) {
        SetConsoleOutputCP(consoleCodePageBefore);
    }
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI StopOnControlEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    AcquireSRWLockExclusive(&stopGate);
    if (!stopping.exchange(true)) {
        stopAction();
        RestoreConsoleCodePage();
        // Ends at once, as the default handling would, without the
        // program's exit routines: the other threads stop where they are.
        TerminateProcess(GetCurrentProcess(), StoppedExitCode);
    }
    // A second event while the first ends the process.
    for (;;) {
        Sleep(INFINITE);
    }
}

}  // namespace

// ---- Paths ----

std::filesystem::path NativePath(std::string_view utf8) {
    std::wstring wide;
    ToWide(utf8, wide, false);
    // The standard streams pass the path to the file functions unchanged,
    // so a long one needs the verbatim form here as well.
    return std::filesystem::path(SystemForm(std::move(wide)));
}

std::string PathText(const std::filesystem::path& path) { return ToUtf8(path.native()); }

std::string ResolvedFolder(const std::string& folder) {
    std::wstring wide;
    int error = 0;
    if (!SystemPath(folder.empty() ? std::string(".") : folder, wide, error)) {
        return {};
    }
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    Handle handle(CreateFileW(wide.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.IsOpen()) {
        return {};
    }
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD needed = GetFinalPathNameByHandleW(handle.Get(), nullptr, 0, flags);
    std::wstring resolved(needed, L'\0');
    const DWORD length =
        needed == 0 ? 0 : GetFinalPathNameByHandleW(handle.Get(), resolved.data(), needed, flags);
    if (length != 0 && length < needed) {
        resolved.resize(length);
        return ToUtf8(WithoutVerbatimPrefix(std::move(resolved)));
    }
    // Where the system will not say where the handle leads, the absolute
    // path with "." and ".." resolved (links stay as they are).
    const DWORD fullNeeded = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(fullNeeded, L'\0');
    const DWORD fullLength =
        fullNeeded == 0 ? 0 : GetFullPathNameW(wide.c_str(), fullNeeded, full.data(), nullptr);
    if (fullLength == 0 || fullLength >= fullNeeded) {
        return {};
    }
    full.resize(fullLength);
    while (full.size() > 3 && full.back() == L'\\') {
        full.pop_back();
    }
    return ToUtf8(WithoutVerbatimPrefix(std::move(full)));
}

// ---- What a name leads to ----

int StatusAndModeOf(const std::string& path, FileStatus& status, uint32_t& mode, bool followLinks) {
    status = FileStatus{};
    mode = 0;
    std::wstring wide;
    int error = 0;
    if (!SystemPath(path, wide, error)) {
        return error;
    }
    // No access asked: the attributes can be read even where the file's
    // data cannot.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    Handle handle(CreateFileW(wide.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.IsOpen()) {
        const DWORD lastError = GetLastError();
        if (lastError == ERROR_SHARING_VIOLATION) {
            return StatusFromAttributes(wide, status, mode);
        }
        return ErrnoOf(lastError);
    }
    return StatusOfHandle(handle.Get(), status, mode);
}

int StatusOf(const std::string& path, FileStatus& status, bool followLinks) {
    uint32_t mode = 0;
    return StatusAndModeOf(path, status, mode, followLinks);
}

int StatusOfOpen(int descriptor, FileStatus& status) {
    status = FileStatus{};
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    return StatusOfHandle(handle, status);
}

OtherKind OtherKindOf(uint32_t mode) {
    if ((mode & PipeModeBit) != 0) return OtherKind::Pipe;
    if ((mode & FILE_ATTRIBUTE_DEVICE) != 0) return OtherKind::Device;
    return OtherKind::Unknown;
}

int WriteAccess(const std::string& folder) {
    // Windows cannot be asked in advance: the folder's read-only attribute
    // means nothing for the names in it, and what decides is the access
    // list, the volume and policies alike. So a name is made and removed
    // in it: a new hidden file that Windows deletes when its only handle
    // is closed, the one proof of both rights.
    std::wstring wide;
    if (!ToWide(folder.empty() ? std::string(".") : folder, wide, true)) {
        return EINVAL;
    }
    const DWORD attributes = GetFileAttributesW(SystemForm(wide).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return LastErrno();
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ENOTDIR;
    }
    if (wide.back() != L'\\' && wide.back() != L'/') {
        wide += L'\\';
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint64_t token = 0;
        if (!RandomBytes(&token, sizeof token)) {
            token =
                (GetTickCount64() << 20) ^ GetCurrentProcessId() ^ static_cast<uint64_t>(attempt);
        }
        std::wstring probe = wide + L".korvath-access-";
        for (int shift = 60; shift >= 0; shift -= 4) {
            probe += L"0123456789abcdef"[(token >> shift) & 0xF];
        }
        Handle handle(CreateFileW(
            SystemForm(std::move(probe)).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (handle.IsOpen()) {
            return 0;
        }
        const DWORD lastError = GetLastError();
        if (lastError != ERROR_FILE_EXISTS && lastError != ERROR_ALREADY_EXISTS) {
            return ErrnoOf(lastError);
        }
    }
    return EEXIST;
}

// ---- Reading files ----

int OpenForReading(const std::string& path, int& descriptor, bool followLinks) {
    if (!followLinks) {
        return OpenNotFollowing(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY, descriptor);
    }
    std::wstring wide;
    int error = 0;
    if (!SystemPath(path, wide, error)) {
        return error;
    }
    Handle handle(CreateFileW(wide.c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.IsOpen()) {
        const DWORD lastError = GetLastError();
        // A folder cannot be opened as a file at all; say so as POSIX
        // systems say it when it is read.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (lastError == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return EISDIR;
        }
        return ErrnoOf(lastError);
    }
    return ToDescriptor(handle, _O_RDONLY, descriptor);
}

int ReadSome(int descriptor, void* data, size_t size, size_t& got) {
    got = 0;
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(size, 1U << 30));
    DWORD read = 0;
    if (!ReadFile(handle, data, asked, &read, nullptr)) {
        const DWORD lastError = GetLastError();
        // The writing end of a pipe was closed: the end of what it gives.
        if (lastError == ERROR_BROKEN_PIPE || lastError == ERROR_HANDLE_EOF) {
            return 0;
        }
        return ErrnoOf(lastError);
    }
    got = read;
    return 0;
}

// Windows takes this hint only when a file is opened
// (FILE_FLAG_SEQUENTIAL_SCAN); its read-ahead finds a sequential reader on
// its own.
void AdviseSequential(int) {}

int CloseFile(int descriptor) {
    // _close closes the handle as well.
    return _close(descriptor) == 0 ? 0 : errno;
}

// ---- Writing files ----

int CreateExclusive(const std::string& path, int& descriptor) {
    // CREATE_NEW fails for any name that exists, a link included.
    return OpenNotFollowing(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, _O_RDWR, descriptor);
}

int ReadAt(int descriptor, void* data, size_t size, uint64_t offset, size_t& got) {
    got = 0;
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    // The offset goes in the OVERLAPPED structure, as WriteAt does it. On a
    // handle opened for synchronous use that moves the file pointer too, so
    // it is put back: a read at a position leaves the next plain read where
    // it was, as pread does.
    LARGE_INTEGER current{};
    if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &current, FILE_CURRENT)) {
        return ErrnoOf(GetLastError());
    }
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(size, 1U << 30));
    DWORD read = 0;
    const BOOL done = ReadFile(handle, data, asked, &read, &position);
    const DWORD lastError = done ? ERROR_SUCCESS : GetLastError();
    SetFilePointerEx(handle, current, nullptr, FILE_BEGIN);
    if (!done) {
        if (lastError == ERROR_HANDLE_EOF || lastError == ERROR_BROKEN_PIPE) {
            return 0;
        }
        return ErrnoOf(lastError);
    }
    got = read;
    return 0;
}

int OpenForLocking(const std::string& path, bool create, int& descriptor) {
    // LockFileEx needs read access or write access, either: read access is
    // all the lock file is opened with.
    const DWORD disposition = create ? OPEN_ALWAYS : OPEN_EXISTING;
    return OpenNotFollowing(path, GENERIC_READ, disposition, _O_RDONLY, descriptor);
}

int WriteAt(int descriptor, const void* data, size_t size, uint64_t offset, size_t& written) {
    written = 0;
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (written < size) {
        // The offset goes in the OVERLAPPED structure; on a handle opened
        // without FILE_FLAG_OVERLAPPED the call still waits until done.
        const uint64_t at = offset + written;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD asked = static_cast<DWORD>(std::min<size_t>(size - written, 1U << 30));
        DWORD done = 0;
        if (!WriteFile(handle, bytes + written, asked, &done, &position)) {
            return LastErrno();
        }
        if (done == 0) {
            return EIO;
        }
        written += done;
    }
    return 0;
}

int Truncate(int descriptor, uint64_t size) {
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    // Sets the end without moving the handle's file position (SetEndOfFile
    // would need it moved there).
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
        return LastErrno();
    }
    return 0;
}

int SyncData(int descriptor) {
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    // Writes the file's data and its metadata (size, allocation) and asks
    // the disk to flush its own cache.
    return FlushFileBuffers(handle) ? 0 : LastErrno();
}

// Windows has no call that starts writing a range back without waiting;
// the cache manager writes dirty pages back on its own within seconds.
void StartWriteback(int, uint64_t, uint64_t) {}

namespace {

// Removes the name `wide` of a file or a link (the part of Unlink after
// the conversion of the path).
int RemoveName(const std::wstring& wide) {
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return LastErrno();
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A link to a folder is a folder to Windows, and goes as one; a
        // folder itself is not removed here.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            return EISDIR;
        }
        return RemoveDirectoryW(wide.c_str()) ? 0 : LastErrno();
    }
    if (DeleteFileW(wide.c_str())) {
        return 0;
    }
    const DWORD lastError = GetLastError();
    if (lastError != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return ErrnoOf(lastError);
    }
    // Windows refuses to remove a read-only file, where POSIX systems ask
    // only for the right to change the folder. The name goes all the same,
    // as it would there: the attribute is cleared first, and put back when
    // the removal still fails.
    if (!SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        return ErrnoOf(lastError);
    }
    if (DeleteFileW(wide.c_str())) {
        return 0;
    }
    const int deleteError = LastErrno();
    SetFileAttributesW(wide.c_str(), attributes);
    return deleteError;
}

// Replaces the open file `to` in two steps, where Windows cannot do it in
// one (before Windows 10 1607, and on volumes other than NTFS): the open
// file is moved aside to a hidden name beside it (its readers opened it
// with FILE_SHARE_DELETE, so it may be renamed), `from` takes the name, and
// the name aside is removed (Windows frees the file when its last reader
// closes it). Between the two renames the name leads nowhere for a moment;
// a failed second rename puts the old file back. `refusal` is the error of
// the one-step attempt, reported when the file cannot be moved aside
// either (a reader that did not share it).
int RenameAside(const std::wstring& from, const std::wstring& to, DWORD refusal) {
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return ErrnoOf(refusal);
    }
    uint64_t token = 0;
    if (!RandomBytes(&token, sizeof token)) {
        token = GetTickCount64() ^ GetCurrentProcessId();
    }
    const size_t nameStart = to.find_last_of(L"\\/") + 1;  // 0 when there is no folder
    std::wstring aside = to.substr(0, nameStart) + L".korvath-aside-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        aside += L"0123456789abcdef"[(token >> shift) & 0xF];
    }
    aside += L".old";
    if (!MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return ErrnoOf(refusal);
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const int error = LastErrno();
        MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
        return error;
    }
    RemoveName(aside);
    return 0;
}

}  // namespace

int Rename(const std::string& from, const std::string& to) {
    std::wstring wideFrom;
    std::wstring wideTo;
    int error = 0;
    if (!SystemPath(from, wideFrom, error) || !SystemPath(to, wideTo, error)) {
        return error;
    }
    // One step on the same volume; WRITE_THROUGH returns only once the
    // rename is on disk.
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    const DWORD lastError = GetLastError();
    if (lastError != ERROR_ACCESS_DENIED && lastError != ERROR_SHARING_VIOLATION) {
        return ErrnoOf(lastError);
    }
    // The name being replaced is open somewhere (a reader of the old
    // archive). The rename with POSIX semantics replaces it all the same:
    // the reader keeps the old file, the name leads to the new one.
    Handle handle(CreateFileW(wideFrom.c_str(), DELETE | SYNCHRONIZE, ShareAll, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.IsOpen()) {
        return LastErrno();
    }
    const size_t nameBytes = wideTo.size() * sizeof(wchar_t);
    std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // The Flags member shares its place with ReplaceIfExists; the "Ex" class
    // reads it as flags.
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, wideTo.data(), nameBytes);
    if (SetFileInformationByHandle(handle.Get(), RenameInfoEx, info,
                                   static_cast<DWORD>(buffer.size()))) {
        return 0;
    }
    handle.Reset();
    return RenameAside(wideFrom, wideTo, lastError);
}

int Link(const std::string& existing, const std::string& added) {
    std::wstring wideExisting;
    std::wstring wideAdded;
    int error = 0;
    if (!SystemPath(existing, wideExisting, error) || !SystemPath(added, wideAdded, error)) {
        return error;
    }
    // A symbolic link is itself a file on NTFS: the new name leads to the
    // link, not to its target.
    if (!CreateHardLinkW(wideAdded.c_str(), wideExisting.c_str(), nullptr)) {
        return LastErrno();
    }
    return 0;
}

int Unlink(const std::string& path) {
    std::wstring wide;
    int error = 0;
    if (!SystemPath(path, wide, error)) {
        return error;
    }
    return RemoveName(wide);
}

// NTFS writes a rename to its journal before MoveFileExW returns
// (MOVEFILE_WRITE_THROUGH), and Windows offers no way to flush a folder's
// entries on their own: there is nothing left to do.
int SyncFolder(const std::string&) { return 0; }

// ---- Listing a folder ----

struct FolderListing::State {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool haveData = false;  // `data` holds an entry not yet given out
    int error = 0;
};

FolderListing::FolderListing(const std::string& folder) : state(std::make_unique<State>()) {
    std::wstring folderWide;
    if (!ToWide(folder.empty() ? std::string(".") : folder, folderWide, true)) {
        state->error = EINVAL;
        return;
    }
    std::wstring pattern = folderWide;
    if (pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    pattern = SystemForm(std::move(pattern));
    state->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state->data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (state->find == INVALID_HANDLE_VALUE) {
        const DWORD lastError = GetLastError();
        // The root of an empty drive has not even "." and "..".
        if (lastError == ERROR_FILE_NOT_FOUND) {
            return;
        }
        // A file where the folder should be is refused under several
        // errors, depending on the Windows version.
        const DWORD attributes = GetFileAttributesW(SystemForm(folderWide).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            state->error = ENOTDIR;
            return;
        }
        state->error = ErrnoOf(lastError);
        return;
    }
    state->haveData = true;
}

FolderListing::~FolderListing() {
    if (state->find != INVALID_HANDLE_VALUE) {
        FindClose(state->find);
    }
}

int FolderListing::Error() const { return state->error; }

bool FolderListing::Next(FolderEntry& entry) {
    while (state->haveData) {
        const WIN32_FIND_DATAW& data = state->data;
        const std::wstring_view name(data.cFileName);
        const bool isDot = name == L"." || name == L"..";
        if (!isDot) {
            entry.name = ToUtf8(name);
            // For a reparse point the listing gives its tag in dwReserved0.
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                IsLinkTag(data.dwReserved0)) {
                entry.kind = FileKind::Link;
            } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                entry.kind = FileKind::Folder;
            } else {
                entry.kind = FileKind::Regular;
            }
        }
        if (!FindNextFileW(state->find, &state->data)) {
            state->haveData = false;
            const DWORD lastError = GetLastError();
            if (lastError != ERROR_NO_MORE_FILES) {
                state->error = ErrnoOf(lastError);
                return false;
            }
        }
        if (!isDot) {
            return true;
        }
    }
    return false;
}

// ---- Locks ----

int LockFile(int descriptor, bool exclusive, bool wait) {
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    // Windows locks byte ranges, and a locked range cannot be read or
    // written through another handle. One byte far beyond any content is
    // locked, so the lock stands for the whole file and leaves its bytes
    // free. Windows releases it when the handle is closed or the process
    // ends.
    OVERLAPPED range{};
    range.Offset = 0;
    range.OffsetHigh = 0x7FFFFFFFU;
    const DWORD flags =
        (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (LockFileEx(handle, flags, 0, 1, 0, &range)) {
        return 0;
    }
    const DWORD lastError = GetLastError();
    if (lastError == ERROR_LOCK_VIOLATION || lastError == ERROR_IO_PENDING) {
        return EWOULDBLOCK;
    }
    return ErrnoOf(lastError);
}

// ---- Randomness ----

bool RandomBytes(void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ULONG part = static_cast<ULONG>(std::min<size_t>(size, 1U << 20));
        if (!RtlGenRandom(bytes, part)) {
            return false;
        }
        bytes += part;
        size -= part;
    }
    return true;
}

// ---- Stopping ----

void InstallStopHandler(void (*onStop)()) {
    static std::once_flag installed;
    std::call_once(installed, [onStop] {
        stopAction = onStop;
        SetConsoleCtrlHandler(StopOnControlEvent, TRUE);
    });
}

void PassBrokenPipe() {}

bool DeliverStopRequestForTesting(unsigned event) {
    if (stopAction == nullptr) {
        return false;
    }
    return StopOnControlEvent(static_cast<DWORD>(event)) != FALSE;
}

struct StopHold::State {};

StopHold::StopHold() {
    if (holdDepth++ == 0) {
        AcquireSRWLockShared(&stopGate);
    }
}

StopHold::~StopHold() {
    if (--holdDepth == 0) {
        ReleaseSRWLockShared(&stopGate);
    }
}

// ---- Console and process ----

bool IsTerminal(int stream) {
    const HANDLE handle = HandleOf(stream);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void PrepareConsole() {
    // The console keeps its code page after the program ends: the one it
    // had is put back at the end of the run.
    static std::once_flag prepared;
    std::call_once(prepared, [] {
        // Lines end with "\n" alone, as on other systems: the console shows
        // them the same, and what a script reads from the programs is the
        // same bytes everywhere.
        std::fflush(stdout);
        std::fflush(stderr);
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        const UINT before = GetConsoleOutputCP();
        if (before == 0 || before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) {
            return;
        }
        consoleCodePageBefore = before;
        std::atexit(RestoreConsoleCodePage);
    });
}

std::vector<std::string> ProcessArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    int count = 0;
    // argv holds the arguments in the ANSI code page, where a character it
    // lacks is lost; the command line itself is UTF-16.
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) {
            arguments.push_back(ToUtf8(wide[i]));
        }
        LocalFree(wide);
        return arguments;
    }
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

std::string ErrorText(int error) {
    // The C library knows no text for the POSIX values it added later.
    switch (error) {
        case EWOULDBLOCK:
            return "Resource temporarily unavailable";
        case ELOOP:
            return "Too many levels of symbolic links";
        case ENOTSUP:
            return "Operation not supported";
        case EOVERFLOW:
            return "Value too large for defined data type";
        default:
            return std::strerror(error);
    }
}

unsigned UsableProcessors() {
    // The processors of the process's group that its affinity allows. A
    // machine of more than 64 has several groups, and Windows 10 keeps a
    // process in one unless it places its threads itself, which this
    // program does not.
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) &&
        processMask != 0) {
        unsigned count = 0;
        for (; processMask != 0; processMask &= processMask - 1) {
            ++count;
        }
        return count;
    }
    return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}

// ---- Code pages ----

namespace {

constexpr char DefaultCharacter[] = "?";

// `wide` in `codePage`; `usedDefault` tells whether a character was
// missing. False when Windows cannot convert at all.
bool WideToCodePage(unsigned codePage, std::wstring_view wide, std::string& converted,
                    bool& usedDefault) {
    converted.clear();
    usedDefault = false;
    if (wide.empty()) {
        return true;
    }
    const int length = static_cast<int>(wide.size());
    // No "best fit": a character the code page lacks becomes the default
    // character, never a look-alike (an 'a' for an 'ä').
    BOOL defaultUsed = FALSE;
    int needed = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr,
                                     0, DefaultCharacter, &defaultUsed);
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    const char* defaultCharacter = DefaultCharacter;
    BOOL* defaultReport = &defaultUsed;
    if (needed <= 0 &&
        (GetLastError() == ERROR_INVALID_PARAMETER || GetLastError() == ERROR_INVALID_FLAGS)) {
        // Some code pages (the UTF forms, GB 18030, ISO-2022) take neither
        // flags nor a default character; they put their own in.
        flags = 0;
        defaultCharacter = nullptr;
        defaultReport = nullptr;
        needed =
            WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    }
    if (needed <= 0) {
        return false;
    }
    converted.resize(static_cast<size_t>(needed));
    defaultUsed = FALSE;
    if (WideCharToMultiByte(codePage, flags, wide.data(), length, converted.data(), needed,
                            defaultCharacter, defaultReport) != needed) {
        return false;
    }
    usedDefault = defaultUsed != FALSE;
    return true;
}

void AppendUtf16(char32_t character, std::wstring& wide) {
    if (character >= 0x10000 && character <= 0x10FFFF) {
        const char32_t above = character - 0x10000;
        wide += static_cast<wchar_t>(0xD800 + (above >> 10));
        wide += static_cast<wchar_t>(0xDC00 + (above & 0x3FF));
    } else if (character > 0x10FFFF) {
        // Not a character at all: what the code page lacks.
        wide += static_cast<wchar_t>(0xFFFF);
    } else {
        wide += static_cast<wchar_t>(character);
    }
}

}  // namespace

bool ToCodePage(unsigned codePage, std::u32string_view text, std::string& converted) {
    converted.clear();
    if (!IsValidCodePage(codePage)) {
        return false;
    }
    std::wstring wide;
    wide.reserve(text.size());
    for (const char32_t character : text) {
        AppendUtf16(character, wide);
    }
    bool usedDefault = false;
    if (!WideToCodePage(codePage, wide, converted, usedDefault)) {
        return false;
    }
    if (!usedDefault) {
        return true;
    }
    // Something was missing. Windows gives one default character per
    // UTF-16 unit it cannot map, two for a character outside the Basic
    // Multilingual Plane: convert character by character so that each
    // missing character becomes exactly one "?".
    converted.clear();
    std::wstring one;
    std::string part;
    for (const char32_t character : text) {
        one.clear();
        AppendUtf16(character, one);
        if (!WideToCodePage(codePage, one, part, usedDefault)) {
            return false;
        }
        converted += usedDefault ? std::string(DefaultCharacter) : part;
    }
    return true;
}

// ---- Writing beneath a folder without following links ----

// Each name is opened by the system relative to the open folder's handle
// (NtCreateFile with OBJECT_ATTRIBUTES.RootDirectory), never through path
// text: the name lands in that very folder even when the folder has been
// moved or its path now leads elsewhere. Every open takes
// FILE_OPEN_REPARSE_POINT, so a symbolic link or junction in the name's
// place is opened itself, never followed; a sub-folder that turns out to be
// one is refused. Names are checked first: one level, and one the rest of
// Windows can reach again by path (the native call would take "CON" or a
// trailing dot, which Win32 paths turn into something else).

namespace {

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                              PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                              ULONG, PVOID, ULONG);
using NtStatusToErrorFunction = ULONG(NTAPI*)(NTSTATUS);

struct NtFunctions {
    NtCreateFileFunction createFile = nullptr;
    NtStatusToErrorFunction statusToError = nullptr;
};

// ntdll is part of every process: its functions are looked up there rather
// than linked, which MinGW's default libraries do not.
const NtFunctions& Nt() {
    static const NtFunctions functions = [] {
        NtFunctions found;
        if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            found.createFile = reinterpret_cast<NtCreateFileFunction>(
                reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtCreateFile")));
            found.statusToError = reinterpret_cast<NtStatusToErrorFunction>(
                reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        }
        return found;
    }();
    return functions;
}

constexpr NTSTATUS StatusStoppedOnSymlink = static_cast<NTSTATUS>(0x8000002DL);

int ErrnoOfStatus(NTSTATUS status) {
    if (status == StatusStoppedOnSymlink) {
        return ELOOP;
    }
    const NtFunctions& nt = Nt();
    return nt.statusToError != nullptr ? ErrnoOf(nt.statusToError(status)) : EIO;
}

// FileDispositionInfoEx (Windows 10 1709 and later) and its flags, which
// older headers lack.
constexpr auto DispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD DispositionDelete = 0x1;
constexpr DWORD DispositionPosixSemantics = 0x2;
constexpr DWORD DispositionIgnoreReadOnly = 0x10;
struct DispositionFlags {
    DWORD flags;
};

constexpr ACCESS_MASK FolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

wchar_t AsciiUpper(wchar_t character) {
    return character >= L'a' && character <= L'z' ? static_cast<wchar_t>(character - 32)
                                                  : character;
}

// Whether `name` is one level that Windows paths reach as it stands: not
// empty, "." or "..", no separator, drive colon or stream colon, none of
// the characters Windows refuses in names, no trailing dot or space (Win32
// paths drop them) and no device name such as "CON" or "com1.txt"
// (Win32 paths lead to the device, whatever follows the dot).
bool IsPlainName(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") {
        return false;
    }
    for (const wchar_t character : name) {
        if (character < 0x20 ||
            std::wstring_view(L"<>:\"/\\|?*").find(character) != std::wstring_view::npos) {
            return false;
        }
    }
    if (name.back() == L'.' || name.back() == L' ') {
        return false;
    }
    std::wstring base(name.substr(0, name.find(L'.')));
    while (!base.empty() && base.back() == L' ') {
        base.pop_back();
    }
    std::transform(base.begin(), base.end(), base.begin(), AsciiUpper);
    for (const wchar_t* reserved : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (base == reserved) {
            return false;
        }
    }
    if (base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT"))) {
        const wchar_t digit = base[3];
        // The superscript digits count as well.
        if ((digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
            digit == L'\u00B3') {
            return false;
        }
    }
    return true;
}

// Opens the single name `name` inside the open folder `folder`, never
// following a link in its place (the link itself is opened).
int OpenBeneath(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG disposition,
                ULONG options, HANDLE& opened) {
    opened = INVALID_HANDLE_VALUE;
    if (folder == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    std::wstring wide;
    if (!ToWide(name, wide, true) || !IsPlainName(wide)) {
        return EINVAL;
    }
    if (wide.size() * sizeof(wchar_t) > 0xFFFE) {
        return ENAMETOOLONG;
    }
    const NtFunctions& nt = Nt();
    if (nt.createFile == nullptr) {
        return ENOSYS;
    }
    UNICODE_STRING text;
    text.Buffer = wide.data();
    text.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    // Case-insensitive, as every Win32 path is.
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = INVALID_HANDLE_VALUE;
    const NTSTATUS status = nt.createFile(
        &handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, ShareAll,
        disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
        return ErrnoOfStatus(status);
    }
    opened = handle;
    return 0;
}

// The attributes of the open `handle`, and whether it is a link or junction
// (any reparse point that stands for another name). A reparse point whose
// tag cannot be read counts as a link.
int AttributesOf(HANDLE handle, DWORD& attributes, bool& isLink) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        return LastErrno();
    }
    attributes = info.dwFileAttributes;
    isLink = false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tagInfo{};
        isLink =
            !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tagInfo, sizeof tagInfo) ||
            IsLinkTag(tagInfo.ReparseTag) || IsReparseTagNameSurrogate(tagInfo.ReparseTag);
    }
    return 0;
}

// Marks the open `handle` for deletion: its name goes at once where the
// volume can (POSIX semantics, Windows 10 1709 and later), otherwise when
// the last handle to it is closed. A read-only file goes as well, as on
// POSIX systems.
int DeleteOpen(HANDLE handle, DWORD attributes) {
    DispositionFlags ex{DispositionDelete | DispositionPosixSemantics | DispositionIgnoreReadOnly};
    if (SetFileInformationByHandle(handle, DispositionInfoEx, &ex, sizeof ex)) {
        return 0;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
        return 0;
    }
    const DWORD lastError = GetLastError();
    if (lastError != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return ErrnoOf(lastError);
    }
    // The attribute is cleared first, and put back when the removal still
    // fails. Zero times leave the times as they are.
    FILE_BASIC_INFO basic{};
    const DWORD without = attributes & ~FILE_ATTRIBUTE_READONLY;
    basic.FileAttributes = without != 0 ? without : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
        return ErrnoOf(lastError);
    }
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
        return 0;
    }
    const int deleteError = LastErrno();
    basic.FileAttributes = attributes;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    return deleteError;
}

}  // namespace

struct FolderHandle::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

FolderHandle::FolderHandle() : state(std::make_unique<State>()) {}

FolderHandle::~FolderHandle() {
    if (state && state->handle != INVALID_HANDLE_VALUE) {
        CloseHandle(state->handle);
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

bool FolderHandle::IsOpen() const { return state && state->handle != INVALID_HANDLE_VALUE; }

int FolderHandle::Open(const std::string& path) {
    std::wstring wide;
    int error = 0;
    if (!SystemPath(path.empty() ? std::string(".") : path, wide, error)) {
        return error;
    }
    // Links on the way, the last one included, are followed here: the
    // handle is the folder they lead to.
    Handle handle(CreateFileW(wide.c_str(), FolderAccess, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.IsOpen()) {
        return LastErrno();
    }
    DWORD attributes = 0;
    bool isLink = false;
    if (const int attributesError = AttributesOf(handle.Get(), attributes, isLink);
        attributesError != 0) {
        return attributesError;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ENOTDIR;
    }
    FolderHandle opened;
    opened.state->handle = handle.Release();
    std::swap(state, opened.state);
    return 0;
}

int FolderHandle::MakeFolder(const std::string& name) const {
    HANDLE made = INVALID_HANDLE_VALUE;
    // FILE_CREATE fails for any name that exists, a link included.
    const int error = OpenBeneath(state ? state->handle : INVALID_HANDLE_VALUE, name,
                                  FILE_READ_ATTRIBUTES, FILE_CREATE, FILE_DIRECTORY_FILE, made);
    Handle closed(made);
    return error;
}

int FolderHandle::OpenFolder(const std::string& name, FolderHandle& child) const {
    HANDLE opened = INVALID_HANDLE_VALUE;
    // FILE_DIRECTORY_FILE refuses a file (ENOTDIR); a link to a folder is a
    // folder to Windows, and opened itself.
    const int error = OpenBeneath(state ? state->handle : INVALID_HANDLE_VALUE, name, FolderAccess,
                                  FILE_OPEN, FILE_DIRECTORY_FILE, opened);
    Handle handle(opened);
    if (error != 0) {
        return error;
    }
    DWORD attributes = 0;
    bool isLink = false;
    if (const int attributesError = AttributesOf(handle.Get(), attributes, isLink);
        attributesError != 0) {
        return attributesError;
    }
    if (isLink) {
        return ELOOP;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ENOTDIR;
    }
    FolderHandle made;
    made.state->handle = handle.Release();
    child = std::move(made);
    return 0;
}

int FolderHandle::CreateNewFile(const std::string& name, int& descriptor) const {
    HANDLE created = INVALID_HANDLE_VALUE;
    // FILE_CREATE with FILE_NON_DIRECTORY_FILE: a new file or nothing, never
    // an existing name of any kind.
    const int error =
        OpenBeneath(state ? state->handle : INVALID_HANDLE_VALUE, name,
                    GENERIC_READ | GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, created);
    Handle handle(created);
    if (error != 0) {
        return error;
    }
    return ToDescriptor(handle, _O_RDWR, descriptor);
}

int FolderHandle::Remove(const std::string& name) const {
    HANDLE opened = INVALID_HANDLE_VALUE;
    const int error =
        OpenBeneath(state ? state->handle : INVALID_HANDLE_VALUE, name,
                    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN, 0, opened);
    Handle handle(opened);
    if (error != 0) {
        return error;
    }
    DWORD attributes = 0;
    bool isLink = false;
    if (const int attributesError = AttributesOf(handle.Get(), attributes, isLink);
        attributesError != 0) {
        return attributesError;
    }
    // A link to a folder is a folder to Windows, and goes as a link; a
    // folder itself is not removed here.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !isLink) {
        return EISDIR;
    }
    return DeleteOpen(handle.Get(), attributes);
}

}  // namespace LibBrannock::Platform
