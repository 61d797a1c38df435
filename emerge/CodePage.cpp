/*
 * Converts text between UTF-8, wide text and a numbered code page. UTF-8 is decoded one sequence
 * at a time by LibBrannock::DecodeUtf8Sequence, and each value is appended as one wchar_t or,
 * where wchar_t has 16 bits, as a surrogate pair. The code-page conversion first joins surrogate
 * pairs back into whole characters and hands them to the platform converter. When that converter
 * reports failure, it switches to an ASCII-only form.
 */
#include "CodePage.h"

#include <cstdint>
#include <string>

#include "Platform.h"
#include "TextCase.h"

namespace {

constexpr wchar_t ReplacementCharacter = 0xFFFD;
constexpr char CodePageDefaultCharacter = '?';

// Where wchar_t has 16 bits (Windows), a character above U+FFFF takes two
// of them, a surrogate pair.
constexpr bool WideIsUtf16 = sizeof(wchar_t) == 2;

void AppendWide(std::wstring& text, char32_t value) {
    if (WideIsUtf16 && value > 0xFFFF) {
        // Example: U+1F600 less 0x10000 is 0xF600; its top ten bits, 0x3D, give 0xD83D, and its
        // low ten bits, 0x200, give 0xDC00 + 0x200 = 0xDE00.
        value -= 0x10000;
        text += static_cast<wchar_t>(0xD800 + (value >> 10));
        text += static_cast<wchar_t>(0xDC00 + (value & 0x3FF));
        return;
    }
    text += static_cast<wchar_t>(value);
}

std::u32string WideToCharacters(std::wstring_view text) {
    std::u32string characters;
    characters.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<char32_t>(text[i]);
        // A high surrogate that is last, or is not followed by a low one, is passed on as its own
        // value.
        if (WideIsUtf16 && unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size()) {
            const auto low = static_cast<char32_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                characters += 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
                continue;
            }
        }
        characters += unit;
    }
    return characters;
}

std::string ReplaceNonAscii(std::wstring_view text) {
    std::string result;
    result.reserve(text.size());
    for (const wchar_t c : text) {
        result += static_cast<uint32_t>(c) < 0x80 ? static_cast<char>(c) : CodePageDefaultCharacter;
    }
    return result;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring result;
    result.reserve(text.size());
    while (!text.empty()) {
        char32_t value = 0;
        const size_t length = LibBrannock::DecodeUtf8Sequence(text, value);
        // Length zero means no well-formed sequence starts here. Skipping just one byte lets the
        // next byte start its own sequence, so "\xC3(" gives U+FFFD and then "(".
        if (length == 0) {
            result += ReplacementCharacter;
            text.remove_prefix(1);
            continue;
        }
        AppendWide(result, value);
        text.remove_prefix(length);
    }
    return result;
}

std::string WideToCodePage(unsigned codePage, std::wstring_view text) {
    std::string result;
    // Whatever the converter left in result is dropped on failure; the fallback works from the
    // wide text itself.
    if (!LibBrannock::Platform::ToCodePage(codePage, WideToCharacters(text), result)) {
        return ReplaceNonAscii(text);
    }
    return result;
}
