/*
 * Drives Metin2Game through its whole configuration life: LoadGameInfo reads the game object into
 * the settings, LoadPackInfo checks each pack object, FinishEmerge writes the "Index" file and
 * CreatePack opens a pack with the loaded keys and types. Table tests give each case a fresh game
 * and ConfigMessages, so nothing one case sets reaches the next. Every check compares what the
 * game printed, through the messages or on stdout, as well as what it stored. The Metin2GameFiles
 * fixture works in a TempDir and needs InstallProcessLocale to succeed first; link tests skip
 * themselves where symbolic links cannot be made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ArchiveCheck.h"
#include "Metin2Game.h"
#include "ProcessLocale.h"
#include "support/Links.h"
#include "support/TempDir.h"

namespace {

using nlohmann::json;
using TestSupport::TempDir;

// Copies the given bytes into a zero-filled key, so bytes past those given stay zero: KeyOf({0x00,
// 0x11}) sets only the first two bytes.
Metin2Key KeyOf(std::initializer_list<uint8_t> bytes) {
    Metin2Key key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// The byte form of the text "00112233445566778899aabbccddeeff" that several cases give as a key,
// in lower or upper case.
const Metin2Key SampleKey = KeyOf({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                   0xBB, 0xCC, 0xDD, 0xEE, 0xFF});

// Reads a whole file as raw bytes into a string; no newline translation is done, so the CRLF line
// ends of the index stay visible.
std::string ReadText(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = TestSupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// What LoadGameInfo left in the game's settings.
struct Settings {
    // Every member starts at its zero value, which the "no Metin2 key" case expects a fresh game
    // to keep after an empty object.
    std::string eixExtension{};
    std::string epkExtension{};
    Metin2Key eixKey{};
    Metin2Key epkKey{};
    uint8_t eixCryptation = 0;
    uint8_t epkCryptation = 0;
    bool newIndexFormat = false;
};

// Snapshots every getter at once, so a case can compare all seven settings even after a failed
// load.
Settings SettingsOf(const Metin2Game& game) {
    return Settings{game.GetEixExtension(),  game.GetEpkExtension(),  game.GetEixKey(),
                    game.GetEpkKey(),        game.GetEixCryptation(), game.GetEpkCryptation(),
                    game.GetNewIndexFormat()};
}

// Streams the case label with each check, so a failure names the case that produced it.
void ExpectSettings(const Settings& actual, const Settings& expected, const std::string& label) {
    EXPECT_EQ(actual.eixExtension, expected.eixExtension) << label;
    EXPECT_EQ(actual.epkExtension, expected.epkExtension) << label;
    EXPECT_EQ(actual.eixKey, expected.eixKey) << label;
    EXPECT_EQ(actual.epkKey, expected.epkKey) << label;
    EXPECT_EQ(actual.eixCryptation, expected.eixCryptation) << label;
    EXPECT_EQ(actual.epkCryptation, expected.epkCryptation) << label;
    EXPECT_EQ(actual.newIndexFormat, expected.newIndexFormat) << label;
}

// Each case pairs a game object with the accepted flag, the settings left behind and the exact
// text printed; a refused case also shows which earlier keys were already applied.
TEST(Metin2GameTest, LoadGameInfoReadsEachKeyWithItsTypeAndStopsAtTheFirstBadOne) {
    struct Case {
        const char* label;
        const char* game;
        bool accepted;
        Settings expected;
        const char* output;
    };
    // In "types modulo 256" the stored value is the number taken modulo 256: 258 becomes 2 and 256
    // becomes 0, while 255 is kept as is and -1 or 2.0 are refused.
    const Case cases[] = {
        {"no Metin2 key: the defaults", R"({})", true, {}, ""},
        {"every key",
         R"({"eix-cryptation": 6, "eix-ext": ".eix", "eix-keys": "00112233445566778899aabbccddeeff",
             "epk-cryptation": 2, "epk-ext": ".epk", "epk-keys": "ffeeddccbbaa99887766554433221100",
             "generate-index": true, "new-index-format": true})",
         true,
         {.eixExtension = ".eix",
          .epkExtension = ".epk",
          .eixKey = SampleKey,
          .epkKey = KeyOf({0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44,
                           0x33, 0x22, 0x11, 0x00}),
          .eixCryptation = 6,
          .epkCryptation = 2,
          .newIndexFormat = true},
         ""},
        {"upper-case key digits",
         R"({"eix-keys": "00112233445566778899AABBCCDDEEFF"})",
         true,
         {.eixKey = SampleKey},
         ""},
        {"types modulo 256",
         R"({"epk-cryptation": 258, "eix-cryptation": 256})",
         true,
         {.eixCryptation = 0, .epkCryptation = 2},
         ""},
        {"largest type", R"({"epk-cryptation": 255})", true, {.epkCryptation = 255}, ""},
        {"keys of other spelling are ignored",
         R"({"EIX-EXT": 5, "eix_keys": 1, "autoreg": "x"})",
         true,
         {},
         ""},
        {"negative type",
         R"({"epk-cryptation": -1})",
         false,
         {},
         "invalid value for 'epk-cryptation': -1; it must be an algorithm type, a whole number "
         "such as 2 or 6\n"},
        {"type with a fraction",
         R"({"epk-cryptation": 2.0})",
         false,
         {},
         "invalid value for 'epk-cryptation': 2.0; it must be an algorithm type, a whole number "
         "such as 2 or 6\n"},
        {"type as a string",
         R"({"epk-cryptation": "2"})",
         false,
         {},
         "invalid value for 'epk-cryptation': \"2\" (a string); it must be an algorithm type, a "
         "whole number such as 2 or 6\n"},
        {"type as a boolean",
         R"({"eix-cryptation": true})",
         false,
         {},
         "invalid value for 'eix-cryptation': true; it must be an algorithm type, a whole number "
         "such as 2 or 6\n"},
        {"suffix as a number",
         R"({"epk-ext": 5})",
         false,
         {},
         "invalid value for 'epk-ext': 5; it must be a file name suffix in a string, such as "
         "\".eix\"\n"},
        {"flag as a number",
         R"({"new-index-format": 1})",
         false,
         {},
         "invalid value for 'new-index-format': 1; it must be true or false\n"},
        {"key as a number",
         R"({"epk-keys": 5})",
         false,
         {},
         "invalid value for 'epk-keys': 5; it must be a string of 32 hexadecimal digits\n"},
        {"key of 31 characters",
         R"({"eix-keys": "00112233445566778899aabbccddeef"})",
         false,
         {},
         "invalid value for 'eix-keys': a string of 31 characters; it must be a string of 32 "
         "hexadecimal digits\n"},
        {"key of 33 characters",
         R"({"eix-keys": "00112233445566778899aabbccddeeff0"})",
         false,
         {},
         "invalid value for 'eix-keys': a string of 33 characters; it must be a string of 32 "
         "hexadecimal digits\n"},
        // Earlier keys (in key order) stay set, later ones are not read.
        {"bad flag after a good suffix",
         R"({"generate-index": "yes", "eix-ext": ".eix", "new-index-format": true})",
         false,
         {.eixExtension = ".eix"},
         "invalid value for 'generate-index': \"yes\" (a string); it must be true or false\n"},
        {"bad type before a good suffix",
         R"({"eix-cryptation": "6", "eix-ext": ".eix"})",
         false,
         {},
         "invalid value for 'eix-cryptation': \"6\" (a string); it must be an algorithm type, a "
         "whole number such as 2 or 6\n"},
        // Pairs read like strtol in base 16: white space, sign, digits up to
        // the first other character.
        {"pairs with space, sign, trailing text and 0x",
         R"({"epk-keys": " 5-15z+a0x0000000000000000000000"})",
         true,
         {.epkKey = KeyOf({0x05, 0xFF, 0x05, 0x0A, 0x00})},
         ""},
        // The pairs before the bad one have been stored; the run stops anyway.
        {"pair without any hexadecimal digit",
         R"({"epk-ext": ".epk", "epk-keys": "0011zz33445566778899aabbccddeeff",
             "new-index-format": true})",
         false,
         {.epkExtension = ".epk", .epkKey = KeyOf({0x00, 0x11})},
         "invalid value for 'epk-keys': characters 5 and 6 are not a hexadecimal number\n"},
        {"pair of blanks",
         R"({"eix-keys": "00112233445566778899aabbccddee  "})",
         false,
         {.eixKey = KeyOf({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                           0xCC, 0xDD, 0xEE})},
         "invalid value for 'eix-keys': characters 31 and 32 are not a hexadecimal number\n"},
        {"pair of a sign and a letter",
         R"({"eix-keys": "-g112233445566778899aabbccddeeff"})",
         false,
         {},
         "invalid value for 'eix-keys': characters 1 and 2 are not a hexadecimal number\n"},
    };
    // A new game and message list for each case keep the settings of one case out of the next.
    for (const Case& c : cases) {
        Metin2Game game;
        ConfigMessages messages;
        const bool accepted = game.LoadGameInfo(json::parse(c.game), messages);
        // Take empties the messages; PrintedText gives the text that would be shown, with each
        // game message ending in a newline.
        const std::string output = PrintedText(messages.Take());
        EXPECT_EQ(accepted, c.accepted) << c.label;
        EXPECT_EQ(output, c.output) << c.label;
        // Checked for refused cases too: keys read before the bad one keep their values, so a
        // partial load is visible here.
        ExpectSettings(SettingsOf(game), c.expected, c.label);
    }
}

// Only the last pair "zz" is bad, so the key is refused; the message must hold neither its start
// nor the bad pair, only the positions of the bad characters.
TEST(Metin2GameTest, KeyMessagesNeverShowTheKey) {
    Metin2Game game;
    ConfigMessages messages;
    EXPECT_FALSE(game.LoadGameInfo(
        json::parse(R"({"eix-keys": "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5zz"})"), messages));
    const std::string output = PrintedText(messages.Take());
    EXPECT_EQ(output.find("a1b2"), std::string::npos) << output;
    EXPECT_EQ(output.find("zz"), std::string::npos) << output;
}

// Only the type of "autoreg" is checked here: a missing key, true and false are accepted, while a
// string, null and a number are refused.
TEST(Metin2GameTest, LoadPackInfoAcceptsOnlyABooleanAutoreg) {
    struct Case {
        const char* pack;
        bool accepted;
        const char* output;
    };
    // Pack messages begin with "key " and the pack name, and unlike game messages carry no
    // trailing newline.
    const Case cases[] = {
        {R"({"path": ["a"]})", true, ""},
        {R"({"path": ["a"], "autoreg": true})", true, ""},
        {R"({"path": ["a"], "autoreg": false})", true, ""},
        {R"({"path": ["a"], "autoreg": "true"})", false,
         "key p: invalid value for 'autoreg': must be a boolean"},
        {R"({"path": ["a"], "autoreg": null})", false,
         "key p: invalid value for 'autoreg': must be a boolean"},
        {R"({"path": ["a"], "autoreg": 1})", false,
         "key p: invalid value for 'autoreg': must be a boolean"},
    };
    for (const Case& c : cases) {
        Metin2Game game;
        ConfigMessages messages;
        EXPECT_EQ(game.LoadPackInfo("p", json::parse(c.pack), messages), c.accepted) << c.pack;
        EXPECT_EQ(PrintedText(messages.Take()), c.output) << c.pack;
    }
}

class Metin2GameFiles : public testing::Test {
protected:
    // ASSERT in SetUp ends the test before its body if the process locale cannot be installed.
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    // Loads the settings and the pack definitions, then runs FinishEmerge.
    // Returns what it printed.
    std::string Finish(Metin2Game& game, const json& settings, const PackMap& packs,
                       const std::vector<std::pair<std::string, json>>& packObjects,
                       const std::string& outputDir) {
        // Load messages are collected but never printed; the EXPECTs only require that each load
        // succeeds.
        ConfigMessages messages;
        EXPECT_TRUE(game.LoadGameInfo(settings, messages));
        for (const auto& [name, object] : packObjects) {
            EXPECT_TRUE(game.LoadPackInfo(name, object, messages)) << name;
        }
        // Only FinishEmerge's stdout is captured, so the returned text is exactly what it printed.
        testing::internal::CaptureStdout();
        game.FinishEmerge(outputDir, packs);
        return testing::internal::GetCapturedStdout();
    }

    // Each test gets its own temporary directory for the files it writes.
    TempDir dir;
};

// Auto is autoreg, Two has two roots, one written with backslashes, and Based has a basic path;
// both index forms are written from this same table.
TEST_F(Metin2GameFiles, IndexFileInBothForms) {
    const PackMap packs = {
        {"Auto", {{"client/auto"}, "", false}},
        {"Two", {{"Data\\UI", "client/Effect/"}, "", false}},
        {"Based", {{"client/ui"}, "d:/ymir work/ui", false}},
    };
    const std::vector<std::pair<std::string, json>> objects = {
        {"Auto", json::parse(R"({"autoreg": true})")},
        {"Two", json::parse(R"({"autoreg": false})")},
        {"Based", json::parse(R"({})")},
    };
    struct Case {
        const char* label;
        bool newForm;
        const char* expected;
    };
    // Old form trace: "Data\\UI" becomes "data/ui/" (lower case, forward slashes, trailing slash)
    // followed by the pack name, and "client/Effect/" becomes "client/effect/"; Auto and Based
    // write no lines.
    const Case cases[] = {
        // One pair of lines per root; the pack with a "basic" gets none.
        {"old form", false, "PACK\r\ndata/ui/\r\nTwo\r\nclient/effect/\r\nTwo\r\n"},
        // Only the autoreg pack is left out, in the pack table's order.
        {"new form", true, nullptr},
    };
    // The output directory ends in a separator, so the file lands in dir as "Index".
    for (const Case& c : cases) {
        Metin2Game game;
        json settings = json::object();
        settings["new-index-format"] = c.newForm;
        const std::string output =
            Finish(game, settings, packs, objects, (dir.Path() / "").string());
        // FinishEmerge prints only its progress line when the file is written.
        EXPECT_EQ(output, "-> Emerging Index...\n") << c.label;

        std::string expected;
        if (c.expected != nullptr) {
            expected = c.expected;
        } else {
            expected = "PACK\r\n";
            for (const auto& [name, info] : packs) {
                if (name != "Auto") expected += name + "\r\n";
            }
        }
        // Each case writes the same file, so the second case also shows that a rewrite replaces
        // the first case's content.
        EXPECT_EQ(ReadText(dir / "Index"), expected) << c.label;
    }
}

// One root "Client/UI" gives the first line, the lowered root with a trailing slash, and the
// unchanged pack name "ui", each ended by CR LF.
TEST_F(Metin2GameFiles, IndexFileGoldenBytes) {
    Metin2Game game;
    const PackMap packs = {{"ui", {{"Client/UI"}, "", false}}};
    Finish(game, json::object(), packs, {{"ui", json::object()}}, (dir.Path() / "").string());
    const std::vector<uint8_t> expected = {'P', 'A', 'C',  'K', 0x0D, 0x0A,  //
                                           'c', 'l', 'i',  'e', 'n',  't',
                                           '/', 'u', 'i',  '/', 0x0D, 0x0A,  //
                                           'u', 'i', 0x0D, 0x0A};
    EXPECT_EQ(TestSupport::ReadFileBytes(dir / "Index"), expected);
}

// No pack object is loaded for this pack, yet its line is written; only the root is lowered, also
// beyond ASCII, while the pack name keeps its capitals.
TEST_F(Metin2GameFiles, IndexFileLowersNonAsciiRootsAndKeepsPackNames) {
    Metin2Game game;
    const PackMap packs = {{"Ä-Pack", {{"Client\\ÄÖ"}, "", false}}};
    Finish(game, json::object(), packs, {}, (dir.Path() / "").string());
    EXPECT_EQ(ReadText(dir / "Index"), "PACK\r\nclient/äö/\r\nÄ-Pack\r\n");
}

// With an empty pack table the file still exists and holds just the first line.
TEST_F(Metin2GameFiles, IndexFileWithNoPackHoldsOnlyTheFirstLine) {
    Metin2Game game;
    Finish(game, json::object(), {}, {}, (dir.Path() / "").string());
    EXPECT_EQ(ReadText(dir / "Index"), "PACK\r\n");
}

// The output text is joined to "Index" with no separator: "out" gives "outIndex", and the longer
// earlier file is cut to the new content.
TEST_F(Metin2GameFiles, IndexFileNameIsThePlainOutputText) {
    Metin2Game game;
    dir.WriteFile("outIndex", "an older and much longer file that must be replaced");
    Finish(game, json::object(), {}, {}, (dir / "out").string());
    EXPECT_EQ(ReadText(dir / "outIndex"), "PACK\r\n");
}

// A missing directory does not change what is printed; the failure is kept for LastProblem with
// the full path and the system's reason.
TEST_F(Metin2GameFiles, IndexFileThatCannotBeCreatedIsReported) {
    Metin2Game game;
    const std::string output =
        Finish(game, json::object(), {}, {}, (dir / "missing" / "").string());
    EXPECT_EQ(output, "-> Emerging Index...\n");
    EXPECT_EQ(game.LastProblem(),
              "cannot open index file: " + (dir / "missing" / "Index").string() +
                  ": No such file or directory");
}

// The file is replaced whole: a link at its name is replaced, not written
// through.
TEST_F(Metin2GameFiles, IndexFileReplacesALinkAtItsName) {
    // The link points at a file whose content must survive the run.
    dir.WriteFile("target", "untouched");
    std::string why;
    if (!TestSupport::MakeSymbolicLink(dir / "target", dir / "Index", why)) {
        GTEST_SKIP() << "this system lets no test create a symbolic link: " << why;
    }
    Metin2Game game;
    Finish(game, json::object(), {}, {}, (dir.Path() / "").string());
    // After the run "Index" is an ordinary file and the linked target is unchanged.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "Index"));
    EXPECT_EQ(ReadText(dir / "Index"), "PACK\r\n");
    EXPECT_EQ(ReadText(dir / "target"), "untouched");
}

// Of these names only "ok" reaches the index: names with "..", an empty name, line breaks, a
// backslash or a leading slash are all left out, yet FinishEmerge still reports success.
TEST_F(Metin2GameFiles, IndexFileLeavesOutUnsafePackNames) {
    Metin2Game game;
    PackMap packs;
    for (const char* name : {"ok", "../up", "", "a\r\nforged", "back\\slash", "/abs"}) {
        packs[name] = PackInfo{{"root"}, "", false};
    }
    ConfigMessages messages;
    ASSERT_TRUE(game.LoadGameInfo(json::parse(R"({"new-index-format": true})"), messages));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(game.FinishEmerge((dir.Path() / "").string(), packs));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadText(dir / "Index"), "PACK\r\nok\r\n");
}

// With no suffixes both files would be basePath itself, and with ".pak" for both they would be
// basePath + ".pak"; either way CreatePack returns null.
TEST_F(Metin2GameFiles, CreatePackRefusesEqualIndexAndDataPaths) {
    struct Case {
        const char* settings;
        const char* suffix;
    };
    const Case cases[] = {
        {R"({})", ""},
        {R"({"eix-ext": ".pak", "epk-ext": ".pak"})", ".pak"},
    };
    for (const Case& c : cases) {
        Metin2Game game;
        ConfigMessages messages;
        ASSERT_TRUE(game.LoadGameInfo(json::parse(c.settings), messages));
        const std::string basePath = (dir / "p").string();
        testing::internal::CaptureStdout();
        EXPECT_EQ(game.CreatePack("p", basePath), nullptr) << c.settings;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "--> ERROR: the index file and the data file of pack p would both be " +
                      basePath + c.suffix + "; give \"eix-ext\" and \"epk-ext\" different values\n")
            << c.settings;
        // The refusal comes before any file is created, so the directory stays empty.
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << c.settings;
    }
}

TEST_F(Metin2GameFiles, CreatePackRefusesAnIndexFileThatLinksToTheDataFile) {
    dir.WriteFile("p.epk", "earlier data");
    std::string why;
    // The link target is relative, so "p.eix" resolves to "p.epk" in the same directory.
    if (!TestSupport::MakeSymbolicLink("p.epk", dir / "p.eix", why)) {
        GTEST_SKIP() << "this system lets no test create a symbolic link: " << why;
    }
    Metin2Game game;
    ConfigMessages messages;
    ASSERT_TRUE(
        game.LoadGameInfo(json::parse(R"({"eix-ext": ".eix", "epk-ext": ".epk"})"), messages));
    const std::string basePath = (dir / "p").string();
    testing::internal::CaptureStdout();
    // The two names differ, yet CreatePack sees that they reach one file and refuses it.
    EXPECT_EQ(game.CreatePack("p", basePath), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "--> ERROR: the index file " + basePath +
                                                          ".eix and the data file " + basePath +
                                                          ".epk of pack p are one file\n");
    // Nothing was written through the link, so the earlier data remains.
    EXPECT_EQ(ReadText(dir / "p.epk"), "earlier data");
}

// The system cuts a name at its first NUL: ".epk\0x" would be ".epk".
TEST(Metin2GameSettings, SuffixHoldingANulIsRefused) {
    for (const char* key : {"eix-ext", "epk-ext"}) {
        Metin2Game game;
        // The length 6 keeps the NUL and the "x" after it in the string held by the JSON value.
        json settings = {{key, std::string(".epk\0x", 6)}};
        ConfigMessages messages;
        EXPECT_FALSE(game.LoadGameInfo(settings, messages)) << key;
        EXPECT_EQ(PrintedText(messages.Take()), std::string("invalid value for '") + key +
                                                    "': a suffix may not hold a NUL character\n");
    }
}

// CreatePack prints nothing on success; the final files appear only when Save runs.
TEST_F(Metin2GameFiles, CreatePackMakesTheDataFileAndSaveTheIndexFile) {
    Metin2Game game;
    ConfigMessages messages;
    ASSERT_TRUE(
        game.LoadGameInfo(json::parse(R"({"eix-ext": ".eix", "epk-ext": ".epk"})"), messages));
    ASSERT_TRUE(game.LoadPackInfo("p", json::parse(R"({"path": ["x"]})"), messages));
    testing::internal::CaptureStdout();
    std::unique_ptr<IPack> pack = game.CreatePack("p", (dir / "p").string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(pack, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "p.epk")) << "only Save gives the final names";
    EXPECT_FALSE(std::filesystem::exists(dir / "p.eix"));
    EXPECT_TRUE(pack->Save());
    EXPECT_TRUE(std::filesystem::exists(dir / "p.eix"));
}

// The eix key is given in upper case and the epk key in lower case; both must decode to the byte
// keys checked below.
TEST_F(Metin2GameFiles, PacksUseTheGameKeysAndTypes) {
    Metin2Game game;
    ConfigMessages messages;
    ASSERT_TRUE(game.LoadGameInfo(json::parse(R"({
        "eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 262, "epk-cryptation": 2,
        "eix-keys": "B99EB0026F69810563989B2879181A00",
        "epk-keys": "22b8b40464b26e1faeea1800a6f6fb1c"})"),
                                  messages));
    ASSERT_TRUE(game.LoadPackInfo("p", json::parse(R"({"path": ["x"]})"), messages));
    std::unique_ptr<IPack> pack = game.CreatePack("p", (dir / "p").string());
    ASSERT_NE(pack, nullptr);
    const std::string text = "some text, some text, some text";
    const std::vector<uint8_t> data(text.begin(), text.end());
    // The name is inserted as "X\\Some.TXT" but is found in the archive as "x/some.txt", lowered
    // and with forward slashes.
    EXPECT_TRUE(pack->InsertFile("X\\Some.TXT", data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_TRUE(pack->Save());
    pack.reset();

    const Metin2Test::Key indexKey = {0xB9, 0x9E, 0xB0, 0x02, 0x6F, 0x69, 0x81, 0x05,
                                      0x63, 0x98, 0x9B, 0x28, 0x79, 0x18, 0x1A, 0x00};
    const Metin2Test::Key dataKey = {0x22, 0xB8, 0xB4, 0x04, 0x64, 0xB2, 0x6E, 0x1F,
                                     0xAE, 0xEA, 0x18, 0x00, 0xA6, 0xF6, 0xFB, 0x1C};
    // The archive is read back with the two keys and entry type 2, the epk-cryptation given above.
    Metin2Test::ExpectArchiveHolds((dir / "p.eix").string(), (dir / "p.epk").string(), indexKey,
                                   dataKey, {{"x/some.txt", data}}, 2);
    // Type 262 is type 6: a Snappy container.
    const std::vector<uint8_t> index = TestSupport::ReadFileBytes(dir / "p.eix");
    ASSERT_GE(index.size(), 4u);
    EXPECT_EQ(std::string(index.begin(), index.begin() + 4), "MCSP");
}

// A data file that cannot be created makes CreatePack return null without printing anything.
TEST_F(Metin2GameFiles, CreatePackFailsQuietlyWhenTheDataFileCannotBeCreated) {
    Metin2Game game;
    ConfigMessages messages;
    ASSERT_TRUE(
        game.LoadGameInfo(json::parse(R"({"eix-ext": ".eix", "epk-ext": ".epk"})"), messages));
    testing::internal::CaptureStdout();
    EXPECT_EQ(game.CreatePack("p", (dir / "missing" / "p").string()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
