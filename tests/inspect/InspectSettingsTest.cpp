// Reading the server configuration the packer used.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "InspectFixtures.h"
#include "InspectSettings.h"
#include "ProcessLocale.h"

namespace {

class InspectSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    // Loads `text` as the configuration; the printed lines go to `printed`.
    bool Load(const std::string& text, InspectSettings& settings, std::string& printed) {
        const std::string path = dir.WriteFile("server.json", text).string();
        ::testing::internal::CaptureStdout();
        const bool loaded = LoadInspectSettings(path, settings);
        printed = ::testing::internal::GetCapturedStdout();
        return loaded;
    }

    std::string Path() const { return (dir / "server.json").string(); }

    TestSupport::TempDir dir;
};

TEST_F(InspectSettingsTest, ReadsTheMetin2SuffixesAndKeys) {
    InspectSettings settings;
    std::string printed;
    ASSERT_TRUE(Load(InspectTest::Metin2ServerConfig(6, 2, false), settings, printed));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(settings.game, InspectGame::Metin2);
    EXPECT_FALSE(settings.useUtf8);
    EXPECT_EQ(settings.eixExtension, ".eix");
    EXPECT_EQ(settings.epkExtension, ".epk");
    EXPECT_EQ(settings.eixKey, InspectTest::EixKey);
    EXPECT_EQ(settings.epkKey, InspectTest::EpkKey);
}

TEST_F(InspectSettingsTest, ReadsTheDigimonMastersSuffixes) {
    InspectSettings settings;
    std::string printed;
    ASSERT_TRUE(Load(InspectTest::DmoServerConfig(17), settings, printed));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(settings.game, InspectGame::DigimonMasters);
    EXPECT_TRUE(settings.useUtf8);
    EXPECT_EQ(settings.hfExtension, ".hf");
    EXPECT_EQ(settings.pfExtension, ".pf");
}

TEST_F(InspectSettingsTest, RefusesWhatThePackerCouldNotHaveUsed) {
    struct Case {
        std::string text;
        std::string printed;  // "%s" stands for the path
    };
    const Case cases[] = {
        {"{", "Server configuration %s is not valid JSON\n"},
        {"[]", "Server configuration %s is not a JSON object\n"},
        {R"({"client": {"game": "metin2"}})",
         "Server configuration %s names no game: \"client\".\"game\" must be \"Metin2\" or "
         "\"DigimonMasters\"\n"},
        {R"({"game": {"eix-ext": ".eix"}})",
         "Server configuration %s names no game: \"client\".\"game\" must be \"Metin2\" or "
         "\"DigimonMasters\"\n"},
        {R"({"client": {"game": "Metin2", "use-utf8": 1}, "game": {"eix-ext": "a", "epk-ext": "b"}})",
         "Server configuration %s: \"client\".\"use-utf8\" must be a boolean\n"},
        {R"({"client": {"game": "Metin2"}, "game": []})",
         "Server configuration %s: \"game\" must be an object\n"},
        {R"({"client": {"game": "Metin2"}, "game": {"eix-cryptation": -1}})",
         "Server configuration %s: invalid Metin2 \"game\" settings\n"},
        {R"({"client": {"game": "Metin2"}})",
         "Server configuration %s: \"eix-ext\" and \"epk-ext\" must differ\n"},
        {R"({"client": {"game": "DigimonMasters"}, "game": {"pf-ext": ".x", "hf-ext": ".x"}})",
         "Server configuration %s: \"hf-ext\" and \"pf-ext\" must differ\n"},
        {R"({"client": {"game": "DigimonMasters"}, "game": {"hf-version": "16"}})",
         "Invalid hf-version node\nServer configuration %s: invalid Digimon Masters \"game\" "
         "settings\n"},
    };
    for (const Case& c : cases) {
        InspectSettings settings;
        std::string printed;
        EXPECT_FALSE(Load(c.text, settings, printed)) << c.text;
        std::string expected = c.printed;
        expected.replace(expected.find("%s"), 2, Path());
        EXPECT_EQ(printed, expected) << c.text;
    }
}

TEST_F(InspectSettingsTest, NeverPrintsAKey) {
    // A key with one pair that is no hexadecimal number is refused; the line
    // names the setting and the place, not the key.
    const std::string key = "B99EB0026F69810563989B2879181AZZ";
    InspectSettings settings;
    std::string printed;
    EXPECT_FALSE(Load(R"({"client": {"game": "Metin2"}, "game": {"eix-keys": ")" + key + R"("}})",
                      settings, printed));
    EXPECT_EQ(printed.find("B99EB"), std::string::npos) << printed;
    EXPECT_NE(printed.find("invalid Metin2 \"game\" settings"), std::string::npos) << printed;
}

TEST_F(InspectSettingsTest, ReportsAFileThatCannotBeRead) {
    ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);  // reading it would wait
    dir.MakeDir("directory.json");
    for (const char* name : {"missing.json", "pipe.json", "directory.json"}) {
        InspectSettings settings;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(LoadInspectSettings((dir / name).string(), settings));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Cannot read server configuration " + (dir / name).string() + "\n");
    }
}

}  // namespace
