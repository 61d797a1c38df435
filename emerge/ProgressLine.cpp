/*
 * Keeps one self-rewriting status line on standard error for the pack in progress. PackStarted
 * erases any earlier line and resets the counters and clock, FileDone adds each file and redraws
 * at most every 100 ms, and Erase clears the line so that other output starts on a clean line.
 */
#include "ProgressLine.h"

#include <cstdio>

#include "Platform.h"

bool ProgressLine::StandardErrorIsTerminal() { return LibBrannock::Platform::IsTerminal(2); }

void ProgressLine::PackStarted(const std::string& packName) {
    Erase();
    this->packName = packName;
    files = 0;
    bytes = 0;
    started = std::chrono::steady_clock::now();
    lastDrawn = started;
}

void ProgressLine::FileDone(uint64_t fileBytes) {
    ++files;
    bytes += fileBytes;
    const auto now = std::chrono::steady_clock::now();
    // The first file shows the line at once; later ones redraw it now and then.
    if (!shown || now - lastDrawn >= std::chrono::milliseconds(100)) {
        lastDrawn = now;
        Draw();
    }
}

void ProgressLine::Draw() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double mebibytes = static_cast<double>(bytes) / (1024.0 * 1024.0);
    // The rate is MiB per second since PackStarted, with 0 when no time has passed. Example:
    // 52428800 bytes after 2 s prints "50.0 MiB, 25.0 MiB/s".
    const double rate = seconds > 0 ? mebibytes / seconds : 0;
    std::fprintf(stderr, "\r%s: %llu files, %.1f MiB, %.1f MiB/s\033[K", packName.c_str(),
                 static_cast<unsigned long long>(files), mebibytes, rate);
    std::fflush(stderr);
    shown = true;
}

void ProgressLine::Erase() {
    if (shown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown = false;
    }
}
