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
bool IsOutput(const std::string& name) { return name == "p.a" || name == "p.b"; }

class ReplacementTest : public ::testing::Test {
protected:
    std::string PathOf(const char* name) const { return (dir / name).string(); }

    void WriteOld() {
        dir.WriteFile("p.a", "old a");
        dir.WriteFile("p.b", "old b, longer");
    }

    // Writes the new files and replaces the old ones with them.
    bool ReplaceWithNew(int& error, std::string& failedPath) {
        AtomicFile a;
        AtomicFile b;
        if (!a.Create(PathOf("p.a")) || !a.Write("new a", 5) || !b.Create(PathOf("p.b")) ||
            !b.Write("new b", 5)) {
            ADD_FAILURE() << "cannot write the temporaries";
            return false;
        }
        return ReplaceTogether({&a, &b}, error, failedPath);
    }

    // "old" or "new" when both files are of that version, "mixed" otherwise.
    std::string Version() const {
        const std::vector<uint8_t> aBytes = TestSupport::ReadFileBytes(dir / "p.a");
        const std::vector<uint8_t> bBytes = TestSupport::ReadFileBytes(dir / "p.b");
        const std::string a(aBytes.begin(), aBytes.end());
        const std::string b(bBytes.begin(), bBytes.end());
        if (a == "old a" && b == "old b, longer") return "old";
        if (a == "new a" && b == "new b") return "new";
        return "mixed: " + a + " / " + b;
    }

    TestSupport::TempDir dir;
};

TEST_F(ReplacementTest, ReplacesEveryFileAndLeavesNothingElse) {
    for (const bool withOld : {false, true}) {
        SCOPED_TRACE(withOld ? "over old files" : "new files");
        if (withOld) WriteOld();
        int error = 0;
        std::string failedPath;
        ASSERT_TRUE(ReplaceWithNew(error, failedPath)) << failedPath << ": " << error;
        FinishRemovals();
        EXPECT_EQ(Version(), "new");
        EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"p.a", "p.b"}));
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
        EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"p.a", "p.b"}));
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
[[noreturn]] void ReplaceAndEnd(const std::string& folder, OutputCall call, int nth) {
    TestSupport::FailingOutputSystem dying(call, nth, 0);
    int error = 0;
    std::string failedPath;
    AtomicFile a;
    AtomicFile b;
    const bool replaced = a.Create(folder + "p.a") && a.Write("new a", 5) &&
                          b.Create(folder + "p.b") && b.Write("new b", 5) &&
                          ReplaceTogether({&a, &b}, error, failedPath);
    std::_Exit(replaced ? 0 : 1);
}

// Where Windows has no fork, the dying process is this test program again,
// running the disabled case below with its folder and step in the
// environment.
constexpr const char* DeathFolderVariable = "KORVATH_DEATH_FOLDER";
constexpr const char* DeathCallVariable = "KORVATH_DEATH_CALL";
constexpr const char* DeathNumberVariable = "KORVATH_DEATH_NUMBER";

TEST(ReplacementDeathChild, DISABLED_DiesAtTheChosenStep) {
    const char* folder = std::getenv(DeathFolderVariable);
    const char* call = std::getenv(DeathCallVariable);
    const char* number = std::getenv(DeathNumberVariable);
    if (folder == nullptr || call == nullptr || number == nullptr || *folder == '\0') {
        GTEST_SKIP()
            << "started by ReplacementTest.ADeathAtAnyStepLeavesOldOrNewAfterRecovery only";
    }
    ReplaceAndEnd(folder, static_cast<OutputCall>(std::atoi(call)), std::atoi(number));
}

// Runs ReplaceAndEnd in another process; its exit code, -1 when it did not
// end normally.
int ReplaceInAnotherProcess(const TestSupport::TempDir& dir, OutputCall call, int nth) {
    const std::string folder = Platform::PathText(dir.Path()) + "/";
#ifdef _WIN32
    const std::string program = ::testing::internal::GetArgvs()[0];
    _putenv_s(DeathFolderVariable, folder.c_str());
    _putenv_s(DeathCallVariable, std::to_string(static_cast<int>(call)).c_str());
    _putenv_s(DeathNumberVariable, std::to_string(nth).c_str());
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
        ReplaceAndEnd(folder, call, nth);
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
TEST_F(ReplacementTest, ADeathAtAnyStepLeavesOldOrNewAfterRecovery) {
    const OutputCall calls[] = {OutputCall::Sync,   OutputCall::Link,       OutputCall::Write,
                                OutputCall::Rename, OutputCall::SyncFolder, OutputCall::Unlink};
    for (const OutputCall call : calls) {
        for (int nth = 1; nth <= 5; ++nth) {
            SCOPED_TRACE("call kind " + std::to_string(static_cast<int>(call)) + ", number " +
                         std::to_string(nth));
            WriteOld();
            FinishRemovals();  // no thread of this process may hold a lock across a fork
            const int exitCode = ReplaceInAnotherProcess(dir, call, nth);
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
        }
    }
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
