#pragma once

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

}  // namespace LibBrannock
