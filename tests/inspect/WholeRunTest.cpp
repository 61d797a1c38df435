// korvath-inspect on whole runs: the packs a run with a server configuration,
// a pack list and -f writes, taken as the packer selects them.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "InspectFixtures.h"
#include "ProcessLocale.h"
#include "support/Links.h"
#include "support/RunCleanly.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder holding a server configuration, a three-pack list and
// the source trees, with one run already packed into old/, so every test starts from a finished
// run.
class InspectWholeRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The assertion stops SetUp, so no test body runs when the process locale cannot be
        // installed; later tests pack and list a non-ASCII file name.
        ASSERT_TRUE(InstallProcessLocale());
        // Three packs; "c" is excluded, so the run writes "a" and "b" only.
        dir.WriteFile("server.json",
                      R"({"id": 1, "server": "T", "excludes": ["c"],
                          "client": {"game": "Metin2", "use-utf8": true},
                          "game": {"eix-ext": ".eix", "epk-ext": ".epk", "epk-cryptation": 2}})");
        // Pack "b" alone has a "basic", so its entries are named below d:/ymir work/b, while pack
        // "a" keeps its root folder in its names, as the extracted tree ta/x/a.txt shows.
        dir.WriteFile("emerge.json", R"({"a": {"path": ["ta"]},
                                         "b": {"path": ["tb"], "basic": "d:/ymir work/b"},
                                         "c": {"path": ["tc"]}})");
        dir.WriteFile("ta/x/a.txt", "alpha\n");
        // "bee\n" is 4 bytes, the real size the listing and the diff later report for b.txt.
        dir.WriteFile("tb/b.txt", "bee\n");
        dir.WriteFile("tc/c.txt", "sea\n");
        // The packer is told to exclude "c", so old/ receives only the index and data files of "a"
        // and "b".
        Pack("old/");
    }

    // Creates the output folder first, then runs the packer in the temporary folder with -o set to
    // the prefix; a failed exit prints the packer's output. The ASSERT only returns from this
    // helper, so a caller goes on after a failed Pack.
    void Pack(const std::string& prefix) {
        dir.MakeDir(prefix);
        const TestSupport::ProgramRun run = TestSupport::RunProgram(
            KORVATH_PACKER_EXE, {"-s", "server.json", "-c", "emerge.json", "-o", prefix},
            dir.Path());
        ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
    }

    // Prepends the same -s and -c to every call, so each call inspects a whole run as the pack
    // list defines it; callers supply only the command and its options.
    TestSupport::ProgramRun Inspect(const std::vector<std::string>& more) {
        std::vector<std::string> arguments = {"-s", "server.json", "-c", "emerge.json"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        // Runs with the temporary folder as the working directory, so relative prefixes such as
        // old/ resolve inside it.
        return TestSupport::RunCleanly(KORVATH_INSPECT_EXE, arguments, dir.Path());
    }

    TestSupport::TempDir dir;
};

TEST_F(InspectWholeRunTest, VerifiesEveryPackTheRunWrites) {
    // Confirms that the excluded pack left no index file, so its absence from the output below
    // reflects the selection rather than a missing file.
    ASSERT_FALSE(fs::exists(dir / "old/c.eix"));
    // Without -f, verify takes every pack the run writes, here "a" and "b", and ends with a count
    // of the sound archives.
    const TestSupport::ProgramRun all = Inspect({"verify", "--prefix", "old/"});
    EXPECT_EQ(all.exitCode, 0) << all.standardOutput;
    EXPECT_NE(all.standardOutput.find("-> old/a: sound, 1 entry\n"), std::string::npos);
    EXPECT_NE(all.standardOutput.find("-> old/b: sound, 1 entry\n"), std::string::npos);
    EXPECT_EQ(all.standardOutput.find("old/c"), std::string::npos);
    EXPECT_TRUE(all.standardOutput.ends_with("2 of 2 archives sound\n")) << all.standardOutput;

    // -f selects as the packer's does, commas and all, in the order given.
    const TestSupport::ProgramRun selected = Inspect({"verify", "--prefix", "old/", "-f", "b,a"});
    // The exact output shows b verified before a, following the -f order rather than the pack
    // list's order.
    EXPECT_EQ(selected.exitCode, 0);
    EXPECT_EQ(selected.standardOutput,
              "-> Verifying old/b\n-> old/b: sound, 1 entry\n"
              "-> Verifying old/a\n-> old/a: sound, 1 entry\n2 of 2 archives sound\n");

    // A pack the run would not write is a damaged run once it is missing.
    fs::remove(dir / "old/a.epk");
    // With a.epk gone, the unfiltered verify fails with exit code 2.
    EXPECT_EQ(Inspect({"verify", "--prefix", "old/"}).exitCode, 2);
    // With -f b, pack "a" is not selected, so its missing data file does not count against the
    // run.
    EXPECT_EQ(Inspect({"verify", "--prefix", "old/", "-f", "b"}).exitCode, 0);
}

TEST_F(InspectWholeRunTest, ListsAndExtractsTheSelectedPacks) {
    const TestSupport::ProgramRun list = Inspect({"list", "--prefix", "old/", "-f", "b"});
    EXPECT_EQ(list.exitCode, 0);
    // With -f b, only pack "b" is listed. Its one entry carries the "basic" prefix, and its real
    // size of 4 matches "bee\n".
    EXPECT_EQ(list.standardOutput,
              "Archive old/b: Metin2, index plain image, 1 entry\n"
              "      real     stored  type  name\n"
              "         4         32     2  d:/ymir work/b/b.txt\n"
              "Total: 1 entry, 4 bytes, 32 bytes stored\n");

    const TestSupport::ProgramRun json = Inspect({"list", "--json", "--prefix", "old/"});
    EXPECT_EQ(json.exitCode, 0);
    const nlohmann::json document = nlohmann::json::parse(json.standardOutput);
    // The JSON form without -f holds one archive per written pack: two, since "c" is excluded.
    EXPECT_EQ(document["archives"].size(), 2u) << json.standardOutput;

    // Extract without -f writes both packs into x. Pack a keeps the path ta/x/a.txt, and pack b's
    // d:/ name lands in a d/ folder.
    const TestSupport::ProgramRun extract = Inspect({"extract", "--prefix", "old/", "-o", "x"});
    EXPECT_EQ(extract.exitCode, 0) << extract.standardOutput;
    EXPECT_EQ(InspectTest::ReadTree(dir / "x"),
              (std::map<std::string, std::string>{{"ta/x/a.txt", "alpha\n"},
                                                  {"d/ymir work/b/b.txt", "bee\n"}}));
}

// Runs the same extraction under two game settings. Each pass rewrites server.json, packs into its
// own prefix and extracts only "b" into its own folder, so the passes share no output.
TEST_F(InspectWholeRunTest, ExtractNamesTheDriveLetterOfTheNames) {
    // Pack "b" has a "basic" with a drive letter: a Digimon Masters entry is
    // known by its hash, but its name comes from the pack's definition.
    const struct {
        const char* game;
        const char* settings;
    } games[] = {
        {"Metin2", R"("eix-ext": ".eix", "epk-ext": ".epk", "epk-cryptation": 2)"},
        {"DigimonMasters", R"("hf-ext": ".hf", "pf-ext": ".pf", "hf-version": 18)"},
    };
    for (const auto& game : games) {
        SCOPED_TRACE(game.game);
        // Only the game name and its settings change from SetUp's configuration; "c" stays
        // excluded and UTF-8 stays on.
        dir.WriteFile("server.json", std::string(R"({"id": 1, "server": "T", "excludes": ["c"],
                                                     "client": {"game": ")") +
                                         game.game + R"(", "use-utf8": true}, "game": {)" +
                                         game.settings + "}}");
        const std::string prefix = std::string(game.game) + "/";
        Pack(prefix);
        const std::string output = std::string(game.game) + "-x";
        const TestSupport::ProgramRun extract =
            Inspect({"extract", "--prefix", prefix, "-f", "b", "-o", output});
        EXPECT_EQ(extract.exitCode, 0) << extract.standardOutput;
        // The exact output includes a notice that d:/ names are written below a d/ folder,
        // followed by the per-pack and total counts.
        EXPECT_EQ(extract.standardOutput,
                  "-> Extracting " + prefix + "b\n-> " + prefix +
                      "b: names that start with a drive letter (d:/) are written below a folder "
                      "of that letter (d/)\n-> " +
                      prefix + "b: 1 of 1 entry written\nExtracted 1 entry into " + output + "\n");
        EXPECT_EQ(InspectTest::ReadTree(dir / output),
                  (std::map<std::string, std::string>{{"d/ymir work/b/b.txt", "bee\n"}}));
    }
}

TEST_F(InspectWholeRunTest, ComparesTwoRunsPackByPack) {
    // "bee, changed\n" is 13 bytes against the old 4, the change the diff reports as real size 4
    // -> 13.
    dir.WriteFile("tb/b.txt", "bee, changed\n");
    Pack("new/");
    const TestSupport::ProgramRun diff = Inspect({"diff", "--prefix", "old/", "--against", "new/"});
    // diff exits 1 when any archive pair differs. Here "a" is unchanged and "b" is changed, so one
    // of two pairs is equal.
    EXPECT_EQ(diff.exitCode, 1) << diff.standardOutput;
    EXPECT_NE(diff.standardOutput.find("-> old/a and new/a are equal: 1 entry unchanged\n"),
              std::string::npos)
        << diff.standardOutput;
    EXPECT_NE(diff.standardOutput.find("changed   d:/ymir work/b/b.txt: real size 4 -> 13"),
              std::string::npos)
        << diff.standardOutput;
    EXPECT_TRUE(diff.standardOutput.ends_with("1 of 2 archive pairs equal\n"));

    // Restricting the diff to "a" leaves only the equal pair, and a run compared with itself is
    // equal, so both exit 0.
    EXPECT_EQ(Inspect({"diff", "--prefix", "old/", "--against", "new/", "-f", "a"}).exitCode, 0);
    EXPECT_EQ(Inspect({"diff", "--prefix", "old/", "--against", "old/"}).exitCode, 0);
}

// Each case pairs the arguments with the exact output expected. Inspect still adds -s and -c, so
// these cases are refused for the selection or options they give, not for a missing pack list.
TEST_F(InspectWholeRunTest, RefusesAWholeRunItCannotTake) {
    const struct {
        std::vector<std::string> arguments;
        std::string printed;
    } cases[] = {
        {{"verify", "--prefix", "old/", "-f", "c"},
         "The run emerges no pack: the server configuration's \"includes\" and \"excludes\" and "
         "-f select none\n"},
        {{"verify", "--prefix", "old/", "-f", "a,z"},
         "Cannot find pack z in the pack list emerge.json\n"},
        {{"verify", "old/a", "--prefix", "old/"},
         "With a pack list (-c) the run's packs are taken: please name no archive\n"},
        {{"verify"}, "Please provide the output directory text of the run (--prefix)\n"},
        {{"diff", "--prefix", "old/"},
         "diff of whole runs: please provide the newer run (--against)\n"},
        {{"patch", "--prefix", "old/", "-o", "p"},
         "patch: please provide the newer run (--against)\n"},
        {{"patch", "--prefix", "old/", "--against", "new/"},
         "Please provide the patch folder (-o)\n"},
        {{"list", "--prefix", "old/", "--against", "new/"},
         "--against belongs to diff and patch\n"},
        {{"extract", "--prefix", "old/"}, "Please provide the output directory of extract (-o)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const TestSupport::ProgramRun run = Inspect(c.arguments);
        // Every refusal exits 1 except the one diff case, which exits 2.
        EXPECT_EQ(run.exitCode, c.arguments[0] == "diff" ? 2 : 1);
        // A usage error ends with where to look; a selection the pack list
        // cannot give is no usage error.
        const bool usage = !c.printed.starts_with("The run emerges no pack") &&
                           !c.printed.starts_with("Cannot find pack");
        EXPECT_EQ(run.standardOutput, c.printed + (usage ? "Try 'korvath-inspect --help'.\n" : ""));
    }
    // Calls the program directly rather than through Inspect, because Inspect always adds -c and
    // this case needs it absent.
    const TestSupport::ProgramRun noList = TestSupport::RunProgram(
        KORVATH_INSPECT_EXE, {"verify", "-s", "server.json", "old/a", "--prefix", "old/"},
        dir.Path());
    EXPECT_EQ(noList.exitCode, 1);
    EXPECT_EQ(noList.standardOutput,
              "--prefix, --against and -f belong to a whole run: please give its pack list (-c)\n"
              "Try 'korvath-inspect --help'.\n");
}

// This run selects its packs through "includes" instead of "excludes", turns UTF-8 off and uses
// the hash-named format at version 17.
TEST_F(InspectWholeRunTest, NamesDigimonMastersEntriesAsThePackerFormedThem) {
    // Without --names, each pack's entries are named after the files of its
    // own roots, with its "basic", in the code page the packer hashed in.
    dir.WriteFile("server.json",
                  R"({"id": 1, "server": "T", "includes": ["a", "b"],
                      "client": {"game": "DigimonMasters", "use-utf8": false},
                      "game": {"hf-ext": ".hf", "pf-ext": ".pf", "hf-version": 17}})");
    // Adds a file with a non-ASCII name to b's root, so the listing shows the name in the code
    // page the packer used.
    dir.WriteFile("tb/\xed\x95\x9c.txt", "han\n");
    std::string why;
    // Links tb/linked to ta/x, so pack b's root reaches a.txt through the link. The test is
    // skipped, not failed, where the system refuses to create the link.
    if (!TestSupport::MakeSymbolicLink(dir / "ta/x", dir / "tb/linked", why, true)) {
        GTEST_SKIP() << "this system lets no test create a symbolic link: " << why;
    }
    Pack("dmo/");
    const TestSupport::ProgramRun list = Inspect({"list", "--prefix", "dmo/", "-f", "b"});
    EXPECT_EQ(list.exitCode, 0) << list.standardOutput;
    // All three names carry b's "basic"; the third shows that the packer walked into the linked
    // folder.
    for (const char* name : {"  d:/ymir work/b/b.txt\n", "  d:/ymir work/b/\xed\x95\x9c.txt\n",
                             "  d:/ymir work/b/linked/a.txt\n"}) {
        EXPECT_NE(list.standardOutput.find(name), std::string::npos) << name << list.standardOutput;
    }

    dir.WriteFile("tb/b.txt", "bee, changed\n");
    Pack("dmo2/");
    const TestSupport::ProgramRun diff =
        Inspect({"diff", "--prefix", "dmo/", "--against", "dmo2/", "-f", "b"});
    // After b.txt changes and is repacked into dmo2/, the diff of "b" exits 1 and names the entry
    // by its formed name.
    EXPECT_EQ(diff.exitCode, 1);
    EXPECT_NE(diff.standardOutput.find("d:/ymir work/b/b.txt"), std::string::npos)
        << diff.standardOutput;
}

}  // namespace
