// Reading the server configuration the packer used.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DmoGame.h"
#include "Emerger.h"
#include "GameRegistry.h"
#include "InspectFixtures.h"
#include "InspectSettings.h"
#include "Metin2Game.h"
#include "ProcessLocale.h"
#include "RunConfiguration.h"
#include "support/NamedPipe.h"

namespace {

// What the game read of the "game" object.
const Metin2GameSettings& Metin2Read(const InspectSettings& settings) {
    // The dynamic_cast to a reference throws std::bad_cast if the settings were read by another
    // game's reader, so each helper suits only tests that know the game.
    return dynamic_cast<const Metin2SettingsReader&>(*settings.gameSettings).Settings();
}
const DmoGameSettings& DmoRead(const InspectSettings& settings) {
    return dynamic_cast<const DmoSettingsReader&>(*settings.gameSettings).Settings();
}

class InspectSettingsTest : public ::testing::Test {
protected:
    // Each test stops here if the process locale cannot be installed.
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    // Loads `text` as the configuration; the printed lines go to `printed`.
    bool Load(const std::string& text, InspectSettings& settings, std::string& printed) {
        // Each call rewrites the same server.json in the temp directory. Only LoadInspectSettings
        // runs while stdout is captured.
        const std::string path = dir.WriteFile("server.json", text).string();
        ::testing::internal::CaptureStdout();
        const bool loaded = LoadInspectSettings(path, settings);
        printed = ::testing::internal::GetCapturedStdout();
        return loaded;
    }

    // The path Load writes to, used to fill in "%s" in expected lines.
    std::string Path() const { return (dir / "server.json").string(); }

    TestSupport::TempDir dir;
};

TEST_F(InspectSettingsTest, ReadsTheMetin2SuffixesAndKeys) {
    InspectSettings settings;
    std::string printed;
    // Index type 6, data type 2, use-utf8 false. The two key texts must come back as the matching
    // byte arrays.
    ASSERT_TRUE(Load(InspectTest::Metin2ServerConfig(6, 2, false), settings, printed));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(settings.game, FindGame("Metin2"));
    EXPECT_FALSE(settings.useUtf8);
    const Metin2GameSettings& metin2 = Metin2Read(settings);
    EXPECT_EQ(metin2.eixExtension, ".eix");
    EXPECT_EQ(metin2.epkExtension, ".epk");
    EXPECT_EQ(metin2.eixKey, InspectTest::EixKey);
    EXPECT_EQ(metin2.epkKey, InspectTest::EpkKey);
    EXPECT_EQ(settings.format.indexSuffix, ".eix");
    EXPECT_EQ(settings.format.dataSuffix, ".epk");
    // Metin2 has a pack list named "Index" and plain entry names.
    EXPECT_EQ(settings.format.packListName, "Index");
    EXPECT_FALSE(settings.format.hashedNames);
}

TEST_F(InspectSettingsTest, ReadsTheDigimonMastersSuffixes) {
    InspectSettings settings;
    std::string printed;
    ASSERT_TRUE(Load(InspectTest::DmoServerConfig(17), settings, printed));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(settings.game, FindGame("DigimonMasters"));
    EXPECT_TRUE(settings.useUtf8);
    EXPECT_EQ(DmoRead(settings).hfExt, ".hf");
    EXPECT_EQ(DmoRead(settings).pfExt, ".pf");
    EXPECT_EQ(settings.format.indexSuffix, ".hf");
    EXPECT_EQ(settings.format.dataSuffix, ".pf");
    // Digimon Masters has no pack list and hashes its entry names.
    EXPECT_EQ(settings.format.packListName, "");
    EXPECT_TRUE(settings.format.hashedNames);
}

// Every case must fail to load and print exactly the expected lines. Some failures add a cause
// after the path on a single line; others print their own line first and then the bare "Unable to
// load" line.
TEST_F(InspectSettingsTest, RefusesWhatThePackerRefuses) {
    struct Case {
        std::string text;
        std::string printed;  // "%s" stands for the path
    };
    const std::string unable = "Unable to load server configuration file %s";
    const Case cases[] = {
        {"[]", unable + ": the top-level value is array, not an object\n"},
        {R"({"client": {"game": "Metin2", "use-utf8": 1}, "game": {"eix-ext": "a", "epk-ext": "b"}})",
         unable + ": \"client\".\"use-utf8\" must be a boolean, not number\n"},
        {R"({"client": {"game": "Metin2"}, "game": []})",
         unable + ": \"game\" must be an object, not array\n"},
        {R"({"client": {"game": "Metin2"}, "game": {"eix-cryptation": -1}})",
         "invalid value for 'eix-cryptation': -1; it must be an algorithm type, a whole number "
         "such as 2 or 6\n" +
             unable + "\n"},
        {R"({"client": {"game": "Metin2"}, "includes": ["a", 1]})",
         "file %s: invalid item in 'includes': type must be string, but is number\n" + unable +
             "\n"},
        {R"({"game": {"eix-ext": ".eix"}})",
         "game value must be before game-info\n" + unable +
             ": \"client\" names no \"game\"; it must be \"Metin2\" or \"DigimonMasters\"\n"},
        {R"({"client": {"game": "DigimonMasters"}, "game": {"hf-version": "16"}})",
         "Invalid hf-version node: \"16\" (a string); it must be a number (hash files: 16, 17 or "
         "18; pack files: 16)\n" +
             unable + "\n"},
        // A name of no game, with the one it most likely meant.
        {R"({"client": {"game": "metin2"}})",
         unable + ": \"client\".\"game\" is \"metin2\", no game this packer knows; it must be "
                  "\"Metin2\" or \"DigimonMasters\" (did you mean \"Metin2\"?)\n"},
        // Accepted by the packer, which then has no game or cannot write the pack.
        {R"({"client": {}})",
         "Server configuration %s names no game: \"client\".\"game\" must be \"Metin2\" or "
         "\"DigimonMasters\"\n"},
        {R"({"client": {"game": "Metin2"}})",
         "Server configuration %s: \"eix-ext\" and \"epk-ext\" must differ\n"},
        {R"({"client": {"game": "DigimonMasters"}, "game": {"pf-ext": ".x", "hf-ext": ".x"}})",
         "Server configuration %s: \"hf-ext\" and \"pf-ext\" must differ\n"},
    };
    for (const Case& c : cases) {
        InspectSettings settings;
        std::string printed;
        EXPECT_FALSE(Load(c.text, settings, printed)) << c.text;
        std::string expected = c.printed;
        // Every "%s" is replaced, since some expected texts name the path twice.
        for (size_t at = expected.find("%s"); at != std::string::npos; at = expected.find("%s")) {
            expected.replace(at, 2, Path());
        }
        EXPECT_EQ(printed, expected) << c.text;
    }

    InspectSettings settings;
    std::string printed;
    // The parser's own wording sits between these two ends, so only the prefix and the final line
    // are checked.
    EXPECT_FALSE(Load("{", settings, printed));
    EXPECT_EQ(printed.rfind("file " + Path() + ": invalid JSON: ", 0), 0u) << printed;
    EXPECT_TRUE(printed.ends_with("Unable to load server configuration file " + Path() + "\n"))
        << printed;
}

// The packer's reader and korvath-inspect's read one file into the same
// settings: the packer's back ends are asked for theirs after a real load.
TEST_F(InspectSettingsTest, GivesTheSettingsThePackerReads) {
    const std::string cases[] = {
        InspectTest::Metin2ServerConfig(6, 2, false),
        InspectTest::Metin2ServerConfig(0, 0, true),
        R"({"client": {"game": "Metin2"}, "game": {"eix-ext": ".index", "epk-ext": ".data",
            "eix-keys": "000102030405060708090a0b0c0d0e0f"}})",
        InspectTest::DmoServerConfig(16, false),
        InspectTest::DmoServerConfig(17),
        InspectTest::DmoServerConfig(18),
        R"({"client": {"game": "DigimonMasters"}, "game": {"pf-ext": ".p", "hf-ext": ".h",
            "pf-version": 16.9, "hf-version": -1}})",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const std::string path = dir.WriteFile("server.json", text).string();
        // The packer's Emerger loads the same file. Its output is captured and dropped, so only
        // the inspect load's output is checked.
        Emerger emerger(CreateGame);
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(emerger.LoadServerConfig(path));
        ::testing::internal::GetCapturedStdout();

        InspectSettings settings;
        std::string printed;
        // The last two cases hold unusual version values; the test only checks that both readers
        // agree on them.
        ASSERT_TRUE(Load(text, settings, printed));
        EXPECT_EQ(printed, "");  // not even "Processing server"
        EXPECT_EQ(settings.useUtf8, emerger.GetConfig().client.useUtf8);
        // A null result means the game is not Metin2; the else branch then requires it to be a
        // DmoGame.
        if (const auto* metin2 = dynamic_cast<const Metin2Game*>(emerger.GetGame())) {
            EXPECT_EQ(settings.game, FindGame("Metin2"));
            EXPECT_EQ(Metin2Read(settings).eixExtension, metin2->GetEixExtension());
            EXPECT_EQ(Metin2Read(settings).epkExtension, metin2->GetEpkExtension());
            EXPECT_EQ(Metin2Read(settings).eixKey, metin2->GetEixKey());
            EXPECT_EQ(Metin2Read(settings).epkKey, metin2->GetEpkKey());
        } else {
            const auto* dmo = dynamic_cast<const DmoGame*>(emerger.GetGame());
            ASSERT_NE(dmo, nullptr);
            EXPECT_EQ(settings.game, FindGame("DigimonMasters"));
            EXPECT_EQ(DmoRead(settings).hfExt, dmo->Settings().hfExt);
            EXPECT_EQ(DmoRead(settings).pfExt, dmo->Settings().pfExt);
            EXPECT_EQ(DmoRead(settings).hfVersion, dmo->Settings().hfVersion);
            EXPECT_EQ(DmoRead(settings).pfVersion, dmo->Settings().pfVersion);
        }
    }
}

TEST_F(InspectSettingsTest, ReadsThePackListAsThePackerDoes) {
    const std::string server =
        dir.WriteFile(
               "server.json",
               R"({"client": {"game": "Metin2"}, "game": {"eix-ext": ".eix", "epk-ext": ".epk"},
            "excludes": ["b"]})")
            .string();
    const std::string good =
        dir.WriteFile(
               "good.json",
               R"({"a": {"path": ["x"], "autoreg": true}, "b": {"path": ["y"], "basic": "d:/y"},
            "c": {"path": ["z/"], "nobasic": true}})")
            .string();
    InspectSettings settings;
    RunConfiguration run;
    ::testing::internal::CaptureStdout();
    // The server excludes "b". Packs still holds all three definitions, but SelectedPacks with no
    // names gives only a and c. With the names c, b, c it keeps the order and the duplicate and
    // drops the excluded b, giving {"c","c"}.
    ASSERT_TRUE(LoadInspectSettings(server, settings, good, &run));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(run.Packs().size(), 3u);
    EXPECT_EQ(run.Packs().at("b").basic, "d:/y");
    EXPECT_TRUE(run.Packs().at("c").noBasic);
    EXPECT_EQ(run.SelectedPacks({}).size(), 2u);
    EXPECT_EQ(run.SelectedPacks({"c", "b", "c"}), (std::vector<std::string>{"c", "c"}));

    // The game's own key of a pack definition is read by the game's parser.
    const std::string bad =
        dir.WriteFile("bad.json", R"({"a": {"path": ["x"], "autoreg": 1}})").string();
    RunConfiguration refused;
    ::testing::internal::CaptureStdout();
    // "autoreg" must be a boolean, so 1 fails in the Metin2 parser with its own line, followed by
    // the load's line naming the file.
    EXPECT_FALSE(LoadInspectSettings(server, settings, bad, &refused));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "key a: invalid value for 'autoreg': must be a boolean\nCannot load configuration "
              "file " +
                  bad + "\n");
}

TEST_F(InspectSettingsTest, NeverPrintsAKey) {
    // A key with one pair that is no hexadecimal number is refused; the line
    // names the setting and the place, not the key.
    const std::string key = "B99EB0026F69810563989B2879181AZZ";
    InspectSettings settings;
    std::string printed;
    // The 32-character key fails only at its last pair, characters 31 and 32. No prefix of the key
    // may appear in what is printed.
    EXPECT_FALSE(Load(R"({"client": {"game": "Metin2"}, "game": {"eix-keys": ")" + key + R"("}})",
                      settings, printed));
    EXPECT_EQ(printed.find("B99EB"), std::string::npos) << printed;
    EXPECT_NE(printed.find("invalid value for 'eix-keys': characters 31 and 32"), std::string::npos)
        << printed;
}

TEST_F(InspectSettingsTest, ReportsAFileThatCannotBeRead) {
    // A directory named like a config file, to get the not-a-regular-file report.
    dir.MakeDir("directory.json");
    const struct {
        const char* name;
        std::string printed;
        const char* cause;
    } cases[] = {
        {"missing.json", "", ": No such file or directory"},
        {"directory.json", "file " + (dir / "directory.json").string() + ": not a regular file\n",
         ""},
    };
    for (const auto& c : cases) {
        InspectSettings settings;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(LoadInspectSettings((dir / c.name).string(), settings));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  c.printed + "Unable to load server configuration file " +
                      (dir / c.name).string() + c.cause + "\n");
    }
}

TEST_F(InspectSettingsTest, ReportsAPipeWithoutWaitingForIt) {
    // The test is skipped where the platform has no named pipes.
    if (!TestSupport::HasNamedPipes) {
        GTEST_SKIP() << TestSupport::NoNamedPipes;
    }
    ASSERT_EQ(TestSupport::MakeNamedPipe(dir / "pipe.json"), 0);  // reading it would wait
    InspectSettings settings;
    ::testing::internal::CaptureStdout();
    // The load must refuse the pipe as not a regular file instead of blocking on a read that waits
    // for a writer.
    EXPECT_FALSE(LoadInspectSettings((dir / "pipe.json").string(), settings));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "file " + (dir / "pipe.json").string() +
                  ": not a regular file\n"
                  "Unable to load server configuration file " +
                  (dir / "pipe.json").string() + "\n");
}

}  // namespace
