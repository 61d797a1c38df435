#pragma once

// Runs `run(argc, argv)` so that no exception leaves the program: whatever a
// dependency throws past its own handler is reported as one console line and
// the result is `failureCode`.
int RunGuarded(int (*run)(int, char**), int argc, char** argv, int failureCode);
