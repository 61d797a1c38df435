#pragma once

// Named pipes made by a test, where the system keeps them in the file system.
//
//   if (!TestSupport::HasNamedPipes) {
//       GTEST_SKIP() << TestSupport::NoNamedPipes;
//   }
//   ASSERT_EQ(TestSupport::MakeNamedPipe(dir / "pipe"), 0);

#include <filesystem>

#ifdef _WIN32
#include <cerrno>
#else
#include <sys/stat.h>

#include <cerrno>
#endif

namespace TestSupport {

#ifdef _WIN32
constexpr bool HasNamedPipes = false;
#else
constexpr bool HasNamedPipes = true;
#endif

constexpr const char* NoNamedPipes =
    "Windows has no named pipes in the file system (its pipes live under \\\\.\\pipe\\)";

// Makes `path` a named pipe (mode 0600): 0, or the errno value of the failure
// (ENOSYS where HasNamedPipes is false).
inline int MakeNamedPipe(const std::filesystem::path& path) {
#ifdef _WIN32
    (void)path;
    return ENOSYS;
#else
    return ::mkfifo(path.c_str(), 0600) == 0 ? 0 : errno;
#endif
}

}  // namespace TestSupport
