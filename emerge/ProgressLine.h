#pragma once

// A sign of life during a long pack: one line on standard error that
// rewrites itself ("\r", then the text, then an erase to the end of the
// line) with the pack's name, the files and bytes done so far and the rate.
// Used only when standard error is a terminal; standard output is not
// touched. Shown at the first file of a pack, then redrawn at most ten times
// a second.

#include <chrono>
#include <cstdint>
#include <string>

class ProgressLine {
public:
    // True when standard error is a terminal.
    static bool StandardErrorIsTerminal();

    void PackStarted(const std::string& packName);
    void FileDone(uint64_t bytes);
    // Erases the line; the next console message starts on a clean line.
    void Erase();

private:
    void Draw();

    std::string packName;
    uint64_t files = 0;
    uint64_t bytes = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDrawn;
    bool shown = false;
};
