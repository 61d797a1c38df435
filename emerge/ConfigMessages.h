#pragma once

// What reading the configuration has to say, kept as values in the order it
// was said. The readers (RunConfiguration, the games' settings readers, the
// configuration checks) add their lines here and print nothing; the program
// that reads the configuration prints the lines and records the problems
// among them in its report.

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RunRecord.h"

struct ConfigMessage {
    // The kind of problem the line tells of; none for a line that only tells
    // how the run goes ("Processing server ...").
    std::optional<Severity> severity;
    std::string text;  // without a line end
    // False for a line left open: the failure line of the program that
    // refuses the configuration ends it.
    bool ended = true;

    // The line as the console shows it.
    std::string Printed() const { return ended ? text + "\n" : text; }
};

class ConfigMessages {
public:
    // Adds an error line formatted with printf conventions. A format that
    // ends with "\n" ends the line; one without leaves it open. Outside text
    // goes in as arguments, never as the format.
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        std::string text = Format(format, args);
        va_end(args);
        const bool ended = !text.empty() && text.back() == '\n';
        if (ended) {
            text.pop_back();
        }
        Add({Severity::Error, std::move(text), ended});
    }

    void Add(ConfigMessage message) { messages.push_back(std::move(message)); }

    const std::vector<ConfigMessage>& Messages() const { return messages; }

    // The lines said so far, which leaves none.
    std::vector<ConfigMessage> Take() { return std::exchange(messages, {}); }

private:
    static std::string Format(const char* format, va_list args) {
        va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, args);
        std::string text;
        if (length > 0) {
            text.resize(static_cast<size_t>(length));
            std::vsnprintf(text.data(), text.size() + 1, format, again);
        }
        va_end(again);
        return text;
    }

    std::vector<ConfigMessage> messages;
};

// What `messages` show on the console, one after the other.
inline std::string PrintedText(const std::vector<ConfigMessage>& messages) {
    std::string text;
    for (const ConfigMessage& message : messages) {
        text += message.Printed();
    }
    return text;
}
