#include <gtest/gtest.h>

#include <random>
#include <string>

#include "NamePattern.h"

#ifdef __GLIBC__
#include <fnmatch.h>
#include <locale.h>
#endif

namespace {

TEST(NamePatternTest, MatchesAsTheShellDoes) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.ogg", "music.ogg", true},
        {"*.ogg", ".ogg", true},
        {"*.swp", ".notes.swp", true},
        {"*.ogg", "music.ogg.bak", false},
        {"thumbs.db", "thumbs.db", true},
        {"?.txt", "a.txt", true},
        {"?.txt", "\xEA\xB0\x80.txt", true},  // one Hangul syllable, three bytes
        {"??.txt", "\xEA\xB0\x80.txt", false},
        {"??", "\xC3\xA9", false},
        {"?", "\xFF", true},  // not UTF-8: byte by byte
        {"[abc].txt", "b.txt", true},
        {"[!abc].txt", "b.txt", false},
        {"[^abc].txt", "d.txt", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]a]", "]", true},
        {"[!]a]", "]", false},
        {"[[:digit:]]*", "7up", true},
        {"[[:digit:]]*", "up", false},
        {"[[:nope:]]", "a", false},
        {"[=a=]", "a", true},
        {"[", "[", true},
        {"a[b", "a[b", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"a\\", "a\\", false},  // a "\\" at the end matches nothing
        {"[\\]]", "]", true},
        {"*\xEA\xB0\x80*", "x\xEA\xB0\x80y", true},
        {"[\xEA\xB0\x80-\xED\x9E\xA3]", "\xED\x95\x9C", true},  // 가-힣 holds 한
        {"*a*b*c", "aXbXc", true},
        {"*a*b*c", "aXbXcX", false},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesNamePattern(c.pattern, c.name), c.matches)
            << "\"" << c.pattern << "\" against \"" << c.name << "\"";
    }
}

#ifdef __GLIBC__
// Where the C library is GNU libc, its fnmatch (no flags, UTF-8 locale) is
// the reference: random patterns and names from an alphabet rich in the
// characters that mean something in a pattern.
TEST(NamePatternTest, AgreesWithTheCLibraryOnRandomPatterns) {
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{0});
    ASSERT_NE(utf8, locale_t{0});
    const locale_t previous = ::uselocale(utf8);
    const std::string alphabet[] = {
        "a",   "b", "-", "*", "?",         "[",         "]", "!",        "^",
        "\\",  ".", ":", "=", "[:digit:]", "[:alpha:]", "1", "\xC3\xA9", "\xEA\xB0\x80",
        "\xFF"};
    std::mt19937 random(20261213);
    int differences = 0;
    for (int i = 0; i < 200000 && differences < 10; ++i) {
        std::string pattern, name;
        const int patternLength = static_cast<int>(random() % 7);
        for (int k = 0; k < patternLength; ++k) pattern += alphabet[random() % std::size(alphabet)];
        // Names without multi-byte characters: this fnmatch also lets "??"
        // match "\xC3\xA9" (it tries the bytes after the characters), where
        // the matcher takes "?" as one character only (see the table above).
        const int nameLength = static_cast<int>(random() % 5);
        for (int k = 0; k < nameLength; ++k) {
            const std::string& piece = alphabet[random() % std::size(alphabet)];
            if (piece.size() > 3) {
                name += piece.substr(2, 1);
            } else if (piece.size() == 1) {
                name += piece;
            }
        }
        // A set that starts with ":" ("[:digit:]" where "[[:digit:]]" was
        // meant) sends this fnmatch down a path of its own, which the
        // matcher does not copy.
        bool strayClass = false;
        for (size_t at = pattern.find("[:"); at != std::string::npos;
             at = pattern.find("[:", at + 1)) {
            strayClass = strayClass || at == 0 || pattern[at - 1] != '[';
        }
        if (strayClass) continue;
        const bool expected = ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
        if (MatchesNamePattern(pattern, name) != expected) {
            ++differences;
            ADD_FAILURE() << "\"" << pattern << "\" against \"" << name << "\": fnmatch says "
                          << expected;
        }
    }
    ::uselocale(previous);
    ::freelocale(utf8);
}
#endif

}  // namespace
