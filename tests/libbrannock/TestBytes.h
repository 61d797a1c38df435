/*
 * Byte helpers for tests. They build byte vectors from hexadecimal text or plain text, make a
 * repeatable run of bytes that compresses poorly or one that compresses well, and compare two
 * vectors. The comparison is a gtest assertion result whose failure message names where the two
 * vectors diverge.
 */
#pragma once

// Small byte helpers for the archive library's tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "LittleEndian.h"

namespace TestBytes {

using LibBrannock::LoadLe32;
using LibBrannock::StoreLe32;

// "0a 1B" style hexadecimal text (spaces allowed) as bytes.
inline std::vector<uint8_t> FromHex(std::string_view hex) {
    std::vector<uint8_t> bytes;
    // -1 means no half-byte is pending; otherwise it holds the high nibble waiting for its
    // partner. For example, "0a 1B" gives 0x0A, 0x1B.
    int high = -1;
    for (char c : hex) {
        int value;
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            value = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            value = c - 'A' + 10;
        } else {
            // Any character that is not a hexadecimal digit is skipped, so a trailing lone digit
            // is dropped, and "0x" prefixes are read as a lone 0.
            continue;
        }
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    return bytes;
}

inline std::vector<uint8_t> FromText(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// `size` bytes that vary and do not compress well.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    // The seed is XORed into the starting state, so each seed gives a different but repeatable
    // run.
    uint32_t state = 0x9E3779B9u ^ seed;
    for (uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // Each step is a linear congruential update modulo 2^32, and only the top byte is kept,
        // because it varies more than the low bits.
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// `size` bytes of repeated text, which compress well.
inline std::vector<uint8_t> Compressible(size_t size) {
    static const char text[] = "The quick brown fox jumps over the lazy dog. ";
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Subtracting one leaves out the terminating NUL, so the text repeats every 45 bytes and
        // byte 45 is 'T' again.
        bytes[i] = static_cast<uint8_t>(text[i % (sizeof(text) - 1)]);
    }
    return bytes;
}

// Compares two byte runs whole; a failure names the first differing offset.
inline testing::AssertionResult SameBytes(const std::vector<uint8_t>& actual,
                                          const std::vector<uint8_t>& expected) {
    // The common prefix is checked first, so a differing byte is reported ahead of a size
    // mismatch.
    const size_t common = std::min(actual.size(), expected.size());
    for (size_t i = 0; i < common; ++i) {
        if (actual[i] != expected[i]) {
            return testing::AssertionFailure()
                   << "first difference at offset " << i << ": " << int(actual[i]) << " instead of "
                   << int(expected[i]) << " (sizes " << actual.size() << " and " << expected.size()
                   << ")";
        }
    }
    if (actual.size() != expected.size()) {
        return testing::AssertionFailure() << "sizes differ: " << actual.size() << " instead of "
                                           << expected.size() << ", equal up to offset " << common;
    }
    return testing::AssertionSuccess();
}

}  // namespace TestBytes
