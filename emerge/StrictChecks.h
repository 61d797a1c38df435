#pragma once

// The checks of a strict run: every key of the two configuration files must
// be one that the run reads, and every pack name that the server
// configuration or the command line gives must be in the pack list.

#include <cstddef>
#include <string>
#include <vector>

class Emerger;

// Reads the server configuration at `serverPath` and the pack list at
// `packListPath` again (both already loaded into `emerger`) and prints one
// "--> ERROR: " line for each key that is not read, naming the file and the
// key's path as a JSON pointer ("/game/epk-cryptaton"), and for each name of
// `selected`, "includes" and "excludes" that the pack list lacks. Returns the
// number of lines printed.
size_t CheckStrictly(const Emerger& emerger, const std::string& serverPath,
                     const std::string& packListPath, const std::vector<std::string>& selected);
