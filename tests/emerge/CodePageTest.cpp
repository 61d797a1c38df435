/*
 * Checks the two conversions applied to names. UTF-8 goes to wide characters, and in these cases
 * each byte of an ill-formed sequence becomes U+FFFD. Wide characters go to code page 949, and
 * each character the code page lacks becomes one "?". Emerger::WideToCodePage with NameCodePage
 * must give the same bytes as the free function for every case.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "CodePage.h"
#include "Emerger.h"

namespace {

TEST(Utf8ToWideTest, DecodesWellFormedTextAndReplacesEveryBadByte) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    // The last case shows that a well-formed pair among foreign bytes is kept, with only the bytes
    // around it replaced. The embedded NUL case checks that the length is kept past a zero.
    const Case cases[] = {
        {"", L""},
        {"abc/d.txt", L"abc/d.txt"},
        {"\xC3\xA9", L"\u00E9"},
        {"\xED\x95\x9C", L"\uD55C"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"\xFF", L"\uFFFD"},
        {"a\x80z", L"a\uFFFDz"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong "/"
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82", L"\uFFFD\uFFFD"},                      // cut short
        {"\xC7\xD1\xB1\xDB", L"\uFFFD\u0471\uFFFD"},        // code page 949 bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
    }
}

TEST(WideToCodePageTest, ReplacesExactlyEachCharacterThatCodePage949Lacks) {
    struct Case {
        std::wstring wide;
        std::string bytes;
    };
    const Case cases[] = {
        {L"", ""},
        {L"data\\ui/a.png", "data\\ui/a.png"},
        {L"\uAC00", "\xB0\xA1"},  // a syllable of KS X 1001
        {L"\uAC02", "\x81\x41"},  // a syllable only the extension of 949 has
        {L"\u6F22", "\xF9\xD3"},  // a Hanja
        {L"\uD55C\uAE00.txt", "\xC7\xD1\xB1\xDB.txt"},
        {L"a\U0001F600b", "a?b"},
        {L"\U0001F600\U0001F600", "??"},
        {L"\u00E9\uAC00\u00E9", "?\xB0\xA1?"},
        {L"?", "?"},
        {L"\uFFFD", "?"},
        // The user-defined rows and two single bytes of the code page as
        // Windows has it.
        {L"\uE000", "\xC9\xA1"},
        {L"\uE05D", "\xC9\xFE"},
        {L"\uE05E", "\xFE\xA1"},
        {L"\uE0BB", "\xFE\xFE"},
        {L"\uE0BC", "?"},
        {L"\u0080", "\x80"},
        {L"\uF8F7", "\xFF"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), "?"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    };
    // The cases are copied into a vector so that a value beyond U+10FFFF is added only where
    // wchar_t is 32 bits.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if constexpr (sizeof(wchar_t) == 4) {
        // Beyond Unicode; a 16-bit wchar_t (Windows) cannot hold it.
        all.push_back({std::wstring(1, static_cast<wchar_t>(0x110000)), "?"});
    }
    for (const Case& c : all) {
        SCOPED_TRACE(::testing::PrintToString(c.wide));
        EXPECT_EQ(WideToCodePage(949, c.wide), c.bytes);
        EXPECT_EQ(Emerger::WideToCodePage(NameCodePage, c.wide), c.bytes);
    }
}

TEST(WideToCodePageTest, ConvertsLongTexts) {
    std::wstring wide;
    std::string expected;
    // Each repeat adds 4 bytes of expected output, 20000 bytes in all. Where wchar_t is 16 bits,
    // the emoji is a surrogate pair that must still give a single "?".
    for (int i = 0; i < 5000; ++i) {
        wide += L"\uAC00\U0001F600x";
        expected += "\xB0\xA1?x";
    }
    EXPECT_EQ(WideToCodePage(949, wide), expected);
}

TEST(WideToCodePageTest, KeepsOnlyAsciiForACodePageWithoutConverter) {
    // 4000000000 is a code page number with no converter, so only ASCII characters pass and every
    // other character becomes "?".
    EXPECT_EQ(WideToCodePage(4000000000u, L"ab\uAC00c\u00E9"), "ab?c?");
}

}  // namespace
