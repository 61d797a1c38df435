#pragma once

// Patterns that pick files and folders of a pack by their path below the
// root folder they were found under ("ui/icons/a.png", "/" between levels).
// The pack list uses them to leave files out ("exclude") and, for Metin2, to
// choose a file's algorithm type ("rules").
//
// A pattern is matched level by level; ASCII letters match without regard to
// case, other bytes exactly:
//   *      any run of characters within one level (also none, also dots)
//   **     as a whole level: any number of levels, also none ("a/**/b.txt"
//          matches a/b.txt and a/x/y/b.txt); elsewhere the same as *
//   ?      one character
//   [...]  one character of a class ("[abc]", "[a-z]", "[!0-9]")
//   \x     the character x itself
// A pattern without "/" matches the last level of the path at any depth
// ("*.ogg", "Thumbs.db"). A pattern that ends with "/" matches folders only
// (".git/"). Any other "/" anchors the pattern at the root ("sound/bgm/*.mp3",
// "/readme.txt").

#include <span>
#include <string>
#include <string_view>
#include <vector>

class PathPattern {
public:
    // Reads `text`. False, with `problem` saying why (without a line end),
    // when it names nothing: an empty text, or one made of "/" only.
    static bool Parse(std::string_view text, PathPattern& pattern, std::string& problem);

    // True when the pattern matches the entry at `pathBelowRoot`, a folder
    // when `isDirectory`.
    bool Matches(std::string_view pathBelowRoot, bool isDirectory) const;

    // True when the pattern matches the file at `pathBelowRoot` or one of the
    // folders it is in: what a pattern that leaves folders out would leave
    // out with them.
    bool Covers(std::string_view filePathBelowRoot) const;

    const std::string& Text() const { return text; }

    // Matches and Covers for a path already lower-cased and split into its
    // non-empty levels (`lowered` is the whole path, for Covers).
    bool MatchesLevels(std::span<const std::string_view> parts, bool isDirectory) const;
    bool CoversLevels(std::string_view lowered, std::span<const std::string_view> parts) const;

private:
    // All of `levels` against all of `parts`.
    bool MatchLevels(std::span<const std::string_view> parts) const;

    std::string text;                 // as written
    std::vector<std::string> levels;  // lower-cased ASCII, without empty levels
    bool anchored = false;            // matched from the root, not at any depth
    bool foldersOnly = false;         // written with a trailing "/"
};

// Reads the JSON value of a pattern list ("exclude", a rule's "match") into
// `patterns`: an array of non-empty strings. False, with `problem` saying
// why ("item 2 must be a string, not number"), otherwise.
template <typename Json>
bool ParsePatternList(const Json& value, std::vector<PathPattern>& patterns, std::string& problem) {
    if (!value.is_array()) {
        problem = std::string("must be an array of patterns, not ") + value.type_name();
        return false;
    }
    patterns.clear();
    size_t position = 0;
    for (const auto& item : value) {
        ++position;
        const std::string itemName = "item " + std::to_string(position);
        if (!item.is_string()) {
            problem = itemName + " must be a string, not " + item.type_name();
            return false;
        }
        PathPattern pattern;
        std::string why;
        if (!PathPattern::Parse(item.template get_ref<const std::string&>(), pattern, why)) {
            problem = itemName + " " + why;
            return false;
        }
        patterns.push_back(std::move(pattern));
    }
    return true;
}

// True when one of `patterns` matches the entry (see PathPattern::Matches).
bool AnyMatches(const std::vector<PathPattern>& patterns, std::string_view pathBelowRoot,
                bool isDirectory);

// True when one of `patterns` covers the file (see PathPattern::Covers).
bool AnyCovers(const std::vector<PathPattern>& patterns, std::string_view filePathBelowRoot);
