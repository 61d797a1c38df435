#pragma once

// Symbolic links made by a test, where the system lets the test make them.

#include <filesystem>
#include <string>
#include <system_error>

namespace TestSupport {

// Makes `link` a symbolic link to `target` (a folder's link when `folder`);
// false with the reason in `why` where the system does not let this process
// make one (the standard library of MinGW-w64 has no symbolic links, and
// Windows without the privilege refuses them). A test that needs the link
// skips itself then.
inline bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link,
                             std::string& why, bool folder = false) {
    std::error_code error;
    if (folder) {
        std::filesystem::create_directory_symlink(target, link, error);
    } else {
        std::filesystem::create_symlink(target, link, error);
    }
    if (error) {
        why = error.message();
        return false;
    }
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, error))) {
        why = "the link reported made is not there";
        return false;
    }
    return true;
}

}  // namespace TestSupport
