#pragma once

// Replaces the final names of several output files (the files of one pack,
// or every file of a run) as one, and removes others with them, so that no
// crash, signal or SIGKILL at any instant can leave the new version of one
// beside the old version of another.
//
// The protocol, for files whose temporaries are complete:
//  1. each temporary is put on disk and closed;
//  2. each existing final file, and each file to remove, gets a second name
//     (a hard link, ".korvath-<owner>-<token>.old" beside it), so that its
//     old bytes stay reachable and replacing its name frees no blocks;
//  3. a journal naming every final name, temporary and second name, with the
//     identity (device, inode, size) of every new and old file, is written,
//     put on disk and renamed into place, and the folders are synced: from
//     here on the replacement is finished by whoever comes next;
//  4. each temporary is renamed over its final name, then each file to
//     remove loses its final name; the folders are synced;
//  5. the journal is removed, and the second names are removed on a helper
//     thread (RemoveLater), where the freeing of the old blocks costs the
//     run nothing.
// If a rename or removal fails, the journal is first marked "roll back" and
// every final name already replaced or removed gets its old file back (from
// its second name). A run that finds a journal (RecoverReplacements, before
// it writes anything) completes the replacement it describes, or rolls it
// back when it was so marked, and in both cases only while every name still
// holds a file the journal recorded.
//
// The journal's format is in docs/formats.md ("Replacement journal").

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "AtomicFile.h"

namespace LibBrannock {

// Where the journals of this process go and where the next run looks for
// them: the folder of the run's output lock (with its separator). Without
// one, a journal goes beside the first file it names.
void SetJournalFolder(const std::string& folder);

// Replaces the final names of `files` (every one created and written, none
// committed) by their temporaries as described above. True when all are in
// place. False when none is: every final name keeps its old file (or stays
// absent), the temporaries are gone, and `error` and `failedPath` tell which
// step failed on which file. Two failures leave a journal for the next run
// instead: a rolling back that fails as well, and a folder that cannot be
// synced after the renames (every new file is then in place, and the next
// run completes the replacement).
bool ReplaceTogether(const std::vector<AtomicFile*>& files, int& error, std::string& failedPath);

// As ReplaceTogether, and the files at the paths `removals` are removed in
// the same replacement: after it, or after the next run's recovery, either
// every file is new and every removed name gone, or every final name holds
// what it held before. A removal whose file does not exist is nothing to do.
// True when all is done; false (with `error` and `failedPath`) as for
// ReplaceTogether, every removed file then back in place.
bool CommitTogether(const std::vector<AtomicFile*>& files, const std::vector<std::string>& removals,
                    int& error, std::string& failedPath);

// The largest journal that is read: 4 MiB name every file of a release of
// thousands of packs (a file takes some 200 bytes of it).
inline constexpr uint64_t MaxJournalSize = 4 * 1024 * 1024;

// Finishes every replacement that a run holding the lock of `owner` left in
// `folder` (its journals), completing it or rolling it back as the journal
// says, and removes the journal. Each replacement found is described by one
// line in `notes` ("completed the replacement of a, b" or "rolled back ...");
// a journal that cannot be finished is left and described as well.
//
// A journal is acted on only when it is the run's own: a regular file of the
// process's user (not through a link, at most MaxJournalSize bytes), of the
// journal form, every final name a plain relative name for which `isOutput`
// is true, every temporary and second name a hidden name of `owner` beside
// its final name. One to be completed whose final names no longer hold the
// files it recorded (changed since) is not acted on either. Each journal
// not acted on is left and described by one line in `refusals` (the run
// must not go on); false when there is any.
bool RecoverReplacements(const std::string& folder, uint32_t owner,
                         const std::function<bool(const std::string&)>& isOutput,
                         std::vector<std::string>& notes, std::vector<std::string>& refusals);

// The replacements described by the journals of any owner in `folder`, one
// line each, without changing anything: for a reader that finds a folder
// whose replacement was cut short.
std::vector<std::string> DescribeInterruptedReplacements(const std::string& folder);

// The final names (with `folder` in front) that the readable journals of any
// owner in `folder` are replacing, each with its journal's path: files whose
// replacement is pending until the next run finishes it.
std::vector<std::pair<std::string, std::string>> PendingReplacements(const std::string& folder);

// Removes `path` on the helper thread, soon.
void RemoveLater(const std::string& path);

// Waits until every removal asked for is done and ends the helper thread.
// Also done when the process ends normally.
void FinishRemovals();

}  // namespace LibBrannock
