// Reading the server configuration: LoadServerConfig.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EmergerFixture.h"
#include "support/NamedPipe.h"

namespace {

using ServerConfigTest = EmergerFixture;

// Each member is type-checked: the document must be an object, "client" an object whose "game" is
// a string and "use-utf8" a boolean, "includes" and "excludes" arrays, "server" a string and "id"
// a non-negative integer written without fraction or exponent. "game" needs a known client game
// first; member names are case-sensitive and unknown ones are ignored. Only "server" and a
// misplaced "game" print anything.
TEST_F(ServerConfigTest, AcceptsOrRefusesEachMemberWithItsMessage) {
    struct Case {
        const char* text;
        bool loaded;
        const char* printed;
    };
    const Case cases[] = {
        {R"({})", true, ""},
        {R"([])", false, ""},
        {R"("text")", false, ""},
        {R"({"client": []})", false, ""},
        {R"({"client": {"game": 2}})", false, ""},
        {R"({"client": {"use-utf8": "yes"}})", false, ""},
        {R"({"client": {"game": "Metin2"}, "game": []})", false, ""},
        {R"({"client": {"game": "Metin2"}, "game": {}})", true, ""},
        {R"({"game": {}})", false, "game value must be before game-info\n"},
        {R"({"client": {}, "game": {}})", false, "game value must be before game-info\n"},
        {R"({"client": {"game": "metin2"}, "game": {}})", false, ""},
        {R"({"client": {"game": "metin2"}})", false, ""},
        {R"({"includes": "a"})", false, ""},
        {R"({"excludes": {}})", false, ""},
        {R"({"includes": []})", true, ""},
        {R"({"server": 5})", false, ""},
        {R"({"server": ""})", true, "Processing server \n"},
        {R"({"server": "Korvath %s %n"})", true, "Processing server Korvath %s %n\n"},
        {R"({"id": 5})", true, ""},
        {R"({"id": 0})", true, ""},
        {R"({"id": -5})", false, ""},
        {R"({"id": 5.0})", false, ""},
        {R"({"id": 5e0})", false, ""},
        {R"({"id": "5"})", false, ""},
        {R"({"id": null})", false, ""},
        {R"({"exclude": 5, "Server": 1, "client": {"other": 1}})", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Calls are cleared and the emerger reset so no case sees another's state.
        record->calls.clear();
        ResetEmerger();
        std::string printed;
        EXPECT_EQ(LoadServerConfig(c.text, printed), c.loaded);
        EXPECT_EQ(printed, c.printed);
    }
}

TEST_F(ServerConfigTest, StoresEveryMember) {
    std::string printed;
    // 4294967301 is 2^32 + 5, so keeping the low 32 bits leaves 5.
    ASSERT_TRUE(LoadServerConfig(R"({
        "server": "Korvath One", "id": 4294967301,
        "includes": ["b", "a", "b"], "excludes": ["x"],
        "client": {"use-utf8": true, "game": "Metin2"},
        "game": {"k": 1}
    })",
                                 printed));
    EXPECT_EQ(printed, "Processing server Korvath One\n");
    const ServerConfig& config = emerger->GetConfig();
    EXPECT_TRUE(config.hasId);
    EXPECT_EQ(config.id, 5u);  // the low 32 bits
    EXPECT_EQ(config.serverName, "Korvath One");
    // The lists keep their order and duplicates as written.
    EXPECT_EQ(config.includes, (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(config.excludes, (std::vector<std::string>{"x"}));
    EXPECT_TRUE(config.client.useUtf8);
    EXPECT_EQ(config.client.game, "Metin2");
    // The "game" object goes to the back end as compact JSON, in one LoadGameInfo call.
    EXPECT_EQ(record->calls, (std::vector<std::string>{R"(LoadGameInfo {"k":1})"}));
}

// Only the exact names "Metin2" and "DigimonMasters" pick a back end; any other, even one
// differing only in case or spacing, is refused before a back end is asked for, and
// config.client.game stays empty.
TEST_F(ServerConfigTest, ChoosesTheBackEndByItsExactName) {
    struct Case {
        const char* game;
        bool known;
    };
    const Case cases[] = {
        {"Metin2", true}, {"DigimonMasters", true}, {"metin2", false}, {"Digimon Masters", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game);
        askedGames.clear();
        ResetEmerger();
        std::string printed;
        // A name of no game is refused, and its cause names the games.
        EXPECT_EQ(LoadServerConfig(R"({"client": {"game": )" + Quoted(c.game) + "}}", printed),
                  c.known);
        EXPECT_EQ(emerger->GetConfig().client.game, c.known ? c.game : "");
        if (!c.known) {
            EXPECT_TRUE(askedGames.empty());
            EXPECT_NE(emerger->GetConfiguration().Problem().find(
                          "it must be \"Metin2\" or \"DigimonMasters\""),
                      std::string::npos)
                << emerger->GetConfiguration().Problem();
        } else {
            EXPECT_EQ(askedGames, std::vector<std::string>{c.game});
        }
    }
}

// "client" is read before "game" although it is written after it, so the game is known when its
// settings arrive.
TEST_F(ServerConfigTest, ReadsMembersInKeyOrderWhateverTheirOrderInTheFile) {
    std::string printed;
    ASSERT_TRUE(LoadServerConfig(
        R"({"game": {"a": 1}, "server": "s", "client": {"game": "DigimonMasters"}})", printed));
    EXPECT_EQ(record->calls, (std::vector<std::string>{R"(LoadGameInfo {"a":1})"}));
}

// "id" fails on -1, so client, excludes and game, read before it, stay stored, while includes and
// server after it are never read and nothing is printed.
TEST_F(ServerConfigTest, KeepsWhatWasReadBeforeAFailingMember) {
    // Key order: client, excludes, game, id, includes, server.
    std::string printed;
    EXPECT_FALSE(LoadServerConfig(R"({"server": "s", "includes": ["i"], "id": -1,
        "game": {}, "excludes": ["e"], "client": {"game": "Metin2", "use-utf8": true}})",
                                  printed));
    EXPECT_EQ(printed, "");
    const ServerConfig& config = emerger->GetConfig();
    EXPECT_EQ(config.client.game, "Metin2");
    EXPECT_TRUE(config.client.useUtf8);
    EXPECT_EQ(config.excludes, std::vector<std::string>{"e"});
    EXPECT_EQ(record->calls, std::vector<std::string>{"LoadGameInfo {}"});
    EXPECT_FALSE(config.hasId);
    EXPECT_TRUE(config.includes.empty());
    EXPECT_TRUE(config.serverName.empty());
}

// The refused settings fail the load; "server" comes after "game" in key order, so "Processing
// server" is never printed.
TEST_F(ServerConfigTest, FailsWhenTheBackEndRefusesItsSettings) {
    record->acceptGameInfo = false;
    std::string printed;
    EXPECT_FALSE(
        LoadServerConfig(R"({"client": {"game": "Metin2"}, "game": {}, "server": "s"})", printed));
    EXPECT_EQ(printed, "");  // the back end prints its own message, if any
}

// A missing file makes the load fail with no message at all.
TEST_F(ServerConfigTest, FailsSilentlyWhenTheFileIsMissing) {
    const std::string path = (dir / "missing.json").string();
    bool loaded = true;
    const std::string printed = Said([&] { loaded = emerger->LoadServerConfig(path); });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(printed, "");
}

// A directory has no contents; it is not opened.
TEST_F(ServerConfigTest, RefusesAFolder) {
    const std::string path = dir.Path().string();
    bool loaded = true;
    const std::string printed = Said([&] { loaded = emerger->LoadServerConfig(path); });
    EXPECT_FALSE(loaded);
    // The message names the path and the reason, with no line end.
    EXPECT_EQ(printed, "file " + path + ": not a regular file");
}

// A pipe would block the open (or the read) for ever; a device has no end.
// Neither is opened.
TEST_F(ServerConfigTest, RefusesAPipeOrADevice) {
    if (!TestSupport::HasNamedPipes) {
        GTEST_SKIP() << TestSupport::NoNamedPipes;
    }
    const std::string pipe = (dir / "pipe.json").string();
    ASSERT_EQ(TestSupport::MakeNamedPipe(pipe), 0);
    // A folder, a named pipe and a device are each refused with the same message.
    for (const std::string& path : {dir.Path().string(), pipe, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        bool loaded = true;
        const std::string printed = Said([&] { loaded = emerger->LoadServerConfig(path); });
        EXPECT_FALSE(loaded);
        EXPECT_EQ(printed, "file " + path + ": not a regular file");
    }
}

// The texts hold a trailing comma, a comment, nothing at all, text after the document, and bytes
// that are not valid JSON. Each is reported on one line: the path of the file the fixture writes,
// "invalid JSON: ", then the parser's reason.
TEST_F(ServerConfigTest, ReportsMalformedJsonOnOneLineWithoutALineEnd) {
    const char* texts[] = {
        R"({"server": "s",})",
        R"({"id": 1 // the id
        })", "", R"({"server": "s"} x)", "\xEF\xBB\xBF\xFF{}",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::string printed;
        EXPECT_FALSE(LoadServerConfig(text, printed));
        const std::string expectedStart =
            "file " + (dir / "server.json").string() + ": invalid JSON: ";
        EXPECT_EQ(printed.substr(0, expectedStart.size()), expectedStart);
        EXPECT_GT(printed.size(), expectedStart.size());  // the parser's reason
        EXPECT_EQ(printed.find('\n'), std::string::npos);
    }
}

// Items of "includes" and "excludes" must be strings; the message names the list and the type
// found.
TEST_F(ServerConfigTest, ReportsAListItemThatIsNotAString) {
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"includes": ["a", 5]})",
         "invalid item in 'includes': type must be string, but is number"},
        {R"({"excludes": [null]})", "invalid item in 'excludes': type must be string, but is null"},
        {R"({"excludes": [["a"]]})",
         "invalid item in 'excludes': type must be string, but is array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string printed;
        EXPECT_FALSE(LoadServerConfig(c.text, printed));
        EXPECT_EQ(printed, "file " + (dir / "server.json").string() + ": " + c.reason);
    }
}

// 100000 nested arrays under an ignored key still load, and 100000 unclosed "[" fail; in both
// cases the load must return a result.
TEST_F(ServerConfigTest, SurvivesDeeplyNestedDocuments) {
    const std::string text =
        R"({"x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    std::string printed;
    EXPECT_TRUE(LoadServerConfig(text, printed));
    EXPECT_FALSE(LoadServerConfig(std::string(100000, '['), printed));
}

}  // namespace
