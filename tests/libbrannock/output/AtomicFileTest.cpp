// An output file that gathers small writes: the file holds exactly what was
// written, wherever the writes went, and gathered bytes the system refuses
// fail the file for good, so that no pack is committed without them.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "output/AtomicFile.h"
#include "support/FailingOutputSystem.h"
#include "support/TempDir.h"

namespace LibBrannock {
namespace {

using TestSupport::OutputCall;

// Deterministic filler: byte i is seed + 7*i, wrapped to char, so steps with different seeds can
// be told apart in the output.
std::string Bytes(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + i * 7);
    }
    return bytes;
}

// The whole file at path as a string, for direct comparison with the model.
std::string ReadAll(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = TestSupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// One step of a writer: a write at an offset (npos: at the end), or a cut.
struct Step {
    // Cut ignores bytes and truncates to offset; Write puts bytes at offset, or at the current end
    // when offset is AtEnd.
    enum Kind { Write, Cut } kind;
    uint64_t offset;
    std::string bytes;
};
// All bits set, the largest uint64_t, which no real offset in these cases reaches.
constexpr uint64_t AtEnd = ~uint64_t{0};

TEST(AtomicFileGatherTest, TheFileHoldsWhatWasWrittenInTheOrderItWasWritten) {
    // Gather buffer size; the first case is sized around it, as 20 + 31 bytes still fit and the
    // next 25 bring the total to 76.
    constexpr size_t Buffer = 64;
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // In the third case 90 bytes are written, then 10 at offset 5 and 3 at 85, so both land inside
    // the file; in the fourth 40 bytes are cut to 25 and 7 follow, giving 32; in the fifth a write
    // at 40 after 5 bytes leaves 35 zero bytes between them.
    const Case cases[] = {
        {"small writes that fill the buffer several times",
         {{Step::Write, AtEnd, Bytes(20, 'a')},
          {Step::Write, AtEnd, Bytes(31, 'b')},
          {Step::Write, AtEnd, Bytes(25, 'c')},
          {Step::Write, AtEnd, Bytes(1, 'd')},
          {Step::Write, AtEnd, Bytes(0, 'e')},
          {Step::Write, AtEnd, Bytes(30, 'f')}}},
        {"a large write between small ones",
         {{Step::Write, AtEnd, Bytes(10, 'a')},
          {Step::Write, AtEnd, Bytes(200, 'b')},
          {Step::Write, AtEnd, Bytes(10, 'c')}}},
        {"a write over gathered bytes and over bytes already written",
         {{Step::Write, AtEnd, Bytes(30, 'a')},
          {Step::Write, AtEnd, Bytes(30, 'b')},
          {Step::Write, AtEnd, Bytes(30, 'c')},
          {Step::Write, 5, Bytes(10, 'x')},
          {Step::Write, 85, Bytes(3, 'y')}}},
        {"a cut behind gathered bytes, then writes at the new end",
         {{Step::Write, AtEnd, Bytes(20, 'a')},
          {Step::Write, AtEnd, Bytes(20, 'b')},
          {Step::Cut, 25, ""},
          {Step::Write, AtEnd, Bytes(7, 'c')}}},
        {"a write past the end leaves a hole of zeros",
         {{Step::Write, AtEnd, Bytes(5, 'a')}, {Step::Write, 40, Bytes(5, 'b')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir dir;
        AtomicFile file;
        ASSERT_TRUE(file.Create((dir / "out").string()));
        // Gathering is switched on after Create and before the first write.
        file.GatherSmallWrites(Buffer);
        std::string expected;
        for (const Step& step : c.steps) {
            if (step.kind == Step::Cut) {
                ASSERT_TRUE(file.Truncate(step.offset));
                // The model is cut the same way, so later AtEnd writes start at the new length.
                expected.resize(step.offset);
                continue;
            }
            // AtEnd resolves against the model's length, the file's end so far.
            const uint64_t offset = step.offset == AtEnd ? expected.size() : step.offset;
            ASSERT_TRUE(file.WriteAt(offset, step.bytes.data(), step.bytes.size()));
            // A write past the end first grows the model with zeros, matching the hole the file
            // must hold.
            if (expected.size() < offset + step.bytes.size()) {
                expected.resize(offset + step.bytes.size(), '\0');
            }
            expected.replace(offset, step.bytes.size(), step.bytes);
            // Position must equal the file's end, not the end of the last write: after 10 bytes at
            // offset 5 of a 90-byte file it is still 90.
            EXPECT_EQ(file.Position(), expected.size());
        }
        // Sync and then Commit must both succeed before the final name holds the bytes.
        ASSERT_TRUE(file.Sync());
        ASSERT_TRUE(file.Commit());
        EXPECT_EQ(ReadAll(dir / "out"), expected);
    }
}

TEST(AtomicFileGatherTest, RefusedGatheredBytesFailEveryLaterStepAndKeepTheFinalName) {
    // The first write the system sees is the hand-over of the gathered bytes,
    // caused by a later write, by Sync or by Commit.
    enum class Trigger { LaterWrite, Sync, Commit };
    // Each trigger is the step that hands the gathered 20 bytes to the system, where the first
    // write call fails with ENOSPC.
    for (const Trigger trigger : {Trigger::LaterWrite, Trigger::Sync, Trigger::Commit}) {
        SCOPED_TRACE(static_cast<int>(trigger));
        TestSupport::TempDir dir;
        // A file already under the final name, which every failure must leave as it was.
        dir.WriteFile("out", "earlier");
        {
            TestSupport::FailingOutputSystem failing(OutputCall::Write, 1, ENOSPC);
            AtomicFile file;
            ASSERT_TRUE(file.Create((dir / "out").string()));
            file.GatherSmallWrites(64);
            const std::string small = Bytes(20, 'a');
            ASSERT_TRUE(file.Write(small.data(), small.size()));  // gathered: no call yet
            // The 20 bytes fit in the 64-byte buffer, so no write call has reached the failing
            // system yet.
            EXPECT_EQ(failing.Calls(), 0);
            if (trigger == Trigger::LaterWrite) {
                const std::string large = Bytes(100, 'b');
                // 100 bytes exceed the buffer, so this write hands over the gathered bytes and
                // fails with them.
                EXPECT_FALSE(file.Write(large.data(), large.size()));
                EXPECT_EQ(file.LastError(), ENOSPC);
                // The system would take these now; the file stays failed.
                EXPECT_FALSE(file.Write(small.data(), small.size()));
                EXPECT_FALSE(file.Truncate(0));
                EXPECT_FALSE(file.Sync());
            } else if (trigger == Trigger::Sync) {
                EXPECT_FALSE(file.Sync());
                EXPECT_FALSE(file.Sync());
            }
            // Commit fails after every trigger, including when it is itself the first step to hand
            // the bytes over.
            EXPECT_FALSE(file.Commit());
            EXPECT_EQ(file.LastError(), ENOSPC);
        }
        EXPECT_EQ(ReadAll(dir / "out"), "earlier");
        // Only the earlier file remains in the folder: no temporary is left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST(AtomicFileGatherTest, ANewTemporaryStartsWithoutTheEarlierFailure) {
    TestSupport::TempDir dir;
    AtomicFile file;
    {
        TestSupport::FailingOutputSystem failing(OutputCall::Write, 1, EIO);
        ASSERT_TRUE(file.Create((dir / "out").string()));
        file.GatherSmallWrites(64);
        ASSERT_TRUE(file.Write("abc", 3));
        EXPECT_FALSE(file.Sync());
        // Discard drops the failed temporary; failures stop being injected when the block ends
        // just after.
        file.Discard();
    }
    // A fresh Create on the same object starts clean: without gathering, the 3 bytes are written
    // and committed.
    ASSERT_TRUE(file.Create((dir / "out").string()));
    ASSERT_TRUE(file.Write("def", 3));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadAll(dir / "out"), "def");
}

}  // namespace
}  // namespace LibBrannock
