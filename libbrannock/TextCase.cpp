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

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t minimum;
        uint32_t codePoint;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const uint8_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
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
