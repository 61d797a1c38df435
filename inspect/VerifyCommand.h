#pragma once

// verify: every check the format allows on each archive, every entry read
// and decoded, and a line per archive and for the run.

#include "InspectContext.h"

class IArchiveReader;
class ProblemLog;

InspectOutcome VerifyArchives(const InspectContext& context);

// Every check verify makes on one archive, in its order: the index, the
// records, the data file, then each entry read and decoded. The problems
// found are in `log`.
void VerifyArchive(IArchiveReader& reader, ProblemLog& log);
