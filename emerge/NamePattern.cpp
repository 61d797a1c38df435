/*
 * Matches a shell pattern against one path level. MatchesNamePattern turns the pattern and the
 * name into arrays of characters, then Match walks both with one way back: to just after the last
 * "*". Each "[" is handed to MatchSet, which reads the whole bracket expression and checks POSIX
 * classes through IsClassName and InClass. The arrays are per-thread buffers reused from call to
 * call, so any thread may call without sharing them.
 */
#include "NamePattern.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "TextCase.h"

namespace {

// The characters of `text`: code points, or bytes when `bytes`.
bool Characters(std::string_view text, bool bytes, std::vector<char32_t>& out) {
    // Cleared first because the caller passes a reused buffer; after a false return it holds a
    // partial decode, which the caller overwrites in byte mode.
    out.clear();
    while (!text.empty()) {
        char32_t value = 0;
        size_t length = 1;
        if (bytes) {
            value = static_cast<unsigned char>(text[0]);
        } else {
            // A length of 0 marks a malformed sequence, and the whole text then counts as not
            // UTF-8.
            length = LibBrannock::DecodeUtf8Sequence(text, value);
            if (length == 0) {
                return false;
            }
        }
        out.push_back(value);
        text.remove_prefix(length);
    }
    return true;
}

// Only ASCII belongs to any class: 0xE9 is in none, not even alpha. An unknown name gives false,
// but MatchSet has already marked such a set Invalid through IsClassName.
bool InClass(std::u32string_view name, char32_t c) {
    if (c >= 0x80) {
        return false;
    }
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool alpha = upper || lower;
    const bool graph = c > 0x20 && c < 0x7F;
    if (name == U"alpha") return alpha;
    if (name == U"digit") return digit;
    if (name == U"alnum") return alpha || digit;
    if (name == U"upper") return upper;
    if (name == U"lower") return lower;
    if (name == U"space") return c == ' ' || (c >= '\t' && c <= '\r');
    if (name == U"blank") return c == ' ' || c == '\t';
    if (name == U"punct") return graph && !alpha && !digit;
    if (name == U"xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (name == U"cntrl") return c < 0x20 || c == 0x7F;
    if (name == U"graph") return graph;
    if (name == U"print") return graph || c == ' ';
    return false;
}

// Must list the same names InClass tests: a name missing here makes its set Invalid, and then the
// pattern matches no name at all.
bool IsClassName(std::u32string_view name) {
    for (const char32_t* known : {U"alpha", U"digit", U"alnum", U"upper", U"lower", U"space",
                                  U"blank", U"punct", U"xdigit", U"cntrl", U"graph", U"print"}) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

// NotASet means the "[" has no closing "]" and stands for itself; Invalid means the set closes but
// holds an unknown class or a "[=...=]" or "[.....]" of more than one character.
enum class SetResult { Match, NoMatch, NotASet, Invalid };

// The set that starts after the "[" at pattern[start], against `c`. On
// Match or NoMatch, `end` is the index after its "]".
SetResult MatchSet(const std::vector<char32_t>& pattern, size_t start, char32_t c, size_t& end) {
    size_t i = start;
    bool negate = false;
    // Negation is read before `first` is cleared, so in "[!]a]" the "]" is still a member.
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negate = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    bool invalid = false;
    while (true) {
        if (i >= pattern.size()) {
            return SetResult::NotASet;
        }
        char32_t low = pattern[i];
        // A "]" right after "[" or "[!" is a member: "[]a]" matches "]" or "a".
        if (low == ']' && !first) {
            ++i;
            break;
        }
        first = false;
        if (low == '[' && i + 1 < pattern.size() &&
            (pattern[i + 1] == ':' || pattern[i + 1] == '=' || pattern[i + 1] == '.')) {
            const char32_t kind = pattern[i + 1];
            size_t close = i + 2;
            // Looks for the kind's own closer: in "[[:digit:]]" the kind is ':', inner is "digit"
            // and i moves past ":]".
            while (close + 1 < pattern.size() &&
                   !(pattern[close] == kind && pattern[close + 1] == ']')) {
                ++close;
            }
            if (close + 1 >= pattern.size()) {
                return SetResult::NotASet;
            }
            const std::u32string_view inner(pattern.data() + i + 2, close - (i + 2));
            i = close + 2;
            if (kind == ':') {
                if (!IsClassName(inner)) {
                    invalid = true;
                } else if (InClass(inner, c)) {
                    matched = true;
                }
                // A class never starts a range: control goes straight to the next member.
                continue;
            }
            // [=c=] and [.c.]: the one character c.
            if (inner.size() != 1) {
                invalid = true;
                continue;
            }
            // The one character of "[=c=]" or "[.c.]" goes on like a plain member and may start a
            // range.
            low = inner[0];
        } else {
            if (low == '\\') {
                ++i;
                if (i >= pattern.size()) {
                    return SetResult::NotASet;
                }
                low = pattern[i];
            }
            ++i;
        }
        char32_t high = low;
        // A "-" just before "]" is a member: "[a-]" matches "a" or "-".
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            high = pattern[i + 1];
            i += 2;
            if (high == '\\') {
                if (i >= pattern.size()) {
                    return SetResult::NotASet;
                }
                high = pattern[i++];
            } else if (high == '[' && i < pattern.size() &&
                       (pattern[i] == '=' || pattern[i] == '.')) {
                const char32_t kind = pattern[i];
                size_t close = i + 1;
                while (close + 1 < pattern.size() &&
                       !(pattern[close] == kind && pattern[close + 1] == ']')) {
                    ++close;
                }
                // As a range end, "[=c=]" or "[.c.]" must hold exactly one character, or the "["
                // is taken as not a set at all.
                if (close + 1 >= pattern.size() || close != i + 2) {
                    return SetResult::NotASet;
                }
                high = pattern[i + 1];
                i = close + 2;
            }
        }
        // Ranges compare code points (bytes in byte mode); a reversed range such as "z-a" matches
        // nothing.
        if (c >= low && c <= high) {
            matched = true;
        }
    }
    end = i;
    if (invalid) {
        return SetResult::Invalid;
    }
    // "[!0-9]" against 'x': matched is false and negate true, so Match.
    return matched != negate ? SetResult::Match : SetResult::NoMatch;
}

// On a mismatch the last "*" takes one more name character and matching restarts after it. "a*b"
// against "axb": the star records p=2, n=1; 'b' fails on 'x', so n becomes 2 and 'b' matches 'b'.
bool Match(const std::vector<char32_t>& pattern, const std::vector<char32_t>& name) {
    size_t p = 0;
    size_t n = 0;
    // Where to go on after the last "*" when what follows it fails.
    size_t starPattern = std::u32string_view::npos;
    size_t starName = 0;
    while (n < name.size() || p < pattern.size()) {
        if (p < pattern.size()) {
            const char32_t token = pattern[p];
            if (token == '*') {
                // A run of stars acts as one.
                while (p < pattern.size() && pattern[p] == '*') {
                    ++p;
                }
                starPattern = p;
                starName = n;
                continue;
            }
            if (n < name.size()) {
                size_t next = p + 1;
                bool ok = false;
                if (token == '?') {
                    ok = true;
                } else if (token == '[') {
                    size_t end = 0;
                    switch (MatchSet(pattern, p + 1, name[n], end)) {
                        case SetResult::Match:
                            ok = true;
                            next = end;
                            break;
                        case SetResult::NoMatch:
                            break;
                        case SetResult::NotASet:
                            // A "[" that is not a set matches only a literal "[".
                            ok = name[n] == '[';
                            break;
                        case SetResult::Invalid:
                            // An invalid set ends the match at once, even with a "*" to fall back
                            // to.
                            return false;
                    }
                } else if (token == '\\') {
                    // A "\\" that ends the pattern matches nothing.
                    ok = p + 1 < pattern.size() && name[n] == pattern[p + 1];
                    next = p + 2;
                } else {
                    ok = name[n] == token;
                }
                if (ok) {
                    p = next;
                    ++n;
                    continue;
                }
            }
        }
        // The star cannot reach past the end of the name, so a failure there is final.
        if (starPattern != std::u32string_view::npos && starName < name.size()) {
            p = starPattern;
            n = ++starName;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

// Both strings must be taken in the same units, so if either is not UTF-8, both are read again
// byte by byte.
bool MatchesNamePattern(std::string_view pattern, std::string_view name) {
    // Kept from call to call: a pack's rules match every file's path.
    thread_local std::vector<char32_t> patternCharacters;
    thread_local std::vector<char32_t> nameCharacters;
    const bool bytes =
        !Characters(pattern, false, patternCharacters) || !Characters(name, false, nameCharacters);
    // Byte mode always succeeds, so these results are not checked.
    if (bytes) {
        Characters(pattern, true, patternCharacters);
        Characters(name, true, nameCharacters);
    }
    return Match(patternCharacters, nameCharacters);
}
