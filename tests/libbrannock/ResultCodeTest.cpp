/*
 * Checks that PrintResultCode writes one fixed "--> ERROR: " line to standard output for each
 * code. Numbers with no text of their own print "unknown", including 0, 3, 9, negative values and
 * large values. A second test pins the numeric value of every named code.
 */
#include <gtest/gtest.h>

#include <string>

#include "ResultCode.h"

namespace LibBrannock {
namespace {

TEST(ResultCodeTest, PrintsTheFixedTextOfEveryCode) {
    struct Case {
        int code;
        const char* expected;
    };
    const Case cases[] = {
        {0, "--> ERROR: unknown\n"},
        {1, "--> ERROR: out of memory\n"},
        {2, "--> ERROR: unsupported algorithm\n"},
        {3, "--> ERROR: unknown\n"},  // AlgorithmFailure has no text of its own
        {4, "--> ERROR: file does not exist\n"},
        {5, "--> ERROR: cannot open file\n"},
        {6, "--> ERROR: cannot read files\n"},
        {7, "--> ERROR: invalid file\n"},
        {8, "--> ERROR: invalid CRC or magic\n"},
        {9, "--> ERROR: unknown\n"},
        {-1, "--> ERROR: unknown\n"},
        {1000, "--> ERROR: unknown\n"},
    };
    for (const Case& c : cases) {
        // gtest's internal capture collects everything written to standard output until
        // GetCapturedStdout, so each case is compared on its own.
        testing::internal::CaptureStdout();
        PrintResultCode(static_cast<ResultCode>(c.code));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << "code " << c.code;
    }
}

// Fixes the enumerators to their numbers, since the printing cases above are written against raw
// integers.
TEST(ResultCodeTest, NamesKeepTheirNumbers) {
    EXPECT_EQ(Success, 0);
    EXPECT_EQ(OutOfMemory, 1);
    EXPECT_EQ(UnsupportedAlgorithm, 2);
    EXPECT_EQ(AlgorithmFailure, 3);
    EXPECT_EQ(FileDoesNotExist, 4);
    EXPECT_EQ(CannotOpenFile, 5);
    EXPECT_EQ(CannotReadFiles, 6);
    EXPECT_EQ(InvalidFile, 7);
    EXPECT_EQ(InvalidCrcOrMagic, 8);
}

}  // namespace
}  // namespace LibBrannock
