#include "ProblemLog.h"

#include <cstdarg>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "ConsolePrint.h"

ProblemLog::ProblemLog(std::string archive, Mode mode) : archive(std::move(archive)), mode(mode) {}

ProblemLog::ProblemLog(std::string archive, bool printLines)
    : ProblemLog(std::move(archive), printLines ? Mode::Print : Mode::Collect) {}

void ProblemLog::Add(const std::string& text) {
    ++problemCount;
    switch (mode) {
        case Mode::Print:
            ConsolePrint("--> ERROR: %s: %s\n", DisplayText(archive).c_str(), text.c_str());
            break;
        case Mode::Json:
            if (jsonOpen) {
                PrintJsonItem(text);
            } else if (jsonFirst) {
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
        ConsolePrint("--> WARNING: %s: %s\n", DisplayText(archive).c_str(), text.c_str());
    } else if (mode == Mode::Collect) {
        warnings.push_back(text);
    }
}

void ProblemLog::PrintJsonItem(const std::string& text) {
    ConsolePrint("%s%s", jsonFirst ? "\n" : ",\n", ("      " + JsonText(text)).c_str());
    jsonFirst = false;
}

void ProblemLog::OpenJsonArray(const char* prefix) {
    if (mode != Mode::Json || jsonOpen) {
        return;
    }
    ConsolePrint("%s", prefix);
    jsonOpen = true;
    std::vector<std::string> waiting;
    waiting.swap(problems);
    for (const std::string& text : waiting) {
        PrintJsonItem(text);
    }
}

void ProblemLog::CloseJsonArray(const char* suffix) {
    if (mode != Mode::Json || !jsonOpen) {
        return;
    }
    ConsolePrint("%s%s", jsonFirst ? "" : "\n    ", suffix);
    jsonOpen = false;
    jsonFirst = false;  // later problems are counted only
}

std::string JsonText(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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

std::string FormatText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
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
