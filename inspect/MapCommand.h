#pragma once

// map: one HTML page that draws a build as a treemap (packs, then folders,
// then files, each box as large as its stored bytes), with the totals per
// pack and per type, the largest files that compression does not shrink,
// and with --against the entries added, removed and changed since an older
// build. The page holds everything it needs inline (its style, its script,
// the data) and opens from disk with no network.
//
// The entries are those list reads (index and record checks only). With
// --against the two builds are compared by ArchiveDiff, which reads and
// decodes both, so the marks are exactly the answer of diff.
//
// The data travels in the page as one JSON object: a table of the name
// levels, shared by every path ("strings"), the folders as pairs
// (parent, name) and the files as six numbers each (folder, name, real
// size, stored size, type, change), so that 100,000 files take a few MB.

#include <string>
#include <string_view>

#include "InspectContext.h"

// The file map writes when no -o is given.
inline constexpr const char* DefaultMapFile = "build-map.html";

// Writes the map of the archives of `context` (the new build) to
// options.outputDir, or DefaultMapFile. Problems of the archives are lines
// as list prints them; the page is written all the same.
InspectOutcome RunMapCommand(const InspectContext& context);

// The page around `dataJson`: the template with its style, script and data
// put in. Exposed for tests.
std::string MapPage(std::string_view title, std::string_view dataJson);
