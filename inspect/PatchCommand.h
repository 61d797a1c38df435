#pragma once

// korvath-inspect patch: the files that differ between two builds, copied
// into a folder with a manifest.json.

#include "Inspector.h"

struct InspectContext;

// As DiffBuildFiles, then copies every added or changed file of the newer
// build into the output directory (-o) and writes its manifest.json.
// Refuses (CannotRun) a folder that is not empty without --force, and
// writes nothing (Unsound) when either build has a problem. Every file goes
// through a temporary that is put on disk and then renamed; manifest.json
// comes last.
InspectOutcome WritePatch(const InspectContext& context);
