#include "ConsolePrint.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace {

void (*messageHook)(void*) = nullptr;
void (*brokenPipeHook)() = nullptr;
void* messageHookContext = nullptr;
bool atLineStart = true;
std::FILE* consoleStream = nullptr;  // standard output unless set

// Quiet output: whether the line being written is shown, decided on its
// first bytes.
bool quiet = false;
enum class LineShown { Undecided, Shown, Hidden };
LineShown lineShown = LineShown::Undecided;
std::string heldStart;  // the start of a line not yet decided

// The starts of the lines that only tell how a run goes.
constexpr std::string_view ProgressStarts[] = {"Korvath Game Packer (", "Processing server ",
                                               "-> "};

std::FILE* Stream() { return consoleStream != nullptr ? consoleStream : stdout; }

bool WriteBytes(const char* bytes, size_t size) {
    return size == 0 || std::fwrite(bytes, 1, size, Stream()) == size;
}

// Whether `start`, the first bytes of a line, decides it: Shown when no
// progress line starts so, Hidden when one does, Undecided while it may.
LineShown Decide(std::string_view start, bool ended) {
    bool mayBe = false;
    for (const std::string_view progress : ProgressStarts) {
        if (start.starts_with(progress)) {
            return LineShown::Hidden;
        }
        mayBe = mayBe || progress.starts_with(start);
    }
    return mayBe && !ended ? LineShown::Undecided : LineShown::Shown;
}

// Writes what a quiet console shows of `bytes`.
bool WriteQuietly(const char* bytes, size_t size) {
    bool good = true;
    size_t at = 0;
    while (at < size) {
        const char* end = static_cast<const char*>(std::memchr(bytes + at, '\n', size - at));
        const size_t lineEnd = end != nullptr ? static_cast<size_t>(end - bytes) + 1 : size;
        const std::string_view piece(bytes + at, lineEnd - at);
        if (lineShown == LineShown::Undecided) {
            heldStart.append(piece);
            lineShown = Decide(heldStart, end != nullptr);
            if (lineShown == LineShown::Shown) {
                good = WriteBytes(heldStart.data(), heldStart.size()) && good;
            }
            if (lineShown != LineShown::Undecided) {
                heldStart.clear();
            }
        } else if (lineShown == LineShown::Shown) {
            good = WriteBytes(piece.data(), piece.size()) && good;
        }
        if (end != nullptr) {
            lineShown = LineShown::Undecided;
        }
        at = lineEnd;
    }
    return good;
}

// Writes `bytes` to the console stream and notes where the line stands.
int WriteOut(const char* bytes, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool good = quiet ? WriteQuietly(bytes, size) : WriteBytes(bytes, size);
    const bool flushed = std::fflush(Stream()) == 0;
    if ((!good || !flushed) && errno == EPIPE && brokenPipeHook != nullptr) {
        brokenPipeHook();
    }
    atLineStart = bytes[size - 1] == '\n';
    return good ? static_cast<int>(size) : -1;
}

void RunMessageHook() {
    if (messageHook != nullptr) {
        messageHook(messageHookContext);
    }
}

}  // namespace

void SetConsoleStream(std::FILE* stream) { consoleStream = stream; }

void SetConsoleQuiet(bool on) { quiet = on; }

void SetConsoleBrokenPipeHook(void (*hook)()) { brokenPipeHook = hook; }

void SetConsoleMessageHook(void (*hook)(void* context), void* context) {
    messageHook = hook;
    messageHookContext = context;
}

std::string Printable(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static const char* const digits = "0123456789abcdef";
            printable += "\\x";
            printable += digits[byte >> 4];
            printable += digits[byte & 15];
        } else if (c == '\\') {
            printable += "\\\\";  // so that a name's own "\x0a" differs from a line end
        } else {
            printable += c;
        }
    }
    return printable;
}

void EndConsoleLine() {
    if (!atLineStart) {
        WriteOut("\n", 1);
    }
}

int ConsolePrint(const char* format, ...) {
    RunMessageHook();
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char small[512];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return length;
    }
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(again);
        return WriteOut(small, static_cast<size_t>(length));
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return WriteOut(text.data(), text.size());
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
            return WriteOut(utf8.data(), utf8.size());
        }
        if (text.size() >= (1u << 24)) {
            return -1;
        }
        text.resize(text.size() * 4);
    }
}
