// Reading the pack list: LoadConfig.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EmergerFixture.h"

namespace {

using PackListTest = EmergerFixture;

// Each case starts from a new Emerger with the recording game loaded, so the packs and messages of
// an earlier case cannot carry over.
TEST_F(PackListTest, RefusesEveryFaultyPackWithItsMessage) {
    struct Case {
        const char* text;
        const char* printed;
    };
    // Only the first faulty pack's message is printed. With "b" broken and "a" faulty too, the
    // message names a, which comes first in name order. The last case shows that a name holding
    // printf-style text is printed as it stands.
    const Case cases[] = {
        {R"([])", "file {path}: json is not an object"},
        {R"({"p": []})", "key p: the node is not an object"},
        {R"({"p": "data"})", "key p: the node is not an object"},
        {R"({"p": {"basic": "x"}})",
         "key p: the object must contain at least 'ticket', 'path', 'priority' and 'type' "
         "(missing: 'path')"},
        {R"({"p": {"path": "data"}})",
         "key p: invalid types, 'path' must be an array, 'ticket' must be a string, 'type' must "
         "be a string, 'priority' must be an integer"},
        {R"({"p": {"path": null}})",
         "key p: invalid types, 'path' must be an array, 'ticket' must be a string, 'type' must "
         "be a string, 'priority' must be an integer"},
        {R"({"p": {"path": ["a"], "basic": 5}})",
         "key p: invalid value for 'basic': must be a string"},
        {R"({"p": {"path": ["a"], "basic": null}})",
         "key p: invalid value for 'basic': must be a string"},
        {R"({"p": {"path": ["a"], "nobasic": "true"}})",
         "key p: invalid value for 'nobasic': must be a boolean"},
        {R"({"p": {"path": ["a", 5, "b"]}})", "items in 'path' must be a string p"},
        {R"({"p": {"path": []}})", "key p: not paths specified"},
        // The checks run in this order: basic before the items of path.
        {R"({"p": {"path": [5], "basic": 5}})",
         "key p: invalid value for 'basic': must be a string"},
        // Packs are checked in ascending order of their names.
        {R"({"b": [], "a": {"path": []}})", "key a: not paths specified"},
        {R"({"a%s": []})", "key a%s: the node is not an object"},
    };
    const std::string path = (dir / "emerge.json").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string expected = c.printed;
        // The message for a file that is not an object names the file, so "{path}" is replaced by
        // the temporary file's full path.
        if (const size_t at = expected.find("{path}"); at != std::string::npos) {
            expected.replace(at, 6, path);
        }
        ResetEmerger();
        LoadRecordingGame();
        std::string printed;
        EXPECT_FALSE(LoadConfig(c.text, printed));
        EXPECT_EQ(printed, expected);
    }
}

// The server configuration loads but selects no game, so LoadConfig refuses before opening
// anything, and the printed text holds no error about missing.json.
TEST_F(PackListTest, RequiresASelectedGameBeforeOpeningTheFile) {
    std::string printed;
    ASSERT_TRUE(LoadServerConfig(R"({"client": {}})", printed));
    bool loaded = true;
    printed = Said([&] { loaded = emerger->LoadConfig((dir / "missing.json").string()); });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(printed, "Unable to detect which game are you using, please load a server config");
}

TEST_F(PackListTest, ReportsAFileThatCannotBeOpenedOrParsed) {
    LoadRecordingGame();
    const std::string missing = (dir / "missing.json").string();
    bool loaded = true;
    std::string printed = Said([&] { loaded = emerger->LoadConfig(missing); });
    EXPECT_FALSE(loaded);
    // The message gives the path and then the system's text for the missing file.
    EXPECT_EQ(printed, "unable to open file " + missing + ": No such file or directory");

    EXPECT_FALSE(LoadConfig(R"({"p": {"path": ["a"]})", printed));
    // Only the start is compared, since the text after "invalid JSON: " comes from the parser; the
    // whole message must still fit on one line.
    const std::string expectedStart = "file " + (dir / "emerge.json").string() + ": invalid JSON: ";
    EXPECT_EQ(printed.substr(0, expectedStart.size()), expectedStart);
    EXPECT_EQ(printed.find('\n'), std::string::npos);
}

TEST_F(PackListTest, StoresEveryPackAndOffersItToTheBackEndInNameOrder) {
    LoadRecordingGame();
    std::string printed;
    ASSERT_TRUE(LoadConfig(R"({
        "zeta": {"path": ["z1", "z2"], "basic": "res/z", "autoreg": true},
        "alpha": {"path": ["a"], "basic": "res/a", "nobasic": true},
        "Beta": {"path": ["b"], "nobasic": false},
        "gamma": {"path": ["g"]}
    })",
                           printed));
    EXPECT_EQ(printed, "");
    // Names are offered in byte order, so "Beta" comes before "alpha", because 'B' is 0x42 and 'a'
    // is 0x61.
    EXPECT_EQ(record->calls, (std::vector<std::string>{"LoadPackInfo Beta", "LoadPackInfo alpha",
                                                       "LoadPackInfo gamma", "LoadPackInfo zeta"}));
    const PackMap& packs = emerger->GetPacks();
    ASSERT_EQ(packs.size(), 4u);
    EXPECT_EQ(packs.at("zeta").paths, (std::vector<std::string>{"z1", "z2"}));
    EXPECT_EQ(packs.at("zeta").basic, "res/z");
    EXPECT_FALSE(packs.at("zeta").noBasic);
    // nobasic true clears the basic given beside it, while nobasic false or a missing nobasic
    // leaves basic as given, or empty if none was given.
    EXPECT_EQ(packs.at("alpha").basic, "");  // dropped by nobasic
    EXPECT_TRUE(packs.at("alpha").noBasic);
    EXPECT_EQ(packs.at("gamma").basic, "");
    EXPECT_FALSE(packs.at("gamma").noBasic);
}

TEST_F(PackListTest, StopsAtThePackTheBackEndRefuses) {
    LoadRecordingGame();
    record->refusedPackInfo = {"b"};
    std::string printed;
    EXPECT_FALSE(LoadConfig(R"({"c": {"path": ["c"]}, "b": {"path": ["b"]}, "a": {"path": ["a"]}})",
                            printed));
    EXPECT_EQ(printed, "");
    // The back end refuses b after a is loaded, so c is never offered, and the refusal adds no
    // printed message.
    EXPECT_EQ(record->calls, (std::vector<std::string>{"LoadPackInfo a", "LoadPackInfo b"}));
}

TEST_F(PackListTest, AcceptsAnEmptyPackListWhichCannotBeEmerged) {
    LoadRecordingGame();
    std::string printed;
    // An empty object is a valid pack list, yet with no pack there is nothing to emerge.
    EXPECT_TRUE(LoadConfig("{}", printed));
    EXPECT_FALSE(emerger->CanEmerge());
}

TEST_F(PackListTest, CanEmergeNeedsIdServerAndAPack) {
    struct Case {
        const char* server;
        bool canEmerge;
    };
    // Only the first case can emerge. A missing id, an empty server name or a missing server each
    // stops it, even though one pack is loaded in every case.
    const Case cases[] = {
        {R"({"client": {"game": "Metin2"}, "id": 1, "server": "s"})", true},
        {R"({"client": {"game": "Metin2"}, "server": "s"})", false},
        {R"({"client": {"game": "Metin2"}, "id": 1, "server": ""})", false},
        {R"({"client": {"game": "Metin2"}, "id": 1})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        ResetEmerger();
        std::string printed;
        ASSERT_TRUE(LoadServerConfig(c.server, printed));
        ASSERT_TRUE(LoadConfig(R"({"p": {"path": ["a"]}})", printed));
        EXPECT_EQ(emerger->CanEmerge(), c.canEmerge);
    }
}

}  // namespace
