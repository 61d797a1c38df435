// A stop request handed to the stop handler as the system hands it: the
// listed temporaries go, the other files stay, and the process ends as the
// request would have ended it. On Windows a child process (this test
// program, running the disabled case below) takes a console control event;
// POSIX signals are tested by whole runs in reliability/StopTest.cpp.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform.h"
#include "output/TemporaryRegistry.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace Platform = LibBrannock::Platform;

// The folder the child writes into, handed down in the environment.
constexpr const char* ChildFolderVariable = "KORVATH_STOP_REQUEST_FOLDER";
constexpr const char* ChildEventVariable = "KORVATH_STOP_REQUEST_EVENT";

// An event that asks for no stop (3 is none of the console's events) is left
// to the system, whether a handler is in place in this process or not.
TEST(StopRequestTest, AnEventThatAsksForNoStopIsLeftToTheSystem) {
    EXPECT_FALSE(Platform::DeliverStopRequestForTesting(3));
}

// Run by StopRequestTest.EachConsoleEventRemovesTheTemporaries in a child
// process; does nothing when started any other way.
TEST(StopRequestChild, DISABLED_ListsATemporaryAndIsStopped) {
    const char* folder = std::getenv(ChildFolderVariable);
    const char* event = std::getenv(ChildEventVariable);
    if (folder == nullptr || event == nullptr) {
        GTEST_SKIP() << "started by StopRequestTest only";
    }
    const std::string temporary = std::string(folder) + "/.korvath-test.tmp";
    ASSERT_GE(LibBrannock::ListTemporary(temporary), 0);
    int descriptor = -1;
    ASSERT_EQ(Platform::CreateExclusive(temporary, descriptor), 0);
    size_t written = 0;
    ASSERT_EQ(Platform::WriteAt(descriptor, "part", 4, 0, written), 0);
    Platform::DeliverStopRequestForTesting(static_cast<unsigned>(std::atoi(event)));
    FAIL() << "the stop request " << event << " did not end the process";
}

TEST(StopRequestTest, EachConsoleEventRemovesTheTemporariesAndEndsAsCtrlCDoes) {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX has no console control events; its signals are tested by whole runs";
#else
    const std::string program = ::testing::internal::GetArgvs()[0];
    // Ctrl+C, Ctrl+Break, a closed console, log-off and shut-down.
    for (const unsigned event : {0u, 1u, 2u, 5u, 6u}) {
        SCOPED_TRACE("event " + std::to_string(event));
        TestSupport::TempDir dir;
        dir.WriteFile("kept.txt", "an earlier file");
        const std::string folder = Platform::PathText(dir.Path());
        ASSERT_EQ(_putenv_s(ChildFolderVariable, folder.c_str()), 0);
        ASSERT_EQ(_putenv_s(ChildEventVariable, std::to_string(event).c_str()), 0);
        const TestSupport::ProgramRun run = TestSupport::RunProgram(
            Platform::PathText(std::filesystem::absolute(Platform::NativePath(program))),
            {"--gtest_filter=StopRequestChild.*", "--gtest_also_run_disabled_tests"}, dir.Path());
        _putenv_s(ChildFolderVariable, "");
        _putenv_s(ChildEventVariable, "");
        // STATUS_CONTROL_C_EXIT, what a console program ended by Ctrl+C gives.
        EXPECT_EQ(run.windowsExitCode, uint32_t{0xC000013A}) << run.standardOutput;
        EXPECT_EQ(run.standardOutput.find("did not end the process"), std::string::npos)
            << run.standardOutput;
        EXPECT_FALSE(std::filesystem::exists(dir / ".korvath-test.tmp"));
        const std::string expected = "an earlier file";
        EXPECT_EQ(TestSupport::ReadFileBytes(dir / "kept.txt"),
                  std::vector<uint8_t>(expected.begin(), expected.end()));
    }
#endif
}

}  // namespace
