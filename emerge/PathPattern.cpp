#include "PathPattern.h"

#include <algorithm>
#include <utility>

#include "NamePattern.h"

namespace {

std::string LowerAscii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

// The levels of `path`, without empty ones ("a//b/" has two).
std::vector<std::string_view> SplitLevels(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// One level of a pattern against one level of a path, both lower-cased. A
// level holds no "/"; a leading "." is matched like any other character, so
// that "*.swp" matches ".notes.swp".
bool MatchLevel(const std::string& pattern, std::string_view part) {
    return MatchesNamePattern(pattern, part);
}

}  // namespace

bool PathPattern::Parse(std::string_view text, PathPattern& pattern, std::string& problem) {
    pattern = PathPattern();
    pattern.text = std::string(text);
    if (text.empty()) {
        problem = "is empty";
        return false;
    }
    std::string_view body = text;
    if (body.back() == '/') {
        pattern.foldersOnly = true;
        while (!body.empty() && body.back() == '/') {
            body.remove_suffix(1);
        }
    }
    pattern.anchored = body.find('/') != std::string_view::npos;
    for (const std::string_view level : SplitLevels(body)) {
        pattern.levels.push_back(LowerAscii(level));
    }
    if (pattern.levels.empty()) {
        problem = "names no file or folder";
        return false;
    }
    return true;
}

bool PathPattern::Matches(std::string_view pathBelowRoot, bool isDirectory) const {
    const std::string lowered = LowerAscii(pathBelowRoot);
    return MatchesLevels(SplitLevels(lowered), isDirectory);
}

bool PathPattern::MatchesLevels(std::span<const std::string_view> parts, bool isDirectory) const {
    if ((foldersOnly && !isDirectory) || parts.empty()) {
        return false;
    }
    if (!anchored) {
        return MatchLevels(parts.last(1));
    }
    return MatchLevels(parts);
}

bool PathPattern::MatchLevels(std::span<const std::string_view> parts) const {
    if (levels.size() == 1 && parts.size() == 1) {
        // "**" as the whole pattern takes any one level, as "*" does.
        return levels[0] == "**" || MatchLevel(levels[0], parts[0]);
    }
    // reach[p]: the levels taken so far match the first p parts. One pass
    // per level keeps any pattern, however many "**" it holds, to levels x
    // parts steps.
    std::vector<char> reach(parts.size() + 1, 0);
    std::vector<char> next(parts.size() + 1, 0);
    reach[0] = 1;
    for (const std::string& level : levels) {
        std::fill(next.begin(), next.end(), 0);
        if (level == "**") {
            char any = 0;
            for (size_t p = 0; p <= parts.size(); ++p) {
                any = any || reach[p];
                next[p] = any;
            }
        } else {
            for (size_t p = 0; p < parts.size(); ++p) {
                next[p + 1] = reach[p] && MatchLevel(level, parts[p]);
            }
        }
        reach.swap(next);
    }
    return reach[parts.size()] != 0;
}

bool PathPattern::Covers(std::string_view filePathBelowRoot) const {
    const std::string lowered = LowerAscii(filePathBelowRoot);
    return CoversLevels(lowered, SplitLevels(lowered));
}

bool PathPattern::CoversLevels(std::string_view lowered,
                               std::span<const std::string_view> parts) const {
    if (MatchesLevels(parts, false)) {
        return true;
    }
    // Every folder the file is in, from the root down: the path up to each
    // "/" after the first character, which holds the levels ended before it.
    size_t ended = 0;
    for (size_t i = 0; i < lowered.size(); ++i) {
        if (lowered[i] != '/') {
            continue;
        }
        if (i > 0 && lowered[i - 1] != '/') {
            ++ended;
        }
        if (i > 0 && MatchesLevels(parts.first(ended), true)) {
            return true;
        }
    }
    return false;
}

bool AnyMatches(const std::vector<PathPattern>& patterns, std::string_view pathBelowRoot,
                bool isDirectory) {
    if (patterns.empty()) {
        return false;
    }
    const std::string lowered = LowerAscii(pathBelowRoot);
    const std::vector<std::string_view> parts = SplitLevels(lowered);
    for (const PathPattern& pattern : patterns) {
        if (pattern.MatchesLevels(parts, isDirectory)) {
            return true;
        }
    }
    return false;
}

bool AnyCovers(const std::vector<PathPattern>& patterns, std::string_view filePathBelowRoot) {
    if (patterns.empty()) {
        return false;
    }
    const std::string lowered = LowerAscii(filePathBelowRoot);
    const std::vector<std::string_view> parts = SplitLevels(lowered);
    for (const PathPattern& pattern : patterns) {
        if (pattern.CoversLevels(lowered, parts)) {
            return true;
        }
    }
    return false;
}
