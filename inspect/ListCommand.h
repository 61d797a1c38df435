#pragma once

// list: one line per entry and a total line per archive, or with --json one
// JSON document for the whole run, printed as the archives are read: each
// entry is one line of it, and the document is never held whole. The
// record checks of verify (those that need no data bytes) are made too.

#include "InspectContext.h"

InspectOutcome ListArchives(const InspectContext& context);
