#include "NameTree.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "CodePage.h"
#include "DmoPack.h"

namespace {

// Code page 949 is Windows' number for the Korean code page.
constexpr unsigned KoreanCodePage = 949;

}  // namespace

bool NameTree::Load(const std::string& root, bool useUtf8, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code failure;
    if (!fs::is_directory(root, failure)) {
        error = "is not a directory";
        return false;
    }
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied,
                                          failure);
    if (failure) {
        error = "cannot be read";
        return false;
    }
    std::vector<std::string> relativePaths;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(failure)) {
        if (failure) {
            error = "cannot be read completely";
            return false;
        }
        std::error_code typeFailure;
        if (!walk->is_regular_file(typeFailure) || typeFailure) {
            continue;
        }
        relativePaths.push_back(walk->path().lexically_relative(root).generic_string());
    }
    if (failure) {
        error = "cannot be read completely";
        return false;
    }

    std::sort(relativePaths.begin(), relativePaths.end());
    paths.clear();
    collisions.clear();
    for (const std::string& path : relativePaths) {
        const std::string inPackName =
            useUtf8 ? path : WideToCodePage(KoreanCodePage, Utf8ToWide(path));
        const uint32_t hash = HashEntryName(inPackName);
        if (!paths.emplace(hash, path).second) {
            collisions.emplace(hash, path);
        }
    }
    return true;
}

const std::string* NameTree::Find(uint32_t hash) const {
    const auto found = paths.find(hash);
    return found != paths.end() ? &found->second : nullptr;
}

std::vector<std::string> NameTree::FindAll(uint32_t hash) const {
    std::vector<std::string> all;
    if (const std::string* first = Find(hash)) {
        all.push_back(*first);
    }
    const auto [begin, end] = collisions.equal_range(hash);
    for (auto i = begin; i != end; ++i) {
        all.push_back(i->second);
    }
    std::sort(all.begin() + (all.empty() ? 0 : 1), all.end());
    return all;
}
