/*
 * Measures how many byte edits, counting a swap of two neighbours as one, turn one string into
 * another, and uses that to suggest which known name a mistyped one meant. An exact match yields
 * nothing, a match that ignores case comes next, and otherwise the nearest name within the limit
 * is chosen.
 */
#include "EditDistance.h"

#include <algorithm>
#include <cctype>

size_t EditDistance(std::string_view from, std::string_view to) {
    // Three rows of the table: two back, one back and the current one.
    const size_t width = to.size() + 1;
    std::vector<size_t> twoBack(width), oneBack(width), row(width);
    for (size_t j = 0; j < width; ++j) {
        // Row zero: turning an empty prefix of `from` into the first j bytes of `to` costs j
        // insertions.
        oneBack[j] = j;
    }
    for (size_t i = 1; i <= from.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j < width; ++j) {
            const size_t cost = from[i - 1] == to[j - 1] ? 0 : 1;
            row[j] = std::min({oneBack[j] + 1, row[j - 1] + 1, oneBack[j - 1] + cost});
            // A swap of neighbours counts as one edit. For "ab" against "ba", cell (2,2) becomes
            // twoBack[0] + 1 = 1 instead of 2 substitutions.
            if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1]) {
                row[j] = std::min(row[j], twoBack[j - 2] + 1);
            }
        }
        // After both swaps, oneBack holds the row just filled and row reuses the oldest one. Each
        // cell of row is written before it is read, so its stale values never leak.
        std::swap(twoBack, oneBack);
        std::swap(oneBack, row);
    }
    return oneBack[to.size()];
}

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> NearestName(std::string_view typed,
                                       const std::vector<std::string>& known, size_t maxEdits) {
    if (std::find(known.begin(), known.end(), typed) != known.end()) {
        return std::nullopt;
    }
    for (const std::string& name : known) {
        if (SameIgnoringCase(typed, name)) {
            return name;
        }
    }
    std::optional<std::string> nearest;
    // Starting one past maxEdits means only distances up to maxEdits are taken. The strict
    // less-than keeps the first of equally near names.
    size_t best = maxEdits + 1;
    for (const std::string& name : known) {
        if (const size_t distance = EditDistance(typed, name); distance < best) {
            best = distance;
            nearest = name;
        }
    }
    return nearest;
}
