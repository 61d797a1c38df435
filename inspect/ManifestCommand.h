#pragma once

// korvath-inspect manifest: every file of a build with its size, CRC-32 and
// SHA-256, as sha256sum prints them (or one JSON document).

#include "Inspector.h"

struct InspectContext;

// Prints the manifest of the build that the options name (a whole run or
// named archives). Sound when every file was read, Unsound after one line
// per file that could not be.
InspectOutcome PrintManifest(const InspectContext& context);
