#pragma once

// The run report: one JSON document that tells a script what a run did. See
// docs/guide.md, "Report schema", and docs/report.schema.json for its schema;
// RunReportSchemaVersion changes whenever a member changes its meaning or goes away.

#include <chrono>
#include <string>
#include <vector>

#include "RunRecord.h"

inline constexpr int RunReportSchemaVersion = 1;

struct RunReportHeader {
    std::string toolName;
    std::string toolVersion;
    std::vector<std::string> commandLine;             // every argument, the program's name first
    std::chrono::system_clock::time_point startTime;  // shown in UTC
    double durationSeconds = 0;
    int exitCode = 0;
    bool dryRun = false;  // nothing was written; packs list no outputs
};

// The report as JSON text (two-space indentation, line end at the end).
// Bytes that are not UTF-8 in paths and names become U+FFFD.
std::string FormatRunReport(const RunReportHeader& header, const RunRecord& record);
