/*
 * Exercises the file-reading layer through whole-file reads, callback-driven reads in pieces,
 * positioned reads, SHA-256 digests of files and path splitting. Each test builds its inputs in a
 * fresh temporary folder and hands paths to the layer as text made by PathText. The first test
 * runs every case through both ReadWholeFile and ReadFileInPieces with the same options, so the
 * two readers must agree on the problem they report and on the bytes they deliver. Cases that need
 * a symbolic link or a named pipe are skipped where the system could not make one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "InputFile.h"
#include "Platform.h"
#include "support/Links.h"
#include "support/NamedPipe.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using LibBrannock::InputOptions;
using LibBrannock::InputProblem;

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the file is complete before any reader opens it.
void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The layer takes paths as text rather than std::filesystem::path, so every call below goes
// through this conversion.
std::string Text(const fs::path& path) { return LibBrannock::Platform::PathText(path); }

// What every reader of the seam gets for each kind of thing at a name.
TEST(InputFileTest, ReadsOnlyRegularFilesWithinTheCap) {
    TestSupport::TempDir dir;
    Write(dir.Path() / "file", "0123456789");
    fs::create_directory(dir.Path() / "folder");
    std::string why;
    // Whether a link and a pipe could be made is decided once here; the loop skips the cases that
    // need one when it is missing.
    const bool links = TestSupport::MakeSymbolicLink(dir.Path() / "file", dir.Path() / "link", why);
    const bool pipes =
        TestSupport::HasNamedPipes && TestSupport::MakeNamedPipe(dir.Path() / "pipe") == 0;
    struct Case {
        const char* name;
        bool followLinks;
        uint64_t cap;
        InputProblem expected;
        const char* bytes;
        bool needsLink;
        bool needsPipe;
    };
    // The size cap admits a file exactly its size: a cap of 10 reads the 10-byte file, a cap of 9
    // gives TooLarge. A link read with followLinks false gives CannotOpen, not NotRegular. Every
    // failing case expects an empty result.
    const Case cases[] = {
        {"file", true, UINT64_MAX, InputProblem::None, "0123456789", false, false},
        {"file", true, 10, InputProblem::None, "0123456789", false, false},
        {"file", true, 9, InputProblem::TooLarge, "", false, false},
        {"missing", true, UINT64_MAX, InputProblem::CannotOpen, "", false, false},
        {"folder", true, UINT64_MAX, InputProblem::NotRegular, "", false, false},
        {"link", true, UINT64_MAX, InputProblem::None, "0123456789", true, false},
        {"link", false, UINT64_MAX, InputProblem::CannotOpen, "", true, false},
        // A pipe without a writer: the open must not wait for one.
        {"pipe", true, UINT64_MAX, InputProblem::NotRegular, "", false, true},
    };
    for (const Case& c : cases) {
        if ((c.needsLink && !links) || (c.needsPipe && !pipes)) {
            continue;
        }
        SCOPED_TRACE(std::string(c.name) + (c.followLinks ? "" : " (links not followed)"));
        InputOptions options;
        options.followLinks = c.followLinks;
        options.sizeCap = c.cap;
        // Seeded with stale text so the check below shows that a failed read leaves the output
        // empty rather than keeping what was there.
        std::string bytes = "left over";
        int error = 0;
        EXPECT_EQ(LibBrannock::ReadWholeFile(Text(dir.Path() / c.name), bytes, error, options),
                  c.expected);
        EXPECT_EQ(bytes, c.bytes);
        std::string pieces;
        // With a piece size of 3 the 10 bytes arrive in more than one callback, so the
        // concatenated pieces show that none is lost or repeated.
        EXPECT_EQ(LibBrannock::ReadFileInPieces(
                      Text(dir.Path() / c.name),
                      [&pieces](const uint8_t* data, size_t size) {
                          pieces.append(reinterpret_cast<const char*>(data), size);
                          // Returning true lets the reader go on; the next test shows a false
                          // return ending the read.
                          return true;
                      },
                      error, options, 3),
                  c.expected);
        EXPECT_EQ(pieces, c.bytes);
    }
}

TEST(InputFileTest, ReadsAtPositionsAndStopsWhenAsked) {
    TestSupport::TempDir dir;
    Write(dir.Path() / "file", "abcdefghij");
    LibBrannock::InputFile file;
    ASSERT_EQ(file.Open(Text(dir.Path() / "file")), InputProblem::None);
    EXPECT_EQ(file.Size(), 10U);
    char part[4] = {};
    // Four bytes at offset 6 end exactly at the 10-byte end and succeed; the same length at offset
    // 8 would need bytes 8 to 11, and the read fails with CannotRead instead of returning a short
    // result.
    ASSERT_EQ(file.ReadExactlyAt(6, part, 4), InputProblem::None);
    EXPECT_EQ(std::string(part, 4), "ghij");
    EXPECT_EQ(file.ReadExactlyAt(8, part, 4), InputProblem::CannotRead);
    // ReadExactly still starts at offset 0 after the positioned reads, so those reads did not move
    // the position it reads from.
    ASSERT_EQ(file.ReadExactly(part, 3), InputProblem::None);
    EXPECT_EQ(std::string(part, 3), "abc");

    int error = 0;
    size_t calls = 0;
    EXPECT_EQ(LibBrannock::ReadFileInPieces(
                  Text(dir.Path() / "file"),
                  [&calls](const uint8_t*, size_t) { return ++calls < 2; }, error, {}, 4),
              InputProblem::Stopped);
    EXPECT_EQ(calls, 2U);
}

TEST(InputFileTest, DigestsFilesAsSha256) {
    TestSupport::TempDir dir;
    Write(dir.Path() / "abc", "abc");
    Write(dir.Path() / "empty", "");
    LibBrannock::Sha256Digest digest{};
    int error = 0;
    ASSERT_EQ(LibBrannock::FileSha256(Text(dir.Path() / "abc"), digest, error), InputProblem::None);
    EXPECT_EQ(LibBrannock::DigestHex(digest),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_EQ(LibBrannock::FileSha256(Text(dir.Path() / "empty"), digest, error),
              InputProblem::None);
    EXPECT_EQ(LibBrannock::DigestHex(digest),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A folder gives NotRegular instead of a digest, as it does for the readers above.
    EXPECT_EQ(LibBrannock::FileSha256(Text(dir.Path()), digest, error), InputProblem::NotRegular);
}

// FolderOf keeps the trailing separator and NameOf returns the rest, so their concatenation
// rebuilds the path: "a/b/c" splits into "a/b/" and "c", and "ui", with no separator, gives an
// empty folder.
TEST(InputFileTest, FolderOfAPathKeepsItsSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"out/v2-", "out/"}, {"out/", "out/"}, {"ui", ""}, {"/x", "/"}, {"a/b/c", "a/b/"},
    };
    for (const auto& [path, folder] : cases) {
        EXPECT_EQ(LibBrannock::FolderOf(path), folder) << path;
        EXPECT_EQ(LibBrannock::FolderOf(path) + LibBrannock::NameOf(path), path) << path;
    }
}

}  // namespace
