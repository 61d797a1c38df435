/*
 * Streams indented JSON as it is produced, holding only a stack of open containers with the
 * columns of their items and closing bracket. StartValue writes each member's or item's separator,
 * line end and indent, or nothing after a key; Begin pushes a container once its opening bracket
 * is out, and End pops it. Output goes to the given string, or to standard output when none was
 * given.
 */
#include "JsonWriter.h"

#include "ReportText.h"

namespace {

constexpr size_t IndentWidth = 2;

template <typename Json>
std::string Compact(const Json& value) {
    // Indent -1 gives a single line with no breaks; ensure_ascii false keeps non-ASCII text as
    // UTF-8; the replace handler writes U+FFFD for each invalid byte instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

JsonWriter::JsonWriter(std::string* into) : into(into) {}

void JsonWriter::Write(std::string_view text) {
    if (into != nullptr) {
        into->append(text);
        return;
    }
    ReportPrint("%.*s", static_cast<int>(text.size()), text.data());
}

void JsonWriter::StartValue() {
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (open.empty()) {
        return;  // the document itself
    }
    Container& container = open.back();
    // The first item of a container goes on a new line right after its bracket; each later one
    // needs a comma first.
    Write(container.empty ? "\n" : ",\n");
    Write(std::string(container.itemColumn, ' '));
    container.empty = false;
}

void JsonWriter::Begin(char openBracket, char closeBracket, size_t itemColumn, size_t closeColumn) {
    StartValue();
    Write(std::string_view(&openBracket, 1));
    open.push_back({closeBracket, itemColumn, closeColumn});
}

void JsonWriter::BeginObject() {
    // Each open level adds IndentWidth: an object opened while one container is open puts its
    // items at column 4 and its closing brace at column 2.
    const size_t column = IndentWidth * open.size();
    Begin('{', '}', column + IndentWidth, column);
}

void JsonWriter::BeginArray() {
    const size_t column = IndentWidth * open.size();
    Begin('[', ']', column + IndentWidth, column);
}

void JsonWriter::BeginArrayAt(size_t itemColumn, size_t closeColumn) {
    Begin('[', ']', itemColumn, closeColumn);
}

void JsonWriter::End() {
    if (open.empty()) {
        return;
    }
    const Container container = open.back();
    open.pop_back();
    // An empty container closes on its own line, as "[]"; otherwise a closeColumn of 2 gives "\n"
    // and two spaces before the bracket.
    if (!container.empty) {
        std::string lineEnd(container.closeColumn + 1, ' ');
        lineEnd.front() = '\n';
        Write(lineEnd);
    }
    Write(std::string_view(&container.close, 1));
}

void JsonWriter::EndTo(size_t depth) {
    if (afterKey && open.size() > depth) {
        Write("null");  // a member whose value was never written
        afterKey = false;
    }
    while (open.size() > depth) {
        End();
    }
}

void JsonWriter::Key(std::string_view key) {
    StartValue();
    Write(JsonText(key) + ": ");
    afterKey = true;
}

void JsonWriter::Value(const nlohmann::json& value) {
    StartValue();
    Write(Compact(value));
}

void JsonWriter::Expand(const nlohmann::ordered_json& value) {
    if (value.is_object() && !value.empty()) {
        BeginObject();
        for (const auto& [key, member] : value.items()) {
            Key(key);
            Expand(member);
        }
        End();
    } else if (value.is_array() && !value.empty()) {
        BeginArray();
        for (const nlohmann::ordered_json& item : value) {
            Expand(item);
        }
        End();
    } else {
        StartValue();
        Write(Compact(value));
    }
}

void JsonWriter::Finish() { Write("\n"); }

std::string JsonText(std::string_view text) { return Compact(nlohmann::json(std::string(text))); }
