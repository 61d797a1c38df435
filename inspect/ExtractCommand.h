#pragma once

// extract: every entry of each archive written below the output directory
// (OutputDirectory.h guards it against the names), then a line per archive
// and for the run. Two entries that lead to one file: the first is written,
// the later ones are skipped with a warning.

#include "InspectContext.h"

InspectOutcome ExtractArchives(const InspectContext& context);
