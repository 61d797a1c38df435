#pragma once

// Runs a program in a child process and collects its exit code, standard
// output and standard error, for tests of whole programs.
//
//   TestSupport::ProgramRun run = TestSupport::RunProgram(
//       KORVATH_PACKER_EXE, {"-s", "server.json", "-o", "out/"}, workDir.Path());
//   EXPECT_EQ(run.exitCode, 0);
//   EXPECT_EQ(run.standardError, "");

#ifdef _WIN32
#include "RunProgramWindows.h"
#else

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"

namespace TestSupport {

struct ProgramRun {
    int exitCode = -1;  // -1 when the program did not end normally
    int signal = 0;     // the signal that ended it, if any
    std::string standardOutput;
    std::string standardError;
    bool limitHeld = true;  // the limits of ProgramLimits always hold here
};

struct ProgramLimits {
    std::optional<rlim_t> addressSpaceBytes;  // RLIMIT_AS of the child
};

namespace Detail {

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace Detail

// Runs `program` with the arguments `arguments` (the program's own name,
// argument zero, is the last part of `program`) in `workingDirectory`, with
// an empty standard input, and waits for it.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& workingDirectory,
                             const ProgramLimits& limits = {}) {
    TempDir outputDir;
    const std::string outPath = (outputDir / "stdout").string();
    const std::string errPath = (outputDir / "stderr").string();

    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(std::filesystem::path(program).filename().string());
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argumentTexts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(workingDirectory.c_str()) != 0) {
            _exit(127);
        }
        if (limits.addressSpaceBytes) {
            const rlimit limit{*limits.addressSpaceBytes, *limits.addressSpaceBytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(127);
            }
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }

    ProgramRun run;
    if (child < 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "cannot wait for " << program;
            return run;
        }
    }
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    run.standardOutput = Detail::ReadWholeFile(outPath);
    run.standardError = Detail::ReadWholeFile(errPath);
    return run;
}

}  // namespace TestSupport

#endif  // _WIN32
