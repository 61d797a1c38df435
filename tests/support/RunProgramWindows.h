#pragma once

// RunProgram on Windows: the child is started with CreateProcessW, its
// standard output and error come back through two pipes, its standard input
// is NUL. The interface is the one of RunProgram.h; include that header.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TempDir.h"

// The type of a resource limit, as the POSIX headers name it, so that the
// tests that set one read the same on both systems.
using rlim_t = uint64_t;

namespace TestSupport {

struct ProgramRun {
    int exitCode = -1;  // -1 when the program did not end normally
    int signal = 0;     // always 0: Windows has no signals
    // The exit code as Windows reports it; for a program that ended by an
    // exception or a console control event, the status that ended it
    // (0xC0000005, 0xC000013A, ...), where exitCode is -1.
    uint32_t windowsExitCode = 0;
    std::string standardOutput;
    std::string standardError;
    // False when a memory limit was asked for and the system did not hold
    // the child to it (Wine keeps no account of a job's memory).
    bool limitHeld = true;
};

struct ProgramLimits {
    // The most memory the child may commit, set through a job object: the
    // nearest Windows has to RLIMIT_AS.
    std::optional<rlim_t> addressSpaceBytes;
};

namespace Detail {

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::wstring WideText(std::string_view utf8) {
    std::wstring wide;
    if (utf8.empty()) {
        return wide;
    }
    const int length = static_cast<int>(utf8.size());
    wide.resize(
        static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0)));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(),
                        static_cast<int>(wide.size()));
    return wide;
}

// Appends `argument` to a command line so that the C library's parsing of
// the child (and CommandLineToArgvW) gives it back unchanged: quotes around
// it when it holds a space, a tab or a quote, or is empty; a quote escaped
// with a backslash, and the backslashes before a quote or the closing quote
// doubled.
inline void AppendQuoted(std::wstring& commandLine, const std::wstring& argument) {
    if (!commandLine.empty()) {
        commandLine += L' ';
    }
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        commandLine += argument;
        return;
    }
    commandLine += L'"';
    size_t backslashes = 0;
    for (const wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        if (character == L'"') {
            commandLine.append(backslashes * 2 + 1, L'\\');
        } else {
            commandLine.append(backslashes, L'\\');
        }
        backslashes = 0;
        commandLine += character;
    }
    commandLine.append(backslashes * 2, L'\\');
    commandLine += L'"';
}

// Reads everything from `pipe` until the writer closes it.
inline std::string ReadPipe(HANDLE pipe) {
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        content.append(buffer, got);
    }
    return content;
}

// A handle closed when it goes out of scope.
struct OwnedHandle {
    HANDLE handle = nullptr;
    OwnedHandle() = default;
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { Close(); }
    void Close() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        handle = nullptr;
    }
};

// A pipe whose writing end the child inherits.
inline bool MakeChildPipe(OwnedHandle& reading, OwnedHandle& writing) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&reading.handle, &writing.handle, &inherited, 0)) {
        return false;
    }
    return SetHandleInformation(reading.handle, HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace Detail

// Runs `program` with the arguments `arguments` (the program's own name,
// argument zero, is the last part of `program` without ".exe") in `workingDirectory`, with
// an empty standard input, and waits for it. `program` is UTF-8.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& workingDirectory,
                             const ProgramLimits& limits = {}) {
    ProgramRun run;
    const std::wstring programPath = Detail::WideText(program);
    std::wstring commandLine;
    // Argument zero as a user types the command: "korvath-packer", the
    // ".exe" left to the system, as the name is on POSIX systems.
    std::filesystem::path programName = std::filesystem::path(programPath).filename();
    if (_wcsicmp(programName.extension().c_str(), L".exe") == 0) {
        programName.replace_extension();
    }
    Detail::AppendQuoted(commandLine, programName.wstring());
    for (const std::string& argument : arguments) {
        Detail::AppendQuoted(commandLine, Detail::WideText(argument));
    }

    Detail::OwnedHandle outRead;
    Detail::OwnedHandle outWrite;
    Detail::OwnedHandle errRead;
    Detail::OwnedHandle errWrite;
    Detail::OwnedHandle input;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    input.handle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr);
    if (input.handle == INVALID_HANDLE_VALUE || !Detail::MakeChildPipe(outRead, outWrite) ||
        !Detail::MakeChildPipe(errRead, errWrite)) {
        ADD_FAILURE() << "cannot make the pipes for " << program;
        return run;
    }

    Detail::OwnedHandle job;
    if (limits.addressSpaceBytes) {
        job.handle = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
        limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limit.ProcessMemoryLimit = static_cast<SIZE_T>(*limits.addressSpaceBytes);
        if (job.handle == nullptr ||
            !SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limit,
                                     sizeof limit)) {
            ADD_FAILURE() << "cannot limit the memory of " << program;
            return run;
        }
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.handle;
    startup.hStdOutput = outWrite.handle;
    startup.hStdError = errWrite.handle;
    PROCESS_INFORMATION process{};
    std::fflush(stdout);
    std::fflush(stderr);
    // Suspended until it is in the job, so that the limit holds from its
    // first instruction.
    const std::wstring directory = workingDirectory.wstring();
    if (!CreateProcessW(programPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        // What the POSIX form reports when the child cannot run the program.
        run.exitCode = 127;
        return run;
    }
    Detail::OwnedHandle processHandle;
    Detail::OwnedHandle threadHandle;
    processHandle.handle = process.hProcess;
    threadHandle.handle = process.hThread;
    if (job.handle != nullptr && !AssignProcessToJobObject(job.handle, process.hProcess)) {
        TerminateProcess(process.hProcess, 1);
        ADD_FAILURE() << "cannot limit the memory of " << program;
        return run;
    }
    ResumeThread(process.hThread);

    // The pipes end when the child and every process it started have closed
    // their writing ends, ours included.
    outWrite.Close();
    errWrite.Close();
    input.Close();
    std::string standardError;
    std::thread errorReader([&] { standardError = Detail::ReadPipe(errRead.handle); });
    run.standardOutput = Detail::ReadPipe(outRead.handle);
    errorReader.join();
    run.standardError = std::move(standardError);

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.hProcess, &exitCode)) {
        ADD_FAILURE() << "cannot wait for " << program;
        return run;
    }
    run.windowsExitCode = exitCode;
    if (job.handle != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION used{};
        run.limitHeld = QueryInformationJobObject(job.handle, JobObjectExtendedLimitInformation,
                                                  &used, sizeof used, nullptr) &&
                        used.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY &&
                        used.PeakProcessMemoryUsed > 0 &&
                        used.PeakProcessMemoryUsed <= *limits.addressSpaceBytes;
    }
    // Codes from 0xC0000000 on are the statuses of an abnormal end.
    if (exitCode < 0xC0000000U) {
        run.exitCode = static_cast<int>(exitCode);
    }
    return run;
}

}  // namespace TestSupport
