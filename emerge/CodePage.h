#pragma once

// Conversions between the text forms of in-pack names: UTF-8 (the form file
// names have on disk), wide text (one wchar_t per Unicode character) and a
// Windows code page such as 949, the Korean double-byte code page that older
// game clients expect.

#include <string>
#include <string_view>

// Decodes UTF-8 into wide text, one wchar_t per character (a surrogate pair
// for a character above U+FFFF where wchar_t has 16 bits). A byte that does
// not start a well-formed sequence (also overlong forms, surrogates and
// values above U+10FFFF) becomes one U+FFFD, so every input gives a result.
std::wstring Utf8ToWide(std::string_view text);

// Converts wide text into the Windows code page `codePage` (949: CP949, a
// superset of EUC-KR). Every character that the code page cannot represent
// becomes exactly one "?". The result holds no terminating zero. When the
// system has no converter for the code page, ASCII characters are kept and
// every other character becomes "?". Throws nothing.
std::string WideToCodePage(unsigned codePage, std::wstring_view text);
