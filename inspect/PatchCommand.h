#pragma once

// korvath-inspect patch: a folder that takes a client from one build to
// another: the new files that differ, each as a zstd delta against the old
// file where that is smaller (PatchDelta.h) or whole, and a manifest.json
// naming both builds (docs/formats.md).

#include "Inspector.h"

struct InspectContext;

// Compares the builds as DiffBuildFiles does and writes the patch folder
// (-o). Refuses (CannotRun) a folder that is a link, or is not empty and,
// with --force, no patch folder; writes nothing (Unsound) when either build
// has a problem or a name no Windows client can take. The folder is written
// under a hidden name beside its place, every file through a temporary put
// on disk, manifest.json last, and then renamed into place.
InspectOutcome WritePatch(const InspectContext& context);
