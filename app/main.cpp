// korvath-packer: turns the client files named by a pack list into the pack
// archives of a game, as the server configuration describes.
//
// Exit codes: 0 after the help text, the version, or a run whose every pack
// was written (single files may have been refused; each is reported), 1 when
// the command line or a configuration cannot be used, or when the run had to
// stop, 2 when the run went through but a pack or the pack list could not be
// written, a run under --strict found a problem with a single file, or the
// report or the state file could not be written.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cxxopts.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "BuildState.h"
#include "ConsolePrint.h"
#include "Emerger.h"
#include "GameRegistry.h"
#include "GuardedMain.h"
#include "InputFile.h"
#include "KorvathVersion.h"
#include "OutputGuard.h"
#include "Platform.h"
#include "ProcessLocale.h"
#include "ProgressLine.h"
#include "RunReport.h"
#include "RunSummary.h"
#include "output/AtomicFile.h"

namespace {

namespace Platform = LibBrannock::Platform;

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
    std::vector<std::string> strayWords;  // words that belong to no option
    bool noWait = false;
    std::optional<std::string> directory;  // -C: the folder to work in
    bool quiet = false;
};

// The --report value that sends the report to standard output.
constexpr const char* ReportToStandardOutput = "-";

bool ReportsToStandardOutput(const CommandLine& commandLine) {
    return commandLine.reportFile == ReportToStandardOutput;
}

constexpr const char* TryHelp = "Try 'korvath-packer --help'.\n";

// A problem of the command line or of the files it names, found before any
// configuration is read; kept for the report.
struct EarlyProblem {
    const char* code;
    std::string line;  // as printed, without its line end
};

// The number of processors this process may run on; 1 when it cannot be told.
unsigned UsableProcessors() {
    const unsigned count = LibBrannock::Platform::UsableProcessors();
    return count > 0 ? count : 1;
}

// The most worker threads a run is given; more would only cost memory.
constexpr unsigned MaxJobs = 1024;

// Parses the command line into `commandLine`. Returns false, with `error`
// set to the lines that name the problem, when the option library rejects
// it; nothing is printed, since the banner comes first.
bool ParseCommandLine(int argc, char** argv, CommandLine& commandLine, std::string& error) {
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
             cxxopts::value<std::string>())
            ("h,help", "Print usage")
            ("version", "Print the version")
            ("reproducible",
             "Same bytes for the same input: walk folders in byte order of the names, "
             "seed scramble keys with a fixed time")
            ("key-time", "Time in seconds that seeds the scramble keys (implies --reproducible; "
             "default 0)", cxxopts::value<uint32_t>())
            ("strict",
             "Refuse unknown keys and pack names; a problem with any single file fails the run")
            ("report", "Write a JSON report of the run to this file; - writes it to standard "
             "output and the run's lines to standard error", cxxopts::value<std::string>())
            ("dry-run", "Check and print everything a run would, but write no file")
            ("commit-each-pack", "Replace each pack's files as soon as it is saved, instead of "
             "every file of the run together at its end (needs room for one new pack, not a "
             "whole new build)")
            ("prune", "Remove the archives of earlier runs whose packs the pack list no longer "
             "has or the server configuration leaves out, with the run's own files")
            ("state", "Rebuild only the packs whose input, settings or output changed since "
             "the run that wrote this state file", cxxopts::value<std::string>())
            ("no-progress", "Show no progress line on a terminal's standard error")
            ("no-wait", "When another run is writing into the same output place, refuse "
             "(exit 1) instead of waiting for it")
            ("C,directory", "Change to this folder before anything is read or written",
             cxxopts::value<std::string>())
            ("q,quiet", "Print only problem lines, the summary and the closing line");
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
            // Decimal digits only: "0x10" or "010" are no numbers of jobs.
            const std::string text = result["jobs"].as<std::string>();
            commandLine.jobs = 0;
            for (const char c : text) {
                if (c < '0' || c > '9' || commandLine.jobs > MaxJobs) {
                    commandLine.jobs = 0;
                    break;
                }
                commandLine.jobs = commandLine.jobs * 10 + static_cast<unsigned>(c - '0');
            }
            if (text.size() > 1 && text[0] == '0') {
                commandLine.jobs = 0;
            }
            if (commandLine.jobs == 0 || commandLine.jobs > MaxJobs) {
                error = "Invalid command line: --jobs must be from 1 to " +
                        std::to_string(MaxJobs) + "\n" + TryHelp;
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
        commandLine.runOptions.commitEachPack = result.count("commit-each-pack") > 0;
        commandLine.runOptions.prune = result.count("prune") > 0;
        commandLine.progress = result.count("no-progress") == 0;
        commandLine.noWait = result.count("no-wait") > 0;
        if (result.count("state") > 0) {
            commandLine.stateFile = result["state"].as<std::string>();
        }
        if (result.count("report") > 0) {
            commandLine.reportFile = result["report"].as<std::string>();
        }
        if (result.count("directory") > 0) {
            commandLine.directory = result["directory"].as<std::string>();
        }
        commandLine.quiet = result.count("quiet") > 0;
        commandLine.runOptions.strict = commandLine.strict;
        commandLine.strayWords = result.unmatched();
        return true;
    } catch (const cxxopts::exceptions::exception& problem) {
        error = std::string("Invalid command line: ") + problem.what() + "\n" + TryHelp;
        return false;
    }
}

// The folder of `path` as messages name it: without its last separator
// ("." when it has none, "/" for a path right below the root).
std::string FolderText(const std::string& path) {
    const std::string folder = LibBrannock::FolderOf(path);
    if (folder.empty()) {
        return ".";
    }
    return folder.size() == 1 ? folder : folder.substr(0, folder.size() - 1);
}

// Why `folder` cannot hold files, or empty when it can.
std::string FolderProblem(const std::string& folder) {
    Platform::FileStatus status;
    if (const int error = Platform::StatusOf(folder, status); error != 0) {
        return error == ENOENT ? "does not exist" : Platform::ErrorText(error);
    }
    return status.kind == Platform::FileKind::Folder ? std::string() : "is not a folder";
}

// Why the report or state file at `path` cannot be written or replaced, or
// empty when it can: its folder must exist, and the file must be a regular
// file or not be there at all (a link, a device, a FIFO or a folder is
// never replaced).
std::string OutputFileProblem(const std::string& path) {
    if (path.empty()) {
        return "the name is empty";
    }
    const std::string folder = FolderText(path);
    if (const std::string problem = FolderProblem(folder); !problem.empty()) {
        return "its folder " + folder + " " + problem;
    }
    Platform::FileStatus status;
    uint32_t mode = 0;
    if (const int error = Platform::StatusAndModeOf(path, status, mode, false); error != 0) {
        return error == ENOENT ? std::string() : Platform::ErrorText(error);
    }
    switch (status.kind) {
        case Platform::FileKind::Regular:
            return {};
        case Platform::FileKind::Link:
            return "it is a symbolic link, not a regular file";
        case Platform::FileKind::Folder:
            return "it is a folder, not a regular file";
        default:
            break;
    }
    switch (Platform::OtherKindOf(mode)) {
        case Platform::OtherKind::Pipe:
            return "it is a FIFO, not a regular file";
        case Platform::OtherKind::Device:
            return "it is a device, not a regular file";
        default:
            return "it is not a regular file";
    }
}

// Makes `folder` the working folder. Returns why it cannot be, or empty.
std::string ChangeDirectory(const std::string& folder) {
    if (folder.empty()) {
        return "the name is empty";
    }
    std::error_code error;
    std::filesystem::current_path(Platform::NativePath(folder), error);
    return error ? error.message() : std::string();
}

// Prints `line` and a line end, and keeps it under `code` for the report.
void Refuse(std::vector<EarlyProblem>& problems, const char* code, const std::string& line) {
    ConsolePrint("%s\n", line.c_str());
    problems.push_back({code, line});
}

// The checks of the command line that need no configuration: words that
// belong to no option, the two required options, the output folder and the
// report and state files. Prints a line for each problem found and returns
// them; the run is refused when there is any.
std::vector<EarlyProblem> CheckCommandLine(const CommandLine& commandLine) {
    std::vector<EarlyProblem> problems;
    if (!commandLine.strayWords.empty()) {
        std::string words;
        for (const std::string& word : commandLine.strayWords) {
            words += (words.empty() ? "\"" : " \"") + word + "\"";
        }
        Refuse(problems, "stray-argument",
               "Invalid command line: " + words + " belong" +
                   (commandLine.strayWords.size() == 1 ? "s" : "") +
                   " to no option (-f takes a comma-separated list: -f ui,sound)");
        ConsolePrint("%s", TryHelp);
        return problems;
    }
    if (!commandLine.serverFile) {
        Refuse(problems, "usage", "Please provide a server configuration file");
        ConsolePrint("%s", TryHelp);
        return problems;
    }
    if (!commandLine.outputDir) {
        ConsolePrint("Please set the output directory");
        problems.push_back({"usage", "Please set the output directory"});
        EndConsoleLine();
        ConsolePrint("%s", TryHelp);
        return problems;
    }
    const std::string folder = FolderText(*commandLine.outputDir);
    if (const std::string problem = FolderProblem(folder); !problem.empty()) {
        Refuse(problems, "output-folder",
               "--> ERROR: output folder " + Printable(folder) + " (of -o " +
                   Printable(*commandLine.outputDir) + ") " + problem);
    }
    if (commandLine.reportFile && !ReportsToStandardOutput(commandLine)) {
        if (const std::string problem = OutputFileProblem(*commandLine.reportFile);
            !problem.empty()) {
            Refuse(
                problems, "report-file",
                "--> ERROR: cannot write the report " + *commandLine.reportFile + ": " + problem);
        }
    }
    if (commandLine.stateFile) {
        if (const std::string problem = OutputFileProblem(*commandLine.stateFile);
            !problem.empty()) {
            Refuse(
                problems, "state-file",
                "--> ERROR: cannot use the state file " + *commandLine.stateFile + ": " + problem);
        }
    }
    return problems;
}

// Prints, in order, the lines that reading the configuration said.
void PrintConfigMessages(const std::vector<ConfigMessage>& messages) {
    for (const ConfigMessage& message : messages) {
        ConsolePrint("%s", message.Printed().c_str());
    }
}

// Ends the line that a configuration message may have left open, prints
// `line` and records the refusal as one problem of the run under `code`: the
// lines `said` that led to it, then `line`.
void FailLoad(Emerger& emerger, const char* code, const std::vector<ConfigMessage>& said,
              const std::string& line) {
    EndConsoleLine();
    ConsolePrint("%s\n", line.c_str());
    std::string recorded;
    for (const ConfigMessage& message : said) {
        recorded += message.text + "\n";
    }
    recorded += line;
    emerger.AddRunProblem({code, Severity::Error, recorded, {}, {}, {}});
}

// Why CanEmerge refused the configuration, for its line.
std::string CannotEmergeCause(const Emerger& emerger, const std::string& serverFile,
                              const std::string& packFile) {
    const ServerConfig& config = emerger.GetConfig();
    if (!config.hasId) {
        return serverFile + " has no \"id\"";
    }
    if (config.serverName.empty()) {
        return serverFile + (emerger.GetConfiguration().ServerFile().document.contains("server")
                                 ? " has an empty \"server\""
                                 : " has no \"server\"");
    }
    return packFile + " names no pack";
}

// Refuses, with a line for each, outputs of the run that are one file (two
// packs, a pack and "Index", the report or the state file and anything else
// the run reads or writes). True when every file is distinct.
bool CheckOutputsDistinct(const CommandLine& commandLine, Emerger& emerger,
                          const std::string& packFile, bool& reportRefused) {
    std::vector<RunFile> files = emerger.OutputFiles(commandLine.exclusiveFiles);
    if (commandLine.reportFile && !ReportsToStandardOutput(commandLine)) {
        files.push_back({*commandLine.reportFile, "the report", {}, true});
    }
    if (commandLine.stateFile) {
        files.push_back({*commandLine.stateFile, "the state file", {}, true});
    }
    files.push_back({*commandLine.serverFile, "the server configuration", {}, false});
    files.push_back({packFile, "the pack list", {}, false});
    emerger.SetRunOutputs(files);
    std::vector<std::string> clashes = OutputClashes(files);
    std::vector<RunFile> ownFiles;
    for (const RunFile& file : files) {
        if (file.role == "the report" || file.role == "the state file") {
            ownFiles.push_back(file);
        }
    }
    std::vector<std::string> roots;
    for (const auto& [packName, info] : emerger.GetConfiguration().Packs()) {
        roots.insert(roots.end(), info.paths.begin(), info.paths.end());
    }
    for (std::string& line :
         FilesInRoots(ownFiles, roots, LibBrannock::FolderOf(*commandLine.outputDir))) {
        clashes.push_back(std::move(line));
    }
    for (const std::string& clash : clashes) {
        // A report that is another file of the run is not written either.
        reportRefused = reportRefused || clash.find(" (the report)") != std::string::npos;
        const std::string line = "--> ERROR: " + Printable(clash);
        ConsolePrint("%s\n", line.c_str());
        emerger.AddRunProblem({"output-clash", Severity::Error, line, {}, {}, {}});
    }
    return clashes.empty();
}

// Reads both configuration files into `emerger` and makes the checks that
// need them. False, with the problem printed and recorded, when the run is
// refused.
bool LoadConfiguration(const CommandLine& commandLine, Emerger& emerger, bool& reportRefused) {
    const std::string packFile = commandLine.packFile.value_or(DefaultPackFile);
    const std::string& serverFile = *commandLine.serverFile;
    emerger.SetOutputDir(*commandLine.outputDir);
    emerger.SetRunOptions(commandLine.runOptions);
    emerger.SetJobs(commandLine.jobs);
    emerger.SetConfigChecks(packFile, commandLine.exclusiveFiles);
    const bool serverLoaded = emerger.LoadServerConfig(serverFile);
    const std::vector<ConfigMessage> serverSaid = emerger.TakeConfigMessages();
    PrintConfigMessages(serverSaid);
    if (!serverLoaded) {
        const std::string& cause = emerger.GetConfiguration().Problem();
        FailLoad(emerger, "server-config", serverSaid,
                 "Unable to load server configuration file " + serverFile +
                     (cause.empty() ? "" : ": " + cause));
        return false;
    }
    const bool packListLoaded = emerger.LoadConfig(packFile);
    const std::vector<ConfigMessage> packListSaid = emerger.TakeConfigMessages();
    PrintConfigMessages(packListSaid);
    if (!packListLoaded) {
        FailLoad(emerger, "pack-list", packListSaid, "Cannot load configuration file " + packFile);
        return false;
    }
    if (!emerger.CanEmerge()) {
        FailLoad(emerger, "cannot-emerge", {},
                 "Unable to emerge! Please check json files... (" +
                     CannotEmergeCause(emerger, serverFile, packFile) + ")");
        return false;
    }
    const size_t problems = emerger.GetConfigProblems().size();
    const size_t refusals = static_cast<size_t>(
        std::count_if(emerger.GetConfigProblems().begin(), emerger.GetConfigProblems().end(),
                      [](const ConfigProblem& problem) { return problem.refusal; }));
    if (refusals > 0) {
        FailLoad(emerger, "refused", {},
                 "Refused: " + std::to_string(refusals) + " mistake" + (refusals == 1 ? "" : "s") +
                     " that would fail the run; nothing was written");
        return false;
    }
    if (commandLine.strict && problems > 0) {
        FailLoad(emerger, "strict-refused", {},
                 "Refused by --strict: " + std::to_string(problems) + " problem" +
                     (problems == 1 ? "" : "s"));
        return false;
    }
    return CheckOutputsDistinct(commandLine, emerger, packFile, reportRefused);
}

// Runs the packs with the progress line on a terminal. Returns how long the
// packs took, in seconds, and the outcome.
std::pair<RunOutcome, double> RunPacks(const CommandLine& commandLine, Emerger& emerger) {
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
    emerger.SetProgress(nullptr);
    return {outcome, std::chrono::duration<double>(end - start).count()};
}

// Writes the state file (not in a dry run). False, with the problem printed
// and recorded, when it cannot be written.
bool SaveState(const CommandLine& commandLine, const BuildState& state, Emerger& emerger) {
    if (!commandLine.stateFile || commandLine.runOptions.dryRun) {
        return true;
    }
    std::string error;
    if (state.Save(error)) {
        return true;
    }
    const std::string line =
        "--> ERROR: cannot write the state file " + *commandLine.stateFile + ": " + error;
    ConsolePrint("%s\n", line.c_str());
    emerger.AddRunProblem({"state-not-written", Severity::Error, line, {}, {}, {}});
    return false;
}

// Prints the closing line of a run that went through and returns its exit
// code.
int CloseRun(const CommandLine& commandLine, const Emerger& emerger, double elapsed_seconds) {
    // A dry run says on its closing line that it wrote nothing.
    const char* dryRunNote = commandLine.runOptions.dryRun ? " (dry run: nothing was written)" : "";
    const RunTally& tally = emerger.GetTally();
    if (tally.Failed()) {
        ConsolePrint("--> ERROR: %zu of %zu packs failed%s; emerged in %fs%s\n", tally.failedPacks,
                     tally.packs,
                     tally.finishFailed   ? " and the pack list could not be written"
                     : tally.commitFailed ? " and the run's files could not be replaced"
                                          : "",
                     elapsed_seconds, dryRunNote);
        return ExitRunFailed;
    }
    const size_t fileProblems = emerger.GetRecord().FileProblemCount();
    if (commandLine.strict && fileProblems > 0) {
        ConsolePrint("Failed! %zu file problem%s under --strict, emerged in %fs%s\n", fileProblems,
                     fileProblems == 1 ? "" : "s", elapsed_seconds, dryRunNote);
        return ExitRunFailed;
    }
    ConsolePrint("Success! Emerged in %fs%s\n", elapsed_seconds, dryRunNote);
    return ExitSuccess;
}

// The outputs of every pack of the pack list and the game's own, selected or
// not: the files a replacement of an earlier run of this configuration can
// have been cut short on.
std::vector<std::string> ConfiguredOutputs(const std::string& outputDir, const Emerger& emerger) {
    std::vector<std::string> paths;
    const IGame* game = emerger.GetGame();
    if (game == nullptr) {
        return paths;
    }
    for (const auto& [packName, info] : emerger.GetConfiguration().Packs()) {
        for (const std::string& path : game->PackOutputPaths(outputDir + packName)) {
            paths.push_back(path);
        }
    }
    for (const std::string& path : game->FinishOutputPaths(outputDir)) {
        paths.push_back(path);
    }
    return paths;
}

// Loads the configuration into `emerger` and runs it as `commandLine` asks.
// Returns the exit code.
// Returns the exit code; sets `reportRefused` when the report may not be
// written.
int EmergeAll(const CommandLine& commandLine, Emerger& emerger, OutputGuard& guard,
              bool& reportRefused) {
    if (!LoadConfiguration(commandLine, emerger, reportRefused)) {
        return ExitFailure;
    }
    // Only a report known to be no other file of the run is removed by a
    // stop.
    guard.GuardReport(ReportsToStandardOutput(commandLine) ? std::nullopt : commandLine.reportFile);
    if (!commandLine.runOptions.dryRun) {
        std::vector<std::string> refusals;
        if (!guard.LockOutput(*commandLine.outputDir, !commandLine.noWait,
                              ConfiguredOutputs(*commandLine.outputDir, emerger), refusals,
                              [&](const std::string& path) {
                                  return emerger.GetGame() != nullptr &&
                                         IsArchiveName(*emerger.GetGame(), *commandLine.outputDir,
                                                       path);
                              })) {
            for (const std::string& line : refusals) {
                emerger.AddRunProblem({"output-lock", Severity::Error, line, {}, {}, {}});
            }
            return ExitFailure;
        }
    }
    BuildState state;
    if (commandLine.stateFile) {
        state.Load(*commandLine.stateFile, KorvathVersion, emerger.GetConfiguration(),
                   emerger.GetGame(), *commandLine.outputDir, commandLine.runOptions);
        emerger.SetBuildState(&state);
    }
    const auto [outcome, elapsed_seconds] = RunPacks(commandLine, emerger);
    // Also after a stop: the packs finished before it are recorded.
    const bool stateSaved = SaveState(commandLine, state, emerger);
    emerger.SetBuildState(nullptr);
    if (outcome == RunOutcome::Aborted) {
        return ExitFailure;  // the reason has been printed
    }
    ConsolePrint("%s\n", SummaryLine(SummarizeRun(emerger.GetRecord(), emerger.GetTally()),
                                     commandLine.runOptions.dryRun)
                             .c_str());
    if (!stateSaved) {
        return ExitRunFailed;
    }
    return CloseRun(commandLine, emerger, elapsed_seconds);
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
    const std::string report = FormatRunReport(header, emerger.GetRecord());
    if (ReportsToStandardOutput(commandLine)) {
        const bool written = std::fwrite(report.data(), 1, report.size(), stdout) == report.size();
        if (std::fflush(stdout) == 0 && written) {
            return exitCode;
        }
        ConsolePrint("--> ERROR: cannot write the report to standard output: %s\n",
                     Platform::ErrorText(errno).c_str());
        return exitCode == ExitSuccess ? ExitRunFailed : exitCode;
    }
    if (!WriteFileAtomically(*commandLine.reportFile, report, error)) {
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

    // The command line is parsed first, since it tells where the lines go;
    // its problems are printed after the banner.
    CommandLine commandLine;
    std::string parseError;
    const bool parsed = ParseCommandLine(argc, argv, commandLine, parseError);
    if (parsed && ReportsToStandardOutput(commandLine) && !commandLine.help) {
        SetConsoleStream(stderr);
    }
    SetConsoleQuiet(parsed && commandLine.quiet);

    ConsolePrint("Korvath Game Packer (Copyright 2026 Korvath contributors)\n");
    if (!localeInstalled) {
        ConsolePrint("Cannot set up a UTF-8 locale: non-ASCII names could not be lowered\n");
        return ExitFailure;
    }
    if (!parsed) {
        ConsolePrint("%s", parseError.c_str());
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
    // Like make, git and tar: every path after this is taken from DIR.
    if (commandLine.directory) {
        if (const std::string problem = ChangeDirectory(*commandLine.directory); !problem.empty()) {
            ConsolePrint("--> ERROR: cannot change to the folder %s (of -C): %s\n",
                         Printable(*commandLine.directory).c_str(), problem.c_str());
            return ExitFailure;
        }
    }

    Emerger emerger(CreateGame);
    emerger.SetGameNames(GameConfigNames());
    int exitCode = ExitFailure;
    const std::vector<EarlyProblem> refusals = CheckCommandLine(commandLine);
    bool reportRefused = false;
    for (const EarlyProblem& problem : refusals) {
        emerger.AddRunProblem({problem.code, Severity::Error, problem.line, {}, {}, {}});
        reportRefused = reportRefused || std::string(problem.code) == "report-file";
    }
    OutputGuard guard;
    if (refusals.empty()) {
        exitCode = EmergeAll(commandLine, emerger, guard, reportRefused);
    }
    if (commandLine.reportFile && !reportRefused) {
        exitCode = WriteReport(commandLine, emerger, argc, argv, startTime, start, exitCode);
    }
    return exitCode;
}

// Run with the process's arguments as UTF-8 text, however the system hands
// them over.
int RunWithArguments(int argc, char** argv) {
    Platform::PrepareConsole();
    SetConsoleBrokenPipeHook(Platform::PassBrokenPipe);
    std::vector<std::string> arguments = Platform::ProcessArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return Run(static_cast<int>(arguments.size()), pointers.data());
}

}  // namespace

int main(int argc, char** argv) { return RunGuarded(RunWithArguments, argc, argv, ExitFailure); }
