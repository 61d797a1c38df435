// korvath-packer: turns the client files named by a pack list into the pack
// archives of a game, as the server configuration describes.
//
// Exit codes: 0 after the help text, the version, or a run whose every pack was written
// (single files may have been refused; each is reported), 1 when the command
// line or a configuration cannot be used, or when the run had to stop, 2
// when the run went through but a pack or the pack list could not be
// written.

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cxxopts.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ConsolePrint.h"
#include "GuardedMain.h"
#include "Emerger.h"
#include "KorvathVersion.h"
#include "ProcessLocale.h"

namespace {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitPacksFailed = 2;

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
            ("version", "Print the version");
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
        return true;
    } catch (const cxxopts::exceptions::exception& error) {
        ConsolePrint("Invalid command line: %s\n", error.what());
        return false;
    }
}

int Run(int argc, char** argv) {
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
    const std::string packFile = commandLine.packFile.value_or(DefaultPackFile);
    if (!commandLine.serverFile) {
        ConsolePrint("Please provide a server configuration file\n");
        return ExitFailure;
    }
    if (!commandLine.outputDir) {
        ConsolePrint("Please set the output directory");
        return ExitFailure;
    }

    Emerger emerger;
    emerger.SetOutputDir(*commandLine.outputDir);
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

    const auto start = std::chrono::steady_clock::now();
    const RunOutcome outcome = emerger.Emerge(commandLine.exclusiveFiles);
    const auto end = std::chrono::steady_clock::now();
    if (outcome == RunOutcome::Aborted) {
        return ExitFailure;  // the reason has been printed
    }
    const double elapsed_seconds = std::chrono::duration<double>(end - start).count();
    const RunTally& tally = emerger.GetTally();
    if (tally.Failed()) {
        ConsolePrint("--> ERROR: %zu of %zu packs failed%s; emerged in %fs\n", tally.failedPacks,
                     tally.packs,
                     tally.finishFailed ? " and the pack list could not be written" : "",
                     elapsed_seconds);
        return ExitPacksFailed;
    }
    ConsolePrint("Success! Emerged in %fs\n", elapsed_seconds);
    return ExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    return RunGuarded(Run, argc, argv, ExitFailure);
}
