#pragma once

// The commands of korvath-inspect, one row each: its name, the options it
// takes and its runner. The command line is parsed, checked and dispatched
// from this table alone: a new command is a row here and a file of its own.

#include <span>
#include <string>

#include "Inspector.h"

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
