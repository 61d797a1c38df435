// Lower-casing of names (through the locale's case conversion) and their
// conversion to code page 949 decide the bytes of every in-pack name, so both
// must give the same result on every system the programs are built for.
// These tests run each over every code point and compare a CRC-32 per block
// of 4096 code points with the table in NameTextTables.txt, written from a
// build on Debian (ICU 72, GNU libc's CP949): a difference names the blocks.

#include <gtest/gtest.h>

#include <boost/locale.hpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <locale>
#include <map>
#include <sstream>
#include <string>

#include "CodePage.h"
#include "Crc32.h"
#include "TextCase.h"

#ifndef KORVATH_NAME_TEXT_TABLES
#error "KORVATH_NAME_TEXT_TABLES names the file of expected CRCs"
#endif

namespace {

constexpr char32_t BlockSize = 0x1000;
constexpr char32_t LastCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

std::string Utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char digits[3];
    for (const char b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(b));
        out += digits;
    }
    return out;
}

// "kind first-code-point" -> CRC-32 (or hex bytes), from the table file.
std::map<std::string, std::string> ReadTable() {
    std::map<std::string, std::string> table;
    std::ifstream in(KORVATH_NAME_TEXT_TABLES);
    std::string kind, key, value;
    while (in >> kind >> key >> value) {
        table[kind + " " + key] = value;
    }
    return table;
}

// The process locale as the programs install it.
class NameTextTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = std::locale::global(std::locale());
        boost::locale::generator generator;
        generator.categories(boost::locale::information_facet | boost::locale::convert_facet);
        std::locale::global(generator("C.UTF-8"));
        table = ReadTable();
        ASSERT_FALSE(table.empty()) << "cannot read " << KORVATH_NAME_TEXT_TABLES;
    }
    void TearDown() override { std::locale::global(previous); }

    // Compares the CRC of each block with the table; `convert` gives the
    // bytes of one code point.
    template <typename Convert>
    void CompareBlocks(const char* kind, char32_t last, Convert convert) {
        std::ostringstream written;  // the table's lines, for a new table
        int differing = 0;
        for (char32_t first = 0; first <= last; first += BlockSize) {
            uint32_t crc = 0;
            for (char32_t c = first; c < first + BlockSize && c <= last; ++c) {
                if (IsSurrogate(c)) {
                    continue;
                }
                std::string bytes = convert(c);
                bytes += '\0';
                crc = LibBrannock::Crc32Continue(
                    crc, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            }
            char line[64];
            std::snprintf(line, sizeof line, "%s %06x %08x", kind, static_cast<unsigned>(first),
                          crc);
            written << line << "\n";
            char key[16], value[16];
            std::snprintf(key, sizeof key, "%06x", static_cast<unsigned>(first));
            std::snprintf(value, sizeof value, "%08x", crc);
            const auto found = table.find(std::string(kind) + " " + key);
            if (found == table.end() || found->second != value) {
                ++differing;
                ADD_FAILURE() << kind << ": block " << key << " gives " << value
                              << (found == table.end() ? " (not in the table)"
                                                       : ", the table has " + found->second);
            }
        }
        if (differing > 0) {
            std::printf("This system's table:\n%s", written.str().c_str());
        }
    }

    std::locale previous;
    std::map<std::string, std::string> table;
};

TEST_F(NameTextTablesTest, LowerCasingOfEveryCodePointIsTheTables) {
    CompareBlocks("lower", LastCodePoint,
                  [](char32_t c) { return LibBrannock::LowerCase(Utf8Of(c)); });
}

TEST_F(NameTextTablesTest, CodePage949OfEveryCodePointOfTheBasicPlaneIsTheTables) {
    CompareBlocks("cp949", 0xFFFF,
                  [](char32_t c) { return WideToCodePage(949, Utf8ToWide(Utf8Of(c))); });
}

TEST_F(NameTextTablesTest, LowerCasingInContextIsTheTables) {
    // Whole names, where the case of a letter depends on its neighbours
    // (a final sigma) or a letter lowers to more than one.
    const char* names[] = {
        "\xCE\xA3\xCE\x91\xCE\xA3",              // ΣΑΣ
        "\xCE\x9F\xCE\xA3\xCE\x9F\xCE\xA3.TXT",  // ΟΣΟΣ.TXT
        "\xC4\xB0STANBUL/\xC4\xB0.DDS",          // İSTANBUL/İ.DDS
        ("STRA\xC3\x9F"
         "E/\xE1\xBA\x9E.MSE"),                               // STRAßE/ẞ.MSE
        "\xEA\xB0\x80\xED\x95\x9C/\xEF\xBC\xA1\xEF\xBC\xA2",  // 가한/ＡＢ
    };
    std::ostringstream written;
    for (size_t i = 0; i < std::size(names); ++i) {
        const std::string lowered = Hex(LibBrannock::LowerCase(names[i]));
        written << "context " << i << " " << lowered << "\n";
        const auto found = table.find("context " + std::to_string(i));
        EXPECT_TRUE(found != table.end() && found->second == lowered)
            << names[i] << " lowers to " << lowered;
    }
    if (HasFailure()) {
        std::printf("This system's table:\n%s", written.str().c_str());
    }
}

}  // namespace
