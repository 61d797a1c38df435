// korvath-inspect: lists, verifies and extracts the archives korvath-packer
// wrote, reading them with the same server configuration.
//
// Exit codes: 0 after the help text or the version, or when every archive
// was read and is sound, 2 when an archive or an entry is not (each problem
// is one line), 1 when the command line or the configuration cannot be used.

// Archive paths are taken whole: a comma in a path must not split it.
#define CXXOPTS_VECTOR_DELIMITER '\0'

#include <cstdio>
#include <cxxopts.hpp>
#include <string>
#include <vector>

#include "ConsolePrint.h"
#include "GuardedMain.h"
#include "InspectSettings.h"
#include "Inspector.h"
#include "KorvathVersion.h"
#include "ProcessLocale.h"

namespace {

constexpr int ExitSound = 0;
constexpr int ExitUsage = 1;
constexpr int ExitUnsound = 2;

struct CommandLine {
    bool help = false;
    bool version = false;
    std::string helpText;
    std::string command;
    std::string serverFile;
    InspectOptions options;
    bool hasOutputDir = false;
};

// Parses the command line. Returns false after printing one line when the
// option library rejects it.
bool ParseCommandLine(int argc, char** argv, CommandLine& commandLine) {
    const std::string programName = (argc > 0 && argv[0] != nullptr) ? argv[0] : "korvath-inspect";
    try {
        cxxopts::Options options(programName,
                                 "Lists, verifies and extracts the archives of korvath-packer");
        options.custom_help("-s SERVER.json [OPTION...]");
        options.positional_help("list|verify|extract ARCHIVE...");
        // clang-format off
        options.add_options()
            ("s,server", "Server configuration file the packer used", cxxopts::value<std::string>())
            ("o,outdir", "extract: directory to write the entries into", cxxopts::value<std::string>())
            ("force", "extract: replace files that exist")
            ("json", "list: print one JSON document")
            ("names", "Digimon Masters, list and extract: name entries after the files of this tree",
             cxxopts::value<std::string>())
            ("h,help", "Print usage")
            ("version", "Print the version");
        options.add_options("positional")
            ("command", "list, verify or extract", cxxopts::value<std::string>())
            ("archives", "archive base paths", cxxopts::value<std::vector<std::string>>());
        // clang-format on
        options.parse_positional({"command", "archives"});

        const cxxopts::ParseResult result = options.parse(argc, argv);
        if (result.count("help") > 0) {
            commandLine.help = true;
            commandLine.helpText = options.help({""});
            return true;
        }
        if (result.count("version") > 0) {
            commandLine.version = true;
            return true;
        }
        if (result.count("command") > 0) {
            commandLine.command = result["command"].as<std::string>();
        }
        if (result.count("archives") > 0) {
            commandLine.options.archives = result["archives"].as<std::vector<std::string>>();
        }
        if (result.count("server") > 0) {
            commandLine.serverFile = result["server"].as<std::string>();
        }
        if (result.count("outdir") > 0) {
            commandLine.hasOutputDir = true;
            commandLine.options.outputDir = result["outdir"].as<std::string>();
        }
        if (result.count("names") > 0) {
            commandLine.options.namesTree = result["names"].as<std::string>();
        }
        commandLine.options.force = result.count("force") > 0;
        commandLine.options.json = result.count("json") > 0;
        return true;
    } catch (const cxxopts::exceptions::exception& error) {
        ConsolePrint("Invalid command line: %s\n", error.what());
        return false;
    }
}

// Checks that the options fit the command. Returns false after one line.
bool CheckCommandLine(CommandLine& commandLine) {
    InspectOptions& options = commandLine.options;
    if (commandLine.command == "list") {
        options.command = InspectCommand::List;
    } else if (commandLine.command == "verify") {
        options.command = InspectCommand::Verify;
    } else if (commandLine.command == "extract") {
        options.command = InspectCommand::Extract;
    } else if (commandLine.command.empty()) {
        ConsolePrint("Please name a command: list, verify or extract\n");
        return false;
    } else {
        ConsolePrint("Unknown command %s: use list, verify or extract\n",
                     commandLine.command.c_str());
        return false;
    }
    const bool extract = options.command == InspectCommand::Extract;
    if (options.archives.empty()) {
        ConsolePrint("Please name at least one archive\n");
    } else if (commandLine.serverFile.empty()) {
        ConsolePrint("Please provide the server configuration file (-s)\n");
    } else if (extract && options.outputDir.empty()) {
        ConsolePrint("Please provide the output directory of extract (-o)\n");
    } else if (!extract && (commandLine.hasOutputDir || options.force)) {
        ConsolePrint("-o and --force belong to extract\n");
    } else if (options.json && options.command != InspectCommand::List) {
        ConsolePrint("--json belongs to list\n");
    } else if (!options.namesTree.empty() && options.command == InspectCommand::Verify) {
        ConsolePrint("--names belongs to list and extract\n");
    } else {
        return true;
    }
    return false;
}

int Run(int argc, char** argv) {
    // Names are hashed after lowering through the global locale (--names),
    // exactly as the packer did; that needs the UTF-8 locale.
    if (!InstallProcessLocale()) {
        ConsolePrint("Cannot set up a UTF-8 locale: non-ASCII names could not be lowered\n");
        return ExitUsage;
    }
    CommandLine commandLine;
    if (!ParseCommandLine(argc, argv, commandLine)) {
        return ExitUsage;
    }
    if (commandLine.help) {
        std::fputs(commandLine.helpText.c_str(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return ExitSound;
    }
    // Like the help, the version needs no command, archive or configuration.
    if (commandLine.version) {
        ConsolePrint("korvath-inspect %s\n", KorvathVersion);
        return ExitSound;
    }
    if (!CheckCommandLine(commandLine)) {
        return ExitUsage;
    }
    InspectSettings settings;
    if (!LoadInspectSettings(commandLine.serverFile, settings)) {
        return ExitUsage;
    }
    if (!commandLine.options.namesTree.empty() && settings.game != InspectGame::DigimonMasters) {
        ConsolePrint("--names belongs to Digimon Masters archives, which store no names\n");
        return ExitUsage;
    }
    switch (RunInspectCommand(settings, commandLine.options)) {
        case InspectOutcome::Sound:
            return ExitSound;
        case InspectOutcome::Unsound:
            return ExitUnsound;
        case InspectOutcome::CannotRun:
            break;
    }
    return ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    return RunGuarded(Run, argc, argv, ExitUsage);
}
