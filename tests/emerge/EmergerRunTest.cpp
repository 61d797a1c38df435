// The emerge run: pack selection, the calls into the back end, the walk of
// the roots, in-pack names and file reading.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "EmergerFixture.h"
#include "support/Links.h"
#include "support/NamedPipe.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The lines of `printed`, each with its line end, sorted but for the first
// (the files of a folder may come in any order).
std::vector<std::string> SortedAfterTheFirst(const std::string& printed) {
    // Each piece keeps its own line end, so the comparison also checks that every message ends
    // with "\n"; the next search starts just past the "\n" just found.
    std::vector<std::string> lines;
    for (size_t start = 0; start < printed.size();) {
        const size_t end = printed.find('\n', start);
        lines.push_back(printed.substr(start, end - start + 1));
        start = end + 1;
    }
    // The first line, the "-> Emerging" header, stays where it is; only the messages about files
    // are sorted, because the walk of a folder may meet its files in any order.
    std::sort(lines.begin() + 1, lines.end());
    return lines;
}

// Adds to EmergerFixture the helpers the tests below share: a run that captures what Emerge prints
// and checks its outcome, a quick pack list, and the sorted in-pack names the recording back end
// was given.
class EmergeRunTest : public EmergerFixture {
protected:
    // Runs Emerge with `names` and returns what it printed.
    std::string Run(const std::vector<std::string>& names,
                    RunOutcome expected = RunOutcome::Completed) {
        // Set inside the lambda so the outcome can be checked once Printed has taken the output;
        // the printed text is streamed into the check so a wrong outcome shows the run's messages.
        RunOutcome outcome = RunOutcome::Completed;
        std::string printed = Printed([&] { outcome = emerger->Emerge(names); });
        EXPECT_EQ(outcome, expected) << printed;
        return printed;
    }

    // Makes one directory per pack name under the temporary directory, each
    // with one file "<name>.txt", and loads a pack list of them.
    void LoadOneFilePacks(const std::vector<std::string>& names) {
        // With "nobasic" true the in-pack name is the path below the root, so "a/a.txt" under root
        // "a" is inserted as "a.txt", as the expected "InsertFile a a.txt" calls show; each "path"
        // is a one-element array holding the pack's folder.
        json packs = json::object();
        for (const std::string& name : names) {
            dir.WriteFile(name + "/" + name + ".txt", "data of " + name);
            packs[name] = {{"path", {(dir / name).generic_string()}}, {"nobasic", true}};
        }
        LoadPacks(packs.dump());
    }

    // The in-pack names of every inserted file, sorted.
    std::vector<std::string> InsertedNames() const {
        // Sorted because the walk may insert a pack's files in any order; the list holds every
        // name passed to InsertFile, refused ones included.
        std::vector<std::string> names;
        for (const TestSupport::InsertedFile& file : record->files) {
            names.push_back(file.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Named packs are emerged in the order given and once per mention, so "c" is emerged twice; an
// unknown name is reported and skipped, and "x%s" checks that a name holding a format directive is
// printed as written.
TEST_F(EmergeRunTest, EmergesTheNamedPacksInOrderAndAsOftenAsNamed) {
    LoadRecordingGame(R"("excludes": ["none"])");
    // The output directory is put straight before the pack name, giving "out/c".
    emerger->SetOutputDir("out/");
    LoadOneFilePacks({"a", "b", "c"});

    const std::string printed = Run({"c", "a", "x%s", "c"});
    EXPECT_EQ(printed,
              "-> Emerging c\n"
              "-> Emerging a\n"
              "Cannot find pack x%s\n"
              "-> Emerging c\n");
    // Each emerged pack gets CreatePack, its inserts, Save and DestroyPack in that order;
    // FinishEmerge comes once, last, with the output directory and every loaded pack, b included
    // though it was never named.
    EXPECT_EQ(record->calls,
              (std::vector<std::string>{"CreatePack c out/c", "InsertFile c c.txt", "Save c",
                                        "DestroyPack c", "CreatePack a out/a", "InsertFile a a.txt",
                                        "Save a", "DestroyPack a", "CreatePack c out/c",
                                        "InsertFile c c.txt", "Save c", "DestroyPack c",
                                        "FinishEmerge out/ a b c"}));
    // Three inserts, one per emerged pack (c, a, c), and the first holds c's file contents.
    ASSERT_EQ(record->files.size(), 3u);
    EXPECT_EQ(record->files[0].data, "data of c");
}

TEST_F(EmergeRunTest, EmergesEveryPackOnceWithoutNames) {
    LoadRecordingGame(R"("excludes": ["none"])");
    emerger->SetOutputDir("out");  // a plain prefix: no separator is added
    LoadOneFilePacks({"a", "b", "c"});

    // With no names every loaded pack is emerged; the order is not checked, hence the multiset.
    Run({});
    const std::vector<std::string> created = record->CallsStartingWith("CreatePack");
    EXPECT_EQ(std::multiset<std::string>(created.begin(), created.end()),
              (std::multiset<std::string>{"CreatePack a outa", "CreatePack b outb",
                                          "CreatePack c outc"}));
    EXPECT_EQ(record->calls.back(), "FinishEmerge out a b c");
}

// Only "b" is included, so the named "a" is skipped with a message and no back-end call, while
// FinishEmerge still lists a, b and c; no output directory was set, hence the empty field between
// the two spaces.
TEST_F(EmergeRunTest, FinishEmergeReceivesTheWholeTableWhateverWasEmerged) {
    LoadRecordingGame(R"("includes": ["b"])");
    LoadOneFilePacks({"a", "b", "c"});

    const std::string printed = Run({"a", "b"});
    EXPECT_EQ(printed, "-> Skip excluded archive: a\n-> Emerging b\n");
    EXPECT_EQ(record->calls.back(), "FinishEmerge  a b c");
    EXPECT_EQ(record->finishedPacks.size(), 3u);
    // The table handed to FinishEmerge keeps each pack's roots as they were loaded.
    EXPECT_EQ(record->finishedPacks.at("c").paths,
              std::vector<std::string>{(dir / "c").generic_string()});
}

// A failed CreatePack ends that pack at once, with no Save or DestroyPack; a failed Save is still
// followed by DestroyPack; either way the run goes on to the next pack and ends with FinishEmerge.
TEST_F(EmergeRunTest, GoesOnAfterAPackThatCannotBeCreatedOrSaved) {
    LoadRecordingGame(R"("excludes": [])"
                      R"(, "includes": ["a", "b", "c"])");
    LoadOneFilePacks({"a", "b", "c"});
    // Tells the recording back end which pack's CreatePack and which pack's Save fail.
    record->uncreatablePacks = {"a"};
    record->unsavablePacks = {"b"};

    const std::string printed = Run({"a", "b", "c"});
    EXPECT_EQ(printed,
              "-> Emerging a\n"
              "--> ERROR: Cannot create pack a\n"
              "-> Emerging b\n"
              "--> ERROR: Cannot save pack b\n"
              "-> Emerging c\n");
    EXPECT_EQ(record->calls, (std::vector<std::string>{
                                 "CreatePack a a", "CreatePack b b", "InsertFile b b.txt", "Save b",
                                 "DestroyPack b", "CreatePack c c", "InsertFile c c.txt", "Save c",
                                 "DestroyPack c", "FinishEmerge  a b c"}));
}

// A file the back end refuses gets a warning, the walk goes on and the pack is still saved: Save
// is third from last, before DestroyPack and FinishEmerge.
TEST_F(EmergeRunTest, WarnsAboutARefusedFileAndGoesOn) {
    LoadRecordingGame(R"("includes": ["p"])");
    dir.WriteFile("p/one/a.txt", "a");
    dir.WriteFile("p/two/b.txt", "b");
    LoadPacks(json{{"p", {{"path", {(dir / "p").generic_string()}}, {"nobasic", true}}}}.dump());
    // The refused file is named as the back end sees it, relative to the root with "/" between
    // folders.
    record->refusedFiles = {"one/a.txt"};

    const std::string printed = Run({});
    EXPECT_EQ(printed, "-> Emerging p\n--> WARNING: Cannot insert file one/a.txt\n");
    EXPECT_EQ(InsertedNames(), (std::vector<std::string>{"one/a.txt", "two/b.txt"}));
    EXPECT_EQ(record->calls.end()[-3], "Save p");
}

// With neither "includes" nor "excludes" every pack is skipped, and only FinishEmerge reaches the
// back end.
TEST_F(EmergeRunTest, SkipsEveryPackWithoutIncludesOrExcludes) {
    LoadRecordingGame("");
    LoadOneFilePacks({"a"});
    EXPECT_EQ(Run({}), "-> Skip excluded archive: a\n");
    EXPECT_EQ(record->calls, std::vector<std::string>{"FinishEmerge  a"});
}

// The cases show the rule: a name in excludes is never included; with a non-empty excludes list
// any other name is included; otherwise the name must be in includes. Matching is exact, so "Root"
// does not match "root" and "a " does not match "a".
TEST_F(EmergeRunTest, IsIncludedConsultsExcludesFirst) {
    struct Case {
        const char* members;
        const char* name;
        bool included;
    };
    const Case cases[] = {
        {R"("includes": [], "excludes": [])", "a", false},
        {R"("includes": ["a"])", "a", true},
        {R"("includes": ["a"])", "b", false},
        {R"("includes": ["Root"])", "root", false},
        {R"("excludes": ["a"], "includes": ["b"])", "a", false},
        {R"("excludes": ["a"], "includes": ["b"])", "b", true},
        {R"("excludes": ["a"], "includes": ["b"])", "c", true},
        {R"("excludes": ["a "])", "a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.members) + " / " + c.name);
        // Each case starts from a fresh emerger so one case's lists don't carry into the next.
        ResetEmerger();
        LoadRecordingGame(c.members);
        EXPECT_EQ(emerger->IsIncluded(c.name), c.included);
    }
}

// Folders without files produce no InsertFile, yet the pack is still created, saved and destroyed.
TEST_F(EmergeRunTest, CreatesAndSavesAPackWithoutFiles) {
    LoadRecordingGame(R"("includes": ["p"])");
    dir.MakeDir("p/empty/deeper");
    LoadPacks(json{{"p", {{"path", {(dir / "p").generic_string()}}}}}.dump());
    Run({});
    EXPECT_EQ(record->calls, (std::vector<std::string>{"CreatePack p p", "Save p", "DestroyPack p",
                                                       "FinishEmerge  p"}));
}

// Contents reach the back end byte for byte, NUL and line ends included; each empty file is
// reported and left out, and the pack is still saved.
TEST_F(EmergeRunTest, InsertsEveryFileWholeAndSkipsThoseThatCannotBeRead) {
    LoadRecordingGame(R"("includes": ["p"])");
    // The length 8 is given because the literal begins with a NUL, which would otherwise end the
    // string at once.
    const std::string binary("\0\r\n\xFF\x80 end", 8);
    dir.WriteFile("p/bin.dat", binary);
    const fs::path empty = dir.WriteFile("p/empty.txt", "");
    // The message for an empty file is printed as wide text: the UTF-8 name
    // must come back unchanged.
    const fs::path emptyKorean = dir.WriteFile("p/\xEB\xB9\x88.txt", "");  // 빈
    // "basic" "r" without "nobasic" puts "r/" before the path below the root, giving "r/bin.dat".
    LoadPacks(json{{"p", {{"path", {(dir / "p").generic_string()}}, {"basic", "r"}}}}.dump());

    const std::string printed = Run({});
    const std::vector<std::string> lines = SortedAfterTheFirst(printed);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "-> Emerging p\n",
                         "--> ERROR: cannot get file " + empty.generic_string() + "\n",
                         "--> ERROR: cannot get file " + emptyKorean.generic_string() + "\n",
                     }));
    ASSERT_EQ(record->files.size(), 1u);
    EXPECT_EQ(record->files[0].name, "r/bin.dat");
    EXPECT_EQ(record->files[0].data, binary);
    EXPECT_EQ(record->calls.end()[-3], "Save p");
}

// A link to a missing target and a named pipe are each reported with their own reason and left
// out, while the ordinary file beside them is inserted.
TEST_F(EmergeRunTest, SkipsALinkToNothingAndAPipe) {
    if (!TestSupport::HasNamedPipes) {
        GTEST_SKIP() << TestSupport::NoNamedPipes;
    }
    LoadRecordingGame(R"("includes": ["p"])");
    dir.WriteFile("p/a.txt", "a");
    const fs::path broken = dir / "p" / "broken";
    std::string why;
    // Making a symbolic link can need rights the test may lack; the case is then skipped rather
    // than failed.
    if (!TestSupport::MakeSymbolicLink(dir / "nowhere", broken, why)) {
        GTEST_SKIP() << "cannot make a symbolic link: " << why;
    }
    const fs::path pipe = dir / "p" / "pipe";
    // Zero means the pipe was made.
    ASSERT_EQ(TestSupport::MakeNamedPipe(pipe), 0);
    LoadPacks(json{{"p", {{"path", {(dir / "p").generic_string()}}, {"basic", "r"}}}}.dump());

    const std::string printed = Run({});
    const std::vector<std::string> lines = SortedAfterTheFirst(printed);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "-> Emerging p\n",
                  "--> ERROR: cannot open file " + broken.generic_string() + ": it is a link to " +
                      (dir / "nowhere").generic_string() + ", which does not exist\n",
                  "--> ERROR: cannot open file " + pipe.generic_string() + ": not a regular file\n",
              }));
    ASSERT_EQ(record->files.size(), 1u);
    EXPECT_EQ(record->files[0].name, "r/a.txt");
}

// 1 << 31 is 2147483648 bytes, exactly 2 GiB, the smallest size the message refuses; nothing is
// inserted.
TEST_F(EmergeRunTest, SkipsAFileOfTwoGibibytesWithAReason) {
    LoadRecordingGame(R"("includes": ["p"])");
    const fs::path large = dir.WriteFile("p/large.bin", "");
    std::error_code error;
    fs::resize_file(large, std::uintmax_t{1} << 31, error);  // sparse: no disk space used
    // Some file systems cannot grow a file this way; the test is then skipped.
    if (error) {
        GTEST_SKIP() << "cannot make a sparse file: " << error.message();
    }
    LoadPacks(json{{"p", {{"path", {(dir / "p").generic_string()}}}}}.dump());
    EXPECT_EQ(Run({}), "-> Emerging p\n--> ERROR: cannot get file " + large.generic_string() +
                           ": files of 2 GiB or more are not supported\n");
    EXPECT_TRUE(record->files.empty());
}

// From the table: with "nobasic" true the name is the path below the root and "basic" is ignored;
// otherwise a non-empty "basic" takes the root's place; with no or an empty "basic" the name is
// the file's full path. E.g. "data/ui/icons/a.png" under root "data/ui" with "basic" "res/ui"
// becomes "res/ui/icons/a.png".
TEST_F(EmergeRunTest, FormsInPackNames) {
    struct Case {
        const char* file;   // below the temporary directory
        const char* root;   // below the temporary directory, as written in the pack list
        const char* basic;  // nullptr: no "basic"
        bool noBasic;
        const char* name;  // expected; "{dir}" stands for the temporary directory
    };
    const Case cases[] = {
        {"data/ui/icons/a.png", "data/ui", "res/ui", false, "res/ui/icons/a.png"},
        {"data/ui/icons/a.png", "data/ui", nullptr, true, "icons/a.png"},
        {"data/ui/icons/a.png", "data/ui", "res/ui", true, "icons/a.png"},
        {"data/ui/icons/a.png", "data/ui", nullptr, false, "{dir}/data/ui/icons/a.png"},
        {"data/ui/icons/a.png", "data/ui", "", false, "{dir}/data/ui/icons/a.png"},
        {"data/ui/1/2/3/a.png", "data/ui", "res", false, "res/1/2/3/a.png"},
        {"data/ui/a.png", "data/ui", "", true, "a.png"},
        // A root with separators at its end is the same root.
        {"data/ui/icons/a.png", "data/ui/", "res/ui", false, "res/ui/icons/a.png"},
        {"data/ui/icons/a.png", "data/ui//", nullptr, true, "icons/a.png"},
        {"data/ui/icons/a.png", "data/ui/", nullptr, false, "{dir}/data/ui/icons/a.png"},
        // Inner separators stay as written.
        {"data/ui/a.png", "data//ui", "r", false, "r/a.png"},
        {"data/ui/a.png", "data//ui", nullptr, false, "{dir}/data//ui/a.png"},
        // Backslashes in names turn into "/".
        {"data\\ui/x\\y.png", "data\\ui", nullptr, false, "{dir}/data/ui/x/y.png"},
        {"data/ui/%s%n.png", "data/ui", nullptr, true, "%s%n.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.file);
        TestSupport::TempDir caseDir;
        caseDir.WriteFile(c.file, "x");
        // (caseDir / "") ends in a separator, so the root is appended exactly as written, trailing
        // or doubled slashes and backslashes included.
        json pack = {{"path", {(caseDir / "").generic_string() + c.root}}, {"nobasic", c.noBasic}};
        if (c.basic != nullptr) {
            pack["basic"] = c.basic;
        }
        // The inserted files are emptied and the emerger reset, so each case counts only its own
        // insert.
        record->files.clear();
        ResetEmerger();
        LoadRecordingGame(R"("includes": ["p"])");
        LoadPacks(json{{"p", pack}}.dump());
        Run({});

        std::string expected = c.name;
        // "{dir}" is five characters, the span replaced by this case's own temporary directory.
        if (expected.starts_with("{dir}")) {
            expected.replace(0, 5, caseDir.Path().generic_string());
        }
        ASSERT_EQ(record->files.size(), 1u);
        EXPECT_EQ(record->files[0].name, expected);
    }
}

// When a root cannot be found in a file's name the whole run is aborted: pack a is destroyed
// unsaved, b is never emerged and FinishEmerge is not called.
TEST_F(EmergeRunTest, EndsTheRunWhenTheRootIsNotInTheName) {
    if (fs::path::preferred_separator == '\\') {
        GTEST_SKIP() << "a backslash separates folders here: no file name holds one";
    }
    // A root written with a backslash is no longer found once the name's
    // backslashes have become "/".
    LoadRecordingGame(R"("includes": ["a", "b"])");
    dir.WriteFile("a/data\\ui/x.png", "x");
    dir.WriteFile("b/y.png", "y");
    LoadPacks(json{{"a", {{"path", {(dir / "a/data\\ui").generic_string()}}, {"basic", "r"}}},
                   {"b", {{"path", {(dir / "b").generic_string()}}}}}
                  .dump());

    EXPECT_EQ(Run({"a", "b"}, RunOutcome::Aborted), "-> Emerging a\n--> ERROR: strange path?\n");
    EXPECT_EQ(record->calls, (std::vector<std::string>{"CreatePack a a", "DestroyPack a"}));
}

// A root that is missing or is a file aborts the run after the unsaved pack is destroyed; the
// message ends with the system's reason for the failed listing, and pack b is never reached.
TEST_F(EmergeRunTest, EndsTheRunWhenARootCannotBeListed) {
    LoadRecordingGame(R"("includes": ["a", "b"])");
    const fs::path file = dir.WriteFile("file.txt", "x");
    const fs::path missing = dir / "missing";
    struct Case {
        fs::path root;
        std::string reason;
    };
    const Case cases[] = {
        {missing, "No such file or directory"},
        {file, "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        // The record outlives ResetEmerger, so its calls are cleared here for each case to check
        // only its own.
        record->calls.clear();
        ResetEmerger();
        LoadRecordingGame(R"("includes": ["a", "b"])");
        LoadPacks(json{{"a", {{"path", {c.root.generic_string()}}}},
                       {"b", {{"path", {dir.Path().generic_string()}}}}}
                      .dump());
        EXPECT_EQ(Run({"a", "b"}, RunOutcome::Aborted),
                  "-> Emerging a\n--> ERROR: cannot read directory " + c.root.generic_string() +
                      ": " + c.reason + "\n");
        EXPECT_EQ(record->calls, (std::vector<std::string>{"CreatePack a a", "DestroyPack a"}));
    }
}

// The link "loop" points at p, a folder on the current walk, so it is reported with p's canonical
// path and not followed; "elsewhere" points outside the walk, so its file is inserted under the
// link's path, "sub/elsewhere/c.txt".
TEST_F(EmergeRunTest, DoesNotFollowALinkBackIntoTheWalk) {
    LoadRecordingGame(R"("includes": ["p"])");
    dir.WriteFile("p/a.txt", "a");
    dir.WriteFile("p/sub/b.txt", "b");
    dir.WriteFile("other/c.txt", "c");
    std::string why;
    if (!TestSupport::MakeSymbolicLink(dir / "p", dir / "p/sub/loop", why, true) ||
        !TestSupport::MakeSymbolicLink(dir / "other", dir / "p/sub/elsewhere", why, true)) {
        GTEST_SKIP() << "cannot make a symbolic link: " << why;
    }
    LoadPacks(json{{"p", {{"path", {(dir / "p").generic_string()}}, {"nobasic", true}}}}.dump());

    EXPECT_EQ(Run({}), "-> Emerging p\n--> WARNING: " + (dir / "p/sub/loop").generic_string() +
                           " leads back to " + fs::canonical(dir / "p").generic_string() +
                           ", not followed\n");
    EXPECT_EQ(InsertedNames(),
              (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/elsewhere/c.txt"}));
}

TEST_F(EmergeRunTest, FollowsALinkToADirectoryVisitedBeforeButNotOnTheWalk) {
    // Only links into a directory being walked make a cycle; the same files
    // reached twice by other ways are packed twice, as the links say.
    LoadRecordingGame(R"("includes": ["p"])");
    dir.WriteFile("p/one/a.txt", "a");
    dir.MakeDir("p/two");
    std::string why;
    if (!TestSupport::MakeSymbolicLink(dir / "p/one", dir / "p/two/link", why, true)) {
        GTEST_SKIP() << "cannot make a symbolic link: " << why;
    }
    LoadPacks(json{{"p", {{"path", {(dir / "p").generic_string()}}, {"nobasic", true}}}}.dump());

    EXPECT_EQ(Run({}), "-> Emerging p\n");
    // a.txt is inserted twice, once through "one" and once through the link in "two".
    EXPECT_EQ(InsertedNames(), (std::vector<std::string>{"one/a.txt", "two/link/a.txt"}));
}

// Without "use-utf8" the names given to the back end are converted to code page 949, and a
// character it lacks becomes one "?"; with it they stay UTF-8. The root is converted the same way
// before it is looked for in the name, so "basic" still replaces a non-ASCII root.
TEST_F(EmergeRunTest, NamesFilesInCodePage949UnlessUtf8IsAsked) {
    struct Case {
        bool useUtf8;
        const char* root;  // below the temporary directory
        const char* file;  // below the root
        const char* basic;
        std::string name;
    };
    const Case cases[] = {
        {false, "data", "\xED\x95\x9C\xEA\xB8\x80.txt", "", "\xC7\xD1\xB1\xDB.txt"},  // 한글
        {true, "data", "\xED\x95\x9C\xEA\xB8\x80.txt", "", "\xED\x95\x9C\xEA\xB8\x80.txt"},
        // A character that CP949 lacks becomes one "?".
        {false, "data", "a\xF0\x9F\x98\x80z.txt", "", "a?z.txt"},  // U+1F600
        // A non-ASCII root is looked for in the name's own encoding.
        {false, "\xEB\x8D\xB0\xEC\x9D\xB4\xED\x84\xB0", "a.txt", "res", "res/a.txt"},  // 데이터
        {true, "\xEB\x8D\xB0\xEC\x9D\xB4\xED\x84\xB0", "a.txt", "res", "res/a.txt"},
        {false, "\xEB\x8D\xB0\xEC\x9D\xB4\xED\x84\xB0", "\xED\x95\x9C.txt", "", "\xC7\xD1.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + "/" + c.file);
        TestSupport::TempDir caseDir;
        caseDir.WriteFile(std::string(c.root) + "/" + c.file, "x");
        record->files.clear();
        ResetEmerger();
        std::string printed;
        // The encoding choice comes only from "use-utf8" in the server configuration, so each case
        // loads one with the Metin2 back end and pack p included.
        ASSERT_TRUE(LoadServerConfig(std::string(R"({"client": {"game": "Metin2", "use-utf8": )") +
                                         (c.useUtf8 ? "true" : "false") +
                                         R"(}, "id": 1, "server": "s", "includes": ["p"]})",
                                     printed));
        // An empty "basic" turns "nobasic" on, so the name is the path below the root; "res" turns
        // it off and the name starts with "res/".
        LoadPacks(json{{"p",
                        {{"path", {caseDir.Path().generic_string() + "/" + c.root}},
                         {"basic", c.basic},
                         {"nobasic", !*c.basic}}}}
                      .dump());
        Run({});
        ASSERT_EQ(record->files.size(), 1u);
        EXPECT_EQ(record->files[0].name, c.name);
    }
}

}  // namespace
