#pragma once

// Runs one of the programs as RunProgram does and expects what every run of
// them must show, whatever its exit code: it ended by itself, not by a
// signal, and printed nothing on standard error (both programs print
// everything on standard output).
//
//   TestSupport::ProgramRun run = TestSupport::RunCleanly(
//       KORVATH_INSPECT_EXE, {"list", "-s", "server.json", "out/p"}, dir.Path());

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace TestSupport {

inline ProgramRun RunCleanly(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& workingDirectory,
                             const ProgramLimits& limits = {}) {
    ProgramRun run = RunProgram(program, arguments, workingDirectory, limits);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.standardError, "");
    return run;
}

}  // namespace TestSupport
