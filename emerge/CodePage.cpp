#include "CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "TextCase.h"

namespace {

constexpr wchar_t ReplacementCharacter = 0xFFFD;
constexpr char CodePageDefaultCharacter = '?';

// Owns one iconv descriptor for the lifetime of a conversion.
class Converter {
public:
    explicit Converter(const std::string& target)
        : descriptor(iconv_open(target.c_str(), "WCHAR_T")) {}
    ~Converter() {
        if (IsOpen()) {
            iconv_close(descriptor);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool IsOpen() const { return descriptor != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return descriptor; }

private:
    iconv_t descriptor;
};

std::string ReplaceNonAscii(std::wstring_view text) {
    std::string result;
    result.reserve(text.size());
    for (const wchar_t c : text) {
        result += (c >= 0 && c < 0x80) ? static_cast<char>(c) : CodePageDefaultCharacter;
    }
    return result;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring result;
    result.reserve(text.size());
    while (!text.empty()) {
        char32_t value = 0;
        const size_t length = LibBrannock::DecodeUtf8Sequence(text, value);
        if (length == 0) {
            result += ReplacementCharacter;
            text.remove_prefix(1);
            continue;
        }
        result += static_cast<wchar_t>(value);
        text.remove_prefix(length);
    }
    return result;
}

std::string WideToCodePage(unsigned codePage, std::wstring_view text) {
    Converter converter("CP" + std::to_string(codePage));
    if (!converter.IsOpen()) {
        return ReplaceNonAscii(text);
    }

    // iconv has no substitution of its own: without a suffix it stops at the
    // first character it cannot convert. The text is converted in runs, and
    // each character it stops at is replaced by one "?" and stepped over, so
    // that exactly the unconvertible characters are replaced.
    std::string result;
    std::string output(4 * text.size() + 16, '\0');
    // iconv takes a non-const input pointer but does not write through it.
    char* input = reinterpret_cast<char*>(const_cast<wchar_t*>(text.data()));
    size_t inputLeft = text.size() * sizeof(wchar_t);
    while (inputLeft > 0) {
        char* out = output.data();
        size_t outputLeft = output.size();
        const size_t converted = iconv(converter.Get(), &input, &inputLeft, &out, &outputLeft);
        result.append(output.data(), output.size() - outputLeft);
        if (converted != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            continue;  // the output was flushed above; convert the rest
        }
        // EILSEQ (a character the code page lacks) or EINVAL (which whole
        // wchar_t units cannot give): replace that one character.
        result += CodePageDefaultCharacter;
        input += sizeof(wchar_t);
        inputLeft -= sizeof(wchar_t);
        iconv(converter.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return result;
}
