/*
 * Keeps the problems and warnings of one archive in one of three modes, and provides helpers for
 * console and formatted text. Add raises the count, then prints a line, writes a JSON item or
 * keeps the text. In Json mode, texts wait in `problems` until OpenJsonArray writes the key and
 * array and sends them; later ones go straight to the writer. Once CloseJsonArray has run, Add
 * only counts. Warnings are printed in Print mode, kept in Collect mode and only counted in Json
 * mode.
 */
#include "ProblemLog.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "JsonWriter.h"

namespace {

// Where the items of a problem array stand, wherever the array is.
constexpr size_t ProblemItemColumn = 6;
// The items of the array and its closing bracket sit at these fixed columns, whatever `depth` the
// array has.
constexpr size_t ProblemCloseColumn = 4;

}  // namespace

ProblemLog::ProblemLog(std::string archive, Mode mode) : archive(std::move(archive)), mode(mode) {}

ProblemLog::ProblemLog(std::string archive, bool printLines)
    : ProblemLog(std::move(archive), printLines ? Mode::Print : Mode::Collect) {}

void ProblemLog::Add(const std::string& text) { Add(text, 1); }

// `count` raises the total by that many, while only the one text is reported.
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

// Runs at most once: `jsonDone` makes any later call return. EndTo first closes whatever the
// writer has open deeper than `depth`.
void ProblemLog::OpenJsonArray(JsonWriter& writer, size_t depth, std::string_view key) {
    if (mode != Mode::Json || jsonDone) {
        return;
    }
    writer.EndTo(depth);
    writer.Key(key);
    writer.BeginArrayAt(ProblemItemColumn, ProblemCloseColumn);
    json = &writer;
    jsonDepth = depth;
    jsonDone = true;
    std::vector<std::string> waiting;
    // The swap empties `problems` and gives up its memory once the waiting texts are written.
    waiting.swap(problems);
    for (const std::string& text : waiting) {
        json->Value(text);
    }
}

void ProblemLog::CloseJsonArray() {
    if (json == nullptr) {
        return;
    }
    json->EndTo(jsonDepth);
    json = nullptr;
}

// Bytes from 0x80 up pass unchanged; a tab in "a\tb" becomes "a\x09b".
std::string DisplayText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            shown += escaped;
        } else if (c == '\\') {
            shown += "\\\\";
        } else {
            shown += c;
        }
    }
    return shown;
}

int ReportPrint(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vprintf(format, arguments);
    va_end(arguments);
    return written;
}

std::string FormatText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    // The first vsnprintf uses up its list, so it is given a copy, and `arguments` stays fresh for
    // the second.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // A negative or zero length gives the empty string; otherwise one byte more is made room for
    // the terminator, then trimmed off.
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(static_cast<size_t>(length));
    }
    va_end(arguments);
    return text;
}

std::string CountText(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}
