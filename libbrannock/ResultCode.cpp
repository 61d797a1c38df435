#include "ResultCode.h"

#include <cstdio>
#include <iterator>

namespace LibBrannock {

namespace {

// Indexed by code; null where a code has no text of its own.
constexpr const char* ResultCodeTexts[] = {
    nullptr,                  // Success
    "out of memory",          // OutOfMemory
    "unsupported algorithm",  // UnsupportedAlgorithm
    nullptr,                  // AlgorithmFailure
    "file does not exist",    // FileDoesNotExist
    "cannot open file",       // CannotOpenFile
    "cannot read files",      // CannotReadFiles
    "invalid file",           // InvalidFile
    "invalid CRC or magic",   // InvalidCrcOrMagic
};

}  // namespace

const char* GetResultCodeText(ResultCode code) {
    const int value = static_cast<int>(code);
    if (value < 0 || value >= static_cast<int>(std::size(ResultCodeTexts))) {
        return nullptr;
    }
    return ResultCodeTexts[value];
}

void PrintResultCode(ResultCode code) {
    const char* text = GetResultCodeText(code);
    std::printf("--> ERROR: %s\n", text != nullptr ? text : "unknown");
}

}  // namespace LibBrannock
