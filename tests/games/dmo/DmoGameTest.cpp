/*
 * Checks how the Digimon Masters game reads its settings and makes packs. LoadGameInfo turns a
 * JSON "game" object into two version numbers and two file suffixes. It stops at the first bad key
 * and prints one message for it. CreatePack then joins the base path with those suffixes, and
 * refuses unsupported versions or equal suffixes before any file exists. Said and CaptureOutput
 * collect what is printed, so each test can compare it word for word.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ConsolePrint.h"
#include "DmoGame.h"
#include "DmoTestBytes.h"
#include "support/TempDir.h"

using DmoTest::CaptureOutput;
using TestSupport::ReadFileBytes;
using TestSupport::TempDir;

namespace {

// accepted is what LoadGameInfo returns, output is the printed text, and expected holds the
// settings after the call, including for refused objects.
struct SettingsCase {
    const char* game;  // the "game" object as JSON text
    bool accepted;
    const char* output;
    DmoGameSettings expected;
};

// The braces fill DmoGameSettings in declaration order. This relies on pfVersion, hfVersion, pfExt
// and hfExt being declared in that order.
DmoGameSettings Settings(uint32_t pfVersion, uint32_t hfVersion, std::string pfExt = "",
                         std::string hfExt = "") {
    return {pfVersion, hfVersion, std::move(pfExt), std::move(hfExt)};
}

// What `read` said into its messages, as the console shows it.
std::string Said(const std::function<void(ConfigMessages&)>& read) {
    // The messages are gathered instead of printed, and PrintedText gives the text they would show
    // on the console.
    ConfigMessages messages;
    read(messages);
    return PrintedText(messages.Take());
}

// Uses EXPECT rather than ASSERT, so a refused game is still returned and the caller goes on to
// check it.
std::unique_ptr<DmoGame> GameWith(const char* game) {
    auto dmo = std::make_unique<DmoGame>();
    ConfigMessages messages;
    EXPECT_TRUE(dmo->LoadGameInfo(nlohmann::json::parse(game), messages)) << game;
    return dmo;
}

}  // namespace

// The default hash-file version is 19, which a later test shows cannot be saved. Packs are saved
// only when a game object names 16, 17 or 18.
TEST(DmoGameTest, DefaultsWithoutAGameObject) {
    const DmoGame game;
    EXPECT_EQ(game.Settings().pfVersion, 16u);
    EXPECT_EQ(game.Settings().hfVersion, 19u);
    EXPECT_EQ(game.Settings().pfExt, "");
    EXPECT_EQ(game.Settings().hfExt, "");
}

TEST(DmoGameTest, LoadGameInfoReadsTheFourSettings) {
    // A number loses its fraction toward zero and is then taken modulo 2^32: 17.9 gives 17, -1 and
    // -1.5 give 4294967295, and 4294967312 (2^32 + 16) gives 16. No range is checked here, so
    // pf-version -1 is accepted and CreatePack refuses it later. Unknown keys are ignored.
    // Versions and suffixes have messages of different forms.
    const SettingsCase cases[] = {
        {R"({})", true, "", Settings(16, 19)},
        {R"({"pf-ext": ".pf", "hf-ext": ".hf", "pf-version": 16, "hf-version": 17})", true, "",
         Settings(16, 17, ".pf", ".hf")},
        {R"({"hf-version": 17.9})", true, "", Settings(16, 17)},
        {R"({"pf-version": -1})", true, "", Settings(4294967295u, 19)},
        {R"({"hf-version": -1.5})", true, "", Settings(16, 4294967295u)},
        {R"({"hf-version": 4294967312})", true, "", Settings(16, 16)},     // low 32 bits
        {R"({"hf-version": 1e20})", true, "", Settings(16, 1661992960u)},  // 1e20 mod 2^32
        {R"({"other": [1, 2], "hf-version": 18, "zz": null})", true, "", Settings(16, 18)},
        {R"({"pf-version": "16"})", false,
         "Invalid pf-version node: \"16\" (a string); it must be a number (hash files: 16, 17 or "
         "18; pack files: 16)\n",
         Settings(16, 19)},
        {R"({"hf-version": true})", false,
         "Invalid hf-version node: true; it must be a number (hash files: 16, 17 or 18; pack "
         "files: 16)\n",
         Settings(16, 19)},
        {R"({"hf-version": null})", false,
         "Invalid hf-version node: null; it must be a number (hash files: 16, 17 or 18; pack "
         "files: 16)\n",
         Settings(16, 19)},
        // "hf-ext" comes first in key order: "hf-version" is never read.
        {R"({"hf-version": 17, "hf-ext": 5})", false,
         "invalid value for 'hf-ext': 5; it must be a file name suffix in a string, such as "
         "\".pf\"\n",
         Settings(16, 19)},
        {R"({"pf-ext": [".pf"]})", false,
         "invalid value for 'pf-ext': an array; it must be a file name suffix in a string, such "
         "as \".pf\"\n",
         Settings(16, 19)},
        // Both suffixes come before "pf-version" and stay applied.
        {R"({"pf-version": "x", "pf-ext": ".pf", "hf-ext": ".hf"})", false,
         "Invalid pf-version node: \"x\" (a string); it must be a number (hash files: 16, 17 or "
         "18; pack files: 16)\n",
         Settings(16, 19, ".pf", ".hf")},
        {R"({"pf-version": 17, "hf-version": "18"})", false,
         "Invalid hf-version node: \"18\" (a string); it must be a number (hash files: 16, 17 or "
         "18; pack files: 16)\n",
         Settings(16, 19)},
    };
    // Each case gets a fresh game, so settings one case applies never carry into the next.
    for (const SettingsCase& c : cases) {
        DmoGame game;
        // accepted starts as the opposite of the expected answer, so the check fails unless
        // LoadGameInfo really ran.
        bool accepted = !c.accepted;
        const std::string output = Said([&](ConfigMessages& messages) {
            accepted = game.LoadGameInfo(nlohmann::json::parse(c.game), messages);
        });
        EXPECT_EQ(accepted, c.accepted) << c.game;
        EXPECT_EQ(output, c.output) << c.game;
        // Keys are read in sorted order, and reading stops at the first bad one. Values read
        // before it stay applied, and later ones keep their defaults. So in the last case
        // "hf-version" fails before "pf-version" 17 is reached, and pfVersion stays 16.
        EXPECT_EQ(game.Settings().pfVersion, c.expected.pfVersion) << c.game;
        EXPECT_EQ(game.Settings().hfVersion, c.expected.hfVersion) << c.game;
        EXPECT_EQ(game.Settings().pfExt, c.expected.pfExt) << c.game;
        EXPECT_EQ(game.Settings().hfExt, c.expected.hfExt) << c.game;
    }
}

TEST(DmoGameTest, NonFiniteVersionIsAnInvalidNode) {
    DmoGame game;
    // JSON text cannot spell infinity, so the value is built directly as a double inside the json
    // object.
    nlohmann::json settings = {{"hf-version", std::numeric_limits<double>::infinity()}};
    bool accepted = true;
    EXPECT_EQ(
        Said([&](ConfigMessages& messages) { accepted = game.LoadGameInfo(settings, messages); }),
        "Invalid hf-version node: a number that is not finite; it must be a number (hash "
        "files: 16, 17 or 18; pack files: 16)\n");
    EXPECT_FALSE(accepted);
}

TEST(DmoGameTest, CreatePackAppendsTheSuffixesToTheBasePath) {
    TempDir dir;
    auto game = GameWith(R"({"pf-ext": ".pf", "hf-ext": ".hf", "hf-version": 16})");
    const std::string basePath = (dir / "item").string();
    std::unique_ptr<IPack> pack = game->CreatePack("item", basePath);
    ASSERT_NE(pack, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "item.pf")) << "named only by Save";
    EXPECT_FALSE(std::filesystem::exists(dir / "item.hf")) << "written only by Save";
    const uint8_t data[] = {1, 2, 3};
    EXPECT_TRUE(pack->InsertFile("x", data, 3));
    EXPECT_TRUE(pack->Save());
    // The pack file holds the 8-byte header plus 3 data bytes, 11 in all. The version 16 hash file
    // holds the version, the count and one 24-byte record: 4 + 4 + 24 = 32.
    EXPECT_EQ(ReadFileBytes(dir / "item.pf").size(), 11u);
    EXPECT_EQ(ReadFileBytes(dir / "item.hf").size(), 32u);
    ConfigMessages messages;
    // LoadPackInfo accepts a pack object that carries a key it does not know.
    EXPECT_TRUE(game->LoadPackInfo("item", nlohmann::json::object({{"path", "x"}, {"extra", 1}}),
                                   messages));
}

TEST(DmoGameTest, CreatePackRefusesEqualSuffixesBeforeCreatingAnything) {
    // Each setting gives the hash file and the pack file the same full path: two empty suffixes,
    // or ".p" twice.
    const char* games[] = {
        R"({"hf-version": 16})",  // both suffixes empty by default
        R"({"pf-ext": ".p", "hf-ext": ".p", "hf-version": 16})",
        R"({"pf-ext": "", "hf-ext": "", "hf-version": 18})",
    };
    for (const char* settings : games) {
        TempDir dir;
        auto game = GameWith(settings);
        const std::string basePath = (dir / "item").string();
        std::unique_ptr<IPack> pack;
        // The refusal is printed rather than returned, so CaptureOutput collects it.
        const std::string output =
            CaptureOutput([&] { pack = game->CreatePack("item", basePath); });
        EXPECT_EQ(pack, nullptr) << settings;
        // The path as lines print it (a backslash doubled).
        EXPECT_EQ(output, "--> ERROR: the hash file " +
                              Printable(basePath + game->Settings().hfExt) +
                              " would overwrite the pack file; give \"hf-ext\" and \"pf-ext\" "
                              "different values\n")
            << settings;
        // The refusal comes before any file is created.
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << settings;
    }
}

TEST(DmoGameTest, UnsupportedVersionsFailEveryPack) {
    TempDir dir;
    // pf-version -1 wraps to 4294967295 and passes LoadGameInfo. Each CreatePack call then refuses
    // it afresh, with the same message for both names.
    auto game = GameWith(R"({"pf-version": -1, "pf-ext": ".pf", "hf-ext": ".hf"})");
    for (const char* name : {"a", "b"}) {
        std::unique_ptr<IPack> pack;
        const std::string output =
            CaptureOutput([&] { pack = game->CreatePack(name, (dir / name).string()); });
        EXPECT_EQ(pack, nullptr);
        EXPECT_EQ(output, "Unsupported DMO PackFile 4294967295\n");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// CreatePack and InsertFile accept hash-file version 19; only Save refuses it, and the directory
// is left empty.
TEST(DmoGameTest, DefaultHashFileVersionCreatesPacksThatCannotBeSaved) {
    TempDir dir;
    auto game = GameWith(R"({"pf-ext": ".pf", "hf-ext": ".hf"})");
    std::unique_ptr<IPack> pack = game->CreatePack("item", (dir / "item").string());
    ASSERT_NE(pack, nullptr);
    const uint8_t data[] = {1, 2, 3};
    EXPECT_TRUE(pack->InsertFile("x", data, 3));
    EXPECT_FALSE(pack->Save());
    EXPECT_EQ(pack->LastProblem(), "hash file version 19 cannot be written");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "nothing of the pack is left";
}

TEST(DmoGameTest, SuffixHoldingANulIsRefused) {
    // Both suffix keys are refused the same way.
    for (const char* key : {"hf-ext", "pf-ext"}) {
        DmoGame game;
        // The length argument keeps the NUL inside the string; built from the literal alone, the
        // string would end at the NUL and hold only ".pf".
        nlohmann::json settings = {{key, std::string(".pf\0x", 5)}};
        bool accepted = true;
        EXPECT_EQ(Said([&](ConfigMessages& messages) {
                      accepted = game.LoadGameInfo(settings, messages);
                  }),
                  std::string("invalid value for '") + key +
                      "': a suffix may not hold a NUL character\n");
        EXPECT_FALSE(accepted);
    }
}
