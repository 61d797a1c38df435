/*
 * Builds the run report as one JSON object with nlohmann::json. Each pack record becomes an item
 * with its counts, outputs and problems. The run's own outputs, problems and stale archives
 * follow, and the header supplies the tool, command line, start time, duration, exit code and
 * dry-run flag. FormatRunReport is the only entry point; each helper in the anonymous namespace
 * turns one part of the record into JSON.
 */
#include "RunReport.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Floors the time to whole seconds and then to the day, so the remainder is the time of day;
// system_clock counts UTC, hence the closing "Z". A four-digit year gives 20 characters, well
// inside the 32-byte buffer.
std::string UtcText(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss clock(seconds - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

// A problem of a file has "path" and "name"; one of a pack as a whole has
// "pack"; every problem has "code", "severity" and "message".
json ProblemsJson(const std::vector<Problem>& problems) {
    json list = json::array();
    for (const Problem& problem : problems) {
        json item = {{"code", problem.code},
                     {"severity", SeverityName(problem.severity)},
                     {"message", problem.message}};
        // Path and name are written together, so a file problem with no in-pack name yet still
        // gets "name" as an empty string.
        if (!problem.path.empty() || !problem.name.empty()) {
            item["path"] = problem.path;
            item["name"] = problem.name;
        }
        if (!problem.pack.empty()) {
            item["pack"] = problem.pack;
        }
        list.push_back(std::move(item));
    }
    return list;
}

json StaleFilesJson(const std::vector<RunRecord::StaleFile>& files) {
    json list = json::array();
    for (const RunRecord::StaleFile& file : files) {
        list.push_back({{"path", file.path}, {"pack", file.pack}, {"pruned", file.pruned}});
    }
    return list;
}

}  // namespace

std::string FormatRunReport(const RunReportHeader& header, const RunRecord& record) {
    json packs = json::array();
    for (const PackRecord& pack : record.Packs()) {
        json outputs = json::array();
        for (const OutputFileRecord& output : pack.outputs) {
            outputs.push_back({{"path", output.path}, {"size", output.size}});
        }
        // The outcome word follows the header's dry-run flag, so a Written pack reads
        // "would-write" in a dry run.
        json item = {{"name", pack.name},
                     {"outcome", PackOutcomeName(pack.outcome, header.dryRun)},
                     {"files", pack.files},
                     {"inputBytes", pack.inputBytes},
                     {"excludedFiles", pack.excludedFiles},
                     {"excludedFolders", pack.excludedFolders},
                     {"outputs", std::move(outputs)},
                     {"problems", ProblemsJson(pack.problems)}};
        // Present only once the pack was saved for a game with storage types. JSON keys must be
        // strings, so each type number is written as its decimal text: type 2 becomes the key "2".
        if (pack.filesByType) {
            json byType = json::object();
            for (const auto& [type, count] : *pack.filesByType) {
                byType[std::to_string(type)] = count;
            }
            item["filesByType"] = std::move(byType);
        }
        packs.push_back(std::move(item));
    }
    json outputs = json::array();
    for (const OutputFileRecord& output : record.RunOutputs()) {
        outputs.push_back({{"path", output.path}, {"size", output.size}});
    }
    const json report = {
        {"schemaVersion", RunReportSchemaVersion},
        {"tool", {{"name", header.toolName}, {"version", header.toolVersion}}},
        {"commandLine", header.commandLine},
        {"startTime", UtcText(header.startTime)},
        {"durationSeconds", header.durationSeconds},
        {"exitCode", header.exitCode},
        {"dryRun", header.dryRun},
        {"packs", std::move(packs)},
        {"outputs", std::move(outputs)},
        {"problems", ProblemsJson(record.RunProblems())},
        {"commitMode", record.CommitMode()},
        {"staleFiles", StaleFilesJson(record.StaleFiles())},
    };
    // Two-space indentation, non-ASCII kept as UTF-8 rather than escaped, and bytes that are not
    // valid UTF-8 replaced by U+FFFD instead of making dump throw.
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
