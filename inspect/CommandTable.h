#pragma once

// The commands of korvath-inspect, one row each: its name, the options it
// takes and its runner. The command line is parsed, checked and dispatched
// from this table alone: a new command is a row here and a file of its own.

#include <span>
#include <string>

#include "Inspector.h"

struct InspectContext;

// The options that only some commands take, as bits of
// InspectCommandEntry::options.
enum CommandOption : unsigned {
    TakesOutputDir = 1U << 0,   // -o
    TakesJson = 1U << 1,        // --json
    TakesNames = 1U << 2,       // --names; whole runs of Digimon Masters name entries too
    TakesFetchList = 1U << 3,   // --fetch-list and --changed-only
    TakesAgainst = 1U << 4,     // whole run: --against, the newer run, compared pack by pack
    TakesForce = 1U << 5,       // --force
    TakesOlderBuild = 1U << 6,  // --against, optional: the older build, a run's or an archive's
};

struct InspectCommandEntry {
    const char* name;
    unsigned options;  // CommandOption bits
    InspectOutcome (*run)(const InspectContext& context);
    // The line when the command needs -o and it is missing; null when -o is
    // not needed.
    const char* missingOutputDir = nullptr;
    // Whole run with TakesAgainst: the line when --against is missing.
    const char* missingAgainst = nullptr;
    // The line when archives are named instead of a whole run that the
    // command needs; null when named archives do.
    const char* wholeRunOnly = nullptr;
    // The line when the command, on named archives, is not given exactly
    // two (the old one and the new one); null when it takes one or more.
    const char* notAPair = nullptr;
    // TakesOlderBuild: the line when --against is given with named archives
    // and they are not exactly one.
    const char* notOneWithOlder = nullptr;
    // Whole run: the newer run is read under a shared lock too (the older
    // one is, for TakesOlderBuild, whenever --against is given).
    bool locksNewerRun = false;
    // Exits as cmp and diff do: 1 when the builds differ, 2 for any trouble.
    bool exitsAsDiff = false;
};

// Every command, in the order the help names them.
std::span<const InspectCommandEntry> InspectCommands();

// The command named `name`, or null.
const InspectCommandEntry* FindInspectCommand(const std::string& name);

// The names of every command joined: "list, verify, ... or patch" with
// `separator` ", " and `last` " or ", or "list|verify|...|patch".
std::string InspectCommandNames(const char* separator, const char* last);

// The line that names the commands taking the options `option`, for an
// option given to another command ("--json belongs to list, diff and
// manifest"), with its line end. `text` replaces the option's own words
// ("--force belongs to").
std::string OptionBelongsLine(unsigned option, const char* text = nullptr);
