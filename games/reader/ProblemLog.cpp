/*
 * Records one archive's problems and warnings, counting each one and, depending on the mode,
 * printing it as a console line, keeping it in memory or writing it as an item of a JSON array. In
 * Json mode, problems wait in memory until OpenJsonArray. They are written at once while the array
 * is open and are only counted after CloseJsonArray.
 */
#include "ProblemLog.h"

#include <cstdio>
#include <utility>

#include "JsonWriter.h"

namespace {

// Where the items of a problem array stand, wherever the array is.
constexpr size_t ProblemItemColumn = 6;
// With these columns the array's items always stand at column 6 and its bracket at column 4,
// whatever depth the writer is at.
constexpr size_t ProblemCloseColumn = 4;

}  // namespace

ProblemLog::ProblemLog(std::string archive, Mode mode) : archive(std::move(archive)), mode(mode) {}

ProblemLog::ProblemLog(std::string archive, bool printLines)
    : ProblemLog(std::move(archive), printLines ? Mode::Print : Mode::Collect) {}

void ProblemLog::Add(const std::string& text) { Add(text, 1); }

void ProblemLog::Add(const std::string& text, size_t count) {
    problemCount += count;
    switch (mode) {
        case Mode::Print:
            ReportPrint("--> ERROR: %s: %s\n", DisplayText(archive).c_str(), text.c_str());
            break;
        case Mode::Json:
            if (json != nullptr) {
                json->Value(text);
            } else if (!jsonDone) {
                problems.push_back(text);
            }
            break;
        case Mode::Collect:
            problems.push_back(text);
            break;
    }
}

void ProblemLog::Warn(const std::string& text) {
    ++warningCount;
    if (mode == Mode::Print) {
        ReportPrint("--> WARNING: %s: %s\n", DisplayText(archive).c_str(), text.c_str());
    } else if (mode == Mode::Collect) {
        warnings.push_back(text);
    }
}

void ProblemLog::OpenJsonArray(JsonWriter& writer, size_t depth, std::string_view key) {
    // jsonDone makes every call after the first return at once, even after the array is closed.
    if (mode != Mode::Json || jsonDone) {
        return;
    }
    writer.EndTo(depth);
    writer.Key(key);
    writer.BeginArrayAt(ProblemItemColumn, ProblemCloseColumn);
    json = &writer;
    jsonDepth = depth;
    jsonDone = true;
    // The swap empties problems, so Problems() is empty from here on, and the waiting texts are
    // freed when this call returns.
    std::vector<std::string> waiting;
    waiting.swap(problems);
    for (const std::string& text : waiting) {
        json->Value(text);
    }
}

void ProblemLog::CloseJsonArray() {
    if (json == nullptr) {
        return;
    }
    // After OpenJsonArray the array stands at depth jsonDepth + 1, so this closes it along with
    // anything still open inside it.
    json->EndTo(jsonDepth);
    json = nullptr;
}
