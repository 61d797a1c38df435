// korvath-packer: turns the client files named by a pack list into the pack
// archives of a game, as the server configuration describes.
//
// Exit codes: 0 after the help text, the version, or a run whose every pack
// was written (single files may have been refused; each is reported), 1 when
// the command line or a configuration cannot be used, or when the run had to
// stop, 2 when the run went through but a pack or the pack list could not be
// written, a run under --strict found a problem with a single file, or the
// report or the state file could not be written.

#include <sched.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cxxopts.hpp>
#include <optional>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "BuildState.h"
#include "ConsolePrint.h"
#include "Emerger.h"
#include "GuardedMain.h"
#include "KorvathVersion.h"
#include "OutputGuard.h"
#include "ProcessLocale.h"
#include "ProgressLine.h"
#include "RunReport.h"
#include "StrictChecks.h"

namespace {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitRunFailed = 2;

constexpr const char* DefaultPackFile = "emerge.json";

struct CommandLine {
    bool help = false;
    bool version = false;
    std::string helpText;
    std::optional<std::string> packFile;
    std::optional<std::string> serverFile;
    std::optional<std::string> outputDir;
    std::vector<std::string> exclusiveFiles;
    unsigned jobs = 1;
    RunOptions runOptions;
    bool strict = false;
    std::optional<std::string> reportFile;
    std::optional<std::string> stateFile;
    bool progress = true;
    bool noWait = false;
};

// The number of processors this process may run on; 1 when it cannot be told.
unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

// The most worker threads a run is given; more would only cost memory.
constexpr unsigned MaxJobs = 1024;

// Parses the command line into `commandLine`. Returns false after printing
// one line that names the problem when the option library rejects it.
bool ParseCommandLine(int argc, char** argv, CommandLine& commandLine) {
    const std::string programName = (argc > 0 && argv[0] != nullptr) ? argv[0] : "korvath-packer";
    try {
        cxxopts::Options options(programName, "Game packer for Korvath projects");
        // clang-format off
        options.add_options()
            ("c,config", "Pack configuration", cxxopts::value<std::string>())
            ("s,server", "Server configuration file", cxxopts::value<std::string>())
            ("o,outdir", "Output directory", cxxopts::value<std::string>())
            ("f,files",
             "Pack one or more files (if not specified the program will pack all the files)",
             cxxopts::value<std::vector<std::string>>())
            ("j,jobs",
             "Read and encode files on this many threads (default: the processors this process "
             "may use); the packs are the same for every number",
             cxxopts::value<unsigned>())
            ("h,help", "Print usage")
            ("version", "Print the version")
            ("reproducible",
             "Same bytes for the same input: walk folders in byte order of the names, "
             "seed scramble keys with a fixed time")
            ("key-time", "Time in seconds that seeds the scramble keys (implies --reproducible; "
             "default 0)", cxxopts::value<uint32_t>())
            ("strict",
             "Refuse unknown keys and pack names; a problem with any single file fails the run")
            ("report", "Write a JSON report of the run to this file",
             cxxopts::value<std::string>())
            ("dry-run", "Check and print everything a run would, but write no file")
            ("state", "Rebuild only the packs whose input, settings or output changed since "
             "the run that wrote this state file", cxxopts::value<std::string>())
            ("no-progress", "Show no progress line on a terminal's standard error")
            ("no-wait", "When another run is writing into the same output place, refuse "
             "(exit 1) instead of waiting for it");
        // clang-format on

        const cxxopts::ParseResult result = options.parse(argc, argv);
        if (result.count("help") > 0) {
            commandLine.help = true;
            commandLine.helpText = options.help();
            return true;
        }
        if (result.count("version") > 0) {
            commandLine.version = true;
            return true;
        }
        if (result.count("config") > 0) {
            commandLine.packFile = result["config"].as<std::string>();
        }
        if (result.count("server") > 0) {
            commandLine.serverFile = result["server"].as<std::string>();
        }
        if (result.count("outdir") > 0) {
            commandLine.outputDir = result["outdir"].as<std::string>();
        }
        if (result.count("files") > 0) {
            commandLine.exclusiveFiles = result["files"].as<std::vector<std::string>>();
        }
        commandLine.jobs = UsableProcessors();
        if (result.count("jobs") > 0) {
            commandLine.jobs = result["jobs"].as<unsigned>();
            if (commandLine.jobs == 0 || commandLine.jobs > MaxJobs) {
                ConsolePrint("Invalid command line: --jobs must be from 1 to %u\n", MaxJobs);
                return false;
            }
        }
        if (result.count("reproducible") > 0 || result.count("key-time") > 0) {
            commandLine.runOptions.sortedWalk = true;
            commandLine.runOptions.keyTime =
                result.count("key-time") > 0 ? result["key-time"].as<uint32_t>() : 0;
        }
        commandLine.strict = result.count("strict") > 0;
        commandLine.runOptions.dryRun = result.count("dry-run") > 0;
        commandLine.progress = result.count("no-progress") == 0;
        commandLine.noWait = result.count("no-wait") > 0;
        if (result.count("state") > 0) {
            commandLine.stateFile = result["state"].as<std::string>();
        }
        if (result.count("report") > 0) {
            commandLine.reportFile = result["report"].as<std::string>();
        }
        return true;
    } catch (const cxxopts::exceptions::exception& error) {
        ConsolePrint("Invalid command line: %s\n", error.what());
        return false;
    }
}

// Loads the configuration into `emerger` and runs it as `commandLine` asks.
// Returns the exit code.
int EmergeAll(const CommandLine& commandLine, Emerger& emerger, OutputGuard& guard) {
    const std::string packFile = commandLine.packFile.value_or(DefaultPackFile);
    emerger.SetOutputDir(*commandLine.outputDir);
    emerger.SetRunOptions(commandLine.runOptions);
    emerger.SetJobs(commandLine.jobs);
    if (!emerger.LoadServerConfig(*commandLine.serverFile)) {
        ConsolePrint("Unable to load server configuration file\n");
        return ExitFailure;
    }
    if (!emerger.LoadConfig(packFile)) {
        ConsolePrint("Cannot load configuration file\n");
        return ExitFailure;
    }
    if (!emerger.CanEmerge()) {
        ConsolePrint("Unable to emerge! Please check json files...\n");
        return ExitFailure;
    }
    if (commandLine.strict) {
        const size_t problems =
            CheckStrictly(emerger, *commandLine.serverFile, packFile, commandLine.exclusiveFiles);
        if (problems > 0) {
            ConsolePrint("Refused by --strict: %zu problem%s\n", problems,
                         problems == 1 ? "" : "s");
            return ExitFailure;
        }
    }

    if (!commandLine.runOptions.dryRun &&
        !guard.LockOutput(*commandLine.outputDir, !commandLine.noWait)) {
        return ExitFailure;
    }

    BuildState state;
    if (commandLine.stateFile) {
        state.Load(*commandLine.stateFile, KorvathVersion, *commandLine.serverFile, packFile,
                   *commandLine.outputDir, commandLine.runOptions);
        emerger.SetBuildState(&state);
    }

    ProgressLine progress;
    if (commandLine.progress && ProgressLine::StandardErrorIsTerminal()) {
        emerger.SetProgress(&progress);
        SetConsoleMessageHook([](void* line) { static_cast<ProgressLine*>(line)->Erase(); },
                              &progress);
    }

    const auto start = std::chrono::steady_clock::now();
    const RunOutcome outcome = emerger.Emerge(commandLine.exclusiveFiles);
    const auto end = std::chrono::steady_clock::now();
    SetConsoleMessageHook(nullptr, nullptr);
    progress.Erase();
    // Also after a stop: the packs finished before it are recorded.
    bool stateSaved = true;
    if (commandLine.stateFile && !commandLine.runOptions.dryRun) {
        std::string error;
        stateSaved = state.Save(error);
        if (!stateSaved) {
            ConsolePrint("--> ERROR: cannot write the state file %s: %s\n",
                         commandLine.stateFile->c_str(), error.c_str());
        }
    }
    if (outcome == RunOutcome::Aborted) {
        return ExitFailure;  // the reason has been printed
    }
    if (!stateSaved) {
        return ExitRunFailed;
    }
    const double elapsed_seconds = std::chrono::duration<double>(end - start).count();
    const RunTally& tally = emerger.GetTally();
    if (tally.Failed()) {
        ConsolePrint("--> ERROR: %zu of %zu packs failed%s; emerged in %fs\n", tally.failedPacks,
                     tally.packs,
                     tally.finishFailed ? " and the pack list could not be written" : "",
                     elapsed_seconds);
        return ExitRunFailed;
    }
    const size_t fileProblems = emerger.GetRecord().FileProblemCount();
    if (commandLine.strict && fileProblems > 0) {
        ConsolePrint("Failed! %zu file problem%s under --strict, emerged in %fs\n", fileProblems,
                     fileProblems == 1 ? "" : "s", elapsed_seconds);
        return ExitRunFailed;
    }
    ConsolePrint("Success! Emerged in %fs\n", elapsed_seconds);
    return ExitSuccess;
}

// Writes the run report of a run that ended with `exitCode`. Returns the
// exit code, made a failed run's when the report cannot be written.
int WriteReport(const CommandLine& commandLine, const Emerger& emerger, int argc, char** argv,
                std::chrono::system_clock::time_point startTime,
                std::chrono::steady_clock::time_point start, int exitCode) {
    RunReportHeader header;
    header.toolName = "korvath-packer";
    header.toolVersion = KorvathVersion;
    header.commandLine.assign(argv, argv + argc);
    header.startTime = startTime;
    header.durationSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    header.exitCode = exitCode;
    header.dryRun = commandLine.runOptions.dryRun;
    std::string error;
    if (!WriteFileAtomically(*commandLine.reportFile, FormatRunReport(header, emerger.GetRecord()),
                             error)) {
        ConsolePrint("--> ERROR: cannot write the report %s: %s\n", commandLine.reportFile->c_str(),
                     error.c_str());
        return exitCode == ExitSuccess ? ExitRunFailed : exitCode;
    }
    return exitCode;
}

int Run(int argc, char** argv) {
    const auto startTime = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    // The back ends lower-case in-pack names through the global locale, which
    // must therefore handle UTF-8; without it non-ASCII names would be mangled.
    const bool localeInstalled = InstallProcessLocale();

    ConsolePrint("Korvath Game Packer (Copyright 2026 Korvath contributors)\n");
    if (!localeInstalled) {
        ConsolePrint("Cannot set up a UTF-8 locale: non-ASCII names could not be lowered\n");
        return ExitFailure;
    }

    CommandLine commandLine;
    if (!ParseCommandLine(argc, argv, commandLine)) {
        return ExitFailure;
    }
    if (commandLine.help) {
        std::fputs(commandLine.helpText.c_str(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return ExitSuccess;
    }
    // Like the help, the version wins over every check but the help itself.
    if (commandLine.version) {
        ConsolePrint("korvath-packer %s\n", KorvathVersion);
        return ExitSuccess;
    }

    OutputGuard guard;
    guard.GuardReport(commandLine.reportFile);
    Emerger emerger;
    int exitCode = ExitFailure;
    if (!commandLine.serverFile) {
        ConsolePrint("Please provide a server configuration file\n");
    } else if (!commandLine.outputDir) {
        ConsolePrint("Please set the output directory");
    } else {
        exitCode = EmergeAll(commandLine, emerger, guard);
    }
    if (commandLine.reportFile) {
        exitCode = WriteReport(commandLine, emerger, argc, argv, startTime, start, exitCode);
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) { return RunGuarded(Run, argc, argv, ExitFailure); }
