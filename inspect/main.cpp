// korvath-inspect: lists, verifies, extracts and compares the archives
// korvath-packer wrote, reading them with the same server configuration, and
// gives a launcher the files of a build (manifest, patch).
//
// Exit codes: 0 after the help text or the version, or when every archive
// was read and is sound, 2 when an archive, an entry or an output file is
// not (each problem is one line), 1 when the command line or the
// configuration cannot be used. diff follows cmp and diff instead: 0 when
// the builds are equal, 1 when they differ, 2 for any trouble, a command
// line or configuration it cannot use included.

// Archive paths are taken whole: a comma in a path must not split it.
#define CXXOPTS_VECTOR_DELIMITER '\0'

#include <cerrno>
#include <cstdio>
#include <cxxopts.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "CommandTable.h"
#include "ConsolePrint.h"
#include "EditDistance.h"
#include "GuardedMain.h"
#include "InspectSettings.h"
#include "Inspector.h"
#include "KorvathVersion.h"
#include "Platform.h"
#include "ProcessLocale.h"
#include "RunConfiguration.h"
#include "output/OutputLock.h"
#include "output/OutputSystem.h"
#include "output/Replacement.h"

namespace {

constexpr int ExitSound = 0;
constexpr int ExitUsage = 1;
// The last line of every usage error.
constexpr const char* TryHelp = "Try 'korvath-inspect --help'.\n";
constexpr int ExitDifferent = 1;  // a command that exits as diff does only
constexpr int ExitUnsound = 2;
constexpr int ExitDiffTrouble = 2;  // as diff: a command line or configuration it cannot use

// The options that take their value as the next argument.
constexpr std::string_view ValueOptions[] = {
    "-s",       "--server",  "-o", "--outdir", "-c", "--config",   "--names",
    "--prefix", "--against", "-f", "--files",  "-C", "--directory"};

// The option that an argument given where `option` expects its value is,
// as in "-f --changed-only"; empty when the argument is a value. A value of
// its own that starts with '-' can be written "./-name".
std::string_view OptionForValue(int argc, char** argv, std::string_view& option) {
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        if (argument == "--") {
            break;
        }
        for (const std::string_view valueOption : ValueOptions) {
            if (argument != valueOption) {
                continue;
            }
            const std::string_view value = argv[i + 1] != nullptr ? argv[i + 1] : "";
            if (value.size() > 1 && value.starts_with("-")) {
                option = argument;
                return value;
            }
            ++i;
            break;
        }
    }
    return {};
}

// The command word of an argument vector the option library may refuse:
// the first argument that is neither an option nor an option's value.
std::string CommandWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        if (!argument.starts_with("-")) {
            return std::string(argument);
        }
        for (const std::string_view option : ValueOptions) {
            if (argument == option) {
                ++i;
                break;
            }
        }
    }
    return {};
}

struct CommandLine {
    bool help = false;
    bool version = false;
    std::string helpText;
    std::string command;
    std::string serverFile;
    InspectOptions options;
    bool hasOutputDir = false;
    // A whole run: the pack list, the packs of -f, and the output directory
    // text of the run (and of the newer run, for diff).
    std::string packListFile;
    std::vector<std::string> packNames;
    bool hasPackNames = false;
    std::string prefix;
    std::string against;
    bool hasPrefix = false;
    bool hasAgainst = false;
    std::string directory;  // -C: the folder to work in
};

// The option table of korvath-inspect. May throw the option library's
// exceptions, as parsing does.
cxxopts::Options MakeOptions(const std::string& programName) {
    cxxopts::Options options(
        programName, "Lists, verifies, extracts and compares the archives of korvath-packer");
    options.custom_help("-s SERVER.json [OPTION...]");
    options.positional_help(InspectCommandNames("|", "|") +
                            " ARCHIVE... (a whole run: -c PACKS.json --prefix PREFIX instead of "
                            "ARCHIVE...)");
    // clang-format off
    options.add_options()
        ("s,server", "Server configuration file the packer used", cxxopts::value<std::string>())
        ("o,outdir", "extract: directory to write the entries into; patch: the patch folder; "
                     "map: the page file (default build-map.html)",
         cxxopts::value<std::string>())
        ("force", "extract: replace files that exist; patch: replace an earlier patch "
                  "folder")
        ("json", "list, diff and manifest: print one JSON document")
        ("fetch-list", "diff: the files a launcher must fetch or delete, with their sizes "
                       "and SHA-256, instead of the entries")
        ("changed-only", "diff: leave unchanged entries and equal pairs out")
        ("id", "manifest: print the build's id alone, the SHA-256 of its manifest")
        ("names", "Digimon Masters, list, extract, diff and map: name entries after the files of "
                  "this tree",
         cxxopts::value<std::string>())
        ("c,config", "Whole run: the pack list the packer used; its packs are taken instead of "
                     "named archives", cxxopts::value<std::string>())
        ("prefix", "Whole run: the output directory text the packer was given (its -o)",
         cxxopts::value<std::string>())
        ("against", "Whole run or folder, diff and patch: the output directory text of the newer run; "
                    "map: the older build (its output directory text, or the older archive)",
         cxxopts::value<std::string>())
        ("f,files", "Whole run: only these packs, as the packer's -f selects them",
         cxxopts::value<std::vector<std::string>>())
        ("C,directory", "Change to this folder before anything is read or written",
         cxxopts::value<std::string>())
        ("h,help", "Print usage")
        ("version", "Print the version");
    options.add_options("positional")
        ("command", InspectCommandNames(", ", " or "), cxxopts::value<std::string>())
        ("archives", "archive base paths", cxxopts::value<std::vector<std::string>>());
    // clang-format on
    options.parse_positional({"command", "archives"});
    return options;
}

// Takes what the parsed command line says into `commandLine`. May throw
// the option library's exceptions for a value of the wrong form.
void TakeParseResult(const cxxopts::Options& options, const cxxopts::ParseResult& result,
                     CommandLine& commandLine) {
    if (result.count("help") > 0) {
        commandLine.help = true;
        commandLine.helpText = options.help({""});
        return;
    }
    if (result.count("version") > 0) {
        commandLine.version = true;
        return;
    }
    if (result.count("directory") > 0) {
        commandLine.directory = result["directory"].as<std::string>();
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
    if (result.count("config") > 0) {
        commandLine.packListFile = result["config"].as<std::string>();
    }
    if (result.count("prefix") > 0) {
        commandLine.hasPrefix = true;
        commandLine.prefix = result["prefix"].as<std::string>();
    }
    if (result.count("against") > 0) {
        commandLine.hasAgainst = true;
        commandLine.against = result["against"].as<std::string>();
    }
    if (result.count("files") > 0) {
        // Split at commas as the packer's option library splits its -f.
        commandLine.hasPackNames = true;
        commandLine.packNames = SplitPackNames(result["files"].as<std::vector<std::string>>());
    }
    commandLine.options.force = result.count("force") > 0;
    commandLine.options.json = result.count("json") > 0;
    commandLine.options.files = result.count("fetch-list") > 0;
    commandLine.options.changedOnly = result.count("changed-only") > 0;
    commandLine.options.printId = result.count("id") > 0;
}

// Parses the command line. Returns false after printing one line when the
// option library rejects it.
bool ParseCommandLine(int argc, char** argv, CommandLine& commandLine) {
    const std::string programName = (argc > 0 && argv[0] != nullptr) ? argv[0] : "korvath-inspect";
    std::string_view option;
    if (const std::string_view value = OptionForValue(argc, argv, option); !value.empty()) {
        ConsolePrint("Invalid command line: %.*s needs a value, not the option %s\n",
                     static_cast<int>(option.size()), option.data(), Printable(value).c_str());
        return false;
    }
    try {
        cxxopts::Options options = MakeOptions(programName);
        const cxxopts::ParseResult result = options.parse(argc, argv);
        TakeParseResult(options, result, commandLine);
        return true;
    } catch (const cxxopts::exceptions::exception& error) {
        ConsolePrint("Invalid command line: %s\n", error.what());
        return false;
    }
}

bool CheckArchiveOptions(const CommandLine& commandLine);

// Checks that the options fit the command. Returns false after one line.
bool CheckCommandLine(CommandLine& commandLine) {
    InspectOptions& options = commandLine.options;
    options.command = FindInspectCommand(commandLine.command);
    if (commandLine.command.empty()) {
        ConsolePrint("Please name a command: %s\n", InspectCommandNames(", ", " or ").c_str());
        return false;
    }
    if (options.command == nullptr) {
        std::vector<std::string> names;
        for (const InspectCommandEntry& command : InspectCommands()) {
            names.emplace_back(command.name);
        }
        const std::optional<std::string> nearest = NearestName(commandLine.command, names);
        ConsolePrint("Unknown command %s: use %s%s\n", Printable(commandLine.command).c_str(),
                     InspectCommandNames(", ", " or ").c_str(),
                     nearest ? (" (did you mean \"" + *nearest + "\"?)").c_str() : "");
        return false;
    }
    const InspectCommandEntry& command = *options.command;
    const bool comparesRuns = (command.options & TakesAgainst) != 0;
    const bool takesOlder = (command.options & TakesOlderBuild) != 0;
    const bool wholeRun = !commandLine.packListFile.empty();
    if (takesOlder) {
        options.against = commandLine.against;
    }
    // Builds named as folders: --prefix (and --against) alone, no
    // configuration; nothing is verified, every file is compared.
    const bool folders = command.takesFolders && !wholeRun && commandLine.serverFile.empty() &&
                         commandLine.hasPrefix && options.archives.empty() &&
                         ((command.options & TakesFetchList) == 0 || options.files);
    if (folders) {
        options.folderBuild = true;
        options.prefix = commandLine.prefix;
        options.against = commandLine.against;
    }
    if (command.namesTwoFolders) {
        if (wholeRun || commandLine.hasPrefix || commandLine.hasAgainst ||
            commandLine.hasPackNames || !commandLine.serverFile.empty()) {
            ConsolePrint(
                "%s takes no configuration: -s, -c, --prefix, --against and -f belong "
                "to the other commands\n",
                command.name);
        } else if (options.archives.size() != 2) {
            ConsolePrint("%s", command.notAPair);
        } else {
            return CheckArchiveOptions(commandLine);
        }
        return false;
    }
    if (folders && commandLine.hasPackNames) {
        ConsolePrint("-f belongs to a whole run: please give its pack list (-c)\n");
    } else if (folders && comparesRuns != commandLine.hasAgainst) {
        ConsolePrint(
            "%s", comparesRuns ? command.missingAgainst : OptionBelongsLine(TakesAgainst).c_str());
    } else if (folders) {
        return CheckArchiveOptions(commandLine);
    } else if (command.wholeRunOnly != nullptr && !wholeRun) {
        ConsolePrint("%s", command.wholeRunOnly);
    } else if (!wholeRun && (commandLine.hasPrefix || (commandLine.hasAgainst && !takesOlder) ||
                             commandLine.hasPackNames)) {
        ConsolePrint(
            "--prefix, --against and -f belong to a whole run: please give its pack "
            "list (-c)\n");
    } else if (wholeRun && !options.archives.empty()) {
        ConsolePrint("With a pack list (-c) the run's packs are taken: please name no archive\n");
    } else if (wholeRun && !commandLine.hasPrefix) {
        ConsolePrint("Please provide the output directory text of the run (--prefix)\n");
    } else if (wholeRun && !takesOlder && comparesRuns != commandLine.hasAgainst) {
        ConsolePrint(
            "%s", comparesRuns ? command.missingAgainst : OptionBelongsLine(TakesAgainst).c_str());
    } else if (wholeRun && commandLine.serverFile.empty()) {
        ConsolePrint("Please provide the server configuration file (-s)\n");
    } else if (wholeRun) {
        return CheckArchiveOptions(commandLine);
    } else if (options.archives.empty() && command.notAPair == nullptr) {
        ConsolePrint("Please name at least one archive\n");
    } else if (command.notAPair != nullptr && options.archives.size() != 2) {
        ConsolePrint("%s", command.notAPair);
    } else if (takesOlder && commandLine.hasAgainst && options.archives.size() != 1) {
        ConsolePrint("%s", command.notOneWithOlder);
    } else if (commandLine.serverFile.empty()) {
        ConsolePrint("Please provide the server configuration file (-s)\n");
    } else {
        return CheckArchiveOptions(commandLine);
    }
    return false;
}

// Checks the options that do not depend on how the archives are named.
// Returns false after one line.
bool CheckArchiveOptions(const CommandLine& commandLine) {
    const InspectOptions& options = commandLine.options;
    const InspectCommandEntry& command = *options.command;
    const auto takes = [&command](unsigned option) { return (command.options & option) != 0; };
    if (command.missingOutputDir != nullptr && options.outputDir.empty()) {
        ConsolePrint("%s", command.missingOutputDir);
    } else if (!takes(TakesOutputDir) && (commandLine.hasOutputDir || options.force)) {
        ConsolePrint("%s", OptionBelongsLine(TakesForce).c_str());
    } else if (!takes(TakesForce) && options.force) {
        ConsolePrint("%s", OptionBelongsLine(TakesForce, "--force belongs to").c_str());
    } else if (options.json && !takes(TakesJson)) {
        ConsolePrint("%s", OptionBelongsLine(TakesJson).c_str());
    } else if (!options.namesTree.empty() && !takes(TakesNames)) {
        ConsolePrint("%s", OptionBelongsLine(TakesNames).c_str());
    } else if (!takes(TakesFetchList) && (options.files || options.changedOnly)) {
        ConsolePrint("%s", OptionBelongsLine(TakesFetchList).c_str());
    } else if (!takes(TakesId) && options.printId) {
        ConsolePrint("%s", OptionBelongsLine(TakesId).c_str());
    } else if (options.printId && options.json) {
        ConsolePrint("--id prints the id alone: please leave --json out\n");
    } else {
        return true;
    }
    return false;
}

// Names the archives of a whole run in `commandLine.options`: every pack
// the packer would emerge, in its order (diff: old and new in turn).
// Returns false after one line when there is none, or -f names a pack that
// the pack list lacks.
bool TakeRunArchives(CommandLine& commandLine, const RunConfiguration& run) {
    for (const std::string& name : commandLine.packNames) {
        if (!run.Packs().contains(name)) {
            ConsolePrint("Cannot find pack %s in the pack list %s\n", name.c_str(),
                         commandLine.packListFile.c_str());
            return false;
        }
    }
    InspectOptions& options = commandLine.options;
    options.wholeRun = true;
    options.prefix = commandLine.prefix;
    options.against = commandLine.against;
    for (const std::string& name : run.SelectedPacks(commandLine.packNames)) {
        // The packer refuses such a name and writes no archive for it.
        if (PackNameProblem(name) != nullptr) {
            continue;
        }
        options.packNames.push_back(name);
        options.archives.push_back(commandLine.prefix + name);
        options.packs.push_back(run.Packs().at(name));
        if ((options.command->options & TakesAgainst) != 0) {
            options.archives.push_back(commandLine.against + name);
            options.packs.push_back(run.Packs().at(name));
        }
    }
    if (options.archives.empty()) {
        ConsolePrint(
            "The run emerges no pack: the server configuration's \"includes\" and "
            "\"excludes\" and -f select none\n");
        return false;
    }
    return true;
}

// A whole run is read under a shared lock of its outputs, so that no packer
// replaces a pack while it is read; a replacement that a killed packer left
// unfinished is told in a warning line (text output only).
struct WholeRunReading {
    std::vector<std::unique_ptr<LibBrannock::OutputLock>> locks;
    bool refused = false;  // a lock could not be taken: nothing is read
};

WholeRunReading ReadWholeRun(const CommandLine& commandLine) {
    WholeRunReading reading;
    if (!commandLine.options.wholeRun && !commandLine.options.folderBuild) {
        return reading;
    }
    std::vector<std::string> prefixes{commandLine.prefix};
    const InspectCommandEntry& command = *commandLine.options.command;
    if (command.locksNewerRun ||
        ((command.options & TakesOlderBuild) != 0 && commandLine.hasAgainst)) {
        prefixes.push_back(commandLine.against);
    }
    for (const std::string& prefix : prefixes) {
        auto lock = std::make_unique<LibBrannock::OutputLock>();
        // Without a lock file no writer is there to wait for; any other
        // failure (a link, a folder or a pipe at its name) leaves the run
        // unguarded, and nothing is read.
        if (lock->Lock(prefix, LibBrannock::OutputLock::Mode::Shared, true, nullptr, nullptr) ==
                LibBrannock::OutputLock::Result::Failed &&
            lock->LastError() != ENOENT) {
            ConsolePrint("Cannot lock %s: %s\n", lock->Path().c_str(), lock->ProblemText().c_str());
            reading.refused = true;
            return reading;
        }
        reading.locks.push_back(std::move(lock));
        if (commandLine.options.json) {
            continue;
        }
        const std::string folder =
            LibBrannock::FolderOf(LibBrannock::OutputLock::LockPathFor(prefix));
        for (const std::string& line : LibBrannock::DescribeInterruptedReplacements(folder)) {
            ConsolePrint("--> WARNING: %s\n", line.c_str());
        }
    }
    return reading;
}

int Run(int argc, char** argv) {
    // Names are hashed after lowering through the global locale (--names),
    // exactly as the packer did; that needs the UTF-8 locale.
    if (!InstallProcessLocale()) {
        ConsolePrint("Cannot set up a UTF-8 locale: non-ASCII names could not be lowered\n");
        return ExitUsage;
    }
    // diff reports trouble as cmp and diff do, with 2: its 1 means "different".
    const InspectCommandEntry* named = FindInspectCommand(CommandWord(argc, argv));
    const int usageExit = named != nullptr && named->exitsAsDiff ? ExitDiffTrouble : ExitUsage;
    CommandLine commandLine;
    if (!ParseCommandLine(argc, argv, commandLine)) {
        ConsolePrint("%s", TryHelp);
        return usageExit;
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
        ConsolePrint("%s", TryHelp);
        return usageExit;
    }
    // Like make, git and tar: every path after this is taken from the folder.
    if (!commandLine.directory.empty()) {
        std::error_code error;
        std::filesystem::current_path(LibBrannock::Platform::NativePath(commandLine.directory),
                                      error);
        if (error) {
            ConsolePrint("Cannot change to the folder %s (of -C): %s\n",
                         Printable(commandLine.directory).c_str(), error.message().c_str());
            return usageExit;
        }
    }
    InspectSettings settings;
    RunConfiguration run;
    if (!commandLine.options.folderBuild && !commandLine.options.command->namesTwoFolders &&
        !LoadInspectSettings(commandLine.serverFile, settings, commandLine.packListFile, &run)) {
        return usageExit;
    }
    if (!commandLine.packListFile.empty() && !TakeRunArchives(commandLine, run)) {
        return usageExit;
    }
    if (!commandLine.options.namesTree.empty() && !settings.format.hashedNames) {
        ConsolePrint("--names belongs to Digimon Masters archives, which store no names\n");
        return usageExit;
    }
    const WholeRunReading reading = ReadWholeRun(commandLine);
    if (reading.refused) {
        return usageExit;
    }
    switch (RunInspectCommand(settings, commandLine.options)) {
        case InspectOutcome::Sound:
            return ExitSound;
        case InspectOutcome::Different:
            return ExitDifferent;
        case InspectOutcome::Unsound:
            return ExitUnsound;
        case InspectOutcome::CannotRun:
            break;
    }
    return usageExit;
}

// Run with the process's arguments as UTF-8 text, however the system hands
// them over.
int RunWithArguments(int argc, char** argv) {
    LibBrannock::Platform::PrepareConsole();
    std::vector<std::string> arguments = LibBrannock::Platform::ProcessArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return Run(static_cast<int>(arguments.size()), pointers.data());
}

}  // namespace

int main(int argc, char** argv) { return RunGuarded(RunWithArguments, argc, argv, ExitUsage); }
