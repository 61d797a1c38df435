// korvath-inspect map: the data the page carries, read back from the page
// korvath-inspect wrote, and the command line. The page drawn in a browser is
// tested by map_browser_test.sh.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "InspectFixtures.h"
#include "MapCommand.h"

namespace {

namespace fs = std::filesystem;
using InspectTest::ClientFiles;

// Each test gets a fresh temporary folder. Tests write their own server.json there before calling
// Map, because Map always passes "-s server.json".
class InspectMapTest : public ::testing::Test {
protected:
    // Runs "map -s server.json" plus the given arguments inside the test folder. It fails the test
    // if a signal ended the run or anything reached standard error. The exit code is left to the
    // caller, since some cases expect 1 or 2.
    TestSupport::ProgramRun Map(const std::vector<std::string>& more) {
        std::vector<std::string> arguments = {"map", "-s", "server.json"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        TestSupport::ProgramRun run =
            TestSupport::RunProgram(KORVATH_INSPECT_EXE, arguments, dir.Path());
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.standardError, "");
        return run;
    }

    // The data object of the page at `path` (below the test folder).
    nlohmann::json PageData(const std::string& path) {
        const std::string page = InspectTest::BytesText(TestSupport::ReadFileBytes(dir / path));
        // The data is the text between this exact opening tag and the next "</script>". It parses
        // correctly only if the page never puts a literal "</script>" inside the data, which the
        // first test checks with an entry name that contains one.
        const std::string open = R"(<script type="application/json" id="map-data">)";
        const size_t start = page.find(open);
        EXPECT_NE(start, std::string::npos);
        const size_t end = page.find("</script>", start);
        return nlohmann::json::parse(page.substr(start + open.size(), end - start - open.size()));
    }

    // Each file of the data as "path real stored type change", the path
    // from the pack's name down.
    static std::vector<std::string> Files(const nlohmann::json& data) {
        // "folders" is a flat array of pairs: the parent folder index, then the index of the
        // folder's name in "strings". A negative parent ends the walk.
        const auto& strings = data["strings"];
        const auto& folders = data["folders"];
        const auto folderPath = [&](int folder) {
            std::string path;
            // Each step prepends one level and a "/", so the result ends in "/". For example, with
            // strings ["p","ui"] and folders [-1,0, 0,1], folder 1 gives "ui/", then its parent 0
            // gives "p/ui/", then parent -1 stops the walk.
            for (; folder >= 0; folder = folders[2 * folder].get<int>()) {
                path =
                    strings[folders[2 * folder + 1].get<size_t>()].get<std::string>() + "/" + path;
            }
            return path;
        };
        std::vector<std::string> files;
        const auto& numbers = data["files"];
        // "files" holds six numbers per file: folder, name string index, then the four values
        // printed as they stand. The condition i + 5 < size skips a trailing group of fewer than
        // six.
        for (size_t i = 0; i + 5 < numbers.size(); i += 6) {
            files.push_back(folderPath(numbers[i].get<int>()) +
                            strings[numbers[i + 1].get<size_t>()].get<std::string>() + " " +
                            numbers[i + 2].dump() + " " + numbers[i + 3].dump() + " " +
                            numbers[i + 4].dump() + " " + numbers[i + 5].dump());
        }
        // The list is sorted so the expectations do not depend on the order in which the page
        // stores its files.
        std::sort(files.begin(), files.end());
        return files;
    }

    TestSupport::TempDir dir;
};

TEST_F(InspectMapTest, CarriesEveryEntryUnderItsFoldersWithSizesAndType) {
    // Names with levels, a level shared by two files, a name that would end
    // the page's script element, and an empty level.
    const InspectTest::HandArchive archive = InspectTest::MakeHandArchive({
        {"ui/icons/a.tga", "aaaa"},
        {"ui/icons/b.tga", "bb"},
        {"ui/</script><script>x.txt", "c"},
        {"top.txt", "dddddd"},
        {"x//y.txt", "e"},
    });
    // The archive's name "p" becomes the top folder, so every expected path starts with "p/".
    archive.Write(dir / "p");
    dir.WriteFile("server.json", InspectTest::Metin2ServerConfig(0, 0));
    const TestSupport::ProgramRun run = Map({"p", "-o", "p.html"});
    ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
    EXPECT_EQ(run.standardOutput, "Map of 5 files written to p.html\n");
    const std::string page = InspectTest::BytesText(TestSupport::ReadFileBytes(dir / "p.html"));
    EXPECT_EQ(page.find("<script>x.txt"), std::string::npos);
    const nlohmann::json data = PageData("p.html");
    EXPECT_EQ(data["game"], "Metin2");
    // With no --against, the field is present but null.
    EXPECT_EQ(data["against"], nullptr);
    // "x//y.txt" comes back as "p/x/y.txt": the empty level is dropped. "dddddd" shows 6 6, its
    // content length in both size fields.
    EXPECT_EQ(Files(data), (std::vector<std::string>{
                               "p/top.txt 6 6 0 0",
                               "p/ui/</script><script>x.txt 1 1 0 0",
                               "p/ui/icons/a.tga 4 4 0 0",
                               "p/ui/icons/b.tga 2 2 0 0",
                               "p/x/y.txt 1 1 0 0",
                           }));
    // Every name level is stored once.
    EXPECT_EQ(std::count(data["strings"].begin(), data["strings"].end(), "ui"), 1);
}

TEST_F(InspectMapTest, MarksWhatDiffFindsAgainstAnOlderBuild) {
    InspectTest::WriteClientTree(dir, ClientFiles());
    InspectTest::PackClientTree(dir, InspectTest::Metin2ServerConfig(2, 2));
    // The first build is moved aside so the second pack run writes a fresh "out" folder to compare
    // against it.
    fs::rename(dir / "out", dir / "old");
    dir.WriteFile("client/a.txt", "alpha, longer\n");
    fs::remove(dir / "client/one.dat");
    dir.WriteFile("client/new.txt", "new\n");
    InspectTest::PackClientTree(dir, InspectTest::Metin2ServerConfig(2, 2));

    // This is a whole run through the pack list, so no archive is named on the command line.
    const TestSupport::ProgramRun run =
        Map({"-c", "emerge.json", "--prefix", "out/", "--against", "old/"});
    ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
    // Diff's counts give 2 unchanged, 1 changed and 1 added, which makes 4 files in the new build.
    // The removed file still shows up in the data with mark 3.
    EXPECT_EQ(run.standardOutput, "Map of 4 files written to build-map.html\n");
    const nlohmann::json data = PageData("build-map.html");
    EXPECT_EQ(data["against"], "old/");
    std::vector<std::string> marks;
    for (const std::string& file : Files(data)) {
        // The change mark is the last field of each line from Files, and the path is the first.
        const std::string change = file.substr(file.rfind(' ') + 1);
        if (change != "0") {
            marks.push_back(file.substr(0, file.find(' ')) + " " + change);
        }
    }
    // 1 added, 2 changed, 3 removed: the lines diff prints.
    EXPECT_EQ(marks, (std::vector<std::string>{"p/client/a.txt 2", "p/client/new.txt 1",
                                               "p/client/one.dat 3"}));
    // Diff is run on its own over the same two builds. Its one added, one removed and one changed
    // agree with the three marks.
    const TestSupport::ProgramRun diff = TestSupport::RunProgram(
        KORVATH_INSPECT_EXE,
        {"diff", "-s", "server.json", "-c", "emerge.json", "--prefix", "old/", "--against", "out/"},
        dir.Path());
    EXPECT_NE(diff.standardOutput.find("1 added, 1 removed, 1 changed, 2 unchanged"),
              std::string::npos)
        << diff.standardOutput;
    // The changed file's old sizes travel with it.
    ASSERT_EQ(data["changedFrom"].size(), 3u);
    // The second of the three numbers is 6, the length of the file's old content.
    EXPECT_EQ(data["changedFrom"][1], 6);  // "alpha\n"
}

TEST_F(InspectMapTest, WritesThePageWhenAnArchiveIsDamagedAndSaysSo) {
    InspectTest::HandArchive archive = InspectTest::MakeHandArchive({{"a.txt", "abc"}});
    archive.Write(dir / "good");
    dir.WriteFile("server.json", InspectTest::Metin2ServerConfig(0, 0));
    // "missing" names no files, so exit code 2 reports the problem. The page is still written, and
    // "1 file" counts only the entry of "good".
    const TestSupport::ProgramRun run = Map({"good", "missing", "-o", "m.html"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.standardOutput.find("--> ERROR: missing: "), std::string::npos)
        << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("Map of 1 file written to m.html\n"), std::string::npos);
    const nlohmann::json data = PageData("m.html");
    // The damaged pack still has its own entry in the page, carrying its problem count.
    ASSERT_EQ(data["packs"].size(), 2u);
    EXPECT_EQ(data["packs"][1]["problems"], 1);
}

TEST_F(InspectMapTest, RefusesOptionsThatDoNotFit) {
    dir.WriteFile("server.json", InspectTest::Metin2ServerConfig(0, 0));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"p", "--force"}, "--force belongs to extract and patch\n"},
        {{"p", "--json"}, "--json belongs to list, diff and manifest\n"},
        {{"p", "q", "--against", "old/p"},
         "map --against compares one archive: please name the new one\n"},
        {{"p", "--prefix", "out/"},
         "--prefix, --against and -f belong to a whole run: please give its pack list (-c)\n"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        // Every refusal exits with 1 and prints its message, then the help hint, on standard
        // output. Map's own check confirms standard error stays empty.
        const TestSupport::ProgramRun run = Map(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.standardOutput, message + "Try 'korvath-inspect --help'.\n");
    }
    // None of the refused runs left the default page behind.
    EXPECT_FALSE(fs::exists(dir / "build-map.html"));
}

TEST(InspectMapPageTest, HoldsEverythingInlineAndLoadsNothing) {
    // MapPage is called directly. The title goes through HTML escaping, while the data is inserted
    // exactly as given.
    const std::string page = MapPage("Build map: a<b & \"c\"", R"({"x":1})");
    EXPECT_NE(page.find("<title>Build map: a&lt;b &amp; &quot;c&quot;</title>"), std::string::npos);
    EXPECT_NE(page.find(R"(id="map-data">{"x":1}</script>)"), std::string::npos);
    // No template marker may survive the substitution.
    for (const char* marker : {"@TITLE@", "@STYLE@", "@DATA@", "@SCRIPT@"}) {
        EXPECT_EQ(page.find(marker), std::string::npos) << marker;
    }
    // Nothing from elsewhere: no address, no file the page would fetch.
    for (const char* reference : {"http:", "https:", "src=", "href=", "@import", "url("}) {
        EXPECT_EQ(page.find(reference), std::string::npos) << reference;
    }
    // The page carries a content security policy that allows nothing by default.
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

}  // namespace
