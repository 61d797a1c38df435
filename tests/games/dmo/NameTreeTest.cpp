// Names for hashed entries, from the files of a tree.

#include <gtest/gtest.h>

#include <filesystem>

#include "DmoPack.h"
#include "NameTree.h"
#include "ProcessLocale.h"
#include "support/Links.h"
#include "support/TempDir.h"

namespace {

class NameTreeTest : public ::testing::Test {
protected:
    // Every test installs the process locale first and fails at once if that is impossible, so
    // each Load below runs under it.
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }
    // A fresh temporary directory for each test; every tree is built inside it.
    TestSupport::TempDir dir;
};

// Load walks the tree down through subdirectories and keys each regular file by the hash of its
// path relative to the root, so the empty directory adds nothing and Size is 2.
TEST_F(NameTreeTest, FindsEveryFileByTheHashOfItsRelativePath) {
    dir.WriteFile("tree/a.txt", "");
    dir.WriteFile("tree/sub/deep/b.bin", "");
    dir.MakeDir("tree/empty");
    NameTree names;
    std::string error;
    ASSERT_TRUE(names.Load((dir / "tree").string(), true, error)) << error;
    EXPECT_EQ(names.Size(), 2u);
    ASSERT_NE(names.Find(HashEntryName("sub/deep/b.bin")), nullptr);
    // A name that differs in letter case and uses backslashes hashes alike, and Find returns the
    // path as it lies on disk, with forward slashes.
    EXPECT_EQ(*names.Find(HashEntryName("SUB\\deep\\B.bin")), "sub/deep/b.bin");
    EXPECT_EQ(*names.Find(HashEntryName("a.txt")), "a.txt");
    EXPECT_EQ(names.Find(HashEntryName("empty")), nullptr);
}

// Byte order decides the collision: '.' sorts before '/', which sorts before 'b', so "a.b" < "a/b"
// < "ab" and "a.b" is kept.
TEST_F(NameTreeTest, KeepsTheFirstPathInByteOrderWhenHashesMeet) {
    // Dots and separators do not count in the hash: all three are "ab".
    dir.WriteFile("tree/ab", "");
    dir.WriteFile("tree/a.b", "");
    dir.WriteFile("tree/a/b", "");
    NameTree names;
    std::string error;
    ASSERT_TRUE(names.Load((dir / "tree").string(), true, error)) << error;
    ASSERT_NE(names.Find(HashEntryName("ab")), nullptr);
    EXPECT_EQ(*names.Find(HashEntryName("ab")), "a.b");
}

// A plain file and a path that does not exist give the same error text, and the second Load
// overwrites the error left by the first.
TEST_F(NameTreeTest, RefusesWhatIsNoDirectory) {
    dir.WriteFile("file", "");
    NameTree names;
    std::string error;
    EXPECT_FALSE(names.Load((dir / "file").string(), true, error));
    EXPECT_EQ(error, "is not a directory");
    EXPECT_FALSE(names.Load((dir / "missing").string(), true, error));
    EXPECT_EQ(error, "is not a directory");
}

TEST_F(NameTreeTest, FollowsLinksToDirectoriesAsThePackerDoes) {
    // The packer reaches files through a link to a directory, so their names
    // are in its archives; a link back into the walk it reports and skips.
    dir.WriteFile("shared/icons/sword.tga", "");
    dir.WriteFile("tree/a.txt", "");
    std::string why;
    // The second link points back at the tree's own root, so following it would walk the tree
    // again.
    if (!TestSupport::MakeSymbolicLink(dir / "shared", dir / "tree/linked", why, true) ||
        !TestSupport::MakeSymbolicLink(dir / "tree", dir / "tree/again", why, true)) {
        GTEST_SKIP() << "this system lets no test create a symbolic link: " << why;
    }
    NameTree names;
    std::string error;
    // The root is given with a trailing slash, yet the relative names still start without a
    // separator.
    ASSERT_TRUE(names.Load((dir / "tree").string() + "/", true, error)) << error;
    // Two entries: a.txt and the file reached through the link; the looping link adds none.
    EXPECT_EQ(names.Size(), 2u);
    ASSERT_NE(names.Find(HashEntryName("linked/icons/sword.tga")), nullptr);
    EXPECT_EQ(*names.Find(HashEntryName("linked/icons/sword.tga")), "linked/icons/sword.tga");
    ASSERT_EQ(names.Loops().size(), 1u);
    // The loop note names the link by the path where the walk met it and the target by its
    // canonical path.
    EXPECT_EQ(names.Loops()[0], (dir / "tree/again").string() + " leads back to " +
                                    std::filesystem::canonical(dir / "tree").string() +
                                    ", not followed");
}

}  // namespace
