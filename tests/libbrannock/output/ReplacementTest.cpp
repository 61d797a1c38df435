// The output seam: files replaced as one, whatever step fails or wherever
// the process dies, and the lock that gives a run its output place.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform.h"
#include "output/AtomicFile.h"
#include "output/OutputLock.h"
#include "output/Replacement.h"
#include "support/FailingOutputSystem.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace LibBrannock {
namespace {

using TestSupport::OutputCall;
namespace fs = std::filesystem;

std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The outputs of the runs of these tests, as recovery is told them.
bool IsOutput(const std::string& name) { return name == "p.a" || name == "p.b" || name == "p.c"; }

class ReplacementTest : public ::testing::Test {
protected:
    std::string PathOf(const char* name) const { return (dir / name).string(); }

    // The old version; with `removing`, a third file p.c that the new
    // version no longer has.
    void WriteOld() {
        dir.WriteFile("p.a", "old a");
        dir.WriteFile("p.b", "old b, longer");
        if (removing) dir.WriteFile("p.c", "old c");
    }

    // Writes the new files and replaces the old ones with them (removing p.c
    // when `removing`).
    bool ReplaceWithNew(int& error, std::string& failedPath) {
        AtomicFile a;
        AtomicFile b;
        if (!a.Create(PathOf("p.a")) || !a.Write("new a", 5) || !b.Create(PathOf("p.b")) ||
            !b.Write("new b", 5)) {
            ADD_FAILURE() << "cannot write the temporaries";
            return false;
        }
        if (removing) return CommitTogether({&a, &b}, {PathOf("p.c")}, error, failedPath);
        return ReplaceTogether({&a, &b}, error, failedPath);
    }

    // "old" or "new" when every file is of that version, "mixed" otherwise.
    std::string Version() const {
        const std::vector<uint8_t> aBytes = TestSupport::ReadFileBytes(dir / "p.a");
        const std::vector<uint8_t> bBytes = TestSupport::ReadFileBytes(dir / "p.b");
        const std::string a(aBytes.begin(), aBytes.end());
        const std::string b(bBytes.begin(), bBytes.end());
        std::string c = "absent";
        if (fs::exists(dir / "p.c")) {
            const std::vector<uint8_t> cBytes = TestSupport::ReadFileBytes(dir / "p.c");
            c.assign(cBytes.begin(), cBytes.end());
        }
        if (a == "old a" && b == "old b, longer" && (!removing || c == "old c")) return "old";
        if (a == "new a" && b == "new b" && c == "absent") return "new";
        return "mixed: " + a + " / " + b + " / " + c;
    }

    // The names the old version leaves in the folder.
    std::vector<std::string> OldNames() const {
        if (removing) return {"p.a", "p.b", "p.c"};
        return {"p.a", "p.b"};
    }

    TestSupport::TempDir dir;
    bool removing = false;
};

TEST_F(ReplacementTest, ReplacesEveryFileAndLeavesNothingElse) {
    for (const bool withRemoval : {false, true}) {
        for (const bool withOld : {false, true}) {
            SCOPED_TRACE(std::string(withOld ? "over old files" : "new files") +
                         (withRemoval ? ", removing p.c" : ""));
            removing = withRemoval;
            if (withOld) WriteOld();
            int error = 0;
            std::string failedPath;
            ASSERT_TRUE(ReplaceWithNew(error, failedPath)) << failedPath << ": " << error;
            FinishRemovals();
            EXPECT_EQ(Version(), "new");
            EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"p.a", "p.b"}));
        }
    }
}

// A step that fails keeps both old files and leaves nothing behind.
TEST_F(ReplacementTest, AFailedStepKeepsEveryOldFile) {
    struct Case {
        OutputCall call;
        int nth;
        const char* what;
    };
    const Case cases[] = {
        {OutputCall::Sync, 1, "sync of the first file"},
        {OutputCall::Sync, 2, "sync of the second file"},
        {OutputCall::Link, 1, "second name of the first file"},
        {OutputCall::Link, 2, "second name of the second file"},
        {OutputCall::Write, 3, "write of the journal (after the two files')"},
        {OutputCall::Rename, 1, "rename of the journal"},
        {OutputCall::SyncFolder, 1, "folder sync after the journal"},
        {OutputCall::Rename, 2, "rename of the first file"},
        {OutputCall::Rename, 3, "rename of the second file (the first is rolled back)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteOld();
        int error = 0;
        std::string failedPath;
        {
            TestSupport::FailingOutputSystem failing(c.call, c.nth, EIO);
            EXPECT_FALSE(ReplaceWithNew(error, failedPath));
        }
        FinishRemovals();
        EXPECT_EQ(error, EIO);
        EXPECT_FALSE(failedPath.empty());
        EXPECT_EQ(Version(), "old");
        EXPECT_EQ(NamesIn(dir.Path()), OldNames());
    }
}

// With a file to remove, its second name and its removal are steps too: a
// failure at any of them keeps every old file, the removed one included.
TEST_F(ReplacementTest, AFailedStepOfARemovalKeepsEveryOldFile) {
    removing = true;
    struct Case {
        OutputCall call;
        int nth;
        const char* what;
    };
    const Case cases[] = {
        {OutputCall::Link, 3, "second name of the file to remove"},
        {OutputCall::Rename, 3, "rename of the second file"},
        {OutputCall::Unlink, 1, "removal (both renames are rolled back)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteOld();
        int error = 0;
        std::string failedPath;
        {
            TestSupport::FailingOutputSystem failing(c.call, c.nth, EIO);
            EXPECT_FALSE(ReplaceWithNew(error, failedPath));
        }
        FinishRemovals();
        EXPECT_EQ(error, EIO);
        EXPECT_EQ(Version(), "old");
        EXPECT_EQ(NamesIn(dir.Path()), OldNames());
    }
}

// When the folder cannot be synced after the renames, the new files are in
// place but the journal stays; the next run completes it.
TEST_F(ReplacementTest, AFailedSyncAfterTheRenamesLeavesTheJournalToTheNextRun) {
    WriteOld();
    int error = 0;
    std::string failedPath;
    {
        TestSupport::FailingOutputSystem failing(OutputCall::SyncFolder, 2, EIO);
        EXPECT_FALSE(ReplaceWithNew(error, failedPath));
    }
    EXPECT_EQ(Version(), "new");
    EXPECT_EQ(DescribeInterruptedReplacements(dir.Path().string() + "/").size(), 1u);
    std::vector<std::string> notes;
    std::vector<std::string> refusals;
    EXPECT_TRUE(RecoverReplacements(dir.Path().string() + "/", 0, IsOutput, notes, refusals));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "completed the interrupted replacement of p.a, p.b");
    EXPECT_EQ(Version(), "new");
    EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"p.a", "p.b"}));
}

// Replaces p.a and p.b in `folder` (with its separator) with new files and
// ends the process: with 0 when the replacement was made, 1 when it failed,
// or at the `nth` call of kind `call`, where it dies as by SIGKILL.
// With `removing`, p.c is removed in the same replacement.
[[noreturn]] void ReplaceAndEnd(const std::string& folder, OutputCall call, int nth,
                                bool removing) {
    TestSupport::FailingOutputSystem dying(call, nth, 0);
    int error = 0;
    std::string failedPath;
    AtomicFile a;
    AtomicFile b;
    std::vector<std::string> removals;
    if (removing) removals.push_back(folder + "p.c");
    const bool replaced = a.Create(folder + "p.a") && a.Write("new a", 5) &&
                          b.Create(folder + "p.b") && b.Write("new b", 5) &&
                          CommitTogether({&a, &b}, removals, error, failedPath);
    std::_Exit(replaced ? 0 : 1);
}

// Where Windows has no fork, the dying process is this test program again,
// running the disabled case below with its folder and step in the
// environment.
constexpr const char* DeathFolderVariable = "KORVATH_DEATH_FOLDER";
constexpr const char* DeathCallVariable = "KORVATH_DEATH_CALL";
constexpr const char* DeathNumberVariable = "KORVATH_DEATH_NUMBER";
constexpr const char* DeathRemovingVariable = "KORVATH_DEATH_REMOVING";

TEST(ReplacementDeathChild, DISABLED_DiesAtTheChosenStep) {
    const char* folder = std::getenv(DeathFolderVariable);
    const char* call = std::getenv(DeathCallVariable);
    const char* number = std::getenv(DeathNumberVariable);
    if (folder == nullptr || call == nullptr || number == nullptr || *folder == '\0') {
        GTEST_SKIP()
            << "started by ReplacementTest.ADeathAtAnyStepLeavesOldOrNewAfterRecovery only";
    }
    const char* removing = std::getenv(DeathRemovingVariable);
    ReplaceAndEnd(folder, static_cast<OutputCall>(std::atoi(call)), std::atoi(number),
                  removing != nullptr && std::string(removing) == "1");
}

// Runs ReplaceAndEnd in another process; its exit code, -1 when it did not
// end normally.
int ReplaceInAnotherProcess(const TestSupport::TempDir& dir, OutputCall call, int nth,
                            bool removing) {
    const std::string folder = Platform::PathText(dir.Path()) + "/";
#ifdef _WIN32
    const std::string program = ::testing::internal::GetArgvs()[0];
    _putenv_s(DeathFolderVariable, folder.c_str());
    _putenv_s(DeathCallVariable, std::to_string(static_cast<int>(call)).c_str());
    _putenv_s(DeathNumberVariable, std::to_string(nth).c_str());
    _putenv_s(DeathRemovingVariable, removing ? "1" : "0");
    const TestSupport::ProgramRun run = TestSupport::RunProgram(
        Platform::PathText(fs::absolute(Platform::NativePath(program))),
        {"--gtest_filter=ReplacementDeathChild.*", "--gtest_also_run_disabled_tests"}, dir.Path());
    _putenv_s(DeathFolderVariable, "");
    return run.exitCode;
#else
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        ReplaceAndEnd(folder, call, nth, removing);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
#endif
}

// The process dies at every step of the protocol (as by SIGKILL); after the
// next run's recovery both files are old or both new, and no journal stays.
// With a file to remove as well, the removed file is back after a roll back
// and gone after a completion.
TEST_F(ReplacementTest, ADeathAtAnyStepLeavesOldOrNewAfterRecovery) {
    const OutputCall calls[] = {OutputCall::Sync,   OutputCall::Link,       OutputCall::Write,
                                OutputCall::Rename, OutputCall::SyncFolder, OutputCall::Unlink};
    for (const bool withRemoval : {false, true}) {
        removing = withRemoval;
        for (const OutputCall call : calls) {
            for (int nth = 1; nth <= 6; ++nth) {
                SCOPED_TRACE("call kind " + std::to_string(static_cast<int>(call)) + ", number " +
                             std::to_string(nth) + (removing ? ", removing p.c" : ""));
                WriteOld();
                FinishRemovals();  // no thread of this process may hold a lock across a fork
                const int exitCode = ReplaceInAnotherProcess(dir, call, nth, removing);
                ASSERT_NE(exitCode, -1);
                std::vector<std::string> notes;
                std::vector<std::string> refusals;
                EXPECT_TRUE(
                    RecoverReplacements(dir.Path().string() + "/", 0, IsOutput, notes, refusals));
                const std::string version = Version();
                EXPECT_TRUE(version == "old" || version == "new") << version;
                if (exitCode == 0) {
                    EXPECT_EQ(version, "new");
                }
                EXPECT_TRUE(DescribeInterruptedReplacements(dir.Path().string() + "/").empty());
                EXPECT_TRUE(refusals.empty()) << refusals.front();
                const std::vector<std::string> expected =
                    version == "old" ? OldNames() : std::vector<std::string>{"p.a", "p.b"};
                // (A killed process's temporaries and second names are left
                // to the next holder of the lock.)
                std::vector<std::string> names = NamesIn(dir.Path());
                std::erase_if(
                    names, [](const std::string& name) { return name.starts_with(".korvath-"); });
                EXPECT_EQ(names, expected);
            }
        }
    }
}

// The journal's text, as a run writes it: `version` 1 (three names per
// file) or 2 (with the identities of the new and old file).
struct JournalFile {
    std::string finalName;
    std::string temporary;
    std::string secondName;
    std::string newIdentity;
    std::string oldIdentity;
};

std::string JournalText(int version, bool rollBack, const std::vector<JournalFile>& files) {
    const auto field = [](const std::string& text) {
        return std::to_string(text.size()) + ":" + text + "\n";
    };
    std::string text = "KORVATH-JOURNAL " + std::to_string(version) + "\n";
    text += rollBack ? "roll back\n" : "replace\n";
    text += std::to_string(files.size()) + "\n";
    for (const JournalFile& file : files) {
        text += field(file.finalName) + field(file.temporary) + field(file.secondName);
        if (version >= 2) text += field(file.newIdentity) + field(file.oldIdentity);
    }
    return text + "end\n";
}

// "device:inode:size" of the file at `path`, as the journal records it.
std::string IdentityOf(const fs::path& path) {
    Platform::FileStatus status;
    EXPECT_EQ(Platform::StatusOf(Platform::PathText(path), status, false), 0);
    return std::to_string(status.device) + ":" + std::to_string(status.inode) + ":" +
           std::to_string(status.size);
}

std::string Contents(const fs::path& path) {
    if (!fs::exists(path)) return "absent";
    const std::vector<uint8_t> bytes = TestSupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A journal records which files it moves: recovery, whether it completes or
// rolls back, acts only while every name still holds one of those files, and
// leaves a final name that another file took since (naming it).
TEST(ReplacementJournalTest, RecoveryActsOnlyOnTheFilesTheJournalRecorded) {
    SetOutputOwner(0);
    struct Case {
        const char* what;
        bool rollBack;
        bool removal;       // p.c is removed (otherwise p.a replaced, renamed already)
        bool changed;       // another file took the final name since
        const char* after;  // the final name's contents after recovery
    };
    const Case cases[] = {
        {"roll back, unchanged", true, false, false, "old"},
        {"roll back, changed since", true, false, true, "other"},
        {"removal completed, unchanged", false, true, false, "absent"},
        {"removal completed, changed since", false, true, true, "other"},
        {"removal rolled back, done already", true, true, false, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir dir;
        const std::string folder = Platform::PathText(dir.Path()) + "/";
        const char* finalName = c.removal ? "p.c" : "p.a";
        const std::string secondName = NameOf(MakeHiddenName(folder, SecondNameSuffix));
        const std::string temporary = NameOf(MakeHiddenName(folder, TemporarySuffix));
        dir.WriteFile(secondName, "old");
        JournalFile file{finalName, "", secondName, "", IdentityOf(dir.Path() / secondName)};
        if (c.removal) {
            // Removed already when the journal rolls back, still there otherwise.
            if (!c.rollBack) fs::create_hard_link(dir.Path() / secondName, dir.Path() / finalName);
        } else {
            dir.WriteFile(finalName, "new");
            file.temporary = temporary;
            file.newIdentity = IdentityOf(dir.Path() / finalName);
        }
        if (c.changed) {
            fs::remove(dir.Path() / finalName);
            dir.WriteFile(finalName, "other");
        }
        const std::string journal = NameOf(MakeHiddenName(folder, JournalSuffix));
        dir.WriteFile(journal, JournalText(2, c.rollBack, {file}));

        std::vector<std::string> notes;
        std::vector<std::string> refusals;
        EXPECT_EQ(RecoverReplacements(folder, 0, IsOutput, notes, refusals), !c.changed);
        EXPECT_EQ(Contents(dir.Path() / finalName), c.after);
        if (c.changed) {
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_NE(refusals[0].find(std::string(": ") + finalName + " changed since"),
                      std::string::npos)
                << refusals[0];
            EXPECT_TRUE(fs::exists(dir.Path() / journal));
            EXPECT_EQ(Contents(dir.Path() / secondName), "old");
        } else {
            EXPECT_TRUE(refusals.empty());
            std::vector<std::string> expected;
            if (std::string(c.after) != "absent") expected.push_back(finalName);
            EXPECT_EQ(NamesIn(dir.Path()), expected);
        }
    }
}

// A journal written before the identities were recorded is still completed.
TEST(ReplacementJournalTest, AFirstVersionJournalIsStillCompleted) {
    SetOutputOwner(0);
    TestSupport::TempDir dir;
    const std::string folder = Platform::PathText(dir.Path()) + "/";
    const std::string secondName = NameOf(MakeHiddenName(folder, SecondNameSuffix));
    const std::string temporary = NameOf(MakeHiddenName(folder, TemporarySuffix));
    dir.WriteFile("p.a", "old");
    fs::create_hard_link(dir.Path() / "p.a", dir.Path() / secondName);
    dir.WriteFile(temporary, "new");
    dir.WriteFile(NameOf(MakeHiddenName(folder, JournalSuffix)),
                  JournalText(1, false, {{"p.a", temporary, secondName, "", ""}}));
    std::vector<std::string> notes;
    std::vector<std::string> refusals;
    EXPECT_TRUE(RecoverReplacements(folder, 0, IsOutput, notes, refusals));
    EXPECT_EQ(notes, (std::vector<std::string>{"completed the interrupted replacement of p.a"}));
    EXPECT_EQ(Contents(dir.Path() / "p.a"), "new");
    EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"p.a"}));
}

TEST(OutputLockTest, NamesTheLockAfterThePrefix) {
    struct Case {
        const char* prefix;
        const char* lockPath;
    };
    const Case cases[] = {
        {"out/", "out/.korvath.lock"},
        {"out/v2-", "out/.v2-korvath.lock"},
        {"", ".korvath.lock"},
        {"a/b/c", "a/b/.ckorvath.lock"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputLock::LockPathFor(c.prefix), c.lockPath) << c.prefix;
    }
}

TEST(OutputLockTest, OneWriterOrManyReaders) {
    TestSupport::TempDir dir;
    const std::string prefix = dir.Path().string() + "/";
    using Mode = OutputLock::Mode;
    using Result = OutputLock::Result;
    {
        OutputLock writer;
        ASSERT_EQ(writer.Lock(prefix, Mode::Exclusive, false, nullptr, nullptr), Result::Locked);
        OutputLock second;
        EXPECT_EQ(second.Lock(prefix, Mode::Exclusive, false, nullptr, nullptr), Result::Busy);
        OutputLock reader;
        EXPECT_EQ(reader.Lock(prefix, Mode::Shared, false, nullptr, nullptr), Result::Busy);
    }
    OutputLock reader;
    ASSERT_EQ(reader.Lock(prefix, Mode::Shared, false, nullptr, nullptr), Result::Locked);
    OutputLock otherReader;
    EXPECT_EQ(otherReader.Lock(prefix, Mode::Shared, false, nullptr, nullptr), Result::Locked);
    OutputLock writer;
    EXPECT_EQ(writer.Lock(prefix, Mode::Exclusive, false, nullptr, nullptr), Result::Busy);
    OutputLock missing;
    EXPECT_EQ(missing.Lock(prefix + "no/such/", Mode::Exclusive, false, nullptr, nullptr),
              Result::Failed);
    EXPECT_EQ(missing.LastError(), ENOENT);
}

// The holder of the lock removes the temporaries and second names a killed
// holder left; those of another lock stay.
TEST(OutputLockTest, TheHolderRemovesWhatAKilledHolderLeft) {
    TestSupport::TempDir dir;
    const std::string prefix = dir.Path().string() + "/";
    const std::string other = dir.Path().string() + "/other-";
    {
        OutputLock earlier;
        ASSERT_EQ(earlier.Lock(other, OutputLock::Mode::Exclusive, false, nullptr, nullptr),
                  OutputLock::Result::Locked);
        std::vector<std::string> notes;
        earlier.TakeOwnership(IsOutput, notes, notes);
        dir.WriteFile(NameOf(MakeHiddenName("", TemporarySuffix)), "another lock's");
    }
    {
        OutputLock killed;
        ASSERT_EQ(killed.Lock(prefix, OutputLock::Mode::Exclusive, false, nullptr, nullptr),
                  OutputLock::Result::Locked);
        std::vector<std::string> notes;
        killed.TakeOwnership(IsOutput, notes, notes);
        dir.WriteFile(NameOf(MakeHiddenName("", TemporarySuffix)), "left");
        dir.WriteFile(NameOf(MakeHiddenName("", SecondNameSuffix)), "left");
    }
    EXPECT_EQ(NamesIn(dir.Path()).size(), 5u);  // two locks, three hidden files

    OutputLock next;
    ASSERT_EQ(next.Lock(prefix, OutputLock::Mode::Exclusive, false, nullptr, nullptr),
              OutputLock::Result::Locked);
    std::vector<std::string> notes;
    EXPECT_TRUE(next.TakeOwnership(IsOutput, notes, notes));
    EXPECT_TRUE(notes.empty());
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(prefix + "report.json", "{}", error)) << error;
    std::vector<std::string> names = NamesIn(dir.Path());
    ASSERT_EQ(names.size(), 4u);
    EXPECT_TRUE(IsHiddenNameOf(names[0], OutputLock::OwnerOf(OutputLock::LockPathFor(other)),
                               TemporarySuffix))
        << names[0];
    EXPECT_EQ(names[1], ".korvath.lock");
    EXPECT_EQ(names[2], ".other-korvath.lock");
    EXPECT_EQ(names[3], "report.json");
}

}  // namespace
}  // namespace LibBrannock
