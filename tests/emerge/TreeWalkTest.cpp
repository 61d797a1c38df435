// The walk over a root of a pack, on small trees built here: its order,
// links, loops and the problems that stop it; and the forming of in-pack
// names from the paths it finds.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TreeWalk.h"
#include "support/Links.h"
#include "support/NamedPipe.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Walks `root` and records one line per callback, paths relative to `base`:
// "file a/b.txt" (a regular file as listed) or "other a/b" (anything else),
// "not read a: reason", "loop a/up -> target". The walk stops at the file
// or loop named by `stopAt`.
struct WalkRecord {
    // Starts as Completed and is replaced by what WalkTree returns.
    RunOutcome outcome = RunOutcome::Completed;
    // One line per callback, in the order the walk made the calls.
    std::vector<std::string> lines;
};

// The root is taken as text, so tests can pass it with trailing separators exactly as written.
WalkRecord Walk(const fs::path& base, const std::string& root, bool sorted,
                const std::string& stopAt = "") {
    WalkRecord record;
    // The target of a loop is told as a canonical path.
    const std::string prefix = fs::canonical(base).generic_string() + "/";
    // The walked prefix is tried first, since most callbacks get paths built from the root as
    // given. The canonical one is for loop targets, which differ when the temp folder's own path
    // goes through a link.
    const std::string walkedPrefix = base.generic_string() + "/";
    // Strips the first prefix that fits. A path under neither prefix comes back whole.
    const auto relative = [&](const fs::path& path) {
        std::string text = path.generic_string();
        for (const std::string& start : {walkedPrefix, prefix}) {
            if (text.starts_with(start)) {
                return text.substr(start.size());
            }
        }
        return text;
    };
    TreeWalkCallbacks callbacks;
    callbacks.file = [&](const fs::path& file, bool listedRegular) {
        record.lines.push_back((listedRegular ? "file " : "other ") + relative(file));
        // Returning Aborted asks the walk to stop. With the default empty stopAt, the tests expect
        // no file to stop it.
        return relative(file) == stopAt ? RunOutcome::Aborted : RunOutcome::Completed;
    };
    // This callback returns nothing: the tests expect the walk to end with Aborted after any
    // folder it cannot read.
    callbacks.directoryNotRead = [&](const fs::path& directory, const std::string& reason) {
        record.lines.push_back("not read " + relative(directory) + ": " + reason);
    };
    callbacks.loopSkipped = [&](const fs::path& link, const std::string& target) {
        record.lines.push_back("loop " + relative(link) + " -> " + relative(target));
        return relative(link) == stopAt ? RunOutcome::Aborted : RunOutcome::Completed;
    };
    // Called when a path reaches a folder or linked file that has already been reached through
    // MaxLinkPaths paths.
    callbacks.tooManyPaths = [&](const fs::path& entry, const std::string& target) {
        record.lines.push_back("too many " + relative(entry) + " -> " + relative(target));
        return relative(entry) == stopAt ? RunOutcome::Aborted : RunOutcome::Completed;
    };
    record.outcome = WalkTree(root, sorted, callbacks);
    return record;
}

// count_if returns a signed count, while the values it is compared with, such as MaxLinkPaths, are
// size_t.
size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(start); }));
}

// Byte order of names: "C" (0x43) sorts before "a" (0x61), and the UTF-8 name sorts after all
// ASCII. Folder "a" is a prefix of "a-b", so its whole subtree comes first. Inside it, "y" sorts
// before "z.txt".
TEST(TreeWalkTest, SortedWalkIsDepthFirstInByteOrderOfTheNames) {
    TestSupport::TempDir dir;
    for (const char* file : {"root/b.txt", "root/a/z.txt", "root/a/y/x.txt", "root/C.txt",
                             "root/\xC3\xA9.txt", "root/a.txt", "root/a-b"}) {
        dir.WriteFile(file, "x");
    }
    // Folders themselves produce no line, so this empty one adds nothing.
    dir.MakeDir("root/c");  // empty: nothing to hand on
    // "a" before "a-b": names are compared, not paths ("a/" would come after).
    const std::vector<std::string> expected = {
        "file root/C.txt", "file root/a/y/x.txt", "file root/a/z.txt",      "file root/a-b",
        "file root/a.txt", "file root/b.txt",     "file root/\xC3\xA9.txt",
    };

    const WalkRecord sorted = Walk(dir.Path(), (dir / "root").generic_string(), true);
    EXPECT_EQ(sorted.outcome, RunOutcome::Completed);
    EXPECT_EQ(sorted.lines, expected);

    // In the file system's order: the same files, a directory's whole tree
    // in one stretch.
    WalkRecord listed = Walk(dir.Path(), (dir / "root").generic_string(), false);
    EXPECT_EQ(listed.outcome, RunOutcome::Completed);
    // Unsorted order is not fixed, so only two things are checked: the two files under "a" come
    // one right after the other, and the same set of lines appears.
    const auto first = std::find(listed.lines.begin(), listed.lines.end(), "file root/a/y/x.txt");
    const auto second = std::find(listed.lines.begin(), listed.lines.end(), "file root/a/z.txt");
    ASSERT_NE(first, listed.lines.end());
    ASSERT_NE(second, listed.lines.end());
    EXPECT_EQ(std::abs(first - second), 1);
    std::sort(listed.lines.begin(), listed.lines.end());
    std::vector<std::string> expectedSet = expected;
    std::sort(expectedSet.begin(), expectedSet.end());
    EXPECT_EQ(listed.lines, expectedSet);

    // Separators at the end of the root change nothing.
    EXPECT_EQ(Walk(dir.Path(), (dir / "root").generic_string() + "///", true).lines, expected);
}

// In sorted order: a link to a file, a dangling link and a pipe are handed on as "other", because
// the listing does not call them regular files. The folder link "out" is entered and its file is
// listed as regular. "sub/up", which points back at the root, is reported once with a canonical
// target and is not entered.
TEST(TreeWalkTest, LinksAreFollowedAndALoopIsReportedOnce) {
    TestSupport::TempDir dir;
    dir.WriteFile("root/plain.txt", "x");
    dir.WriteFile("outside/o.txt", "x");
    dir.WriteFile("root/sub/s.txt", "x");
    // GTEST_SKIP returns from the test, so nothing below runs where pipes cannot be made.
    if (!TestSupport::HasNamedPipes) {
        GTEST_SKIP() << TestSupport::NoNamedPipes;
    }
    std::string why;
    if (!TestSupport::MakeSymbolicLink(dir / "root/plain.txt", dir / "root/link.txt", why)) {
        GTEST_SKIP() << "cannot make a symbolic link: " << why;
    }
    ASSERT_TRUE(TestSupport::MakeSymbolicLink(dir / "outside", dir / "root/out", why, true)) << why;
    ASSERT_TRUE(TestSupport::MakeSymbolicLink(dir / "root", dir / "root/sub/up", why, true)) << why;
    ASSERT_TRUE(TestSupport::MakeSymbolicLink(dir / "missing", dir / "root/dangling", why)) << why;
    // MakeNamedPipe is expected to return 0 here.
    ASSERT_EQ(TestSupport::MakeNamedPipe(dir / "root/pipe"), 0);

    const WalkRecord record = Walk(dir.Path(), (dir / "root").generic_string(), true);
    EXPECT_EQ(record.outcome, RunOutcome::Completed);
    EXPECT_EQ(record.lines, (std::vector<std::string>{
                                "other root/dangling",
                                "other root/link.txt",
                                "file root/out/o.txt",
                                "other root/pipe",
                                "file root/plain.txt",
                                "file root/sub/s.txt",
                                "loop root/sub/up -> root",
                            }));

    // A loop the caller does not accept ends the walk.
    EXPECT_EQ(Walk(dir.Path(), (dir / "root").generic_string(), true, "root/sub/up").outcome,
              RunOutcome::Aborted);
}

// A chain of folders that each hold two links to the next makes 2^depth paths
// to the last one; many links to one file make as many names of it.
TEST(TreeWalkTest, NoFolderOrLinkedFileIsReachedThroughMoreThanMaxLinkPaths) {
    TestSupport::TempDir dir;
    // Folder "root" and folders d1 to d7 each hold links "a" and "b" to the next folder, so d_k is
    // reached through 2^k paths.
    constexpr int Depth = 8;  // 256 paths to d8/f.txt without a bound
    dir.WriteFile("d" + std::to_string(Depth) + "/f.txt", "x");
    std::string why;
    for (int level = 0; level < Depth; ++level) {
        const std::string folder = level == 0 ? "root" : "d" + std::to_string(level);
        dir.MakeDir(folder);
        for (const char* name : {"a", "b"}) {
            if (!TestSupport::MakeSymbolicLink(dir / ("d" + std::to_string(level + 1)),
                                               dir / folder / name, why, true)) {
                GTEST_SKIP() << "cannot make a symbolic link: " << why;
            }
        }
    }
    // Each path followed into d8 hands on f.txt once, so the count of file lines is capped at the
    // bound.
    const WalkRecord chain = Walk(dir.Path(), (dir / "root").generic_string(), true);
    EXPECT_EQ(chain.outcome, RunOutcome::Completed);
    EXPECT_EQ(CountStartingWith(chain.lines, "file "), MaxLinkPaths);
    // d1 to d4 are reached through 2, 4, 8 and 16 paths; d5 to d8 through
    // more, each told once.
    EXPECT_EQ(CountStartingWith(chain.lines, "too many "), 4u);
    for (int level = 5; level <= Depth; ++level) {
        const std::string target = " -> d" + std::to_string(level);
        EXPECT_EQ(std::count_if(chain.lines.begin(), chain.lines.end(),
                                [&](const std::string& line) { return line.ends_with(target); }),
                  1)
            << target;
    }

    // Twenty links to one file: the file under its own name and sixteen links.
    dir.WriteFile("fan/f.txt", "x");
    // Numbering from 10 keeps the names at two digits, so byte order equals number order, and l10
    // to l25 are the first sixteen links.
    for (int i = 10; i < 30; ++i) {
        ASSERT_TRUE(TestSupport::MakeSymbolicLink(dir / "fan/f.txt",
                                                  dir / ("fan/l" + std::to_string(i)), why))
            << why;
    }
    const WalkRecord fan = Walk(dir.Path(), (dir / "fan").generic_string(), true);
    EXPECT_EQ(fan.outcome, RunOutcome::Completed);
    // Reaching the file under its own name is not one of the sixteen link paths.
    EXPECT_EQ(CountStartingWith(fan.lines, "file fan/f.txt"), 1u);
    EXPECT_EQ(CountStartingWith(fan.lines, "other fan/l"), MaxLinkPaths);
    // l26 is the seventeenth link and is reported. l27 to l29 come after it and add no lines,
    // which is why this line is last.
    EXPECT_EQ(fan.lines.back(), "too many fan/l26 -> fan/f.txt");

    // A caller that does not accept it ends the walk there.
    EXPECT_EQ(Walk(dir.Path(), (dir / "fan").generic_string(), true, "fan/l26").outcome,
              RunOutcome::Aborted);
}

// Each case ends Aborted. A missing root and a root that is a file are reported as "not read" with
// the system's message for the error code. A caller stopping at b.txt means c.txt is never handed
// on.
TEST(TreeWalkTest, AProblemOrTheCallerStopsTheWalk) {
    TestSupport::TempDir dir;
    dir.WriteFile("root/a.txt", "x");
    dir.WriteFile("root/b.txt", "x");
    dir.WriteFile("root/c.txt", "x");
    dir.WriteFile("file.txt", "x");
    struct Case {
        const char* what;
        std::string root;
        std::string stopAt;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"missing root",
         (dir / "missing").generic_string(),
         "",
         {"not read missing: " + std::string(std::strerror(ENOENT))}},
        {"root that is a file",
         (dir / "file.txt").generic_string(),
         "",
         {"not read file.txt: " + std::string(std::strerror(ENOTDIR))}},
        {"the caller stops at a file",
         (dir / "root").generic_string(),
         "root/b.txt",
         {"file root/a.txt", "file root/b.txt"}},
    };
    for (const Case& c : cases) {
        // Tags any failure in this loop with the case's description.
        SCOPED_TRACE(c.what);
        const WalkRecord record = Walk(dir.Path(), c.root, true, c.stopAt);
        EXPECT_EQ(record.outcome, RunOutcome::Aborted);
        EXPECT_EQ(record.lines, c.lines);
    }
}

// Sorted, the folder "locked" comes after c.txt and before m.txt. The walk hands on a, b and c,
// reports the folder, and stops, so m.txt never appears.
TEST(TreeWalkTest, ADirectoryThatCannotBeListedStopsTheWalkWhereItIsMet) {
    TestSupport::TempDir dir;
    dir.WriteFile("root/a.txt", "x");
    dir.WriteFile("root/b.txt", "x");
    dir.WriteFile("root/c.txt", "x");
    dir.WriteFile("root/locked/x.txt", "x");
    dir.WriteFile("root/m.txt", "x");
#ifdef _WIN32
    GTEST_SKIP() << "a Windows folder has no read permission that a test can take away";
#else
    ::chmod((dir / "root/locked").c_str(), 0);
    if (::access((dir / "root/locked").c_str(), R_OK) == 0) {
        GTEST_SKIP() << "this user reads every directory";
    }
#endif
    const WalkRecord locked = Walk(dir.Path(), (dir / "root").generic_string(), true);
    EXPECT_EQ(locked.outcome, RunOutcome::Aborted);
    EXPECT_EQ(locked.lines, (std::vector<std::string>{
                                "file root/a.txt", "file root/b.txt", "file root/c.txt",
                                "not read root/locked: " + std::string(std::strerror(EACCES))}));
}

// Only trailing "/" is removed, and a lone root keeps one "/". Backslashes and doubled inner
// slashes stay, and "./" becomes ".".
TEST(TreeWalkTest, WithoutTrailingSeparatorsKeepsTheRoot) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},      {"/", "/"},        {"///", "/"},   {"a", "a"},  {"a/", "a"},
        {"a///", "a"}, {"/a/b/", "/a/b"}, {"a\\", "a\\"}, {"./", "."}, {"a//b", "a//b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithoutTrailingSeparators(c.text), c.expected) << c.text;
    }
}

// The root prefix is replaced by the basic name, or dropped together with the next separator when
// noBasic is set. With an empty basic and noBasic unset, the root stays in the name, as in "as
// found". Backslashes become "/", and when useUtf8 is false a UTF-8 name is converted to code page
// 949 bytes. When the root does not begin the path, the name is not formed.
TEST(TreeWalkTest, FormPackNameReplacesTheRootAndConvertsTheName) {
    struct Case {
        const char* what;
        std::string filePath;
        std::string root;
        std::string basic;
        bool noBasic;
        bool useUtf8;
        bool formed;
        std::string packName;
    };
    const Case cases[] = {
        {"as found", "data/ui/a.txt", "data", "", false, true, true, "data/ui/a.txt"},
        {"backslashes", "data\\ui\\a.txt", "data", "", false, true, true, "data/ui/a.txt"},
        {"basic", "data/ui/a.txt", "data", "d:/ymir work", false, true, true,
         "d:/ymir work/ui/a.txt"},
        {"nobasic takes the separator", "data/ui/a.txt", "data", "", true, true, true, "ui/a.txt"},
        {"nobasic under the root /", "/ui/a.txt", "/", "", true, true, true, "ui/a.txt"},
        {"root not in the name", "data/ui/a.txt", "other", "x", false, true, false, ""},
        {"code page 949", "data/\xED\x95\x9C.txt", "data", "", false, false, true,
         "data/\xC7\xD1.txt"},
        {"code page 949, non-ASCII root", "\xED\x95\x9C/a.txt", "\xED\x95\x9C", "", true, false,
         true, "a.txt"},
        {"UTF-8 kept", "data/\xED\x95\x9C.txt", "data", "", false, true, true,
         "data/\xED\x95\x9C.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only noBasic is set. Every other PackInfo field keeps its default.
        PackInfo info;
        info.noBasic = c.noBasic;
        std::string packName;
        EXPECT_EQ(FormPackName(c.filePath, info, c.basic, c.root, c.useUtf8, packName), c.formed);
        // packName is compared only for names that were formed. After a refusal its contents are
        // not checked.
        if (c.formed) {
            EXPECT_EQ(packName, c.packName);
        }
    }
}

}  // namespace
