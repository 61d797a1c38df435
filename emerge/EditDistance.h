#pragma once

// "Did you mean": the nearest of a few known names to a mistyped one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The number of single-byte insertions, deletions, substitutions and swaps of
// two neighbouring bytes that turn `from` into `to` (restricted
// Damerau-Levenshtein distance).
size_t EditDistance(std::string_view from, std::string_view to);

// The name of `known` that `typed` most likely meant: one that differs only
// in letter case, or else the nearest within `maxEdits` edits (the first of
// equally near ones). Nothing when none is that near, or when `typed` is
// itself one of them.
std::optional<std::string> NearestName(std::string_view typed,
                                       const std::vector<std::string>& known, size_t maxEdits = 2);
