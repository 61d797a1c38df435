/*
 * Tests the platform layer that wraps file, folder, lock, text-conversion and process calls behind
 * UTF-8 paths, with results given as error numbers such as ENOENT and EEXIST on Windows and POSIX
 * alike. Most tests derive from PlatformTest, which gives each one a fresh temporary folder and
 * its path as text in root. The helpers create files through the layer itself and read them back
 * with ReadAll and List, so a name has to survive writing, reading and listing. MakeSymbolicLink
 * makes links for the tests that need them, and those tests skip themselves where the system
 * refuses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform.h"
#include "support/TempDir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

// How GoogleTest prints a kind in a failure (found by argument-dependent
// lookup, hence in the kind's namespace).
namespace LibBrannock::Platform {
// The array is indexed by the enum's integer value, so its names must stay in the order of
// FileKind's values.
static std::ostream& operator<<(std::ostream& out, FileKind kind) {
    const char* const names[] = {"Missing", "Regular", "Folder", "Link", "Other"};
    return out << names[static_cast<int>(kind)];
}
}  // namespace LibBrannock::Platform

namespace {

namespace Platform = LibBrannock::Platform;
using Platform::FileKind;
using Platform::FileStatus;

// Names that take every road of the text conversions: non-ASCII letters,
// Hangul inside and outside the older Korean character set (the last two
// exist only in code page 949's extension), characters outside the Basic
// Multilingual Plane (surrogate pairs in UTF-16) and a combining accent.
const char* const AwkwardNames[] = {
    "plain.txt",        "가한.txt",      "뷁똠쀍.dat",        "Ärger ß ø é.txt",
    "日本語のファイル", "😀 two 𝄞 pairs", "e\u0301 combining", "a b'c;d&e(f)g",
};

// Joins with a forward slash on every system; the tests pass these paths to the layer on Windows
// as well.
std::string Join(const std::string& folder, std::string_view name) {
    return folder + "/" + std::string(name);
}

// Creates `path` holding `content`.
void CreateWith(const std::string& path, std::string_view content) {
    // An ASSERT failing in a void helper returns from the helper only, so the calling test goes on
    // after a failed create.
    int descriptor = -1;
    ASSERT_EQ(Platform::CreateExclusive(path, descriptor), 0) << path;
    size_t written = 0;
    EXPECT_EQ(Platform::WriteAt(descriptor, content.data(), content.size(), 0, written), 0);
    // A short write shows here, since the reported count is compared with the requested size;
    // empty content writes nothing and leaves an empty file.
    EXPECT_EQ(written, content.size());
    EXPECT_EQ(Platform::CloseFile(descriptor), 0);
}

// Everything from the descriptor's position to the end.
std::string ReadRest(int descriptor) {
    std::string content;
    char buffer[4096];
    size_t got = 0;
    // The loop ends at the first call that fails or yields no bytes; a success with got at 0 marks
    // the end of the file, and an error ends it with whatever was read so far.
    while (Platform::ReadSome(descriptor, buffer, sizeof buffer, got) == 0 && got > 0) {
        content.append(buffer, got);
    }
    return content;
}

// The whole file at `path`, or "<error N>" when it cannot be opened.
std::string ReadAll(const std::string& path) {
    int descriptor = -1;
    // The error number is put into the returned text, so a comparison with expected content fails
    // and shows which error it was.
    if (const int error = Platform::OpenForReading(path, descriptor); error != 0) {
        return "<error " + std::to_string(error) + ">";
    }
    std::string content = ReadRest(descriptor);
    Platform::CloseFile(descriptor);
    return content;
}

// Ordering uses the name only, so sorting a listing puts entries in name order regardless of kind,
// while equality still compares both fields.
struct Listed {
    std::string name;
    FileKind kind;
    bool operator==(const Listed&) const = default;
    bool operator<(const Listed& other) const { return name < other.name; }
};

std::ostream& operator<<(std::ostream& out, const Listed& entry) {
    return out << entry.name << " (" << entry.kind << ")";
}

// Drains the listing until Next returns false, then checks Error, so a listing cut short by a
// failure fails the calling test. Entries are sorted so the result can be compared with a fixed
// vector whatever order the system returns them in.
std::vector<Listed> List(const std::string& folder) {
    std::vector<Listed> entries;
    Platform::FolderListing listing(folder);
    Platform::FolderEntry entry;
    while (listing.Next(entry)) {
        entries.push_back({entry.name, entry.kind});
    }
    EXPECT_EQ(listing.Error(), 0) << folder;
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The return value of StatusOf is ignored: a missing path shows through the kind, which is set to
// Missing, as the rename checks in the first test confirm.
FileKind KindOf(const std::string& path, bool followLinks = true) {
    FileStatus status;
    Platform::StatusOf(path, status, followLinks);
    return status.kind;
}

// Makes `link` a symbolic link to the file (or, when `folder`, the folder)
// `target`; false with the reason in `why` where the system does not let
// this process make one.
bool MakeSymbolicLink(const std::string& target, const std::string& link, std::string& why,
                      bool folder = false) {
#ifdef _WIN32
    // The standard library of this compiler has no symbolic links on
    // Windows; without the developer mode or the privilege Windows refuses
    // them as well.
    if (!CreateSymbolicLinkW(Platform::NativePath(link).c_str(),
                             Platform::NativePath(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                                 (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0))) {
        // GetLastError is read at once, before any other call can replace it.
        why = "error " + std::to_string(GetLastError());
        return false;
    }
    // Some systems report success and make nothing.
    FileStatus status;
    // The reason is set before the check so it is in place if the check finds nothing; on success
    // the caller does not read it.
    why = "the link reported made is not there";
    // Looking without following links finds the link itself, so the check does not depend on the
    // target.
    return Platform::StatusOf(link, status, false) == 0;
#else
    (void)folder;  // the same link on POSIX systems
    // The error_code overload reports failure without throwing, so a refused link turns into a
    // skipped test rather than an exception.
    std::error_code error;
    std::filesystem::create_symlink(Platform::NativePath(target), Platform::NativePath(link),
                                    error);
    why = error.message();
    return !error;
#endif
}

class PlatformTest : public ::testing::Test {
protected:
    // The folder is declared before root, so it is constructed first and root can take its path;
    // swapping the two members would read the path of an unbuilt object.
    TestSupport::TempDir dir;
    const std::string root = Platform::PathText(dir.Path());
};

// For each awkward name a folder and a file inside it carry the name, and the file's content is
// the name itself, so content, size and listing all test the same text.
TEST_F(PlatformTest, AwkwardNamesRoundTripThroughEveryNameOperation) {
    for (const char* name : AwkwardNames) {
        SCOPED_TRACE(name);
        const std::string folder = Join(root, std::string("in ") + name);
        ASSERT_TRUE(std::filesystem::create_directory(Platform::NativePath(folder)));
        const std::string path = Join(folder, name);
        CreateWith(path, name);

        FileStatus status;
        ASSERT_EQ(Platform::StatusOf(path, status), 0);
        EXPECT_EQ(status.kind, FileKind::Regular);
        // The size is the byte length of the name's UTF-8 text, because CreateWith wrote the name
        // as the content.
        EXPECT_EQ(status.size, std::string_view(name).size());
        EXPECT_EQ(List(folder), (std::vector<Listed>{{name, FileKind::Regular}}));
        EXPECT_EQ(ReadAll(path), name);

        const std::string moved = path + " moved";
        const std::string linked = path + " linked";
        ASSERT_EQ(Platform::Rename(path, moved), 0);
        // Link makes a second name for the same file: both names report the same device and inode,
        // and the content survives removing the first name.
        ASSERT_EQ(Platform::Link(moved, linked), 0);
        EXPECT_EQ(List(folder),
                  (std::vector<Listed>{{std::string(name) + " linked", FileKind::Regular},
                                       {std::string(name) + " moved", FileKind::Regular}}));
        FileStatus movedStatus;
        FileStatus linkedStatus;
        ASSERT_EQ(Platform::StatusOf(moved, movedStatus), 0);
        ASSERT_EQ(Platform::StatusOf(linked, linkedStatus), 0);
        EXPECT_EQ(movedStatus.device, linkedStatus.device);
        EXPECT_EQ(movedStatus.inode, linkedStatus.inode);
        // After the rename the old name is gone; StatusOf reports ENOENT and still sets the kind
        // to Missing.
        EXPECT_EQ(Platform::StatusOf(path, status), ENOENT);
        EXPECT_EQ(status.kind, FileKind::Missing);

        EXPECT_EQ(Platform::Unlink(moved), 0);
        // Reading through the remaining name after the other is removed shows the data stays until
        // its last name is unlinked.
        EXPECT_EQ(ReadAll(linked), name);
        EXPECT_EQ(Platform::Unlink(linked), 0);
        EXPECT_EQ(List(folder), std::vector<Listed>{});
    }
}

// Checks that the layer's text conversions match what std::filesystem does with the same native
// paths, so files made by standard streams are found by the layer and listed back under the same
// names.
TEST_F(PlatformTest, NativePathAndPathTextAgreeWithTheStandardLibrary) {
    for (const char* name : AwkwardNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Platform::PathText(Platform::NativePath(name)), name);
        // A stream opened through NativePath makes the name the layer lists.
        std::ofstream(Platform::NativePath(Join(root, name)), std::ios::binary) << "x";
        EXPECT_EQ(ReadAll(Join(root, name)), "x");
    }
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        // The names read back through directory_iterator and PathText must be exactly the
        // originals; both lists are sorted because iteration order is not fixed.
        listed.push_back(Platform::PathText(entry.path().filename()));
    }
    std::vector<std::string> expected(std::begin(AwkwardNames), std::end(AwkwardNames));
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

TEST_F(PlatformTest, CreateExclusiveRefusesWhatExists) {
    const std::string file = Join(root, "file");
    const std::string folder = Join(root, "folder");
    CreateWith(file, "kept");
    ASSERT_TRUE(std::filesystem::create_directory(Platform::NativePath(folder)));

    for (const std::string& path : {file, folder}) {
        int descriptor = -1;
        // EEXIST is returned for an existing folder just as for a file.
        EXPECT_EQ(Platform::CreateExclusive(path, descriptor), EEXIST) << path;
        // On refusal the descriptor stays at -1, so a caller cannot mistake it for an open file.
        EXPECT_EQ(descriptor, -1);
    }
    // The refused create must not have truncated or rewritten the existing file.
    EXPECT_EQ(ReadAll(file), "kept");
    int descriptor = -1;
    // A missing parent folder gives ENOENT rather than EEXIST.
    EXPECT_EQ(Platform::CreateExclusive(Join(root, "missing/file"), descriptor), ENOENT);
}

TEST_F(PlatformTest, WriteAtPlacesBytesAndTruncateCutsAndExtends) {
    const std::string path = Join(root, "positions");
    int descriptor = -1;
    ASSERT_EQ(Platform::CreateExclusive(path, descriptor), 0);
    size_t written = 0;
    // Writing 5 bytes at offset 6 of an empty file leaves six zero bytes ahead of them, 11 bytes
    // in all.
    ASSERT_EQ(Platform::WriteAt(descriptor, "world", 5, 6, written), 0);
    EXPECT_EQ(ReadAll(path), std::string("\0\0\0\0\0\0world", 11));
    ASSERT_EQ(Platform::WriteAt(descriptor, "hello ", 6, 0, written), 0);
    EXPECT_EQ(ReadAll(path), "hello world");
    // A write at offset 70000 extends the file to 70001 bytes, which the status taken through the
    // still open descriptor reports.
    ASSERT_EQ(Platform::WriteAt(descriptor, "!", 1, 70000, written), 0);

    FileStatus status;
    ASSERT_EQ(Platform::StatusOfOpen(descriptor, status), 0);
    EXPECT_EQ(status.kind, FileKind::Regular);
    EXPECT_EQ(status.size, 70001u);
    FileStatus byName;
    ASSERT_EQ(Platform::StatusOf(path, byName), 0);
    // Status through the descriptor and status through the name agree on device and inode, so both
    // refer to the same file.
    EXPECT_EQ(byName.device, status.device);
    EXPECT_EQ(byName.inode, status.inode);

    // Truncate cuts the 70001 bytes down to 5, then extends to 8 with zero bytes.
    ASSERT_EQ(Platform::Truncate(descriptor, 5), 0);
    EXPECT_EQ(ReadAll(path), "hello");
    ASSERT_EQ(Platform::Truncate(descriptor, 8), 0);
    EXPECT_EQ(ReadAll(path), std::string("hello\0\0\0", 8));
    // Both syncs are checked for success only; the folder is synced after the file is closed.
    ASSERT_EQ(Platform::SyncData(descriptor), 0);
    EXPECT_EQ(Platform::CloseFile(descriptor), 0);
    EXPECT_EQ(Platform::SyncFolder(root), 0);
}

TEST_F(PlatformTest, RenameReplacesAFileThatIsOpen) {
    const std::string target = Join(root, "archive");
    const std::string temporary = Join(root, "archive.new");
    CreateWith(target, "old bytes");
    CreateWith(temporary, "new bytes");

    int reader = -1;
    // The reader opens the old file before the rename, to show that replacing the name leaves an
    // already open descriptor on the old contents.
    ASSERT_EQ(Platform::OpenForReading(target, reader), 0);
    ASSERT_EQ(Platform::Rename(temporary, target), 0);
    EXPECT_EQ(ReadAll(target), "new bytes");
    EXPECT_EQ(KindOf(temporary), FileKind::Missing);
    // The reader that had it open keeps the old file.
    EXPECT_EQ(ReadRest(reader), "old bytes");
    EXPECT_EQ(Platform::CloseFile(reader), 0);

    // The temporary name is gone after the first rename, so a second one finds no source and gives
    // ENOENT.
    EXPECT_EQ(Platform::Rename(temporary, target), ENOENT);

    // A read-only file is replaced as well, open or not, and nothing is
    // left beside it.
    std::filesystem::permissions(Platform::NativePath(target), std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::replace);
    // The first round replaces the read-only target with no reader open; the second opens a reader
    // on the target holding "second" first, and that reader keeps "second" while the name now
    // gives "third".
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open);
        CreateWith(temporary, open ? "third" : "second");
        if (open) {
            ASSERT_EQ(Platform::OpenForReading(target, reader), 0);
        }
        EXPECT_EQ(Platform::Rename(temporary, target), 0);
        EXPECT_EQ(ReadAll(target), open ? "third" : "second");
        if (open) {
            EXPECT_EQ(ReadRest(reader), "second");
            EXPECT_EQ(Platform::CloseFile(reader), 0);
        }
    }
    EXPECT_EQ(List(root), (std::vector<Listed>{{"archive", FileKind::Regular}}));
}

TEST_F(PlatformTest, UnlinkRemovesReadOnlyFilesAndLinksButNoFolder) {
    const std::string readOnly = Join(root, "read-only");
    CreateWith(readOnly, "x");
    std::filesystem::permissions(Platform::NativePath(readOnly), std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::replace);
    // Unlink succeeds although the file's permissions leave the owner only read access.
    EXPECT_EQ(Platform::Unlink(readOnly), 0);
    EXPECT_EQ(KindOf(readOnly), FileKind::Missing);

    const std::string folder = Join(root, "folder");
    ASSERT_TRUE(std::filesystem::create_directory(Platform::NativePath(folder)));
    // Unlink refuses a folder with some nonzero error, which the test does not pin, and the folder
    // stays.
    EXPECT_NE(Platform::Unlink(folder), 0);
    EXPECT_EQ(KindOf(folder), FileKind::Folder);
    // Removing a name that does not exist gives ENOENT.
    EXPECT_EQ(Platform::Unlink(Join(root, "missing")), ENOENT);
}

TEST_F(PlatformTest, LinksAreSeenAndNeverFollowedWhereTheCallSaysSo) {
    const std::string target = Join(root, "target");
    const std::string link = Join(root, "link");
    CreateWith(target, "target bytes");
    std::string why;
    if (!MakeSymbolicLink(target, link, why)) {
        GTEST_SKIP() << "this system lets no test create a symbolic link: " << why;
    }

    // Followed, the link reports its target's kind; not followed, it reports Link, and the listing
    // shows the link's own kind, not the target's.
    EXPECT_EQ(KindOf(link), FileKind::Regular);
    EXPECT_EQ(KindOf(link, false), FileKind::Link);
    EXPECT_EQ(List(root),
              (std::vector<Listed>{{"link", FileKind::Link}, {"target", FileKind::Regular}}));
    EXPECT_EQ(ReadAll(link), "target bytes");

    int descriptor = -1;
    // The link's name counts as taken: CreateExclusive gives EEXIST rather than creating through
    // it.
    EXPECT_EQ(Platform::CreateExclusive(link, descriptor), EEXIST);
    // OpenForLocking refuses a link with ELOOP whether or not it is allowed to create, so no lock
    // is taken on a file reached through a link.
    EXPECT_EQ(Platform::OpenForLocking(link, true, descriptor), ELOOP);
    EXPECT_EQ(Platform::OpenForLocking(link, false, descriptor), ELOOP);

    // Removing the link leaves the target and its bytes in place.
    EXPECT_EQ(Platform::Unlink(link), 0);
    EXPECT_EQ(KindOf(link, false), FileKind::Missing);
    EXPECT_EQ(ReadAll(target), "target bytes");
}

TEST_F(PlatformTest, ListingReportsKindsAndErrors) {
    CreateWith(Join(root, "file"), "");
    ASSERT_TRUE(std::filesystem::create_directory(Platform::NativePath(Join(root, "sub"))));
    EXPECT_EQ(List(root),
              (std::vector<Listed>{{"file", FileKind::Regular}, {"sub", FileKind::Folder}}));
    EXPECT_EQ(List(Join(root, "sub")), std::vector<Listed>{});

    struct Case {
        std::string folder;
        int error;
    };
    // A missing folder gives ENOENT and a regular file ENOTDIR; in both cases Next returns false
    // at once and Error reports the cause.
    const Case cases[] = {
        {Join(root, "missing"), ENOENT},
        {Join(root, "file"), ENOTDIR},
    };
    for (const Case& c : cases) {
        Platform::FolderListing listing(c.folder);
        Platform::FolderEntry entry;
        EXPECT_FALSE(listing.Next(entry)) << c.folder;
        EXPECT_EQ(listing.Error(), c.error) << c.folder;
    }
}

TEST_F(PlatformTest, LockIsBusyFromASecondDescriptorAndFreeAfterClose) {
    const std::string path = Join(root, ".lock");
    int missing = -1;
    // With the second argument false the lock file is not created, so opening a missing one gives
    // ENOENT; the next call passes true and creates it.
    EXPECT_EQ(Platform::OpenForLocking(path, false, missing), ENOENT);

    int first = -1;
    int second = -1;
    int third = -1;
    ASSERT_EQ(Platform::OpenForLocking(path, true, first), 0);
    ASSERT_EQ(Platform::OpenForLocking(path, false, second), 0);
    ASSERT_EQ(Platform::OpenForLocking(path, false, third), 0);
    // Opened for reading only, the lock file cannot be written through.
    size_t written = 0;
    EXPECT_NE(Platform::WriteAt(first, "owner", 5, 0, written), 0);
    // The write through the lock descriptor failed, so the content is written by a standard stream
    // outside the layer.
    std::ofstream(Platform::NativePath(path), std::ios::binary) << "owner";

    // As used here, the second argument of LockFile asks for an exclusive lock and the third for
    // waiting; without waiting, a held exclusive lock refuses both an exclusive and a shared
    // request with EWOULDBLOCK at once.
    ASSERT_EQ(Platform::LockFile(first, true, false), 0);
    EXPECT_EQ(Platform::LockFile(second, true, false), EWOULDBLOCK);
    EXPECT_EQ(Platform::LockFile(second, false, false), EWOULDBLOCK);
    // The lock keeps others from the lock, not from the file's bytes.
    EXPECT_EQ(ReadAll(path), "owner");

    // A waiting locker gets the lock when the holder's descriptor closes.
    int waited = -1;
    // The waiter blocks on the lock held through first; closing first releases it, and join makes
    // sure waited holds the waiter's result before it is read.
    std::thread waiter([&] { waited = Platform::LockFile(second, true, true); });
    EXPECT_EQ(Platform::CloseFile(first), 0);
    waiter.join();
    EXPECT_EQ(waited, 0);
    // The waiter's descriptor now holds the exclusive lock, so a shared request from third is
    // refused.
    EXPECT_EQ(Platform::LockFile(third, false, false), EWOULDBLOCK);
    // Closing second frees the lock for the shared checks below.
    EXPECT_EQ(Platform::CloseFile(second), 0);

    // Shared locks go together and keep out an exclusive one.
    int fourth = -1;
    ASSERT_EQ(Platform::OpenForLocking(path, false, fourth), 0);
    EXPECT_EQ(Platform::LockFile(third, false, false), 0);
    EXPECT_EQ(Platform::LockFile(fourth, false, false), 0);
    int fifth = -1;
    ASSERT_EQ(Platform::OpenForLocking(path, false, fifth), 0);
    // With third and fourth both holding shared locks, an exclusive request from fifth is refused.
    EXPECT_EQ(Platform::LockFile(fifth, true, false), EWOULDBLOCK);
    for (const int descriptor : {third, fourth, fifth}) {
        EXPECT_EQ(Platform::CloseFile(descriptor), 0);
    }
}

TEST(PlatformCodePageTest, Converts949WithQuestionMarksForWhatItLacks) {
    struct Case {
        std::u32string text;
        std::string expected;
    };
    const Case cases[] = {
        {U"", ""},
        {U"data/Effect.txt", "data/Effect.txt"},
        {U"가한", "\xb0\xa1\xc7\xd1"},
        {U"a/가한.txt", "a/\xb0\xa1\xc7\xd1.txt"},
        {U"\u0E01", "?"},          // Thai: not in the code page
        {U"a\U0001F600b", "a?b"},  // outside the BMP: one "?", not two
        {U"\U0001D11E\u0E01가", "??\xb0\xa1"},
    };
    for (const Case& c : cases) {
        std::string converted;
        // ToCodePage returns true even when characters were replaced by "?", so a true result does
        // not mean the text converted without loss.
        EXPECT_TRUE(Platform::ToCodePage(949, c.text, converted));
        EXPECT_EQ(converted, c.expected) << c.expected;
    }

    // Hangul outside the older character set is in the extension: two
    // bytes with a lead byte from 0x81 on, never "?".
    std::string converted;
    ASSERT_TRUE(Platform::ToCodePage(949, U"뷁", converted));
    ASSERT_EQ(converted.size(), 2u);
    EXPECT_GE(static_cast<unsigned char>(converted[0]), 0x81);
}

TEST(PlatformCodePageTest, RefusesACodePageTheSystemLacks) {
    std::string converted;
    // An unknown code page number makes ToCodePage return false instead of producing question
    // marks.
    EXPECT_FALSE(Platform::ToCodePage(999999, U"a", converted));
}

TEST_F(PlatformTest, PathsLongerThan260CharactersWork) {
    // Four folders of 100 characters each (UTF-16 units; 106 bytes of UTF-8),
    // within every system's limit for one name.
    std::vector<std::string> folders;
    std::string folder = root;
    for (int level = 0; level < 4; ++level) {
        // Each level uses its own letter, 'a' to 'd', so the check on ResolvedFolder below can
        // look for the deepest name.
        folder = Join(folder, std::string(98, static_cast<char>('a' + level)) + "가한");
        ASSERT_TRUE(std::filesystem::create_directory(Platform::NativePath(folder))) << level;
        folders.push_back(folder);
    }
    const std::string path = Join(folder, "뷁 file.txt");
    // Four long folders plus the file name put the path past 400 bytes, well beyond the
    // 260-character limit of classic Windows paths.
    ASSERT_GT(path.size(), 400u);

    CreateWith(path, "deep");
    EXPECT_EQ(ReadAll(path), "deep");
    EXPECT_EQ(KindOf(path), FileKind::Regular);
    EXPECT_EQ(List(folder), (std::vector<Listed>{{"뷁 file.txt", FileKind::Regular}}));
    const std::string resolved = Platform::ResolvedFolder(folder);
    // The resolved text must keep the deepest folder name whole, the one made of 'd' letters.
    EXPECT_TRUE(resolved.ends_with(std::string(98, 'd') + "가한")) << resolved;

    const std::string moved = Join(folder, "moved");
    ASSERT_EQ(Platform::Rename(path, moved), 0);
    // Link recreates the old name as a second name of the moved file, so both names are unlinked
    // at the end.
    ASSERT_EQ(Platform::Link(moved, path), 0);
    int descriptor = -1;
    ASSERT_EQ(Platform::OpenForLocking(Join(folder, ".lock"), true, descriptor), 0);
    EXPECT_EQ(Platform::LockFile(descriptor, true, false), 0);
    EXPECT_EQ(Platform::CloseFile(descriptor), 0);
    // A standard stream opened through NativePath must reach the deep path as well; extraction
    // with >> reads up to the first whitespace, and "deep" has none.
    std::ifstream stream(Platform::NativePath(moved), std::ios::binary);
    std::string streamed;
    stream >> streamed;
    EXPECT_EQ(streamed, "deep");
    stream.close();

    // The lock file made by OpenForLocking is removed along with the two file names, leaving the
    // deepest folder empty.
    for (const std::string& name : {path, moved, Join(folder, ".lock")}) {
        EXPECT_EQ(Platform::Unlink(name), 0) << name;
    }
    // The temporary folder's own removal may not reach this deep.
    for (auto level = folders.rbegin(); level != folders.rend(); ++level) {
        std::error_code error;
        // Folders are removed deepest first, since std::filesystem::remove deletes only an empty
        // folder.
        EXPECT_TRUE(std::filesystem::remove(Platform::NativePath(*level), error)) << *level;
    }
}

TEST_F(PlatformTest, ResolvedFolderIsAbsoluteWithoutDotsAndStable) {
    ASSERT_TRUE(std::filesystem::create_directory(Platform::NativePath(Join(root, "가한"))));
    const std::string resolved = Platform::ResolvedFolder(Join(root, "가한"));
    ASSERT_FALSE(resolved.empty());
    EXPECT_TRUE(resolved.ends_with("가한")) << resolved;
    // Dot and dot-dot parts are resolved away, giving exactly the text of the plain path.
    EXPECT_EQ(Platform::ResolvedFolder(Join(root, "가한/../가한/.")), resolved);
    // A missing folder gives an empty string rather than an error number.
    EXPECT_EQ(Platform::ResolvedFolder(Join(root, "missing")), "");
}

// Writes `content` into the new file `name` beneath `folder`.
int CreateBeneath(const Platform::FolderHandle& folder, const std::string& name,
                  std::string_view content) {
    int descriptor = -1;
    // On failure the descriptor must still be -1, and the error is handed back so tests can expect
    // EEXIST or EINVAL through this helper.
    if (const int error = folder.CreateNewFile(name, descriptor); error != 0) {
        EXPECT_EQ(descriptor, -1) << name;
        return error;
    }
    size_t written = 0;
    EXPECT_EQ(Platform::WriteAt(descriptor, content.data(), content.size(), 0, written), 0);
    EXPECT_EQ(Platform::CloseFile(descriptor), 0);
    return 0;
}

TEST_F(PlatformTest, FolderHandleMakesOpensCreatesAndRemovesOneLevelAtATime) {
    Platform::FolderHandle top;
    EXPECT_FALSE(top.IsOpen());
    ASSERT_EQ(top.Open(root), 0);
    ASSERT_TRUE(top.IsOpen());

    ASSERT_EQ(top.MakeFolder("가한 sub"), 0);
    // MakeFolder refuses an existing name with EEXIST; later checks show the same for a name held
    // by a file.
    EXPECT_EQ(top.MakeFolder("가한 sub"), EEXIST);
    EXPECT_EQ(KindOf(Join(root, "가한 sub")), FileKind::Folder);
    Platform::FolderHandle sub;
    ASSERT_EQ(top.OpenFolder("가한 sub", sub), 0);
    ASSERT_TRUE(sub.IsOpen());

    ASSERT_EQ(CreateBeneath(sub, "뷁.txt", "beneath"), 0);
    EXPECT_EQ(ReadAll(Join(root, "가한 sub/뷁.txt")), "beneath");
    // A second create under an existing name is refused, and the first content stays as it was.
    EXPECT_EQ(CreateBeneath(sub, "뷁.txt", "again"), EEXIST);
    EXPECT_EQ(ReadAll(Join(root, "가한 sub/뷁.txt")), "beneath");
    EXPECT_EQ(top.MakeFolder("가한 sub"), EEXIST);
    EXPECT_EQ(sub.MakeFolder("뷁.txt"), EEXIST);

    Platform::FolderHandle refused;
    // OpenFolder on a file gives ENOTDIR and on a missing name ENOENT; the handle stays closed
    // after both.
    EXPECT_EQ(sub.OpenFolder("뷁.txt", refused), ENOTDIR);
    EXPECT_EQ(sub.OpenFolder("missing", refused), ENOENT);
    EXPECT_FALSE(refused.IsOpen());

    // A folder is not removed, a file is, and a missing name is told.
    EXPECT_NE(top.Remove("가한 sub"), 0);
    EXPECT_EQ(KindOf(Join(root, "가한 sub")), FileKind::Folder);
    EXPECT_EQ(sub.Remove("뷁.txt"), 0);
    EXPECT_EQ(sub.Remove("뷁.txt"), ENOENT);
    EXPECT_EQ(List(Join(root, "가한 sub")), std::vector<Listed>{});

    // A read-only file goes as Unlink removes it.
    ASSERT_EQ(CreateBeneath(sub, "read-only", "x"), 0);
    std::filesystem::permissions(Platform::NativePath(Join(root, "가한 sub/read-only")),
                                 std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::replace);
    EXPECT_EQ(sub.Remove("read-only"), 0);
    EXPECT_EQ(KindOf(Join(root, "가한 sub/read-only")), FileKind::Missing);

    // Moves hand the open folder over.
    Platform::FolderHandle moved(std::move(sub));
    // The moved-from handle reports closed, and only the new handle still reaches the folder.
    EXPECT_FALSE(sub.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    ASSERT_EQ(CreateBeneath(moved, "after the move", ""), 0);
    EXPECT_EQ(KindOf(Join(root, "가한 sub/after the move")), FileKind::Regular);

    CreateWith(Join(root, "file"), "");
    Platform::FolderHandle other;
    // Failed opens leave the handle closed, each giving the error for its own cause.
    EXPECT_EQ(other.Open(Join(root, "missing")), ENOENT);
    EXPECT_EQ(other.Open(Join(root, "file")), ENOTDIR);
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(PlatformTest, FolderHandleStaysWithItsFolderWhenThePathChanges) {
    const std::string before = Join(root, "before");
    ASSERT_TRUE(std::filesystem::create_directory(Platform::NativePath(before)));
    Platform::FolderHandle folder;
    // The handle stays with the folder itself, not its path: after the rename, files made through
    // it land in "after", and the new folder made at the old path stays empty.
    ASSERT_EQ(folder.Open(before), 0);
    ASSERT_EQ(Platform::Rename(before, Join(root, "after")), 0);
    // A new folder at the old path does not take the handle's names.
    ASSERT_TRUE(std::filesystem::create_directory(Platform::NativePath(before)));

    ASSERT_EQ(CreateBeneath(folder, "file", "in after"), 0);
    EXPECT_EQ(ReadAll(Join(root, "after/file")), "in after");
    EXPECT_EQ(List(before), std::vector<Listed>{});
}

TEST_F(PlatformTest, FolderHandleNeverWritesThroughALink) {
    const std::string outside = Join(root, "outside");
    const std::string inside = Join(root, "inside");
    ASSERT_TRUE(std::filesystem::create_directory(Platform::NativePath(outside)));
    ASSERT_TRUE(std::filesystem::create_directory(Platform::NativePath(inside)));
    CreateWith(Join(outside, "target"), "outside bytes");
    std::string why;
    if (!MakeSymbolicLink(outside, Join(inside, "folder link"), why, true) ||
        !MakeSymbolicLink(Join(outside, "target"), Join(inside, "file link"), why)) {
        GTEST_SKIP() << "this system lets no test create a symbolic link: " << why;
    }

    Platform::FolderHandle folder;
    ASSERT_EQ(folder.Open(inside), 0);
    for (const char* link : {"folder link", "file link"}) {
        Platform::FolderHandle child;
        const int error = folder.OpenFolder(link, child);
        // Either ELOOP or ENOTDIR is accepted for a link; the binding check is that the child
        // handle stays closed.
        EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << link << ": " << error;
        EXPECT_FALSE(child.IsOpen()) << link;
    }
    EXPECT_EQ(folder.MakeFolder("folder link"), EEXIST);
    // The file link's name counts as taken, so the create fails with EEXIST and the outside file
    // keeps its bytes.
    EXPECT_EQ(CreateBeneath(folder, "file link", "written through"), EEXIST);
    EXPECT_EQ(ReadAll(Join(outside, "target")), "outside bytes");

    // A link is removed itself, never what it leads to.
    EXPECT_EQ(folder.Remove("file link"), 0);
    EXPECT_EQ(folder.Remove("folder link"), 0);
    EXPECT_EQ(List(inside), std::vector<Listed>{});
    EXPECT_EQ(List(outside), (std::vector<Listed>{{"target", FileKind::Regular}}));

    // The top folder itself may be reached through a link.
    ASSERT_TRUE(MakeSymbolicLink(outside, Join(root, "top link"), why, true)) << why;
    Platform::FolderHandle throughLink;
    // Only names beneath a handle refuse links; Open follows a link given as the top path.
    ASSERT_EQ(throughLink.Open(Join(root, "top link")), 0);
    ASSERT_EQ(CreateBeneath(throughLink, "new", "n"), 0);
    EXPECT_EQ(ReadAll(Join(outside, "new")), "n");
}

TEST_F(PlatformTest, FolderHandleRefusesNamesThatAreNotOneWindowsName) {
#ifndef _WIN32
    GTEST_SKIP() << "a POSIX name may hold any byte but '/', and callers never pass one";
#endif
    Platform::FolderHandle folder;
    ASSERT_EQ(folder.Open(root), 0);
    ASSERT_TRUE(std::filesystem::create_directory(Platform::NativePath(Join(root, "sub"))));
    CreateWith(Join(root, "sub/file"), "kept");
    // The refused names cover empty and dot names, separators and drive prefixes, stream syntax,
    // reserved device names with or without an extension or trailing space, names ending in a dot
    // or a space, wildcard characters and a control character. Each of the four name operations
    // must answer EINVAL for every one of them.
    const char* const refused[] = {
        "",      ".",       "..",  "sub/file", "sub\\file", "c:file",   "file:stream",
        "CON",   "con.txt", "Nul", "aux .x",   "COM1",      "lpt9.log", "CONIN$",
        "name.", "name ",   "a<b", "a|b",      "a?b",       "a*b",      "tab\there",
    };
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        int descriptor = -1;
        Platform::FolderHandle child;
        EXPECT_EQ(folder.MakeFolder(name), EINVAL);
        EXPECT_EQ(folder.CreateNewFile(name, descriptor), EINVAL);
        EXPECT_EQ(folder.OpenFolder(name, child), EINVAL);
        EXPECT_EQ(folder.Remove(name), EINVAL);
        EXPECT_FALSE(child.IsOpen());
    }
    // None of the refused calls touched the file already inside sub.
    EXPECT_EQ(ReadAll(Join(root, "sub/file")), "kept");
    // Names close to the reserved ones are ordinary.
    for (const char* name : {"CONSOLE", "com10", "nul_", ".hidden", "a.con"}) {
        EXPECT_EQ(CreateBeneath(folder, name, name), 0) << name;
        EXPECT_EQ(folder.Remove(name), 0) << name;
    }
}

TEST_F(PlatformTest, StatusAndModeTellFilesFoldersAndDevicesApart) {
    const std::string file = Join(root, "file");
    CreateWith(file, "abc");
    FileStatus status;
    uint32_t fileMode = 0;
    // StatusAndModeOf fills the same status as StatusOf, matching its inode, and adds a mode word
    // that differs between a file and a folder.
    ASSERT_EQ(Platform::StatusAndModeOf(file, status, fileMode), 0);
    EXPECT_EQ(status.kind, FileKind::Regular);
    EXPECT_EQ(status.size, 3u);
    FileStatus plain;
    ASSERT_EQ(Platform::StatusOf(file, plain), 0);
    EXPECT_EQ(plain.inode, status.inode);
    uint32_t folderMode = 0;
    ASSERT_EQ(Platform::StatusAndModeOf(root, status, folderMode), 0);
    EXPECT_EQ(status.kind, FileKind::Folder);
    EXPECT_NE(fileMode, folderMode);

    // Making the file read-only shows in the mode word; on Windows the
    // archive attribute, which backups clear, does not.
#ifdef _WIN32
    ASSERT_TRUE(SetFileAttributesW(Platform::NativePath(file).c_str(), FILE_ATTRIBUTE_NORMAL));
    uint32_t withoutArchive = 0;
    ASSERT_EQ(Platform::StatusAndModeOf(file, status, withoutArchive), 0);
    // Clearing the archive attribute with FILE_ATTRIBUTE_NORMAL leaves the mode word as it was.
    EXPECT_EQ(withoutArchive, fileMode);
#endif
    std::filesystem::permissions(Platform::NativePath(file), std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::replace);
    uint32_t readOnlyMode = 0;
    ASSERT_EQ(Platform::StatusAndModeOf(file, status, readOnlyMode), 0);
    // Replacing the permissions with owner read only changes the mode word.
    EXPECT_NE(readOnlyMode, fileMode);
    // The mode starts at 1 so the check below shows that a failed call sets it to 0.
    uint32_t missingMode = 1;
    EXPECT_EQ(Platform::StatusAndModeOf(Join(root, "missing"), status, missingMode), ENOENT);
    EXPECT_EQ(status.kind, FileKind::Missing);
    EXPECT_EQ(missingMode, 0u);

#ifdef _WIN32
    const std::string device = "NUL";
#else
    const std::string device = "/dev/null";
#endif
    uint32_t mode = 0;
    // A device reports FileKind::Other, and OtherKindOf reads from the mode word which kind of
    // other file it is.
    ASSERT_EQ(Platform::StatusAndModeOf(device, status, mode), 0);
    EXPECT_EQ(status.kind, FileKind::Other);
    EXPECT_EQ(Platform::OtherKindOf(mode), Platform::OtherKind::Device);

    // A pipe in a file's place.
#ifdef _WIN32
    const std::string pipe = "\\\\.\\pipe\\korvath-test-" + std::to_string(GetCurrentProcessId());
    // The server end stays open while the pipe's status is read and is closed only after the
    // checks.
    const HANDLE server = CreateNamedPipeW(Platform::NativePath(pipe).c_str(), PIPE_ACCESS_INBOUND,
                                           PIPE_TYPE_BYTE, 4, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
#else
    const std::string pipe = Join(root, "pipe");
    // The pipe is made with owner read and write and is never opened, so no reader or writer is
    // needed for its status.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
#endif
    ASSERT_EQ(Platform::StatusAndModeOf(pipe, status, mode), 0);
    EXPECT_EQ(status.kind, FileKind::Other);
    EXPECT_EQ(Platform::OtherKindOf(mode), Platform::OtherKind::Pipe);
#ifdef _WIN32
    CloseHandle(server);
#endif
}

TEST_F(PlatformTest, WriteAccessLeavesNothingBehind) {
    // WriteAccess checks that the folder can be written and must leave nothing in it; a missing
    // folder gives ENOENT.
    EXPECT_EQ(Platform::WriteAccess(root), 0);
    EXPECT_EQ(List(root), std::vector<Listed>{});
    EXPECT_EQ(Platform::WriteAccess(Join(root, "missing")), ENOENT);
}

TEST(PlatformProcessTest, UsableProcessorsAreCounted) {
    const unsigned processors = Platform::UsableProcessors();
    EXPECT_GT(processors, 0u);
    // The usable count may not exceed the hardware count; max covers hardware_concurrency
    // returning 0, which the standard allows when the count is not known.
    EXPECT_LE(processors, std::max(1u, std::thread::hardware_concurrency()));
}

TEST(PlatformProcessTest, ArgumentsAreTheOnesTheProgramWasGiven) {
    // What the test program's main was given, as GoogleTest recorded it.
    std::vector<std::string> given = ::testing::internal::GetArgvs();
    std::vector<char*> argv;
    for (std::string& argument : given) {
        // The pointers aim into the strings held by given, so given must outlive the call; the
        // trailing nullptr follows the convention that argv[argc] is null.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const std::vector<std::string> arguments =
        Platform::ProcessArguments(static_cast<int>(given.size()), argv.data());
    ASSERT_EQ(arguments.size(), given.size());
    ASSERT_FALSE(arguments.empty());
    EXPECT_FALSE(arguments[0].empty());
    // The program's own name may be written differently; the rest is ASCII
    // here and reads the same either way.
    for (size_t i = 1; i < given.size(); ++i) {
        EXPECT_EQ(arguments[i], given[i]);
    }
}

TEST(PlatformProcessTest, RandomBytesAndErrorTexts) {
    uint8_t first[32] = {};
    uint8_t second[32] = {};
    ASSERT_TRUE(Platform::RandomBytes(first, sizeof first));
    ASSERT_TRUE(Platform::RandomBytes(second, sizeof second));
    // Two equal 32-byte draws are counted as failure, since equal random draws of this length are
    // not expected.
    EXPECT_FALSE(std::equal(std::begin(first), std::end(first), std::begin(second)));

    for (const int error : {ENOENT, EACCES, EEXIST, EWOULDBLOCK, ELOOP, ENOSPC}) {
        const std::string text = Platform::ErrorText(error);
        EXPECT_FALSE(text.empty()) << error;
        // A text that contains "Unknown" is taken to mean the system had no description for the
        // number.
        EXPECT_EQ(text.find("Unknown"), std::string::npos) << error << ": " << text;
    }
}

}  // namespace
