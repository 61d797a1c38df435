#include "Replacement.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "InputFile.h"
#include "OutputSystem.h"
#include "Platform.h"
#include "TemporaryRegistry.h"

namespace LibBrannock {

namespace {

// Version 1 journals (no identities, no removals) are still read and acted on.
constexpr std::string_view JournalMagicV1 = "KORVATH-JOURNAL 1\n";
constexpr std::string_view JournalMagic = "KORVATH-JOURNAL 2\n";
constexpr std::string_view ReplaceState = "replace\n";
constexpr std::string_view RollBackState = "roll back\n";
constexpr std::string_view JournalEnd = "end\n";

// Which file a name held when the journal was written.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
};

// One file of a replacement, its names relative to the journal's folder. A
// removal has no temporary: its final name goes, its second name keeps the
// old file until the journal is gone.
struct JournalEntry {
    std::string finalPath;
    std::string temporaryPath;        // empty for a removal
    std::string secondName;           // empty when there was no old file
    std::optional<Identity> newFile;  // the temporary's file (version 2)
    std::optional<Identity> oldFile;  // the second name's file (version 2)

    bool IsRemoval() const { return temporaryPath.empty(); }
};

struct Journal {
    int version = 2;
    bool rollBack = false;
    std::vector<JournalEntry> entries;
};

std::mutex journalFolderMutex;
std::optional<std::string> journalFolder;

bool Exists(const std::string& path) {
    Platform::FileStatus status;
    return Platform::StatusOf(path, status, false) == 0;
}

void AppendField(std::string& text, const std::string& field) {
    text += std::to_string(field.size());
    text += ':';
    text += field;
    text += '\n';
}

std::string IdentityText(const std::optional<Identity>& identity) {
    if (!identity) {
        return {};
    }
    return std::to_string(identity->device) + ':' + std::to_string(identity->inode) + ':' +
           std::to_string(identity->size);
}

std::string EncodeJournal(const Journal& journal) {
    std::string text(JournalMagic);
    text += journal.rollBack ? RollBackState : ReplaceState;
    text += std::to_string(journal.entries.size());
    text += '\n';
    for (const JournalEntry& entry : journal.entries) {
        AppendField(text, entry.finalPath);
        AppendField(text, entry.temporaryPath);
        AppendField(text, entry.secondName);
        AppendField(text, IdentityText(entry.newFile));
        AppendField(text, IdentityText(entry.oldFile));
    }
    text += JournalEnd;
    return text;
}

// Reads a decimal number up to `stop` at `position`.
bool ReadNumber(const std::string& text, size_t& position, char stop, size_t& value) {
    value = 0;
    const size_t start = position;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        if (position - start >= 9) {
            return false;
        }
        value = value * 10 + static_cast<size_t>(text[position] - '0');
        ++position;
    }
    if (position == start || position >= text.size() || text[position] != stop) {
        return false;
    }
    ++position;
    return true;
}

bool ReadField(const std::string& text, size_t& position, std::string& field) {
    size_t length = 0;
    if (!ReadNumber(text, position, ':', length) || text.size() - position < length + 1 ||
        text[position + length] != '\n') {
        return false;
    }
    field = text.substr(position, length);
    position += length + 1;
    return true;
}

// Reads an identity "device:inode:size"; an empty field is none.
bool ParseIdentity(const std::string& field, std::optional<Identity>& identity) {
    identity.reset();
    if (field.empty()) {
        return true;
    }
    uint64_t parts[3] = {0, 0, 0};
    size_t position = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t start = position;
        while (position < field.size() && field[position] >= '0' && field[position] <= '9') {
            if (position - start >= 19) {
                return false;
            }
            parts[i] = parts[i] * 10 + static_cast<uint64_t>(field[position] - '0');
            ++position;
        }
        if (position == start) {
            return false;
        }
        if (i < 2) {
            if (position >= field.size() || field[position] != ':') {
                return false;
            }
            ++position;
        }
    }
    if (position != field.size()) {
        return false;
    }
    identity = Identity{parts[0], parts[1], parts[2]};
    return true;
}

bool DecodeJournal(const std::string& text, Journal& journal) {
    if (text.starts_with(JournalMagic)) {
        journal.version = 2;
    } else if (text.starts_with(JournalMagicV1)) {
        journal.version = 1;
    } else {
        return false;
    }
    size_t position = JournalMagic.size();
    const std::string_view rest = std::string_view(text).substr(position);
    if (rest.starts_with(ReplaceState)) {
        journal.rollBack = false;
        position += ReplaceState.size();
    } else if (rest.starts_with(RollBackState)) {
        journal.rollBack = true;
        position += RollBackState.size();
    } else {
        return false;
    }
    size_t count = 0;
    if (!ReadNumber(text, position, '\n', count)) {
        return false;
    }
    journal.entries.clear();
    for (size_t i = 0; i < count; ++i) {
        JournalEntry entry;
        if (!ReadField(text, position, entry.finalPath) ||
            !ReadField(text, position, entry.temporaryPath) ||
            !ReadField(text, position, entry.secondName) || entry.finalPath.empty()) {
            return false;
        }
        if (journal.version == 1) {
            if (entry.temporaryPath.empty()) {
                return false;
            }
        } else {
            std::string newField;
            std::string oldField;
            if (!ReadField(text, position, newField) || !ReadField(text, position, oldField) ||
                !ParseIdentity(newField, entry.newFile) ||
                !ParseIdentity(oldField, entry.oldFile)) {
                return false;
            }
            // A replacement records its new file; a removal has a second
            // name and no new file; an old file is recorded with its second
            // name, and only then.
            if (entry.IsRemoval() ? (entry.newFile || entry.secondName.empty()) : !entry.newFile) {
                return false;
            }
            if (entry.secondName.empty() != !entry.oldFile) {
                return false;
            }
        }
        journal.entries.push_back(std::move(entry));
    }
    return text.substr(position) == JournalEnd;
}

// `path` relative to `folder` when it lies there by its text; as it is
// otherwise (the journal then answers only from the same working folder).
std::string RelativeTo(const std::string& folder, const std::string& path) {
    return path.starts_with(folder) ? path.substr(folder.size()) : path;
}

std::string Within(const std::string& folder, const std::string& path) {
    return path.starts_with('/') ? path : folder + path;
}

// Writes `journal` as `path` (a temporary renamed into place), on disk.
int WriteJournal(const std::string& path, const Journal& journal) {
    AtomicFile file;
    const std::string text = EncodeJournal(journal);
    if (!file.Create(path) || !file.Write(text.data(), text.size()) || !file.Sync() ||
        !file.Commit()) {
        return file.LastError() != 0 ? file.LastError() : EIO;
    }
    return 0;
}

int SyncFolders(const std::set<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (const int error = CurrentOutputSystem().SyncFolder(folder); error != 0) {
            return error;
        }
    }
    return 0;
}

// Puts every old file of `journal` (in `folder`) back at its final name and
// removes the new ones. Returns 0, or the first error (the journal must then
// stay).
int RollBack(const std::string& folder, const Journal& journal) {
    IOutputSystem& system = CurrentOutputSystem();
    int firstError = 0;
    for (const JournalEntry& entry : journal.entries) {
        const std::string finalPath = Within(folder, entry.finalPath);
        const std::string temporaryPath = Within(folder, entry.temporaryPath);
        if (!entry.secondName.empty()) {
            const std::string secondName = Within(folder, entry.secondName);
            // A rename between two names of one file changes nothing, so the
            // second name is removed on its own as well.
            if (Exists(secondName)) {
                if (const int error = system.Rename(secondName, finalPath); error != 0) {
                    firstError = firstError != 0 ? firstError : error;
                    continue;
                }
                system.Unlink(secondName);
            }
        } else if (!Exists(temporaryPath)) {
            // No old file, and the temporary is gone: the final name holds
            // the new file, which goes.
            system.Unlink(finalPath);
        }
        if (!entry.IsRemoval()) {
            system.Unlink(temporaryPath);
        }
    }
    return firstError;
}

bool Holds(const std::string& path, const Identity& identity) {
    Platform::FileStatus status;
    return Platform::StatusOf(path, status, false) == 0 && status.device == identity.device &&
           status.inode == identity.inode && status.size == identity.size;
}

// Removes the final names of the removals of `journal` that still hold
// the file the journal recorded (their second names keep it). Returns 0 or
// the first error.
int RemoveFinalNames(const std::string& folder, const Journal& journal) {
    for (const JournalEntry& entry : journal.entries) {
        if (!entry.IsRemoval() || !entry.oldFile) {
            continue;
        }
        const std::string finalPath = Within(folder, entry.finalPath);
        if (!Holds(finalPath, *entry.oldFile)) {
            continue;  // removed already
        }
        if (const int error = CurrentOutputSystem().Unlink(finalPath);
            error != 0 && error != ENOENT) {
            return error;
        }
    }
    return 0;
}

// Renames what is left of the temporaries of `journal` over their final
// names, then removes the final names of its removals. Returns 0 or the
// first error.
int RollForward(const std::string& folder, const Journal& journal) {
    for (const JournalEntry& entry : journal.entries) {
        if (entry.IsRemoval()) {
            continue;  // after every rename
        }
        const std::string temporaryPath = Within(folder, entry.temporaryPath);
        if (!Exists(temporaryPath)) {
            continue;  // renamed before the run ended
        }
        if (const int error =
                CurrentOutputSystem().Rename(temporaryPath, Within(folder, entry.finalPath));
            error != 0) {
            return error;
        }
    }
    return RemoveFinalNames(folder, journal);
}

std::set<std::string> FoldersOf(const std::string& folder, const Journal& journal) {
    std::set<std::string> folders{folder};
    for (const JournalEntry& entry : journal.entries) {
        folders.insert(FolderOf(Within(folder, entry.finalPath)));
    }
    return folders;
}

std::string NamesOf(const Journal& journal) {
    std::string names;
    for (const JournalEntry& entry : journal.entries) {
        names += names.empty() ? "" : ", ";
        names += entry.finalPath;
    }
    return names;
}

// Reads and decodes the journal at `path`: never through a link, never
// waiting on a pipe, never more than MaxJournalSize bytes. Empty when it is
// read, otherwise why not.
std::string ReadJournal(const std::string& path, Journal& journal, bool ownUserOnly) {
    InputOptions options;
    options.followLinks = false;
    options.sizeCap = MaxJournalSize;
    InputFile file;
    const InputProblem problem = file.Open(path, options);
    if (problem == InputProblem::CannotOpen && file.Error() == ELOOP) {
        return "it is a link";
    }
    if (problem == InputProblem::TooLarge) {
        return "it is larger than " + std::to_string(MaxJournalSize) + " bytes";
    }
    if (problem != InputProblem::None) {
        return InputProblemText(problem, file.Error());
    }
    if (ownUserOnly && !file.Status().ownedByProcess) {
        return "it belongs to another user";
    }
    std::string text(static_cast<size_t>(file.Size()), '\0');
    if (const InputProblem read = file.ReadExactly(text.data(), text.size());
        read != InputProblem::None) {
        return InputProblemText(read, file.Error());
    }
    if (!DecodeJournal(text, journal)) {
        return "it is not a journal of this program's form";
    }
    return {};
}

// True when `path` is a relative name of plain levels: no absolute path, no
// drive, no backslash, no empty, "." or ".." level.
bool IsPlainRelative(const std::string& path) {
    if (path.empty() || path.find_first_of("\\:") != std::string::npos ||
        path.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string_view level = std::string_view(path).substr(
            start, slash == std::string::npos ? slash : slash - start);
        if (level.empty() || level == "." || level == "..") {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
        start = slash + 1;
    }
}

// True when `name` lies in the folder of `finalPath` and is a hidden name of
// `owner` with `suffix`.
bool IsOwnHiddenBeside(const std::string& name, const std::string& finalPath, uint32_t owner,
                       const char* suffix) {
    return IsPlainRelative(name) && FolderOf(name) == FolderOf(finalPath) &&
           IsHiddenNameOf(NameOf(name), owner, suffix);
}

// Why `journal`, a journal of `owner`, is not the run's own, or empty: every
// final name must be an output of the run, every temporary and second name
// a hidden name of the owner's beside it.
std::string CheckJournalNames(const Journal& journal, uint32_t owner,
                              const std::function<bool(const std::string&)>& isOutput) {
    for (const JournalEntry& entry : journal.entries) {
        if (!IsPlainRelative(entry.finalPath) || !isOutput || !isOutput(entry.finalPath)) {
            return "it names \"" + entry.finalPath + "\", which is no output of this run";
        }
        if (!entry.IsRemoval() &&
            !IsOwnHiddenBeside(entry.temporaryPath, entry.finalPath, owner, TemporarySuffix)) {
            return "it names \"" + entry.temporaryPath + "\", which is no temporary of this run";
        }
        if (!entry.secondName.empty() &&
            !IsOwnHiddenBeside(entry.secondName, entry.finalPath, owner, SecondNameSuffix)) {
            return "it names \"" + entry.secondName + "\", which is no second name of this run";
        }
    }
    return {};
}

// For a replacement to be completed: the final names that no longer hold
// the old file the journal kept a second name of (or that hold a file where
// there was none), while their temporaries wait. Such a name was changed
// since, and is left alone.
// A journal of version 2 records every file, and every name, whichever way
// the journal goes, must hold one of its own files: a temporary or final name
// the new file (a final name only once its temporary is gone), a second name
// or final name the old one, or nothing where the journal allows it.
std::vector<std::string> ChangedSinceRecorded(const std::string& folder, const Journal& journal) {
    std::vector<std::string> changed;
    const auto status = [&folder](const std::string& name, Platform::FileStatus& found) {
        return Platform::StatusOf(Within(folder, name), found, false);
    };
    const auto same = [](const Platform::FileStatus& found, const std::optional<Identity>& id) {
        return id && found.device == id->device && found.inode == id->inode &&
               found.size == id->size;
    };
    for (const JournalEntry& entry : journal.entries) {
        Platform::FileStatus found;
        bool temporaryWaits = false;
        bool sound = true;
        if (!entry.IsRemoval()) {
            const int error = status(entry.temporaryPath, found);
            temporaryWaits = error != ENOENT;
            sound = !temporaryWaits || (error == 0 && same(found, entry.newFile));
        }
        if (sound && !entry.secondName.empty()) {
            const int error = status(entry.secondName, found);
            // Still to be completed, a replacement whose temporary waits
            // needs the second name that keeps its old file.
            const bool needed = !journal.rollBack && temporaryWaits;
            sound = error == 0 ? same(found, entry.oldFile) : (error == ENOENT && !needed);
        }
        if (sound) {
            const int error = status(entry.finalPath, found);
            if (error == ENOENT) {
                // Nothing there: a removal done, or a file with no old one
                // (not renamed yet, or removed by a rolling back). An old
                // file is never taken from its final name but by a removal.
                sound = entry.IsRemoval() || !entry.oldFile;
            } else {
                sound = error == 0 &&
                        (same(found, entry.oldFile) ||
                         (!entry.IsRemoval() && !temporaryWaits && same(found, entry.newFile)));
            }
        }
        if (!sound) {
            changed.push_back(entry.finalPath);
        }
    }
    return changed;
}

std::vector<std::string> ChangedSince(const std::string& folder, const Journal& journal) {
    if (journal.version >= 2) {
        return ChangedSinceRecorded(folder, journal);
    }
    std::vector<std::string> changed;
    for (const JournalEntry& entry : journal.entries) {
        const std::string temporaryPath = Within(folder, entry.temporaryPath);
        if (!Exists(temporaryPath)) {
            continue;  // renamed into place before the run ended
        }
        Platform::FileStatus finalStatus;
        const int finalError =
            Platform::StatusOf(Within(folder, entry.finalPath), finalStatus, false);
        if (entry.secondName.empty()) {
            if (finalError != ENOENT) {
                changed.push_back(entry.finalPath);
            }
            continue;
        }
        Platform::FileStatus oldStatus;
        if (finalError != 0 ||
            Platform::StatusOf(Within(folder, entry.secondName), oldStatus, false) != 0 ||
            oldStatus.device != finalStatus.device || oldStatus.inode != finalStatus.inode ||
            oldStatus.size != finalStatus.size) {
            changed.push_back(entry.finalPath);
        }
    }
    return changed;
}

// The journals in `folder` whose names pass `belongs`.
template <typename Predicate>
std::vector<std::string> JournalsIn(const std::string& folder, Predicate belongs) {
    std::vector<std::string> names;
    Platform::FolderListing listing(folder);
    Platform::FolderEntry entry;
    while (listing.Next(entry)) {
        if (belongs(entry.name)) {
            names.push_back(entry.name);
        }
    }
    return names;
}

// Removes names on a thread of its own, so that the freeing of large old
// files takes no time from the run.
class Remover {
public:
    ~Remover() { Finish(); }

    void Add(std::string path) {
        std::unique_lock lock(mutex);
        pending.push_back(std::move(path));
        if (!thread.joinable() && !Start()) {
            // No thread: the caller removes it.
            std::string now = std::move(pending.back());
            pending.pop_back();
            lock.unlock();
            CurrentOutputSystem().Unlink(now);
            return;
        }
        lock.unlock();
        added.notify_one();
    }

    void Finish() {
        std::thread ending;
        {
            const std::lock_guard lock(mutex);
            stopping = true;
            ending = std::move(thread);
        }
        added.notify_one();
        if (ending.joinable()) {
            ending.join();
        }
        const std::lock_guard lock(mutex);
        stopping = false;
    }

private:
    // Under the lock.
    bool Start() {
        // The thread inherits the hold: stop requests go to the threads that
        // handle them.
        const Platform::StopHold hold;
        try {
            thread = std::thread(&Remover::Run, this);
        } catch (const std::system_error&) {
        }
        return thread.joinable();
    }

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            added.wait(lock, [this] { return stopping || !pending.empty(); });
            if (pending.empty()) {
                return;  // stopping, with nothing left
            }
            const std::string path = std::move(pending.front());
            pending.pop_front();
            lock.unlock();
            CurrentOutputSystem().Unlink(path);
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable added;
    std::deque<std::string> pending;
    bool stopping = false;
    std::thread thread;
};

Remover& TheRemover() {
    static Remover remover;
    return remover;
}

// Removes the second names made so far and discards every temporary.
void Abandon(const std::vector<AtomicFile*>& files, const std::vector<std::string>& secondNames) {
    for (const std::string& name : secondNames) {
        if (!name.empty()) {
            CurrentOutputSystem().Unlink(name);
        }
    }
    for (AtomicFile* file : files) {
        file->Discard();
    }
}

}  // namespace

void SetJournalFolder(const std::string& folder) {
    const std::lock_guard lock(journalFolderMutex);
    journalFolder = folder;
}

bool ReplaceTogether(const std::vector<AtomicFile*>& files, int& error, std::string& failedPath) {
    return CommitTogether(files, {}, error, failedPath);
}

bool CommitTogether(const std::vector<AtomicFile*>& files, const std::vector<std::string>& removals,
                    int& error, std::string& failedPath) {
    IOutputSystem& system = CurrentOutputSystem();
    error = 0;
    failedPath.clear();
    std::vector<std::string> secondNames;
    const auto fail = [&](int failedError, const std::string& path) {
        error = failedError != 0 ? failedError : EIO;
        failedPath = path;
        Abandon(files, secondNames);
        return false;
    };
    if (files.empty() && removals.empty()) {
        return true;
    }
    for (AtomicFile* file : files) {
        if (!file->Sync() || !file->CloseForReplacement()) {
            return fail(file->LastError(), file->FailedPath());
        }
    }
    // The second names: of each old file that a new one replaces, then of
    // each file to remove (one that is already gone needs nothing).
    std::vector<std::string> finalPaths;
    for (AtomicFile* file : files) {
        finalPaths.push_back(file->FinalPath());
    }
    finalPaths.insert(finalPaths.end(), removals.begin(), removals.end());
    std::vector<bool> present(finalPaths.size(), true);
    for (size_t i = 0; i < finalPaths.size(); ++i) {
        const std::string secondName = MakeHiddenName(FolderOf(finalPaths[i]), SecondNameSuffix);
        const int linked = system.Link(finalPaths[i], secondName);
        if (linked == ENOENT) {
            secondNames.emplace_back();
            present[i] = false;
            continue;
        }
        if (linked != 0) {
            return fail(linked, finalPaths[i]);
        }
        secondNames.push_back(secondName);
    }

    std::string folder;
    {
        const std::lock_guard lock(journalFolderMutex);
        folder = journalFolder.value_or(FolderOf(finalPaths.front()));
    }
    Journal journal;
    std::set<std::string> folders{folder};
    const auto identityOf = [](const std::string& path, std::optional<Identity>& identity) {
        Platform::FileStatus status;
        const int found = Platform::StatusOf(path, status, false);
        if (found == 0) {
            identity = Identity{status.device, status.inode, status.size};
        }
        return found;
    };
    for (size_t i = 0; i < finalPaths.size(); ++i) {
        const bool removal = i >= files.size();
        if (removal && !present[i]) {
            continue;
        }
        JournalEntry entry{RelativeTo(folder, finalPaths[i]),
                           removal ? std::string() : RelativeTo(folder, files[i]->TemporaryPath()),
                           RelativeTo(folder, secondNames[i]), std::nullopt, std::nullopt};
        if (!removal) {
            if (const int found = identityOf(files[i]->TemporaryPath(), entry.newFile);
                found != 0) {
                return fail(found, files[i]->TemporaryPath());
            }
        }
        if (present[i]) {
            if (const int found = identityOf(secondNames[i], entry.oldFile); found != 0) {
                return fail(found, finalPaths[i]);
            }
        }
        journal.entries.push_back(std::move(entry));
        folders.insert(FolderOf(finalPaths[i]));
    }
    const std::string journalPath = MakeHiddenName(folder, JournalSuffix);
    // From the journal on, the next run answers for the temporaries: a
    // stopping signal must no longer remove them.
    for (AtomicFile* file : files) {
        file->Unlist();
    }
    if (const int written = WriteJournal(journalPath, journal); written != 0) {
        return fail(written, journalPath);
    }
    if (const int synced = SyncFolders(folders); synced != 0) {
        system.Unlink(journalPath);
        return fail(synced, folder);
    }

    {
        // The renames and removals follow each other with no signal of this
        // thread in between; a signal that reaches another thread, or
        // SIGKILL, leaves the journal to finish the work.
        const SignalHold hold;
        for (size_t i = 0; i < finalPaths.size(); ++i) {
            const bool removal = i >= files.size();
            if (removal && !present[i]) {
                continue;
            }
            const int changed = removal ? system.Unlink(finalPaths[i])
                                        : system.Rename(files[i]->TemporaryPath(), finalPaths[i]);
            if (changed == 0) {
                continue;
            }
            error = changed;
            failedPath = finalPaths[i];
            journal.rollBack = true;
            if (WriteJournal(journalPath, journal) != 0 || SyncFolders(folders) != 0 ||
                RollBack(folder, journal) != 0 || SyncFolders(folders) != 0) {
                // Left for the next run, which rolls back what the journal says.
                for (AtomicFile* file : files) {
                    file->Replaced();
                }
                return false;
            }
            system.Unlink(journalPath);
            for (AtomicFile* file : files) {
                file->Replaced();
            }
            return false;
        }
    }
    for (AtomicFile* file : files) {
        file->Replaced();
    }
    if (const int synced = SyncFolders(folders); synced != 0) {
        // The new files are in place, but whether their names are on disk is
        // unknown: the journal stays for the next run to complete.
        error = synced;
        failedPath = folder;
        return false;
    }
    system.Unlink(journalPath);
    for (const std::string& name : secondNames) {
        if (!name.empty()) {
            TheRemover().Add(name);
        }
    }
    return true;
}

bool RecoverReplacements(const std::string& folder, uint32_t owner,
                         const std::function<bool(const std::string&)>& isOutput,
                         std::vector<std::string>& notes, std::vector<std::string>& refusals) {
    const std::vector<std::string> names = JournalsIn(folder, [owner](const std::string& name) {
        return IsHiddenNameOf(name, owner, JournalSuffix);
    });
    for (const std::string& name : names) {
        const std::string path = folder + name;
        Journal journal;
        std::string why = ReadJournal(path, journal, true);
        if (why.empty()) {
            why = CheckJournalNames(journal, owner, isOutput);
        }
        if (!why.empty()) {
            refusals.push_back("the replacement journal " + path + " is not acted on: " + why +
                               "; check it and remove it, then run again");
            continue;
        }
        if (!journal.rollBack || journal.version >= 2) {
            if (const std::vector<std::string> changed = ChangedSince(folder, journal);
                !changed.empty()) {
                std::string list;
                for (const std::string& finalPath : changed) {
                    list += (list.empty() ? "" : ", ") + finalPath;
                }
                refusals.push_back("the interrupted replacement of " + NamesOf(journal) + " (" +
                                   path + ") is not " +
                                   (journal.rollBack ? "rolled back: " : "completed: ") + list +
                                   " changed since; check the files and remove the journal, "
                                   "then run again");
                continue;
            }
        }
        const std::set<std::string> folders = FoldersOf(folder, journal);
        const int error =
            journal.rollBack ? RollBack(folder, journal) : RollForward(folder, journal);
        if (error != 0 || SyncFolders(folders) != 0) {
            notes.push_back("cannot finish the interrupted replacement of " + NamesOf(journal) +
                            " (" + path + "): " + Platform::ErrorText(error != 0 ? error : EIO));
            continue;
        }
        for (const JournalEntry& entry : journal.entries) {
            if (!entry.secondName.empty()) {
                CurrentOutputSystem().Unlink(Within(folder, entry.secondName));
            }
        }
        CurrentOutputSystem().Unlink(path);
        notes.push_back(std::string(journal.rollBack ? "rolled back" : "completed") +
                        " the interrupted replacement of " + NamesOf(journal));
    }
    return refusals.empty();
}

std::vector<std::string> DescribeInterruptedReplacements(const std::string& folder) {
    std::vector<std::string> lines;
    const std::vector<std::string> names = JournalsIn(folder, [](const std::string& name) {
        return name.starts_with(".korvath-") && name.ends_with(JournalSuffix);
    });
    for (const std::string& name : names) {
        Journal journal;
        if (const std::string why = ReadJournal(folder + name, journal, false); !why.empty()) {
            lines.push_back("an unreadable replacement journal " + folder + name + " (" + why +
                            ")");
            continue;
        }
        lines.push_back("an interrupted replacement of " + NamesOf(journal) + " (" + folder + name +
                        "), to be " + (journal.rollBack ? "rolled back" : "completed") +
                        " by the next run");
    }
    return lines;
}

std::vector<std::pair<std::string, std::string>> PendingReplacements(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> pending;
    const std::vector<std::string> names = JournalsIn(folder, [](const std::string& name) {
        return name.starts_with(".korvath-") && name.ends_with(JournalSuffix);
    });
    for (const std::string& name : names) {
        Journal journal;
        if (!ReadJournal(folder + name, journal, false).empty()) {
            continue;
        }
        for (const JournalEntry& entry : journal.entries) {
            pending.emplace_back(Within(folder, entry.finalPath), folder + name);
        }
    }
    return pending;
}

void RemoveLater(const std::string& path) { TheRemover().Add(path); }

void FinishRemovals() { TheRemover().Finish(); }

}  // namespace LibBrannock
