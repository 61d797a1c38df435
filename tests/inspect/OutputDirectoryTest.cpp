// The guard between untrusted entry names and the extraction directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OutputDirectory.h"
#include "support/Links.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> Bytes(const std::string& text) {
    // The span views the string's bytes without copying, so the string must outlive it. Each call
    // here passes a temporary used within the same full expression.
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string ReadText(const fs::path& path) {
    const std::vector<uint8_t> bytes = TestSupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(SplitEntryNameTest, RefusesNamesThatLeaveTheDirectory) {
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"../x", "the name has a \"..\" level"},
        {"a/../../x", "the name has a \"..\" level"},
        {"a/..", "the name has a \"..\" level"},
        {"a\\..\\x", "the name has a \"..\" level"},  // a backslash separates levels too
        {"/abs", "the name is absolute"},
        {"\\abs", "the name is absolute"},
        {"\\\\server\\share\\x", "the name is absolute"},
        {"c:x", "the name starts with a drive letter"},
        {"C:\\x", "the name starts with a drive letter"},
        {"c:", "the name starts with a drive letter"},
        {"d:/", "the name names no file"},
        {"d:/./", "the name names no file"},
        {"d:/../x", "the name has a \"..\" level"},
        {"d:/a/../../x", "the name has a \"..\" level"},
        {"", "the name is empty"},
        {"./", "the name names no file"},
        {"//", "the name is absolute"},
    };
    for (const Case& c : cases) {
        // The "stale" level shows that a refusal leaves the output empty rather than half filled.
        std::vector<std::string> levels = {"stale"};
        std::string reason;
        EXPECT_FALSE(SplitEntryName(c.name, levels, reason)) << c.name;
        // Each name gets the first reason that applies. "d:/../x" reports its ".." level, not a
        // drive letter, because a drive followed by "/" counts as a folder, while "c:x" and
        // "C:\\x" are refused as drive letters.
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_TRUE(levels.empty()) << c.name;
    }
}

TEST(SplitEntryNameTest, SplitsRelativeNamesIntoLevels) {
    struct Case {
        const char* name;
        std::vector<std::string> levels;
    };
    const Case cases[] = {
        {"a.txt", {"a.txt"}},
        {"data/effect/a.txt", {"data", "effect", "a.txt"}},
        {"data\\effect\\a.txt", {"data", "effect", "a.txt"}},
        {"./a//b/./c", {"a", "b", "c"}},           // empty and "." levels are dropped
        {"a..b/..c/d..", {"a..b", "..c", "d.."}},  // dots inside a level are harmless
        {"1:/x", {"1:", "x"}},                     // not a drive letter
        {"d:/ymir work/ui/a.tga", {"d", "ymir work", "ui", "a.tga"}},  // the drive is a folder
        {"C:/x", {"C", "x"}},
        {"d://x", {"d", "x"}},
        {"ymir work/ui/", {"ymir work", "ui"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> levels;
        std::string reason;
        EXPECT_TRUE(SplitEntryName(c.name, levels, reason)) << c.name << ": " << reason;
        EXPECT_EQ(levels, c.levels) << c.name;
    }
}

class OutputDirectoryTest : public ::testing::Test {
protected:
    // Open creates "out" under the temporary folder. An assertion failure here stops the test
    // before its body runs.
    void SetUp() override {
        std::string reason;
        ASSERT_TRUE(output.Open((dir / "out").string(), reason)) << reason;
    }

    TestSupport::TempDir dir;
    OutputDirectory output;
};

TEST_F(OutputDirectoryTest, CreatesTheDirectoryAndTheLevelsOfAName) {
    std::string reason;
    ASSERT_TRUE(output.WriteFile({"data", "effect", "a.txt"}, Bytes("abc"), false, reason))
        << reason;
    // Empty content still creates a regular file of size zero.
    ASSERT_TRUE(output.WriteFile({"data", "b.txt"}, Bytes(""), false, reason)) << reason;
    EXPECT_EQ(ReadText(dir / "out/data/effect/a.txt"), "abc");
    EXPECT_TRUE(fs::is_regular_file(dir / "out/data/b.txt"));
    EXPECT_EQ(fs::file_size(dir / "out/data/b.txt"), 0u);
}

TEST_F(OutputDirectoryTest, ReplacesAnExistingFileOnlyWhenAsked) {
    dir.WriteFile("out/a.txt", "old");
    std::string reason;
    // The third argument false refuses an existing file, and the old content stays.
    EXPECT_FALSE(output.WriteFile({"a.txt"}, Bytes("new"), false, reason));
    EXPECT_EQ(reason, "the file exists (--force replaces it)");
    EXPECT_EQ(ReadText(dir / "out/a.txt"), "old");

    ASSERT_TRUE(output.WriteFile({"a.txt"}, Bytes("new"), true, reason)) << reason;
    EXPECT_EQ(ReadText(dir / "out/a.txt"), "new");
}

TEST_F(OutputDirectoryTest, NeverWritesThroughALink) {
    dir.WriteFile("elsewhere/target.txt", "keep");
    dir.MakeDir("elsewhere/inside");
    std::string why;
    // The links inside "out" point outside it. The test is skipped where symbolic links cannot be
    // created.
    if (!TestSupport::MakeSymbolicLink(dir / "elsewhere/inside", dir / "out/linked", why, true) ||
        !TestSupport::MakeSymbolicLink(dir / "elsewhere/target.txt", dir / "out/file-link", why)) {
        GTEST_SKIP() << "this system lets no test create a symbolic link: " << why;
    }
    fs::create_hard_link(dir / "elsewhere/target.txt", dir / "out/hard-link");

    std::string reason;
    // Even when replacing is allowed, a directory link is refused and nothing is written through
    // it.
    EXPECT_FALSE(output.WriteFile({"linked", "x.txt"}, Bytes("x"), true, reason));
    EXPECT_EQ(reason, "linked is a link or not a directory; not followed");
    EXPECT_FALSE(fs::exists(dir / "elsewhere/inside/x.txt"));

    // Without replacing, a link to a file counts as an existing file.
    EXPECT_FALSE(output.WriteFile({"file-link"}, Bytes("x"), false, reason));
    EXPECT_EQ(reason, "the file exists (--force replaces it)");

    // Replacing removes the link or the second name; the file behind stays.
    ASSERT_TRUE(output.WriteFile({"file-link"}, Bytes("x"), true, reason)) << reason;
    ASSERT_TRUE(output.WriteFile({"hard-link"}, Bytes("y"), true, reason)) << reason;
    // Both writes made a new file in place of the link or second name, so the shared target keeps
    // "keep".
    EXPECT_EQ(ReadText(dir / "elsewhere/target.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / "out/file-link"));
    EXPECT_EQ(ReadText(dir / "out/file-link"), "x");
    EXPECT_EQ(ReadText(dir / "out/hard-link"), "y");
}

TEST_F(OutputDirectoryTest, RefusesAFileWhereADirectoryLevelMustGo) {
    dir.WriteFile("out/a", "file");
    std::string reason;
    // A file in the place of a directory level is refused even when replacing is allowed, and the
    // file is kept.
    EXPECT_FALSE(output.WriteFile({"a", "b.txt"}, Bytes("x"), true, reason));
    EXPECT_EQ(reason, "a is a link or not a directory; not followed");
    EXPECT_EQ(ReadText(dir / "out/a"), "file");
}

TEST(OutputDirectoryOpenTest, ReportsADirectoryThatCannotBeMade) {
    TestSupport::TempDir dir;
    dir.WriteFile("file", "x");
    OutputDirectory output;
    std::string reason;
    // "file/out" passes through a regular file, so Open fails with a reason. The next call shows
    // that WriteFile on an output that never opened fails too.
    EXPECT_FALSE(output.Open((dir / "file/out").string(), reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(output.WriteFile({"a"}, Bytes("x"), false, reason));
}

}  // namespace
