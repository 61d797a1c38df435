#pragma once

// korvath-inspect apply PATCH CLIENT: brings the client folder from the
// build a patch starts at to the build it ends at.
//
// The client is checked first, file by file (size, then SHA-256), against
// the patch's "from" build; nothing is touched unless every file matches.
// Every new file is then made as a temporary beside its final name (copied
// whole or decoded from its delta with the client's file), checked against
// its SHA-256 in "to", and all of them replace their final names in one
// commit through the packer's replacement journal, under the lock of the
// client folder; the files the patch removes go after it. A run cut short at
// any moment is finished by the next apply: recovery completes or rolls back
// the commit, and a client found at "to" with removed files still there has
// them removed. Files the patch does not name are left as they are.

#include "Inspector.h"

struct InspectContext;

// Applies the patch folder (the first named path) to the client folder (the
// second). Sound when the client is at "to" (already, or now); CannotRun
// when the patch cannot be used or the client is not its base (nothing is
// changed); Unsound when writing failed (the client stays at "from").
InspectOutcome ApplyPatch(const InspectContext& context);
