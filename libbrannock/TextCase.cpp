/*
 * Lower-cases names. ASCII and non-UTF-8 names are lowered byte by byte (A to Z only). Valid UTF-8
 * goes through Boost.Locale when the global locale is a UTF-8 one. DecodeUtf8Sequence checks one
 * sequence, and IsValidUtf8 walks the text with it.
 */
#include "TextCase.h"

#include <boost/locale.hpp>
#include <cstdint>
#include <locale>

namespace LibBrannock {

namespace {

bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string LowerAscii(std::string_view name) {
    std::string lowered(name);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

}  // namespace

size_t DecodeUtf8Sequence(std::string_view text, char32_t& value) {
    if (text.empty()) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        value = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        // Leads above 0xF4 would pass U+10FFFF.
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) {
            return 0;
        }
        // For "é" (C3 A9) the lead leaves 0x03, then (0x03 << 6) | 0x29 gives 0xE9. That is at
        // least the minimum 0x80, so the length is 2.
        value = (value << 6) | (byte & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800, so the result is 0.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    char32_t value = 0;
    while (i < text.size()) {
        const size_t length = DecodeUtf8Sequence(text.substr(i), value);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string LowerCase(std::string_view name) {
    // ASCII names, by far the most common, need no trip through the locale.
    if (IsAscii(name) || !IsValidUtf8(name)) {
        return LowerAscii(name);
    }
    try {
        const std::locale locale;
        // A locale without Boost's info facet, or one that is not UTF-8, falls back to the
        // byte-wise form.
        if (std::has_facet<boost::locale::info>(locale) &&
            std::use_facet<boost::locale::info>(locale).utf8()) {
            return boost::locale::to_lower(name.data(), name.data() + name.size(), locale);
        }
    } catch (const std::exception&) {
        // Fall through to the byte-wise form.
    }
    return LowerAscii(name);
}

}  // namespace LibBrannock
