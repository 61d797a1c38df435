#pragma once

// How a run, or a step of it, ended.
enum class RunOutcome {
    Completed,  // go on; problems with single files or packs have been reported
    Aborted,    // the run must end now with a failure: nothing more is written,
                // no pack is saved and FinishEmerge is not called
};
