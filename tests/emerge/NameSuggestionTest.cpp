// "Did you mean" and the pack names a game client may not find.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ConfigChecks.h"
#include "EditDistance.h"

namespace {

// One expected distance between two strings; the loop checks it in both directions.
struct DistanceCase {
    const char* from;
    const char* to;
    size_t distance;
};

// A swap of two neighbours counts as one edit ("lsit" to "list" is 1), and a change of case counts
// as a substitution ("Metin2" to "metin2" is 1). "ca" to "abc" must be 3 and not 2: once a pair
// has been swapped it takes no further edit, so swap-then-insert is not allowed.
TEST(EditDistanceTest, CountsInsertionsDeletionsSubstitutionsAndSwaps) {
    const DistanceCase cases[] = {
        {"", "", 0},
        {"abc", "abc", 0},
        {"", "abc", 3},
        {"abc", "", 3},
        {"mainfest", "manifest", 1},  // a swap of two neighbours
        {"verfy", "verify", 1},
        {"lsit", "list", 1},
        {"Metin2", "metin2", 1},
        {"DigimonMaster", "DigimonMasters", 1},
        {"Metin", "Metin2", 1},
        {"kitten", "sitting", 3},
        {"ca", "abc", 3},
    };
    // Running each case both ways pins the distance as symmetric, so an implementation that only
    // works in one direction fails here.
    for (const DistanceCase& c : cases) {
        EXPECT_EQ(EditDistance(c.from, c.to), c.distance) << c.from << " -> " << c.to;
        EXPECT_EQ(EditDistance(c.to, c.from), c.distance) << c.to << " -> " << c.from;
    }
}

// A nearest of std::nullopt means no suggestion is expected.
struct NearestCase {
    const char* typed;
    std::optional<std::string> nearest;
};

// Suggestions come only from two edits or fewer, or from a difference in case alone. "lsiting"
// needs more than two edits from "list", and "" is at least four from every command, so neither
// gets a suggestion.
TEST(EditDistanceTest, NearestNameWithinTwoEditsOrDifferingInCase) {
    const std::vector<std::string> commands = {"list", "verify",   "extract",
                                               "diff", "manifest", "patch"};
    const NearestCase cases[] = {
        {"mainfest", "manifest"},  {"LIST", "list"},       {"Manifest", "manifest"},
        {"veify", "verify"},       {"extrakt", "extract"}, {"dif", "diff"},
        {"list", std::nullopt},  // a known name is no typo
        {"lsiting", std::nullopt}, {"", std::nullopt},     {"compress", std::nullopt},
    };
    for (const NearestCase& c : cases) {
        EXPECT_EQ(NearestName(c.typed, commands), c.nearest) << c.typed;
    }
    // A case-only difference wins over a nearer spelling.
    EXPECT_EQ(NearestName("AB", {"ab", "AC"}), "ab");
}

// PackNameNotPortable gives null for a portable name, or else the exact problem text. Each level
// between "/" is checked on its own, so "sub/nul.x" is caught by its last level. Only whole device
// names count: "com0" and "console" pass.
TEST(PackNameTest, NamesWhatAClientMayNotFind) {
    // The problem texts are compared in full, so any change to their wording must be made here
    // too.
    const struct {
        const char* name;
        const char* problem;  // null: portable
    } cases[] = {
        {"ui", nullptr},
        {"sub/ui_2.x", nullptr},
        {"my ui", "holds a space"},
        {"sub/my ui", "holds a space"},
        {"ui:b",
         "holds one of the characters < > : \" | ? *, which Windows refuses in a file name"},
        {"a?", "holds one of the characters < > : \" | ? *, which Windows refuses in a file name"},
        {"ui.", "has a level that ends with \".\", which Windows drops"},
        {"CON", "has a level that is a Windows device name"},
        {"sub/nul.x", "has a level that is a Windows device name"},
        {"com1", "has a level that is a Windows device name"},
        {"com0", nullptr},
        {"console", nullptr},
        // Refused by the run anyway, so not named twice.
        {"../x y", nullptr},
        {"a\\b c", nullptr},
    };
    // Mapping null to "(none)" makes EXPECT_EQ compare text instead of pointers, and a failure
    // prints both messages readably.
    for (const auto& c : cases) {
        const char* problem = PackNameNotPortable(c.name);
        EXPECT_EQ(problem == nullptr ? std::string("(none)") : std::string(problem),
                  c.problem == nullptr ? std::string("(none)") : std::string(c.problem))
            << c.name;
    }
}

}  // namespace
