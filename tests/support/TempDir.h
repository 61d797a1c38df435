#pragma once

// A fresh, empty directory under the system's temporary directory, removed
// with everything in it when the object goes out of scope. Each object gets
// its own directory, so tests that use it can run in parallel.

#include <gtest/gtest.h>

#ifdef _WIN32
#include "TempDirWindows.h"
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace TestSupport {

#ifndef _WIN32
namespace Detail {

inline unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

inline std::filesystem::path TemporaryBase() { return std::filesystem::temp_directory_path(); }

constexpr bool OpensUpFiles = false;

}  // namespace Detail
#endif

class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> counter{0};
        const auto base = Detail::TemporaryBase();
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (unsigned attempt = 0;; ++attempt) {
            path_ = base / ("korvath-test-" + std::to_string(Detail::ProcessId()) + "-" +
                            std::to_string(stamp) + "-" + std::to_string(counter++));
            std::error_code error;
            if (std::filesystem::create_directory(path_, error)) {
                break;
            }
            if (attempt > 100) {
                ADD_FAILURE() << "cannot create a temporary directory under " << base;
                break;
            }
        }
    }

    ~TempDir() {
        std::error_code error;
        // Directories made unreadable by a test are opened up again first
        // (on Windows read-only files as well, which it will not remove).
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if ((Detail::OpensUpFiles || it->is_directory(error)) && !it->is_symlink(error)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
            }
        }
        std::filesystem::remove_all(path_, error);
    }

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    // The path of `relative` inside the directory.
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

    // Writes `content` to `relative`, creating the parent directories.
    // Returns the full path.
    std::filesystem::path WriteFile(const std::filesystem::path& relative,
                                    std::string_view content) const {
        const auto full = path_ / relative;
        std::error_code error;
        std::filesystem::create_directories(full.parent_path(), error);
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) {
            ADD_FAILURE() << "cannot write " << full;
        }
        return full;
    }

    // The same for a name given as UTF-8 text (a narrow string would be
    // read byte by byte on Windows, not as UTF-8).
    std::filesystem::path WriteFile(const std::string& relative, std::string_view content) const {
        return WriteFile(Utf8Path(relative), content);
    }
    std::filesystem::path WriteFile(const char* relative, std::string_view content) const {
        return WriteFile(Utf8Path(relative), content);
    }

    // Creates `relative` and its parents as directories. Returns the full path.
    std::filesystem::path MakeDir(const std::filesystem::path& relative) const {
        const auto full = path_ / relative;
        std::error_code error;
        std::filesystem::create_directories(full, error);
        if (error) {
            ADD_FAILURE() << "cannot create " << full << ": " << error.message();
        }
        return full;
    }

private:
    // `utf8` as a path: the same bytes on POSIX systems, UTF-16 on Windows.
    static std::filesystem::path Utf8Path(std::string_view utf8) {
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    }

    std::filesystem::path path_;
};

// Reads a whole file as bytes; empty when it cannot be read.
inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

}  // namespace TestSupport
