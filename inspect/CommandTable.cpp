/*
 * Holds the command table of korvath-inspect as one static array and answers every lookup and help
 * line from it. Each row pairs a command name with the CommandOption bits it accepts, its runner
 * and its misuse messages. FindInspectCommand searches the rows by name. InspectCommandNames and
 * OptionBelongsLine build text by walking the rows through JoinNames, so the row order is the
 * order in which names appear in every such line.
 */
#include "CommandTable.h"

#include <vector>

#include "ApplyCommand.h"
#include "ArchiveDiff.h"
#include "ExtractCommand.h"
#include "ListCommand.h"
#include "ManifestCommand.h"
#include "MapCommand.h"
#include "PatchCommand.h"
#include "VerifyCommand.h"

namespace {

// Row order is the order of help and of every joined name line; a row that leaves out a message or
// a flag leaves that member at its default.
const InspectCommandEntry Commands[] = {
    {.name = "list", .options = TakesJson | TakesNames, .run = ListArchives},
    {.name = "verify", .options = 0, .run = VerifyArchives},
    {.name = "extract",
     .options = TakesOutputDir | TakesForce | TakesNames,
     .run = ExtractArchives,
     .missingOutputDir = "Please provide the output directory of extract (-o)\n"},
    {.name = "diff",
     .options = TakesJson | TakesNames | TakesFetchList | TakesAgainst,
     .run = DiffCommand,
     .missingAgainst = "diff of whole runs: please provide the newer run (--against)\n",
     .notAPair = "diff compares two archives: please name the old one and the new one\n",
     .locksNewerRun = true,
     .exitsAsDiff = true,
     .takesFolders = true},
    {.name = "manifest",
     .options = TakesJson | TakesId,
     .run = PrintManifest,
     .takesFolders = true},
    {.name = "patch",
     .options = TakesOutputDir | TakesForce | TakesAgainst,
     .run = WritePatch,
     .missingOutputDir = "Please provide the patch folder (-o)\n",
     .missingAgainst = "patch: please provide the newer run (--against)\n",
     .wholeRunOnly = "patch compares two whole runs: please give the pack list (-c), --prefix and "
                     "--against\n",
     .takesFolders = true},
    {.name = "apply",
     .options = 0,
     .run = ApplyPatch,
     .notAPair = "apply: please name the patch folder and the client folder\n",
     .namesTwoFolders = true},
    {.name = "map",
     .options = TakesOutputDir | TakesNames | TakesOlderBuild,
     .run = RunMapCommand,
     .notOneWithOlder = "map --against compares one archive: please name the new one\n"},
};

// The options that CommandOption bits stand for, as a line names them.
struct OptionText {
    // A single CommandOption bit. OptionBelongsLine matches it by equality, so a combination of
    // bits finds no row.
    unsigned option;
    const char* text;  // with its verb
};
// Only the options listed here get a line: for TakesOutputDir or TakesOlderBuild,
// OptionBelongsLine returns an empty string.
constexpr OptionText OptionTexts[] = {
    {TakesForce, "-o and --force belong to"},
    {TakesJson, "--json belongs to"},
    {TakesNames, "--names belongs to"},
    {TakesFetchList, "--fetch-list and --changed-only belong to"},
    {TakesAgainst, "--against belongs to"},
    {TakesId, "--id belongs to"},
};

// "a", "a and b", "a, b and c" of the names of the commands that
// `keep` lets through.
template <typename Keep>
std::string JoinNames(Keep keep, const char* separator, const char* last) {
    std::vector<const char*> names;
    for (const InspectCommandEntry& command : Commands) {
        if (keep(command)) {
            names.push_back(command.name);
        }
    }
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // Only the gap before the last name uses `last`: list, verify and extract with ", "
            // and " and " give "list, verify and extract". A single name gets no separator, and no
            // names give an empty string.
            joined += i + 1 == names.size() ? last : separator;
        }
        joined += names[i];
    }
    return joined;
}

}  // namespace

std::span<const InspectCommandEntry> InspectCommands() { return Commands; }

const InspectCommandEntry* FindInspectCommand(const std::string& name) {
    for (const InspectCommandEntry& command : Commands) {
        // The comparison is exact and case-sensitive, and the first matching row wins. The pointer
        // stays valid for the whole program because the table is static.
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

std::string InspectCommandNames(const char* separator, const char* last) {
    return JoinNames([](const InspectCommandEntry&) { return true; }, separator, last);
}

std::string OptionBelongsLine(unsigned option, const char* ownText) {
    for (const OptionText& text : OptionTexts) {
        if (text.option == option) {
            const std::string names = JoinNames(
                [option](const InspectCommandEntry& command) {
                    // Keeps each command whose mask has the bit; for TakesJson that is list, diff
                    // and manifest.
                    return (command.options & option) != 0;
                },
                ", ", " and ");
            // A null `ownText` falls back to the listed words, giving for example "--json belongs
            // to list, diff and manifest\n".
            return std::string(ownText != nullptr ? ownText : text.text) + " " + names + "\n";
        }
    }
    return {};
}
