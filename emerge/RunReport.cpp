#include "RunReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
        list.push_back({{"path", problem.path}, {"name", problem.name}, {"message", problem.message}});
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

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    std::string temporary = path + ".tmp-XXXXXX";
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) {
        error = std::strerror(errno);
        return false;
    }
    const char* data = text.data();
    size_t left = text.size();
    bool written = true;
    while (left > 0) {
        const ssize_t got = ::write(descriptor, data, left);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            written = false;
            break;
        }
        data += got;
        left -= static_cast<size_t>(got);
    }
    // mkstemp makes the file private; a report gets the mode of any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (!written || ::fchmod(descriptor, 0666 & ~mask) != 0 || ::fsync(descriptor) != 0) {
        error = std::strerror(errno);
        ::close(descriptor);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::close(descriptor) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
