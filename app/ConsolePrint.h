#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Formats its arguments with printf conventions and writes the result to
// standard output. Adds no line end. Returns the number of bytes written, or
// a negative value when formatting or writing failed.
//
// Every console message of the packer goes through this routine; it writes
// to standard error only after SetConsoleStream asks for it. Callers pass
// outside text (paths, names) as arguments, never as the format.
int ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Same as ConsolePrint for a wide format and wide arguments. The text is
// converted to UTF-8 and written through the same narrow stream, so that
// wide and narrow messages can be mixed on standard output.
int ConsolePrintWide(const wchar_t* format, ...);

// Sends every later message to `stream` (standard output until then): a run
// whose report goes to standard output prints its lines on standard error.
void SetConsoleStream(std::FILE* stream);

// While quiet, the lines that only tell how the run goes (the banner,
// "Processing server ...", a pack's "-> " line) are not written; problem
// lines and every other line are.
void SetConsoleQuiet(bool quiet);

// Calls `hook` with `context` before each later message of ConsolePrint and
// ConsolePrintWide; a null hook calls nothing. The packer's progress line on
// standard error uses it to erase itself, so that messages start on a line
// of their own when both streams show on one terminal.
void SetConsoleMessageHook(void (*hook)(void* context), void* context);

// Calls `hook` when a write to the console meets a closed pipe; a null hook
// calls nothing. A thread that holds stop requests back gets no SIGPIPE of
// its own, so the packer passes the pipe on to the process with it.
void SetConsoleBrokenPipeHook(void (*hook)());

// `text` with every control character (bytes below 0x20, and 0x7F) written
// as "\xHH" and a backslash as "\\", so that outside text printed on a line
// stays on that line and shows what it holds: no file name can forge a line
// of its own, nor pass for another name.
std::string Printable(std::string_view text);

// Ends the current console line unless it is empty.
void EndConsoleLine();
