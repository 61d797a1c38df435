// The walk hands entries on as each folder is read: order, the skip
// callback, link loops and unreadable folders.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TreeWalk.h"
#include "support/Links.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// What a walk handed on, in order: "f path" for a file (with "+" when the
// listing called it a regular file), "d path" for a directory, "loop path"
// for a link not followed, "unread path" for a directory not read.
struct Recorded {
    std::vector<std::string> events;
    RunOutcome outcome = RunOutcome::Completed;
};

Recorded Record(const fs::path& root, bool sorted,
                const std::function<bool(const fs::path&, bool)>& skip = nullptr) {
    Recorded recorded;
    TreeWalkCallbacks callbacks;
    callbacks.file = [&](const fs::path& file, bool listedRegular) {
        recorded.events.push_back((listedRegular ? "f+ " : "f ") + file.generic_string());
        return RunOutcome::Completed;
    };
    callbacks.directoryNotRead = [&](const fs::path& directory, const std::string&) {
        recorded.events.push_back("unread " + directory.generic_string());
    };
    callbacks.loopSkipped = [&](const fs::path& link, const std::string&) {
        recorded.events.push_back("loop " + link.generic_string());
        return RunOutcome::Completed;
    };
    callbacks.skip = [&](const fs::path& entry, bool isDirectory) {
        if (isDirectory) {
            recorded.events.push_back("d " + entry.generic_string());
        }
        return skip && skip(entry, isDirectory);
    };
    recorded.outcome = WalkTree(root, sorted, callbacks);
    return recorded;
}

// The walk as the file system lists it, depth first: the expected events.
void ListLikeTheSystem(const fs::path& directory, bool sorted, std::vector<std::string>& events) {
    std::vector<fs::directory_entry> listing(fs::directory_iterator(directory), {});
    if (sorted) {
        std::sort(listing.begin(), listing.end(), [](const auto& a, const auto& b) {
            return a.path().filename().native() < b.path().filename().native();
        });
    }
    for (const fs::directory_entry& entry : listing) {
        if (entry.is_directory()) {
            events.push_back("d " + entry.path().generic_string());
            ListLikeTheSystem(entry.path(), sorted, events);
        } else {
            const bool regular = !entry.is_symlink() && entry.is_regular_file();
            events.push_back((regular ? "f+ " : "f ") + entry.path().generic_string());
        }
    }
}

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

class TreeWalkStreamTest : public testing::Test {
protected:
    void SetUp() override {
        // Wide and deep: more levels than the walk keeps listings open for.
        fs::path deep = root();
        for (int level = 0; level < 40; ++level) {
            deep /= "level" + std::to_string(level);
            fs::create_directory(deep);
            Touch(deep / "b.txt");
            Touch(deep / "A.txt");
        }
        for (int i = 0; i < 30; ++i) {
            fs::create_directories(root() / ("wide" + std::to_string(i % 7)) / "sub");
            Touch(root() / ("wide" + std::to_string(i % 7)) / ("file" + std::to_string(i)));
        }
        // Links where the system lets the test make them: the walk must hand
        // them on as it does any other entry.
        linksMade = TestSupport::MakeSymbolicLink(
                        root() / "wide1", root() / "wide0" / "link-to-wide1", noLinks, true) &&
                    TestSupport::MakeSymbolicLink(root() / "wide2" / "file2",
                                                  root() / "wide3" / "link-to-file", noLinks);
    }

    const fs::path& root() const { return dir.Path(); }

    TestSupport::TempDir dir;
    bool linksMade = false;
    std::string noLinks;  // why they were not made
};

TEST_F(TreeWalkStreamTest, HandsOnEveryEntryInTheOrderTheSystemListsThem) {
    for (const bool sorted : {false, true}) {
        std::vector<std::string> expected;
        try {
            ListLikeTheSystem(root(), sorted, expected);
        } catch (const fs::filesystem_error& error) {
            // MinGW-w64's standard library lists no folder past 260 characters.
            GTEST_SKIP() << "the standard library cannot list the deep tree here: " << error.what();
        }
        const Recorded recorded = Record(root(), sorted);
        EXPECT_EQ(recorded.outcome, RunOutcome::Completed);
        EXPECT_EQ(recorded.events, expected) << (sorted ? "sorted" : "as listed");
    }
    // A root given with separators at its end gives the same paths.
    EXPECT_EQ(Record(root().generic_string() + "//", false).events, Record(root(), false).events);
}

TEST_F(TreeWalkStreamTest, SkippedEntriesAreNeitherEnteredNorHandedOn) {
    const Recorded recorded = Record(root(), false, [](const fs::path& entry, bool isDirectory) {
        return (isDirectory && entry.filename() == "level1") || entry.filename() == "file3";
    });
    for (const std::string& event : recorded.events) {
        EXPECT_EQ(event.find("/level1/"), std::string::npos) << event;
        EXPECT_EQ(event.find("file3"), std::string::npos) << event;
    }
    EXPECT_NE(std::find(recorded.events.begin(), recorded.events.end(),
                        "f+ " + (root() / "level0" / "A.txt").generic_string()),
              recorded.events.end());
}

TEST_F(TreeWalkStreamTest, ALinkBackIntoTheWalkIsReportedAndNotFollowed) {
    if (!linksMade ||
        !TestSupport::MakeSymbolicLink(root() / "level0", root() / "level0" / "level1" / "back",
                                       noLinks, true)) {
        GTEST_SKIP() << "cannot make a symbolic link: " << noLinks;
    }
    const Recorded recorded = Record(root(), false);
    EXPECT_EQ(recorded.outcome, RunOutcome::Completed);
    const std::string loop = "loop " + (root() / "level0" / "level1" / "back").generic_string();
    EXPECT_EQ(std::count(recorded.events.begin(), recorded.events.end(), loop), 1);
    for (const std::string& event : recorded.events) {
        EXPECT_EQ(event.find("/back/"), std::string::npos) << event;
    }
}

TEST_F(TreeWalkStreamTest, AnUnreadableDirectoryStopsTheWalk) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows folder has no read permission that a test can take away";
#else
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every directory";
    }
#endif
    fs::permissions(root() / "wide4", fs::perms::none);
    const Recorded recorded = Record(root(), false);
    EXPECT_EQ(recorded.outcome, RunOutcome::Aborted);
    EXPECT_EQ(recorded.events.back(), "unread " + (root() / "wide4").generic_string());
}

TEST(TreeWalkRootTest, AMissingRootIsNotRead) {
    TestSupport::TempDir dir;
    const Recorded recorded = Record(dir.Path() / "missing", false);
    EXPECT_EQ(recorded.outcome, RunOutcome::Aborted);
    EXPECT_EQ(recorded.events,
              std::vector<std::string>{"unread " + (dir.Path() / "missing").generic_string()});
}

}  // namespace
