#pragma once

// korvath-inspect diff --fetch-list: the files a launcher must fetch or
// delete to go from one build to the other.

#include "Inspector.h"

struct InspectContext;

// Reads both builds as verify does (their problems are lines), digests
// their files and prints the files that were added, changed or removed,
// then a count line; with --json one document instead.
InspectOutcome DiffBuildFiles(const InspectContext& context);
