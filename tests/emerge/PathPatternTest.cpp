/*
 * Checks how PathPattern judges slash-separated paths. Parse turns pattern text into a
 * PathPattern, Matches judges one path taken as a file or as a folder, and Covers judges a file
 * together with every folder above it. AnyCovers and AnyMatches apply these to a list, and
 * ParsePatternList builds a list from a JSON value. Most tests compare against fixed tables. The
 * Covers test instead computes its expectation from Matches, so Covers is held to its rule over
 * many odd paths rather than to hand-picked answers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "PathPattern.h"

namespace {

// Parses one pattern. A refusal is recorded as a failure that shows the parser's problem text, and
// the test then goes on with the returned pattern.
PathPattern Parsed(const std::string& text) {
    PathPattern pattern;
    std::string problem;
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_TRUE(PathPattern::Parse(text, pattern, problem)) << text << ": " << problem;
    return pattern;
}

// Table of single matches: a pattern without a slash matches the last level at any depth; case
// folds for ASCII only; a trailing slash limits a pattern to folders; any other slash anchors it
// at the root; a whole "**" level spans zero or more levels.
TEST(PathPatternTest, MatchesPathsBelowTheRoot) {
    struct Case {
        const char* pattern;
        const char* path;
        // Tells Matches whether the path names a folder. Only patterns with a trailing slash give
        // a different answer for files and folders here.
        bool isDirectory;
        bool matches;
    };
    const Case cases[] = {
        // Without "/": the last level, at any depth.
        {"*.ogg", "bgm.ogg", false, true},
        {"*.ogg", "sound/bgm/title.ogg", false, true},
        {"*.ogg", "sound/bgm/title.ogg.bak", false, false},
        {"*.ogg", "sound.ogg/readme.txt", false, false},   // a folder's name is not the last level
        {"Thumbs.db", "ui/icons/thumbs.DB", false, true},  // ASCII case does not count
        {"thumbs.db", "ui/Thumbs.db", false, true},
        {"*.OGG", "a/B.ogg", false, true},
        {"*.ogg", "a/ogg", false, false},
        {"*.ogg", ".ogg", false, true},  // a leading dot is matched like any character
        {"*.swp", "ui/.main.py.swp", false, true},
        {"*", ".hidden", false, true},
        {".git", "a/.git", true, true},  // without a trailing "/", folders and files
        {".git", "a/.git", false, true},
        {"?.txt", "a.txt", false, true},
        {"?.txt", "ab.txt", false, false},
        {"?.txt", "\xC3\xA9.txt", false, true},  // "?" takes a whole UTF-8 character
        {"[ab].txt", "B.txt", false, true},
        {"[!ab].txt", "c.txt", false, true},
        {"[!ab].txt", "a.txt", false, false},
        {"[0-9]*.dds", "ui/1024.dds", false, true},
        {"\\*.txt", "*.txt", false, true},
        {"\\*.txt", "a.txt", false, false},
        {"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt", false, false},  // only ASCII folds
        // A trailing "/": folders only. A file that only looks like one is not.
        {".git/", ".git", true, true},
        {".git/", "deep/down/.git", true, true},
        {".git/", ".git", false, false},
        {"logs/", "logs", false, false},
        {"cache//", "cache", true, true},
        // A "/" elsewhere anchors at the root.
        {"sound/bgm/*.mp3", "sound/bgm/a.mp3", false, true},
        {"sound/bgm/*.mp3", "x/sound/bgm/a.mp3", false, false},
        {"sound/bgm/*.mp3", "sound/bgm/deep/a.mp3", false, false},  // "*" stays in its level
        {"sound/*", "sound/bgm", true, true},
        {"/readme.txt", "readme.txt", false, true},
        {"/readme.txt", "docs/readme.txt", false, false},
        {"SOUND/BGM/", "sound/bgm", true, true},
        // "**" as a whole level: any number of levels, also none.
        {"sound/**/*.mp3", "sound/a.mp3", false, true},
        {"sound/**/*.mp3", "sound/bgm/field/a.mp3", false, true},
        {"sound/**/*.mp3", "music/a.mp3", false, false},
        {"**/locale/*.txt", "locale/a.txt", false, true},
        {"**/locale/*.txt", "x/y/locale/a.txt", false, true},
        {"ui/**", "ui/a/b/c.dds", false, true},
        {"ui/**", "uix/a.dds", false, false},
        {"**", "any/where/at/all.txt", false, true},
        {"a/**/**/b", "a/b", false, true},
        {"a**b/c", "axyb/c", false, true},  // "**" inside a level is "*"
        {"a**b/c", "ax/yb/c", false, false},
    };
    // Each case parses its pattern again, so no state carries over from one case to the next.
    for (const Case& c : cases) {
        EXPECT_EQ(Parsed(c.pattern).Matches(c.path, c.isDirectory), c.matches)
            << "pattern " << c.pattern << " against " << c.path
            << (c.isDirectory ? " (folder)" : " (file)");
    }
}

// Covers is true when the file itself matches, or when one of the folders above it matches as a
// folder. For example, "sound/" over "ui/sound" is false, because "sound" is the file there and
// not a folder.
TEST(PathPatternTest, CoversFilesInMatchingFolders) {
    struct Case {
        const char* pattern;
        const char* file;
        bool covers;
    };
    const Case cases[] = {
        {"sound/", "sound/bgm/a.ogg", true},
        {"sound/", "ui/sound", false},  // a file of that name
        {"sound", "ui/sound", true},
        {"bgm", "sound/bgm/a.ogg", true},
        {"sound/bgm", "sound/bgm/field/a.ogg", true},
        {"sound/bgm", "ui/sound/bgm/a.ogg", false},
        {"*.py", "script/a.py", true},
        {"*.py", "script.py/a.txt", true},  // the folder matches
        {"*.py", "script/a.pyc", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parsed(c.pattern).Covers(c.file), c.covers)
            << "pattern " << c.pattern << " over " << c.file;
    }
}

// Checks Covers against a reference built from Matches. The expected answer is a file match on the
// whole path, or a folder match on any prefix that ends just before a slash. For "a//b/c" the
// slashes are at 1, 2 and 4, so the prefixes tried are "a", "a/" and "a//b".
TEST(PathPatternTest, CoversMeansTheFileOrOneOfItsFoldersMatches) {
    // Paths as the walk never makes them too: doubled, leading and trailing
    // slashes. A list answers as its patterns do one by one.
    const char* patterns[] = {"sound/", "sound", "bgm",  "sound/bgm", "/sound", "*.ogg",
                              "**",     "**/x",  "a/**", "A*/b?",     "[!s]*/", "x/"};
    const char* paths[] = {"sound/bgm/a.ogg", "ui/sound",   "a//b/c",  "/sound/x",
                           "sound//bgm/",     "//x",        "x/",      "A/b1/x",
                           "Sound/BGM",       "deep/a/x/y", "a.ogg/y", ""};
    // Every pattern is parsed once and reused against every path.
    std::vector<PathPattern> all;
    for (const char* text : patterns) {
        all.push_back(Parsed(text));
    }
    for (const char* path : paths) {
        // A string_view, so each substr below makes a view and not a new string.
        const std::string_view file = path;
        bool anyCovers = false;
        bool anyFileMatch = false;
        bool anyFolderMatch = false;
        for (const PathPattern& pattern : all) {
            bool expected = pattern.Matches(file, false);
            for (size_t slash = file.find('/'); slash != std::string_view::npos;
                 slash = file.find('/', slash + 1)) {
                // A slash at position 0, as in "/sound/x" or "//x", would give an empty prefix, so
                // it is skipped instead of being tried as a folder.
                expected = expected || (slash > 0 && pattern.Matches(file.substr(0, slash), true));
            }
            EXPECT_EQ(pattern.Covers(file), expected) << pattern.Text() << " over " << path;
            anyCovers = anyCovers || expected;
            // These two are the whole path as a file and as a folder, and are used only for the
            // list checks after the loop.
            anyFileMatch = anyFileMatch || pattern.Matches(file, false);
            anyFolderMatch = anyFolderMatch || pattern.Matches(file, true);
            // A list with one pattern must answer as that pattern does on its own.
            EXPECT_EQ(AnyCovers({pattern}, file), expected) << pattern.Text() << " over " << path;
        }
        // A list covers when at least one of its patterns covers. The same any-of rule is checked
        // for both kinds of Matches.
        EXPECT_EQ(AnyCovers(all, file), anyCovers) << path;
        EXPECT_EQ(AnyMatches(all, file, false), anyFileMatch) << path;
        EXPECT_EQ(AnyMatches(all, file, true), anyFolderMatch) << path;
    }
}

// ParsePatternList accepts a JSON array of non-empty strings that name something. Problems count
// items from 1 and name the JSON type that was found, so ["a", 3] reports "item 2 ... not number".
TEST(PathPatternTest, ListsRefuseWhatNamesNothing) {
    struct Case {
        const char* list;
        const char* problem;  // empty: accepted
    };
    const Case cases[] = {
        {R"(["*.ogg", ".git/"])", ""},
        {R"([])", ""},
        {R"(["*.ogg", ""])", "item 2 is empty"},
        {R"(["/"])", "item 1 names no file or folder"},
        {R"(["a", 3])", "item 2 must be a string, not number"},
        {R"(["a", null])", "item 2 must be a string, not null"},
        {R"("*.ogg")", "must be an array of patterns, not string"},
        {R"({"a": 1})", "must be an array of patterns, not object"},
    };
    for (const Case& c : cases) {
        std::vector<PathPattern> patterns;
        std::string problem;
        // nlohmann::json::parse throws on malformed text. Every list in the table is well-formed
        // JSON, so only ParsePatternList decides here.
        const bool accepted = ParsePatternList(nlohmann::json::parse(c.list), patterns, problem);
        EXPECT_EQ(accepted, std::string(c.problem).empty()) << c.list;
        // The problem text is compared even when the list is accepted, so an accepted list must
        // leave it empty.
        EXPECT_EQ(problem, c.problem) << c.list;
    }
}

TEST(PathPatternTest, ManyDoubleStarsStayCheap) {
    // Every "**" could skip any number of levels: matched level by level,
    // a deep path against many of them takes no time worth noticing.
    std::string pattern;
    for (int i = 0; i < 20; ++i) pattern += "**/a*/";
    pattern += "z";
    std::string path;
    for (int i = 0; i < 100; ++i) path += "ab/";
    path += "y";
    EXPECT_FALSE(Parsed(pattern).Matches(path, false));
    // Covers also tries each of the hundred folder prefixes as a folder, so it repeats the costly
    // case many times.
    EXPECT_FALSE(Parsed(pattern).Covers(path));
}

}  // namespace
