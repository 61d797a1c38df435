#pragma once

// The problems found in one archive. Each is one line,
// "--> ERROR: <archive>: <text>\n", printed as soon as it is found and then
// forgotten: only the counts stay, so that an archive with millions of bad
// records costs no memory for its report. Warnings are lines that do not
// make the archive unsound.
//
// For list --json the problems are items of the archive's "problems" array
// instead: those found before the array is opened wait for it (only a few
// can: the index as a whole), the later ones are printed as they come.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
    void Warn(const std::string& text);

    size_t Count() const { return problemCount; }
    size_t WarningCount() const { return warningCount; }
    const std::string& Archive() const { return archive; }

    // Collect mode: every problem and warning so far.
    const std::vector<std::string>& Problems() const { return problems; }
    const std::vector<std::string>& Warnings() const { return warnings; }

    // Json mode: prints the problems that waited, each as a JSON string item
    // behind `prefix` (the opening of the array); later ones follow at once.
    void OpenJsonArray(const char* prefix);
    // Json mode: closes the array with `suffix`; later problems are counted only.
    void CloseJsonArray(const char* suffix);

private:
    void PrintJsonItem(const std::string& text);

    std::string archive;
    Mode mode;
    size_t problemCount = 0;
    size_t warningCount = 0;
    std::vector<std::string> problems;  // Collect mode; Json mode before the array opens
    std::vector<std::string> warnings;  // Collect mode
    bool jsonOpen = false;
    bool jsonFirst = true;
};

// A string as a JSON string literal, quotes included. Bytes that are not
// UTF-8 become U+FFFD.
std::string JsonText(std::string_view text);

// Untrusted text (an entry name, a path) made safe for one console line:
// control bytes and DEL are shown as \xNN and a backslash as \\, so that no
// name can end a line early or send a terminal escape sequence.
std::string DisplayText(std::string_view text);

// printf-style formatting into a string.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "1 entry", "3 entries": a count with the word that fits it.
std::string CountText(size_t count, const char* one, const char* many);
