#pragma once

// Everything that differs between the systems the programs run on, behind
// one set of functions: the rest of the code calls these and includes no
// system header of its own. One implementation serves POSIX systems
// (platform/PosixPlatform.cpp), one Windows (platform/WindowsPlatform.cpp);
// the build compiles the one for its target.
//
// Paths are UTF-8 text everywhere in the program, with '/' between folders
// (Windows accepts '\' as well). Descriptors are the C library's small
// integers on both systems. Every function that can fail returns 0 or an
// errno value (ENOENT, EACCES, ...; a Windows error is translated to the
// nearest one) and throws nothing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace LibBrannock::Platform {

// ---- Paths ----

// The path for std::filesystem and the standard streams. On Windows the
// UTF-8 text is converted to UTF-16 (a narrow path would be read in the ANSI
// code page).
std::filesystem::path NativePath(std::string_view utf8);

// The UTF-8 text of `path`, as NativePath takes it.
std::string PathText(const std::filesystem::path& path);

// The absolute, resolved form of the folder `folder` ("" for the working
// folder): links followed, "." and ".." gone. Empty when it cannot be had.
std::string ResolvedFolder(const std::string& folder);

// ---- What a name leads to ----

enum class FileKind { Missing, Regular, Folder, Link, Other };

struct FileStatus {
    FileKind kind = FileKind::Missing;
    uint64_t size = 0;
    int64_t modifiedNanoseconds = 0;  // since 1970
    int64_t changedNanoseconds = 0;   // status change (POSIX) / last write (Windows)
    uint64_t device = 0;              // device and inode together name the file
    uint64_t inode = 0;
    // POSIX: the file's owner is the process's effective user. Windows, where
    // the access list decides who may change a file: always true.
    bool ownedByProcess = true;
};

// The status of what `path` names; links are followed unless `followLinks`
// is false (then a link is FileKind::Link). ENOENT (kind Missing) when
// nothing is there.
int StatusOf(const std::string& path, FileStatus& status, bool followLinks = true);

// The status of the open file `descriptor`.
int StatusOfOpen(int descriptor, FileStatus& status);

// ---- Reading files ----

// Opens the existing file `path` for reading, without waiting for a writer
// (a named pipe does not block the open) and without making it the
// process's terminal. Links are followed unless `followLinks` is false (then
// a link at `path` gives ELOOP and nothing is opened).
int OpenForReading(const std::string& path, int& descriptor, bool followLinks = true);

// Reads at most `size` bytes; `got` is 0 at the end of the file.
int ReadSome(int descriptor, void* data, size_t size, size_t& got);

// Reads at most `size` bytes at `offset`, leaving the file's position as it
// is; `got` is 0 at or past the end of the file.
int ReadAt(int descriptor, void* data, size_t size, uint64_t offset, size_t& got);

// Tells the system the file will be read from start to end once.
void AdviseSequential(int descriptor);

// Closes `descriptor`; it is gone afterwards whatever the result.
int CloseFile(int descriptor);

// ---- Writing files ----

// Creates `path` new and opens it for writing: never through a link, never
// an existing file (EEXIST).
int CreateExclusive(const std::string& path, int& descriptor);

// Opens `path` for reading (all a lock needs), creating it when `create`
// and it is missing; never through a link, never waiting (a named pipe does
// not block the open). For lock files: the caller checks that what it
// opened is a regular file.
int OpenForLocking(const std::string& path, bool create, int& descriptor);

int WriteAt(int descriptor, const void* data, size_t size, uint64_t offset, size_t& written);
int Truncate(int descriptor, uint64_t size);

// Puts the file's bytes, and what is needed to read them back, on disk.
int SyncData(int descriptor);

// Starts putting the bytes in [start, end) on disk without waiting, where
// the system can (a hint: nothing when it cannot).
void StartWriteback(int descriptor, uint64_t start, uint64_t end);

// Renames `from` over `to` in one step (replacing an existing `to`).
int Rename(const std::string& from, const std::string& to);

// Gives the file at `existing` the second name `added` (a hard link; the
// link itself where `existing` is a symbolic link).
int Link(const std::string& existing, const std::string& added);

// Removes the name `path` (a file or a link, not a folder).
int Unlink(const std::string& path);

// Puts the names in `folder` ("" for the working folder) on disk. Where the
// system has no such step (Windows: renames are written through), 0.
int SyncFolder(const std::string& folder);

// ---- Listing a folder ----

struct FolderEntry {
    std::string name;  // UTF-8, never "." or ".."
    // What the listing says the name is: Regular, Folder, Link, Other, or
    // Missing when it does not say (then ask StatusOf).
    FileKind kind = FileKind::Missing;
};

// An open folder, read one entry at a time.
class FolderListing {
public:
    explicit FolderListing(const std::string& folder);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // The error of the opening or of the last read, 0 for none.
    int Error() const;

    // The next entry. False at the end of the listing or on an error.
    bool Next(FolderEntry& entry);

private:
    struct State;
    std::unique_ptr<State> state;
};

// ---- Locks ----

// Takes the lock on the open file `descriptor`: exclusive or shared, waiting
// for it when `wait`, otherwise EWOULDBLOCK when another holds it. The lock
// goes with the descriptor's close or the process's end.
int LockFile(int descriptor, bool exclusive, bool wait);

// ---- Randomness ----

// Fills `data` from the system's random source; false when it cannot.
bool RandomBytes(void* data, size_t size);

// ---- Stopping ----

// Makes `onStop` run when the process is asked to stop (POSIX: SIGINT,
// SIGTERM, SIGHUP and SIGPIPE, where their action is still the default;
// Windows: Ctrl+C, Ctrl+Break, a closed console, log-off and shut-down).
// `onStop` may only remove files by name (Unlink) and must not allocate or
// lock; afterwards the process ends as the request would have ended it.
// Installed once; later calls do nothing.
void InstallStopHandler(void (*onStop)());

// Hands a broken pipe that a thread holding stop requests back (StopHold)
// met on to the whole process, so that the thread that serves stop requests
// ends the run as SIGPIPE would have (POSIX); nothing on Windows.
void PassBrokenPipe();

// Holds back the stop requests on the calling thread while it exists; one
// that came meanwhile takes effect when the hold ends.
class StopHold {
public:
    StopHold();
    ~StopHold();
    StopHold(const StopHold&) = delete;
    StopHold& operator=(const StopHold&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};

// ---- Console and process ----

// True when standard error (2) or standard output (1) is a terminal or a
// console.
bool IsTerminal(int stream);

// Prepares standard output for UTF-8 text (Windows: the console's output
// code page; nothing on POSIX).
void PrepareConsole();

// The process's arguments as UTF-8 (Windows: from the UTF-16 command line;
// POSIX: `argv` as it is).
std::vector<std::string> ProcessArguments(int argc, char** argv);

// The text of the system's error `error` (strerror).
std::string ErrorText(int error);

// ---- Code pages ----

// `text` in the code page `codePage` (949 for Korean), each character the
// code page lacks replaced by its default character "?". False when the
// system cannot convert to that code page at all.
bool ToCodePage(unsigned codePage, std::u32string_view text, std::string& converted);

// ---- Added with the POSIX implementation ----

// The status of `path` as StatusOf gives it, and the system's own mode word
// of the file (POSIX: st_mode, type and permission bits; Windows: the file
// attributes), which tells more than `kind` and goes into fingerprints.
int StatusAndModeOf(const std::string& path, FileStatus& status, uint32_t& mode,
                    bool followLinks = true);

// What a file of FileKind::Other is, told by its mode word (StatusAndModeOf),
// for messages.
enum class OtherKind { Pipe, Device, Unknown };
OtherKind OtherKindOf(uint32_t mode);

// 0 when the process may create and remove names in the existing folder
// `folder`, otherwise why not (EACCES, EROFS, ...).
int WriteAccess(const std::string& folder);

// The number of processors the process may run on; 0 when it cannot be told.
unsigned UsableProcessors();

// An open folder below which sub-folders and files are reached one level at
// a time, never through a link: neither a name nor a link already inside the
// folder can lead a write outside it. Names are single levels (no '/' or
// '\'), UTF-8. Moves, never copies; closed with the object.
class FolderHandle {
public:
    FolderHandle();
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    bool IsOpen() const;

    // Opens the existing folder `path` (links on the way followed).
    int Open(const std::string& path);

    // Creates the sub-folder `name`; EEXIST when something is there already
    // (a folder, a file or a link, which is not followed).
    int MakeFolder(const std::string& name) const;

    // Opens the sub-folder `name` as `child`. ELOOP or ENOTDIR, and nothing
    // opened, when `name` is a link (to a folder or not) or no folder.
    int OpenFolder(const std::string& name, FolderHandle& child) const;

    // Creates the file `name` new and opens it for writing (WriteAt, then
    // CloseFile): never through a link, never an existing name (EEXIST).
    int CreateNewFile(const std::string& name, int& descriptor) const;

    // Removes the name `name` (a file or a link, not a folder; a link is
    // removed itself, never what it leads to).
    int Remove(const std::string& name) const;

private:
    struct State;
    std::unique_ptr<State> state;
};

// ---- Added for the tests of the stop handling ----

// For tests: hands the stop request `event` to the handler that
// InstallStopHandler put in place, on the calling thread, as the system
// would. Windows: `event` is a console control event (CTRL_C_EVENT 0,
// CTRL_BREAK_EVENT 1, CTRL_CLOSE_EVENT 2, CTRL_LOGOFF_EVENT 5,
// CTRL_SHUTDOWN_EVENT 6); one that stops the process does not return. POSIX
// has no such events (a test raises the signal itself): false. False as well
// when no handler is in place or the handler leaves the event to the system.
bool DeliverStopRequestForTesting(unsigned event);

}  // namespace LibBrannock::Platform
