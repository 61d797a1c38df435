#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace LibBrannock {

// Lower-cases a name through the global locale. A name that is valid UTF-8 is
// lowered as Unicode text (É becomes é, the byte length may change); any other
// name (code page 949 bytes, say) keeps every byte and only A to Z are lowered.
// Throws nothing.
std::string LowerCase(std::string_view name);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// Length of the well-formed UTF-8 sequence at the start of `text`, with its
// code point in `value`; 0 when `text` is empty or does not start with one.
size_t DecodeUtf8Sequence(std::string_view text, char32_t& value);

}  // namespace LibBrannock
