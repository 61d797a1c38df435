#pragma once

// The problems found in one archive. Each is one line,
// "--> ERROR: <archive>: <text>\n", printed as soon as it is found unless the
// command collects them for a JSON document instead. Warnings are lines that
// do not make the archive unsound.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class ProblemLog {
public:
    // `archive` is the archive's base path as the user named it.
    ProblemLog(std::string archive, bool printLines);

    void Add(const std::string& text);
    void Warn(const std::string& text);

    size_t Count() const { return problems.size(); }
    const std::vector<std::string>& Problems() const { return problems; }
    const std::vector<std::string>& Warnings() const { return warnings; }
    const std::string& Archive() const { return archive; }

private:
    std::string archive;
    bool printLines;
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
};

// Untrusted text (an entry name, a path) made safe for one console line:
// control bytes and DEL are shown as \xNN and a backslash as \\, so that no
// name can end a line early or send a terminal escape sequence.
std::string DisplayText(std::string_view text);

// printf-style formatting into a string.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "1 entry", "3 entries": a count with the word that fits it.
std::string CountText(size_t count, const char* one, const char* many);
