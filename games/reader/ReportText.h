#pragma once

// The text of korvath-inspect's reports: how untrusted text is shown, and
// the printing and formatting that every command shares.

#include <cstddef>
#include <string>
#include <string_view>

// Untrusted text (an entry name, a path) made safe for one console line:
// control bytes and DEL are shown as \xNN and a backslash as \\, so that no
// name can end a line early or send a terminal escape sequence.
std::string DisplayText(std::string_view text);

// printf-style printing on standard output for the reports, which can run
// to millions of lines: buffered as stdio buffers it (line by line on a
// terminal), not flushed after each call. Everything else on standard
// output goes through the same buffer, so the order of lines is kept.
int ReportPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style formatting into a string.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "1 entry", "3 entries": a count with the word that fits it.
std::string CountText(size_t count, const char* one, const char* many);
