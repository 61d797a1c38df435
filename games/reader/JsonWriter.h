#pragma once

// Every JSON document korvath-inspect prints or writes goes through one
// JsonWriter, which writes as it is told: a document of a million entries
// is never held whole, only the names of the containers that are open.
//
// The layout is fixed: every member of an object and every item of an
// array on a line of its own, indented by two spaces a level; an empty
// container as "[]" or "{}"; the document ends with a line end. A value
// given whole (Value) is written compactly on its line, one given to Expand
// with every container of it laid out as above.
//
// Strings that are not UTF-8 are written with U+FFFD in place of each bad
// byte (names carry their bytes in "nameHex" for that reason).

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
public:
    // Writes to standard output through ReportPrint when `into` is null,
    // otherwise appends to `*into`, which outlives the writer.
    explicit JsonWriter(std::string* into = nullptr);

    void BeginObject();
    void BeginArray();
    // An array whose items stand at column `itemColumn` and whose closing
    // bracket at column `closeColumn`, wherever the array stands: the
    // problem arrays have always been laid out so.
    void BeginArrayAt(size_t itemColumn, size_t closeColumn);
    // Closes the innermost open container.
    void End();
    // Closes containers until `depth` are open (Depth), as after work that
    // stopped half-way; a key left without its value gets null.
    void EndTo(size_t depth);
    size_t Depth() const { return open.size(); }

    // The name of the next member of the open object.
    void Key(std::string_view key);
    // A member or item written compactly.
    void Value(const nlohmann::json& value);
    // A member or item written with every container laid out.
    void Expand(const nlohmann::ordered_json& value);

    // Ends the document with its line end. Every container must be closed.
    void Finish();

private:
    struct Container {
        char close;
        size_t itemColumn;
        size_t closeColumn;
        bool empty = true;
    };

    // Starts a member or item: its separator and line, or nothing for the
    // value of a key or the document itself.
    void StartValue();
    void Begin(char openBracket, char closeBracket, size_t itemColumn, size_t closeColumn);
    void Write(std::string_view text);

    std::string* into;
    std::vector<Container> open;
    bool afterKey = false;
};

// `text` as a JSON string literal, quotes included; bytes that are not
// UTF-8 become U+FFFD.
std::string JsonText(std::string_view text);
