/*
 * Each output is written to a hidden, randomly named temporary beside its final name, which Commit
 * renames into place and Discard or the destructor removes. The names carry the output lock's
 * owner number, stored process-wide by SetOutputOwner, and RemoveLeftovers uses it to sweep stale
 * temporaries from a folder once, before the first Create there. WriteAt either gathers small
 * contiguous writes in a buffer or flushes that buffer and writes directly; Truncate, Sync and
 * closing flush it first. Once a flush has been refused, every later write, Truncate, Sync and
 * Commit fails with the same error.
 */
#include "AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <string_view>
#include <utility>

#include "OutputSystem.h"
#include "Platform.h"
#include "TemporaryRegistry.h"

namespace LibBrannock {

namespace {

constexpr std::string_view HiddenMarker = ".korvath-";
// The owner is written as 8 hex digits (32 bits) and the token as 16 (64 bits), so every hidden
// name made with the same suffix has the same length.
constexpr size_t OwnerDigits = 8;
constexpr size_t TokenDigits = 16;

// Shared by all threads; 0 means no lock is held, and names then carry eight zeros.
std::atomic<uint32_t> outputOwner{0};

// 64 random bits. The kernel's generator where it answers; otherwise a
// generator seeded from random_device, kept per thread.
uint64_t RandomToken() {
    uint64_t token = 0;
    if (Platform::RandomBytes(&token, sizeof(token))) {
        return token;
    }
    thread_local std::mt19937_64 generator{(uint64_t{std::random_device{}()} << 32) ^
                                           std::random_device{}()};
    return generator();
}

// The lowest `digits` nibbles, zero-padded and lowercase: Hex(0x2a, 4) gives "002a"; any higher
// digits are dropped.
std::string Hex(uint64_t value, size_t digits) {
    std::string text(digits, '0');
    for (size_t i = digits; i-- > 0; value >>= 4) {
        text[i] = "0123456789abcdef"[value & 0xF];
    }
    return text;
}

// Removes the hidden temporaries and second names of the current owner in
// `folder` that a run holding the same lock left behind; once per folder and
// process, before the first temporary of this process is made there (so
// none of this run's own can be among them).
void RemoveLeftovers(const std::string& folder) {
    // The owner is read before the once-per-folder check, so a folder visited while no lock is
    // held is not marked as swept and can still be swept later.
    const uint32_t owner = outputOwner.load();
    if (owner == 0) {
        return;  // without the lock no one can tell whose a temporary is
    }
    static std::mutex mutex;
    static std::set<std::string> swept;
    const std::lock_guard lock(mutex);
    // Only the first call for a given folder text sweeps; a folder reached under another spelling
    // is swept again.
    if (!swept.insert(folder).second) {
        return;
    }
    Platform::FolderListing listing(folder);
    Platform::FolderEntry entry;
    while (listing.Next(entry)) {
        if (IsHiddenNameOf(entry.name, owner, TemporarySuffix) ||
            IsHiddenNameOf(entry.name, owner, SecondNameSuffix)) {
            CurrentOutputSystem().Unlink(folder + entry.name);
        }
    }
}

}  // namespace

void SetOutputOwner(uint32_t owner) { outputOwner.store(owner); }

// With folder "out/" and owner 0x1a2b3c4d this gives "out/.korvath-1a2b3c4d-" followed by 16
// random hex digits and the suffix, for example ".tmp".
std::string MakeHiddenName(const std::string& folder, const char* suffix) {
    return folder + std::string(HiddenMarker) + Hex(outputOwner.load(), OwnerDigits) + "-" +
           Hex(RandomToken(), TokenDigits) + suffix;
}

bool IsHiddenNameOf(const std::string& name, uint32_t owner, const char* suffix) {
    const std::string prefix = std::string(HiddenMarker) + Hex(owner, OwnerDigits) + "-";
    const std::string_view ending = suffix;
    // For ".tmp" the name must be exactly 9 + 8 + 1 + 16 + 4 = 38 characters long.
    if (name.size() != prefix.size() + TokenDigits + ending.size() || !name.starts_with(prefix) ||
        !name.ends_with(ending)) {
        return false;
    }
    // Only lowercase hex is accepted, matching what Hex produces, so names from other sources are
    // left alone.
    for (size_t i = prefix.size(); i < prefix.size() + TokenDigits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

AtomicFile::~AtomicFile() { Discard(); }

// `other` is left with no temporary name, no descriptor, no slot and no gather capacity, so its
// destructor neither unlinks nor closes anything, and it never gathers into the buffer it gave
// away.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : finalPath(std::move(other.finalPath)),
      temporaryPath(std::exchange(other.temporaryPath, std::string())),
      failedPath(std::move(other.failedPath)),
      descriptor(std::exchange(other.descriptor, -1)),
      writeEnd(other.writeEnd),
      writeback(std::move(other.writeback)),
      slot(std::exchange(other.slot, -1)),
      lastError(other.lastError),
      gathered(std::move(other.gathered)),
      gatherCapacity(std::exchange(other.gatherCapacity, 0)),
      gatheredSize(std::exchange(other.gatheredSize, 0)),
      gatheredOffset(other.gatheredOffset),
      lostError(other.lostError),
      onDisk(other.onDisk) {}

bool AtomicFile::Fail(int error, const std::string& path) {
    SetFailure(error, path);
    return false;
}

void AtomicFile::SetFailure(int error, const std::string& path) {
    lastError = error;
    failedPath = path;
}

bool AtomicFile::Create(const std::string& newFinalPath) {
    Discard();
    lostError = 0;
    finalPath = newFinalPath;
    const std::string folder = FolderOf(finalPath);
    RemoveLeftovers(folder);
    temporaryPath = MakeHiddenName(folder, TemporarySuffix);
    // The temporary is listed before it is created, so there is no moment when it exists unlisted
    // for the stopping-signal handler.
    slot = ListTemporary(temporaryPath);
    const int error = CurrentOutputSystem().CreateExclusive(temporaryPath, descriptor);
    if (error != 0) {
        descriptor = -1;
        // The name is short and fixed: what fails here is the folder of the
        // final name, which the caller knows the file by.
        Fail(error, finalPath);
        UnlistTemporary(slot);
        slot = -1;
        temporaryPath.clear();
        return false;
    }
    writeEnd = 0;
    onDisk = false;
    return true;
}

bool AtomicFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (descriptor < 0) {
        return Fail(EBADF, finalPath);
    }
    onDisk = false;
    if (lostError != 0) {
        return Fail(lostError, temporaryPath);
    }
    const char* bytes = static_cast<const char*>(data);
    // With no buffer the capacity is 0 and nothing qualifies; with PackDataGathering (512 KiB)
    // every write under 256 KiB is gathered.
    if (size < gatherCapacity / 2) {
        // The buffer is flushed when the new bytes would not extend it contiguously or would
        // overflow it, so it always holds one unbroken range.
        if (gatheredSize > 0 &&
            (offset != gatheredOffset + gatheredSize || gatheredSize + size > gatherCapacity)) {
            if (!FlushGathered()) {
                return false;
            }
        }
        if (gatheredSize == 0) {
            gatheredOffset = offset;
        }
        std::memcpy(gathered.get() + gatheredSize, bytes, size);
        gatheredSize += size;
        // Position counts gathered bytes even though the system has not yet received them.
        writeEnd = std::max(writeEnd, offset + size);
        return true;
    }
    // Gathered bytes go out first, so that a later overlapping write lands on top of them and not
    // beneath them.
    return FlushGathered() && WriteThrough(offset, bytes, size);
}

bool AtomicFile::WriteThrough(uint64_t offset, const char* bytes, size_t size) {
    // A write may take fewer bytes than asked (at most about 2 GiB a call,
    // or up to a full disk): go on until all are written or it fails.
    while (size > 0) {
        size_t written = 0;
        const int error = CurrentOutputSystem().WriteAt(descriptor, bytes, size, offset, written);
        if (error != 0) {
            return Fail(error, temporaryPath);
        }
        // A call that reports no error but writes nothing is treated as a full disk rather than
        // retried forever.
        if (written == 0) {
            return Fail(ENOSPC, temporaryPath);
        }
        bytes += written;
        size -= written;
        offset += written;
        writeEnd = std::max(writeEnd, offset);
    }
    // The writeback helper is created once the written end reaches Writeback::Stretch, then told
    // the new end after every direct write.
    if (writeEnd >= Writeback::Stretch && !writeback) {
        writeback = std::make_unique<Writeback>(descriptor);
    }
    if (writeback) {
        writeback->Written(writeEnd);
    }
    return true;
}

void AtomicFile::GatherSmallWrites(size_t bytes) {
    // If the pending bytes cannot be flushed, the old buffer and its capacity stay as they were.
    if (!FlushGathered()) {
        return;
    }
    gathered.reset(new (std::nothrow) char[bytes]);
    // When the allocation fails, the capacity drops to 0 and writes go straight to the system.
    gatherCapacity = gathered ? bytes : 0;
}

bool AtomicFile::FlushGathered() {
    if (lostError != 0) {
        return Fail(lostError, temporaryPath);
    }
    if (gatheredSize == 0) {
        return true;
    }
    // Emptied first: the end of the file the writer sees is the system's
    // again once these bytes are written.
    const size_t size = gatheredSize;
    gatheredSize = 0;
    if (descriptor < 0) {
        lostError = EBADF;
        return Fail(EBADF, finalPath);
    }
    if (!WriteThrough(gatheredOffset, gathered.get(), size)) {
        // The error is kept in lostError, so every later step fails with it as well.
        lostError = lastError;
        return false;
    }
    return true;
}

bool AtomicFile::Write(const void* data, size_t size) { return WriteAt(writeEnd, data, size); }

bool AtomicFile::Truncate(uint64_t size) {
    if (descriptor < 0) {
        return Fail(EBADF, finalPath);
    }
    onDisk = false;
    // Flushing first means gathered bytes past the new size cannot reappear after the cut.
    if (!FlushGathered()) {
        return false;
    }
    const int error = CurrentOutputSystem().Truncate(descriptor, size);
    if (error != 0) {
        return Fail(error, temporaryPath);
    }
    // writeEnd follows the new size in both directions, so growing the file moves the append point
    // too.
    writeEnd = size;
    return true;
}

void AtomicFile::StopWriteback() { writeback.reset(); }

std::optional<uint64_t> AtomicFile::Position() const {
    if (descriptor < 0) {
        return std::nullopt;
    }
    return writeEnd;
}

bool AtomicFile::Sync() {
    if (descriptor < 0) {
        // Closed after a sync, waiting for its replacement: on disk already.
        if (onDisk && !temporaryPath.empty()) {
            return true;
        }
        return Fail(EBADF, finalPath);
    }
    if (!FlushGathered()) {
        return false;
    }
    // Writeback is stopped before the data sync.
    StopWriteback();
    const int error = CurrentOutputSystem().SyncData(descriptor);
    if (error != 0) {
        return Fail(error, temporaryPath);
    }
    onDisk = true;
    return true;
}

bool AtomicFile::CloseDescriptor() {
    StopWriteback();
    if (descriptor < 0) {
        return true;
    }
    const int closing = descriptor;
    // The descriptor is cleared before closing, so a failed close is never attempted a second
    // time.
    descriptor = -1;
    const int error = CurrentOutputSystem().Close(closing);
    if (error != 0) {
        return Fail(error, temporaryPath);
    }
    return true;
}

bool AtomicFile::CloseForReplacement() {
    if (temporaryPath.empty()) {
        return Fail(EBADF, finalPath);
    }
    if (descriptor >= 0 && !FlushGathered()) {
        return false;
    }
    return CloseDescriptor();
}

void AtomicFile::Unlist() {
    UnlistTemporary(slot);
    slot = -1;
}

void AtomicFile::Replaced() {
    Unlist();
    temporaryPath.clear();
}

bool AtomicFile::Commit() {
    if (!CloseForReplacement()) {
        // A failed close or rename also removes the temporary, as Commit promises.
        Discard();
        return false;
    }
    const int error = CurrentOutputSystem().Rename(temporaryPath, finalPath);
    if (error != 0) {
        Fail(error, finalPath);
        Discard();
        return false;
    }
    Replaced();
    return true;
}

void AtomicFile::Discard() {
    // Gathered bytes are dropped, not written.
    gatheredSize = 0;
    // CloseDescriptor can overwrite lastError and failedPath, so the earlier failure is saved and
    // restored for the caller to report.
    const int savedError = lastError;
    const std::string savedPath = failedPath;
    CloseDescriptor();
    lastError = savedError;
    failedPath = savedPath;
    if (!temporaryPath.empty()) {
        CurrentOutputSystem().Unlink(temporaryPath);
        temporaryPath.clear();
    }
    Unlist();
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    AtomicFile file;
    if (!file.Create(path) || !file.Write(text.data(), text.size()) || !file.Sync() ||
        !file.Commit()) {
        // EIO stands in when a step failed without recording an errno.
        error = Platform::ErrorText(file.LastError() != 0 ? file.LastError() : EIO);
        // The file is named only when it differs from `path`, which the caller already knows.
        if (!file.FailedPath().empty() && file.FailedPath() != path) {
            error += " (" + file.FailedPath() + ")";
        }
        return false;
    }
    return true;
}

bool IsSameOutputFile(const std::string& first, const std::string& second) {
    Platform::FileStatus firstStatus;
    Platform::FileStatus secondStatus;
    if (Platform::StatusOf(first, firstStatus) == 0 &&
        Platform::StatusOf(second, secondStatus) == 0) {
        return firstStatus.device == secondStatus.device && firstStatus.inode == secondStatus.inode;
    }
    // When either file is missing, the texts are compared only up to their first NUL byte.
    return std::strcmp(first.c_str(), second.c_str()) == 0;
}

}  // namespace LibBrannock
