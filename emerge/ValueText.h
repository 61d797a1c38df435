#pragma once

// How a configuration message shows a JSON value that was refused: a string
// in double quotes (cut after 40 bytes, control characters escaped), a
// number or boolean as written, and the kind of anything else.

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ConsolePrint.h"

inline std::string ValueText(const nlohmann::json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        constexpr size_t Shown = 40;
        std::string shown = "\"";
        shown.append(Printable(std::string_view(text).substr(0, std::min(text.size(), Shown))));
        shown.append(text.size() > Shown ? "...\" (a string)" : "\" (a string)");
        return shown;
    }
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        return "a number that is not finite";
    }
    if (value.is_number() || value.is_boolean()) {
        return value.dump();
    }
    if (value.is_null()) {
        return "null";
    }
    return value.is_array() ? "an array" : "an object";
}
