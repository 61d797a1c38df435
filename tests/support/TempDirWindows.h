#pragma once

// What TempDir.h does differently on Windows: the process's id, the user's
// temporary folder as GetTempPathW names it, and read-only files, which
// Windows will not remove until their attribute is cleared.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>

namespace TestSupport::Detail {

inline unsigned long ProcessId() { return GetCurrentProcessId(); }

// The temporary folder of the user (TMP, TEMP, USERPROFILE or the Windows
// folder, in that order), in UTF-16 so that a non-ASCII user name works.
inline std::filesystem::path TemporaryBase() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) {
        return std::filesystem::temp_directory_path();
    }
    return std::filesystem::path(std::wstring(buffer, length));
}

constexpr bool OpensUpFiles = true;

}  // namespace TestSupport::Detail
