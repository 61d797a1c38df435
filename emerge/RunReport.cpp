#include "RunReport.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::string UtcText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

json ProblemsJson(const std::vector<FileProblem>& problems) {
    json list = json::array();
    for (const FileProblem& problem : problems) {
        list.push_back(
            {{"path", problem.path}, {"name", problem.name}, {"message", problem.message}});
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
        packs.push_back({{"name", pack.name},
                         {"outcome", PackOutcomeName(pack.outcome)},
                         {"files", pack.files},
                         {"inputBytes", pack.inputBytes},
                         {"outputs", std::move(outputs)},
                         {"problems", ProblemsJson(pack.problems)}});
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
        {"problems", ProblemsJson(record.RunProblems())},
    };
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
