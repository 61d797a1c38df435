#include "ConsolePrint.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

void (*messageHook)(void*) = nullptr;
void* messageHookContext = nullptr;

void RunMessageHook() {
    if (messageHook != nullptr) {
        messageHook(messageHookContext);
    }
}

}  // namespace

void SetConsoleMessageHook(void (*hook)(void* context), void* context) {
    messageHook = hook;
    messageHookContext = context;
}

int ConsolePrint(const char* format, ...) {
    RunMessageHook();
    va_list args;
    va_start(args, format);
    const int written = std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    return written;
}

namespace {

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += '?';
    }
}

}  // namespace

int ConsolePrintWide(const wchar_t* format, ...) {
    RunMessageHook();
    // Standard output is byte oriented (ConsolePrint writes to it first), so
    // the wide text is formatted into memory and written as UTF-8 bytes.
    std::vector<wchar_t> text(256);
    for (;;) {
        va_list args;
        va_start(args, format);
        const int length = std::vswprintf(text.data(), text.size(), format, args);
        va_end(args);
        if (length >= 0) {
            std::string utf8;
            for (int i = 0; i < length; ++i) {
                AppendUtf8(utf8, static_cast<char32_t>(text[i]));
            }
            std::fwrite(utf8.data(), 1, utf8.size(), stdout);
            std::fflush(stdout);
            return static_cast<int>(utf8.size());
        }
        if (text.size() >= (1u << 24)) {
            return -1;
        }
        text.resize(text.size() * 4);
    }
}
