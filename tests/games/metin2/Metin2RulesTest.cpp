// Whole runs of korvath-packer with per-pack and per-file algorithm types
// ("epk-cryptation" and "rules" in a Metin2 pack object) and with "exclude"
// patterns, for both games.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ArchiveCheck.h"
#include "Crc32.h"
#include "support/Links.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

using nlohmann::json;
using TestSupport::ReadFileBytes;
using TestSupport::TempDir;

// IndexKeyText and DataKeyText reach the packer as the "eix-keys" and "epk-keys" text of the game
// settings. IndexKey and DataKey are the arrays the tests hand to the archive reader, so a pack
// written with the text keys has to open with these arrays.
const char* const IndexKeyText = "B99EB0026F69810563989B2879181A00";
const char* const DataKeyText = "22b8b40464b26e1faeea1800a6f6fb1c";
const Metin2Test::Key IndexKey = {0xB9, 0x9E, 0xB0, 0x02, 0x6F, 0x69, 0x81, 0x05,
                                  0x63, 0x98, 0x9B, 0x28, 0x79, 0x18, 0x1A, 0x00};
const Metin2Test::Key DataKey = {0x22, 0xB8, 0xB4, 0x04, 0x64, 0xB2, 0x6E, 0x1F,
                                 0xAE, 0xEA, 0x18, 0x00, 0xA6, 0xF6, 0xFB, 0x1C};

// Builds the Metin2 "game" object with the .eix/.epk suffixes, a game-wide entry type of 1 and an
// index type of 2. `extra` is pasted just before the closing brace, so it must begin with a comma,
// as in R"(, "exclude": ["thumbs.db"])".
std::string Metin2Game(const std::string& extra = "") {
    return std::string(R"({"eix-ext": ".eix", "epk-ext": ".epk", "epk-cryptation": 1,
                           "eix-cryptation": 2, "eix-keys": ")") +
           IndexKeyText + R"(", "epk-keys": ")" + DataKeyText + "\"" + extra + "}";
}

// Same shape as Metin2Game but with no keys and no types. `extra` again needs its leading comma.
std::string DmoGame(const std::string& extra = "") {
    return R"({"hf-ext": ".hf", "pf-ext": ".pf", "hf-version": 16, "pf-version": 16)" + extra + "}";
}

// Each test gets a fresh TempDir. The configuration and the client tree live under project/, and
// each run writes into its own folder beside project/.
class RulesRun : public testing::Test {
protected:
    // Rewrites both files on every call, so a test can change the settings between runs, as the
    // load-mistakes loop and the state test do. The server configuration always includes only pack
    // "p".
    void WriteConfiguration(const std::string& game, const std::string& gameSettings,
                            const std::string& packList) {
        dir.WriteFile("project/emerge.json", packList);
        dir.WriteFile("project/server.json",
                      R"({"id": 1, "server": "s", "client": {"game": ")" + game +
                          R"(", "use-utf8": true}, "includes": ["p"], "game": )" + gameSettings +
                          "}");
        dir.MakeDir("out");
    }

    // The program runs in project/, so the relative "server.json" and "emerge.json" resolve there.
    // The empty last path component gives the output path a trailing separator. The output folder
    // is made before the run, and `extra` goes after the fixed arguments.
    TestSupport::ProgramRun Run(const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {
            "-s", "server.json", "-c", "emerge.json", "-o", (dir / out / "").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        dir.MakeDir(out);
        return TestSupport::RunProgram(KORVATH_PACKER_EXE, arguments, dir / "project");
    }

    // Parses with exceptions turned off, so a broken report gives a discarded value that fails
    // is_object or the comparisons instead of throwing.
    json Report(const std::string& name) {
        const std::vector<uint8_t> bytes = ReadFileBytes(dir / name);
        return json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
    }

    // The names of the files in `folder`, sorted.
    std::vector<std::string> Listing(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / folder)) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives no fixed order, so the names are sorted before tests compare
        // them with fixed lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
};

// The parameter is the job count passed with -j.
class RulesRunJobs : public RulesRun, public testing::WithParamInterface<int> {};

// Two rules and a type of the pack's own: each record carries the type of
// the first rule that covers its file, else the pack's (not the game's).
TEST_P(RulesRunJobs, EachEntryIsStoredUnderTheTypeOfItsFirstMatchingRule) {
    std::string text;
    // Repeats 90 distinct lines until at least 70000 bytes, giving the larger inputs a big,
    // repetitive body.
    for (int i = 0; text.size() < 70000; ++i) text += "line " + std::to_string(i % 90) + "\n";
    struct Input {
        std::string relative;
        std::string content;
        uint8_t type;
    };
    // The expected types are 0 for the first rule, 6 for the second and 2 for the pack's own type.
    // The game's type 1 never appears, because the pack's type replaces it.
    const std::vector<Input> inputs = {
        {"sound/bgm/Title.OGG", text + "ogg", 0},  // first rule, by extension
        {"sound/voice.txt", text + "voice", 0},    // first rule, by folder
        {"script/quest/a.py", text + "quest", 6},  // second rule
        {"script/b.py", "print(1)\n", 6},
        {"script/sound.ogg.py", "x = 1\n", 6},  // the first rule's patterns miss it
        {"ui/window.txt", text + "window", 2},  // no rule: the pack's type
        {"ui/sound", "a file, not a folder", 2},
    };
    // Files are written under project/client. With "path": ["client"], each one is stored as
    // "client/<relative>".
    for (const Input& input : inputs)
        dir.WriteFile("project/client/" + input.relative, input.content);
    // Rule order decides: "sound/voice.txt" takes 0 from the folder pattern of rule one before any
    // later rule is tried. The pack's 2 overrides the game's 1 for files no rule covers.
    WriteConfiguration("Metin2", Metin2Game(), R"({"p": {"path": ["client"], "epk-cryptation": 2,
        "rules": [{"match": ["*.ogg", "sound/"], "epk-cryptation": 0},
                  {"match": ["script/**/*.py"], "epk-cryptation": 6}]}})");

    const int jobs = GetParam();
    const TestSupport::ProgramRun run =
        Run("out", {"-j", std::to_string(jobs), "--report", (dir / "report.json").string()});
    ASSERT_EQ(run.exitCode, 0) << run.standardOutput;

    // The data file is read raw so that the positions and CRCs of the records can be checked apart
    // from the reader's own decoding.
    const std::vector<uint8_t> dataFile = ReadFileBytes(dir / "out" / "p.epk");
    LibBrannock::AlgorithmProvider provider;
    LibBrannock::EterPack archive(&provider);
    // The keys are set before Open, which reads the index.
    archive.SetKeys(IndexKey.data(), DataKey.data());
    ASSERT_EQ(archive.Open((dir / "out" / "p.eix").string(), (dir / "out" / "p.epk").string(),
                           Metin2Test::CheckMetin2Header, 0),
              LibBrannock::Success);
    // The count in the index header equals the number of inputs: no file was dropped or stored
    // twice.
    EXPECT_EQ(archive.GetIndex().GetHeader().count, inputs.size());
    std::map<std::string, uint64_t> byType;
    for (const Input& input : inputs) {
        const std::string name = "client/" + input.relative;
        LibBrannock::EterPackFileHeader record;
        ASSERT_EQ(archive.GetIndex().FindByName(name, record), LibBrannock::Success) << name;
        EXPECT_EQ(record.algorithmType, input.type) << name;
        // The sum is widened to 64 bits so a large position plus size cannot wrap. The bounds
        // check comes first, so the CRC below never reads past the buffer.
        ASSERT_LE(uint64_t{record.dataPosition} + record.dataSize, dataFile.size()) << name;
        // The CRC is taken over the stored bytes as they lie in the data file, not over the
        // decoded content.
        EXPECT_EQ(LibBrannock::Crc32(dataFile.data() + record.dataPosition, record.dataSize),
                  record.dataCrc)
            << name;
        std::vector<uint8_t> decoded;
        // Get decodes through the record's own type, so a correct round trip for every type shows
        // each entry was written under the type its record names.
        ASSERT_EQ(archive.Get(name, decoded), LibBrannock::Success) << name;
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), input.content) << name;
        // JSON object keys are strings, hence to_string. For these inputs byType ends up as
        // {"0":2,"2":2,"6":3}, which json(byType) turns into the object the report must hold.
        ++byType[std::to_string(input.type)];
    }

    const json report = Report("report.json");
    ASSERT_TRUE(report.is_object());
    // The pack list has one pack, so it is the first entry of "packs".
    const json& pack = report["packs"][0];
    EXPECT_EQ(pack["files"], inputs.size());
    EXPECT_EQ(pack["filesByType"], json(byType));
    EXPECT_EQ(pack["excludedFiles"], 0);
}

// Runs the test once with one job and once with four, named "Jobs1" and "Jobs4".
INSTANTIATE_TEST_SUITE_P(Jobs, RulesRunJobs, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Jobs" + std::to_string(info.param);
                         });

TEST_F(RulesRun, TheSameBytesForEveryNumberOfJobsAndTheDryRunCountsTheSame) {
    // Forty files spread over d0 to d3, with every third one a .png. For example, i=3 gives
    // d3/f3.png holding 1111 bytes of 'd' (type 0), and i=1 gives d1/f1.txt (type 6 by the folder
    // rule).
    for (int i = 0; i < 40; ++i) {
        const std::string content(1000 + 37 * i, static_cast<char>('a' + i % 26));
        dir.WriteFile("project/client/d" + std::to_string(i % 4) + "/f" + std::to_string(i) +
                          (i % 3 == 0 ? ".png" : ".txt"),
                      content);
    }
    WriteConfiguration("Metin2", Metin2Game(), R"({"p": {"path": ["client"],
        "rules": [{"match": ["*.png"], "epk-cryptation": 0}, {"match": ["d1/"], "epk-cryptation": 6}]}})");
    // Both runs pass --reproducible so their outputs can be compared byte for byte. Only the
    // four-job run writes a report.
    ASSERT_EQ(Run("one", {"-j", "1", "--reproducible"}).exitCode, 0);
    ASSERT_EQ(
        Run("four", {"-j", "4", "--reproducible", "--report", (dir / "r.json").string()}).exitCode,
        0);
    // Compares the data file, the index file and the Index list of the two runs.
    for (const char* file : {"p.epk", "p.eix", "Index"}) {
        EXPECT_TRUE(ReadFileBytes(dir / "one" / file) == ReadFileBytes(dir / "four" / file))
            << file;
    }
    // The dry run must count the same files per type as the real run and leave its output folder
    // empty.
    ASSERT_EQ(Run("dry", {"--dry-run", "--report", (dir / "d.json").string()}).exitCode, 0);
    EXPECT_EQ(Report("d.json")["packs"][0]["filesByType"],
              Report("r.json")["packs"][0]["filesByType"]);
    EXPECT_EQ(Listing("dry"), std::vector<std::string>{});
}

// Exclusions of a file and of a folder, from the pack and from the game,
// for each game: nothing of them is stored, and the report counts them.
class ExcludeRun : public RulesRun, public testing::WithParamInterface<std::string> {};

TEST_P(ExcludeRun, ExcludedFilesAndFoldersAreLeftOut) {
    // The parameter is the game name, "Metin2" or "DigimonMasters".
    const std::string game = GetParam();
    dir.WriteFile("project/client/ui/a.txt", "kept a");
    dir.WriteFile("project/client/ui/.a.txt.swp", "editor leftover");
    dir.WriteFile("project/client/ui/Thumbs.db", "thumbnails");
    // A file called "logs" inside ui/. The anchored "/logs/" pattern is expected to take only the
    // folder client/logs, so this file is kept.
    dir.WriteFile("project/client/ui/logs", "a file named like the excluded folder");
    dir.WriteFile("project/client/.git/objects/12/3456", "object");
    dir.WriteFile("project/client/.git/HEAD", "ref");
    dir.WriteFile("project/client/logs/today.log", "log");
    // The game-wide pattern is lower case while the file is Thumbs.db. The test still expects that
    // file to be excluded.
    const std::string gameSettings = game == "Metin2" ? Metin2Game(R"(, "exclude": ["thumbs.db"])")
                                                      : DmoGame(R"(, "exclude": ["thumbs.db"])");
    WriteConfiguration(game, gameSettings,
                       R"({"p": {"path": ["client"], "exclude": [".git/", "*.swp", "/logs/"]}})");

    const TestSupport::ProgramRun run =
        Run("out", {"--report", (dir / "report.json").string(), "--reproducible"});
    ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
    // No "--> " line appears, so exclusion raises no warning or error.
    EXPECT_EQ(run.standardOutput.find("--> "), std::string::npos) << run.standardOutput;
    const json report = Report("report.json");
    const json& pack = report["packs"][0];
    EXPECT_EQ(pack["files"], 2);  // ui/a.txt and the file ui/logs
    // Only the kept files count: 6 bytes plus 37 bytes, 43 in all.
    EXPECT_EQ(pack["inputBytes"], std::string("kept a").size() +
                                      std::string("a file named like the excluded folder").size());
    EXPECT_EQ(pack["excludedFiles"], 2);    // the swap file and Thumbs.db
    EXPECT_EQ(pack["excludedFolders"], 2);  // .git and logs
    // The per-type counts are reported only for Metin2.
    EXPECT_EQ(pack.contains("filesByType"), game == "Metin2");

    if (game == "Metin2") {
        // The last argument is the expected entry type, here the game's 1, since the pack has no
        // rules and no type of its own.
        Metin2Test::ExpectArchiveHolds(
            (dir / "out" / "p.eix").string(), (dir / "out" / "p.epk").string(), IndexKey, DataKey,
            {{"client/ui/a.txt", {'k', 'e', 'p', 't', ' ', 'a'}},
             {"client/ui/logs",
              std::vector<uint8_t>(
                  std::string_view("a file named like the excluded folder").begin(),
                  std::string_view("a file named like the excluded folder").end())}},
            1);
    } else {
        // The pack file holds the stored files back to back, in walk order.
        const std::vector<uint8_t> packFile = ReadFileBytes(dir / "out" / "p.pf");
        // DigimonMasters files are stored as they are, so their text can be searched for directly
        // in the pack file.
        const std::string stored(packFile.begin(), packFile.end());
        EXPECT_NE(stored.find("kept a"), std::string::npos);
        for (const char* left : {"editor leftover", "thumbnails", "object", "ref", "log\n"}) {
            EXPECT_EQ(stored.find(left), std::string::npos) << left;
        }
    }
}

// Runs the exclusion test once for each game.
INSTANTIATE_TEST_SUITE_P(Games, ExcludeRun, testing::Values("Metin2", "DigimonMasters"));

TEST_F(RulesRun, AnExcludedLinkToAFolderIsNotFollowed) {
    dir.WriteFile("project/client/a.txt", "a");
    std::string why;
    // Makes client/.git a link back to client itself, a loop the walk would meet if it entered the
    // excluded folder. The test is skipped where links cannot be created.
    if (!TestSupport::MakeSymbolicLink(dir / "project/client", dir / "project/client/.git", why)) {
        GTEST_SKIP() << "this system lets no test create a symbolic link: " << why;
    }
    WriteConfiguration("Metin2", Metin2Game(),
                       R"({"p": {"path": ["client"], "exclude": [".git/"]}})");
    const TestSupport::ProgramRun run = Run("out");
    EXPECT_EQ(run.exitCode, 0);
    // The link back into the tree would be reported had it been entered.
    EXPECT_EQ(run.standardOutput.find("leads back"), std::string::npos) << run.standardOutput;
}

// Settings the run refuses while it loads the pack list or the server
// configuration: exit 1, each with its cause, nothing written.
TEST_F(RulesRun, MistakesInRulesTypesAndPatternsAreRefusedAtLoad) {
    // `gameExtra` is appended to the game object, and `line` is the message the output must
    // contain.
    struct Case {
        const char* game;
        const char* gameExtra;
        const char* packList;
        const char* line;
    };
    // The cases cover bad types, bad rule shapes, bad patterns, Metin2 keys given to a
    // DigimonMasters pack, and bad game-wide "exclude" values.
    const Case cases[] = {
        {"Metin2", "", R"({"p": {"path": ["client"], "epk-cryptation": 3}})",
         "key p: invalid value for 'epk-cryptation': unknown algorithm type 3 (known: 0, 1, 2, "
         "6)"},
        {"Metin2", "", R"({"p": {"path": ["client"], "epk-cryptation": 258}})",
         "key p: invalid value for 'epk-cryptation': unknown algorithm type 258"},
        {"Metin2", "", R"({"p": {"path": ["client"], "epk-cryptation": "2"}})",
         "key p: invalid value for 'epk-cryptation': must be a whole number without sign, "
         "fraction or exponent"},
        {"Metin2", "",
         R"({"p": {"path": ["client"], "rules": [{"match": ["*"], "epk-cryptation": 7}]}})",
         "key p: invalid value for 'rules': rule 1: 'epk-cryptation': unknown algorithm type 7"},
        {"Metin2", "", R"({"p": {"path": ["client"], "rules": [{"epk-cryptation": 0}]}})",
         "key p: invalid value for 'rules': rule 1 has no 'match'"},
        {"Metin2", "",
         R"({"p": {"path": ["client"], "rules": [{"match": ["*"], "epk-cryptation": 0}, {"match": ["*.py"]}]}})",
         "key p: invalid value for 'rules': rule 2 has no 'epk-cryptation'"},
        {"Metin2", "",
         R"({"p": {"path": ["client"], "rules": [{"match": ["*"], "epk-cryptation": 0, "mach": 1}]}})",
         "key p: invalid value for 'rules': rule 1 has an unknown key 'mach'; a rule holds "
         "'match' and 'epk-cryptation'"},
        {"Metin2", "",
         R"({"p": {"path": ["client"], "rules": [{"match": [""], "epk-cryptation": 0}]}})",
         "key p: invalid value for 'rules': rule 1: 'match': item 1 is empty"},
        {"Metin2", "",
         R"({"p": {"path": ["client"], "rules": [{"match": [2], "epk-cryptation": 0}]}})",
         "key p: invalid value for 'rules': rule 1: 'match': item 1 must be a string, not number"},
        {"Metin2", "", R"({"p": {"path": ["client"], "rules": {"match": ["*"]}}})",
         "key p: invalid value for 'rules': must be an array of rules, not object"},
        {"Metin2", "", R"({"p": {"path": ["client"], "exclude": ["*.swp", ""]}})",
         "key p: invalid value for 'exclude': item 2 is empty"},
        {"DigimonMasters", "", R"({"p": {"path": ["client"], "exclude": [false]}})",
         "key p: invalid value for 'exclude': item 1 must be a string, not boolean"},
        {"DigimonMasters", "", R"({"p": {"path": ["client"], "epk-cryptation": 0}})",
         "key p: invalid key 'epk-cryptation': Digimon Masters packs store every file as it is; "
         "'epk-cryptation' is a Metin2 key"},
        {"DigimonMasters", "", R"({"p": {"path": ["client"], "rules": []}})",
         "key p: invalid key 'rules': Digimon Masters packs store every file as it is; 'rules' is "
         "a Metin2 key"},
        {"Metin2", R"(, "exclude": "*.swp")", R"({"p": {"path": ["client"]}})",
         "Unable to load server configuration file server.json: \"game\".\"exclude\": must be an "
         "array of patterns, not string"},
        {"DigimonMasters", R"(, "exclude": ["/"])", R"({"p": {"path": ["client"]}})",
         "Unable to load server configuration file server.json: \"game\".\"exclude\": item 1 "
         "names no file or folder"},
    };
    dir.WriteFile("project/client/a.txt", "a");
    // Each case rewrites the configuration and empties out/, so no case sees files left by an
    // earlier one.
    for (const Case& c : cases) {
        const std::string game = c.game;
        WriteConfiguration(game, game == "Metin2" ? Metin2Game(c.gameExtra) : DmoGame(c.gameExtra),
                           c.packList);
        std::filesystem::remove_all(dir / "out");
        dir.MakeDir("out");
        const TestSupport::ProgramRun run = Run("out");
        EXPECT_EQ(run.exitCode, 1) << c.packList;
        // On failure the pack list and the whole output are printed for diagnosis.
        EXPECT_NE(run.standardOutput.find(c.line), std::string::npos) << c.packList << "\n"
                                                                      << run.standardOutput;
        // A refused setting prints no warning lines, only the error.
        EXPECT_EQ(run.standardOutput.find("WARNING"), std::string::npos) << run.standardOutput;
        // The listing must be empty, without even the lock file that a run getting past loading
        // leaves behind.
        EXPECT_EQ(Listing("out"), std::vector<std::string>{}) << c.packList;
    }
}

TEST_F(RulesRun, UnknownKeysOfThePackListKnowTheNewKeys) {
    dir.WriteFile("project/client/a.txt", "a");
    // "exclude", "epk-cryptation" and "rules" are known keys, while "rule" is not. An unknown key
    // is only a warning, so the run still exits with 0.
    WriteConfiguration("Metin2", Metin2Game(R"(, "exclude": [".git/"])"),
                       R"({"p": {"path": ["client"], "exclude": ["*.swp"], "epk-cryptation": 2,
                                 "rules": [], "rule": []}})");
    const TestSupport::ProgramRun run = Run("out");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.standardOutput.find(
                  "--> WARNING: file emerge.json: unknown key /p/rule; did you mean \"rules\"?\n"),
              std::string::npos)
        << run.standardOutput;
    // None of the real keys is reported as unknown, either in the pack or in the game object.
    EXPECT_EQ(run.standardOutput.find("unknown key /p/rules"), std::string::npos);
    EXPECT_EQ(run.standardOutput.find("unknown key /p/exclude"), std::string::npos);
    EXPECT_EQ(run.standardOutput.find("unknown key /game/exclude"), std::string::npos);
    EXPECT_EQ(run.standardOutput.find("unknown key /p/epk-cryptation"), std::string::npos);
}

TEST_F(RulesRun, StateRebuildsAPackWhenItsRulesOrExclusionsChange) {
    dir.WriteFile("project/client/a.txt", "a");
    dir.WriteFile("project/client/b.ogg", "b");
    const std::string state = (dir / "state.json").string();
    // Each call rewrites the configuration and runs with the same state file. It returns true when
    // the output has the "-> Emerging p (" line, which marks the pack as rebuilt.
    const auto emerging = [&](const std::string& packList, const std::string& gameExtra) {
        WriteConfiguration("Metin2", Metin2Game(gameExtra), packList);
        const TestSupport::ProgramRun run = Run("out", {"--state", state});
        EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
        return run.standardOutput.find("-> Emerging p (") != std::string::npos;
    };
    const std::string oneRule =
        R"({"p": {"path": ["client"], "rules": [{"match": ["*.ogg"], "epk-cryptation": 0}]}})";
    // The first run builds the pack and the same run again does not. Changing a rule's type
    // rebuilds it, and going back rebuilds it again. A new game-wide exclusion rebuilds it once,
    // and so does adding one to the pack.
    EXPECT_TRUE(emerging(oneRule, ""));
    EXPECT_FALSE(emerging(oneRule, ""));
    EXPECT_TRUE(emerging(
        R"({"p": {"path": ["client"], "rules": [{"match": ["*.ogg"], "epk-cryptation": 6}]}})",
        ""));
    EXPECT_TRUE(emerging(oneRule, ""));
    EXPECT_TRUE(emerging(oneRule, R"(, "exclude": ["*.ogg"])"));
    EXPECT_FALSE(emerging(oneRule, R"(, "exclude": ["*.ogg"])"));
    EXPECT_TRUE(emerging(
        R"({"p": {"path": ["client"], "exclude": ["a.txt"],
                  "rules": [{"match": ["*.ogg"], "epk-cryptation": 0}]}})",
        R"(, "exclude": ["*.ogg"])"));
}

}  // namespace
