#pragma once

// The problems found in one archive. Each is one line,
// "--> ERROR: <archive>: <text>\n", printed as soon as it is found and then
// forgotten: only the counts stay, so that an archive with millions of bad
// records costs no memory for its report. Warnings are lines that do not
// make the archive unsound.
//
// For a JSON document the problems are items of an array instead: those
// found before the array is opened wait for it (only a few can: the index
// as a whole), the later ones are written as they come.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ReportText.h"

class JsonWriter;

class ProblemLog {
public:
    enum class Mode {
        Print,    // one console line each
        Json,     // items of a JSON array on standard output
        Collect,  // kept in memory, printed never (for callers that look at them)
    };

    // `archive` is the archive's base path as the user named it.
    ProblemLog(std::string archive, Mode mode);
    // Print when `printLines`, otherwise Collect.
    ProblemLog(std::string archive, bool printLines);

    void Add(const std::string& text);
    // One line that stands for `count` problems alike (count > 0).
    void Add(const std::string& text, size_t count);
    void Warn(const std::string& text);

    size_t Count() const { return problemCount; }
    size_t WarningCount() const { return warningCount; }
    const std::string& Archive() const { return archive; }

    // Collect mode: every problem and warning so far.
    const std::vector<std::string>& Problems() const { return problems; }
    const std::vector<std::string>& Warnings() const { return warnings; }

    // Json mode: closes what `writer` has open above `depth` (the object
    // that holds the array), opens the array as its member `key` and writes
    // the problems that waited; later ones follow at once. Once only.
    void OpenJsonArray(JsonWriter& writer, size_t depth, std::string_view key);
    // Json mode: closes the array; later problems are counted only.
    void CloseJsonArray();

private:
    std::string archive;
    Mode mode;
    size_t problemCount = 0;
    size_t warningCount = 0;
    std::vector<std::string> problems;  // Collect mode; Json mode before the array opens
    std::vector<std::string> warnings;  // Collect mode
    JsonWriter* json = nullptr;         // Json mode, while the array is open
    size_t jsonDepth = 0;               // the depth of the object that holds it
    bool jsonDone = false;              // the array was opened (and maybe closed)
};
