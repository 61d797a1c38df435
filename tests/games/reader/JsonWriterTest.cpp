// The JSON writer of korvath-inspect: the exact bytes of its layout, which
// scripts that read the reports may compare, and its agreement with the
// JSON library.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "JsonWriter.h"

namespace {

// Each case drives the writer through a lambda, then the exact bytes it produced are compared with
// the expected layout. Containers are laid out with two spaces per level, while a value's own
// content stays compact on its line.
TEST(JsonWriterTest, LaysOutEveryContainerAsTheReportsDo) {
    struct Case {
        const char* what;
        std::function<void(JsonWriter&)> write;
        std::string expected;
    };
    const Case cases[] = {
        {"empty containers",
         [](JsonWriter& w) {
             w.BeginObject();
             w.Key("a");
             w.BeginArray();
             w.End();
             w.Key("o");
             w.BeginObject();
             w.End();
             w.End();
         },
         "{\n  \"a\": [],\n  \"o\": {}\n}\n"},
        {"nested items, values compact on their line",
         [](JsonWriter& w) {
             w.BeginObject();
             w.Key("archives");
             w.BeginArray();
             w.BeginObject();
             w.Key("entries");
             w.BeginArray();
             // A plain nlohmann::json object keeps its keys sorted, so {"b", 2}, {"a", "x"} comes
             // out as {"a":"x","b":2}, at the indent of an array item.
             w.Value({{"b", 2}, {"a", "x"}});
             w.Value(nlohmann::json::array({1, 2}));
             w.End();
             w.End();
             w.End();
             w.Key("sound");
             w.Value(true);
             w.End();
         },
         "{\n  \"archives\": [\n    {\n      \"entries\": [\n        {\"a\":\"x\",\"b\":2},\n"
         "        [1,2]\n      ]\n    }\n  ],\n  \"sound\": true\n}\n"},
        {"an array at fixed columns",
         [](JsonWriter& w) {
             w.BeginObject();
             w.Key("pairs");
             w.BeginArray();
             w.BeginObject();
             w.Key("problems");
             // The expected text shows what 6 and 4 mean here: items start at column 6 and the
             // closing bracket at column 4, whatever the depth. Lines after the close return to
             // the normal indent.
             w.BeginArrayAt(6, 4);
             w.Value("one");
             w.Value("two");
             w.End();
             w.Key("after");
             w.Value(nullptr);
             w.End();
             w.End();
             w.End();
         },
         "{\n  \"pairs\": [\n    {\n      \"problems\": [\n      \"one\",\n      \"two\"\n"
         "    ],\n      \"after\": null\n    }\n  ]\n}\n"},
        {"containers left open, closed to a depth",
         [](JsonWriter& w) {
             w.BeginObject();
             w.Key("list");
             w.BeginArray();
             w.BeginObject();
             w.Key("x");
             // Closes the open object and array, leaving only the outer object open at depth 1.
             // The key "x", which was left without a value, is written as null.
             w.EndTo(1);
             w.Key("next");
             w.Value(1);
             w.End();
         },
         "{\n  \"list\": [\n    {\n      \"x\": null\n    }\n  ],\n  \"next\": 1\n}\n"},
        {"text that is not UTF-8",
         [](JsonWriter& w) {
             w.BeginObject();
             // 0xff and the cut-off lead byte 0xc3 each become U+FFFD (bytes ef bf bd) in the
             // output. The quote, backslash and newline are escaped.
             w.Key("na\xffme");
             w.Value("a\"\\\n\xc3");
             w.End();
         },
         "{\n  \"na\xef\xbf\xbdme\": \"a\\\"\\\\\\n\xef\xbf\xbd\"\n}\n"},
    };
    for (const Case& c : cases) {
        std::string text;
        JsonWriter writer(&text);
        c.write(writer);
        // Finish is called after the last End, and the expected text ends in a newline.
        writer.Finish();
        EXPECT_EQ(text, c.expected) << c.what;
        // After Finish, no container may be left open.
        EXPECT_EQ(writer.Depth(), 0u) << c.what;
    }
}

// ordered_json keeps insertion order, so dump(2) gives the reference layout, including the empty
// containers, null, false and a non-ASCII path. dump adds no final newline, so the test appends
// one.
TEST(JsonWriterTest, ExpandsADocumentAsTheJsonLibraryIndentsIt) {
    const nlohmann::ordered_json document = {
        {"schemaVersion", 1},
        {"files",
         {{{"path", "ui.eix"}, {"size", 396}, {"sha256", "ab"}},
          {{"path", "\xed\x95\x9c/x"}, {"size", 0}, {"sha256", "cd"}}}},
        {"problems", nlohmann::ordered_json::array()},
        {"empty", nlohmann::ordered_json::object()},
        {"total", {{"added", 1}, {"equal", false}, {"none", nullptr}}},
        {"lines", {"a", "b"}},
    };
    std::string text;
    JsonWriter writer(&text);
    writer.Expand(document);
    writer.Finish();
    EXPECT_EQ(text, document.dump(2) + "\n");
}

}  // namespace
