// The worker pool of one pack against a fake pack: files are placed and
// reported in the order they were added, whatever order the workers finish
// them in, each with its own bytes; the files read but not yet placed stay
// within the window but for the two oldest; a stop drops every file after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PackPipeline.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t KiB = size_t{1} << 10;
constexpr size_t MiB = size_t{1} << 20;

// The bytes of file `number`: no two files alike, so that a buffer handed to
// the wrong file, or reused too early, shows.
std::string Content(size_t number, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((number * 131 + i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

// In-pack names are "f<number>".
std::string PackName(size_t number) { return "f" + std::to_string(number); }
size_t NumberOf(const std::string& packName) { return std::stoul(packName.substr(1)); }

// What the fake pack saw, under one lock. A file is in flight from the
// moment an encoder gets it (read whole) until PlaceFile is called for it:
// within the time the pipeline holds room for it.
class Ledger {
public:
    // Files of more than `bytes` count as large: only one at a time may be
    // held beyond the window, from its reading to the end of its placing.
    void SetLargeFrom(size_t bytes) { largeFrom = bytes; }

    void Read(size_t number, uint32_t size) {
        const std::lock_guard lock(mutex);
        inFlight[number] = size;
        if (size > largeFrom) {
            largeHeld.insert(number);
            peakLargeAtOnce = std::max(peakLargeAtOnce, largeHeld.size());
        }
        // Every file in flight but the two oldest: the file being placed and
        // the oldest one may each go ahead of the window.
        size_t beyondTwoOldest = 0;
        size_t skipped = 0;
        for (const auto& [inFlightNumber, bytes] : inFlight) {
            if (skipped < 2) {
                ++skipped;
            } else {
                beyondTwoOldest += bytes;
            }
        }
        peakBeyondTwoOldest = std::max(peakBeyondTwoOldest, beyondTwoOldest);
    }

    void Placed(size_t number) {
        const std::lock_guard lock(mutex);
        inFlight.erase(number);
        placed.push_back(number);
    }
    void PlaceEnded(size_t number) {
        const std::lock_guard lock(mutex);
        largeHeld.erase(number);
    }

    std::vector<size_t> PlacedOrder() {
        const std::lock_guard lock(mutex);
        return placed;
    }
    size_t PeakBeyondTwoOldest() {
        const std::lock_guard lock(mutex);
        return peakBeyondTwoOldest;
    }
    size_t PeakLargeAtOnce() {
        const std::lock_guard lock(mutex);
        return peakLargeAtOnce;
    }

private:
    std::mutex mutex;
    std::map<size_t, uint32_t> inFlight;
    std::vector<size_t> placed;
    size_t peakBeyondTwoOldest = 0;
    size_t largeFrom = SIZE_MAX;
    std::set<size_t> largeHeld;
    size_t peakLargeAtOnce = 0;
};

enum class Encoding {
    None,           // the pack has no encoder: files are placed from their bytes
    KeepsContents,  // the encoder leaves the bytes for PlaceFile
    DropsContents,  // the encoder's output stands alone; the bytes go to other files
};

// Copies the bytes as its output; every fourth file takes a little longer,
// so that later files are finished before earlier ones.
class FakeEncoder : public IFileEncoder {
public:
    FakeEncoder(Ledger& ledger, Encoding encoding) : ledger(ledger), encoding(encoding) {}

    void Encode(const std::string& name, PreparedFile& file) override {
        const size_t number = NumberOf(name);
        ledger.Read(number, file.size);
        if (number % 4 == 1) {
            std::this_thread::sleep_for(2ms);
        }
        if (encoding == Encoding::DropsContents) {
            ASSERT_TRUE(file.encoded.Resize(file.size));
            std::memcpy(file.encoded.Data(), file.contents.get(), file.size);
            file.contentsNeeded = false;
        }
    }

private:
    Ledger& ledger;
    const Encoding encoding;
};

// Checks that each file arrives with its own bytes; `placeDelay` makes the
// placing slow, so that the workers fill the window meanwhile. A file named
// in `gated` waits in PlaceFile until Open is called.
class FakePack : public IPack {
public:
    FakePack(Ledger& ledger, Encoding encoding, std::chrono::microseconds placeDelay)
        : ledger(ledger), encoding(encoding), placeDelay(placeDelay) {}

    bool InsertFile(std::string name, const uint8_t*, uint32_t) override {
        ADD_FAILURE() << "InsertFile(" << name << "): the pipeline places files";
        return false;
    }

    std::unique_ptr<IFileEncoder> CreateEncoder() override {
        if (encoding == Encoding::None) {
            return nullptr;
        }
        return std::make_unique<FakeEncoder>(ledger, encoding);
    }

    bool PlaceFile(std::string name, PreparedFile& file) override {
        const size_t number = NumberOf(name);
        ledger.Placed(number);
        const std::string expected = Content(number % contentCycle, file.size);
        const uint8_t* bytes =
            encoding == Encoding::DropsContents ? file.encoded.Data() : file.contents.get();
        if (encoding == Encoding::DropsContents) {
            EXPECT_EQ(file.encoded.Size(), file.size) << name;
        }
        EXPECT_TRUE(bytes != nullptr && std::memcmp(bytes, expected.data(), file.size) == 0)
            << name << " arrived with other bytes than its own";
        if (number == gated) {
            std::unique_lock lock(gateMutex);
            gateReached = true;
            gateChanged.notify_all();
            gateChanged.wait(lock, [this] { return gateOpen; });
        }
        if (placeDelay.count() > 0) {
            std::this_thread::sleep_for(placeDelay);
        }
        ledger.PlaceEnded(number);
        return true;
    }

    bool StoresAsIs(uint32_t storageType) const override { return storageType == AsIsType; }

    // Streamed files are never read by a worker: they come in pieces here,
    // in their turn.
    bool InsertStreamed(std::string name, IFileSource& source, uint32_t size,
                        uint32_t storageType) override {
        EXPECT_EQ(storageType, AsIsType);
        const size_t number = NumberOf(name);
        ledger.Placed(number);
        const std::string expected = Content(number % contentCycle, size);
        std::string got(size, '\0');
        constexpr size_t Piece = 1 << 20;
        for (size_t done = 0; done < size; done += Piece) {
            const size_t length = std::min(Piece, size - done);
            if (!source.Read(reinterpret_cast<uint8_t*>(got.data() + done), length)) {
                return false;
            }
        }
        EXPECT_TRUE(got == expected) << name << " arrived with other bytes than its own";
        ++streamedFiles;
        return true;
    }

    static constexpr uint32_t AsIsType = 7;
    size_t streamedFiles = 0;

    bool Save() override { return true; }

    // Files whose number is n + k * cycle have the bytes of file n.
    size_t contentCycle = SIZE_MAX;

    // Holds file `gated` in PlaceFile until OpenGate.
    size_t gated = SIZE_MAX;
    void WaitUntilGateReached() {
        std::unique_lock lock(gateMutex);
        gateChanged.wait(lock, [this] { return gateReached; });
    }
    void OpenGate() {
        const std::lock_guard lock(gateMutex);
        gateOpen = true;
        gateChanged.notify_all();
    }

private:
    Ledger& ledger;
    const Encoding encoding;
    const std::chrono::microseconds placeDelay;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateReached = false;
    bool gateOpen = false;
};

// Records what the pipeline reports, one line per file: "placed f3 17" or
// "not read f4 CannotOpen". `stopOnNotRead` stops the run at a file not read,
// as a file that found no memory does.
class FakeReporter : public FileReporter {
public:
    explicit FakeReporter(bool stopOnNotRead = false) : stopOnNotRead(stopOnNotRead) {}

    RunOutcome FileNotRead(FileReadProblem problem, int error, const fs::path&,
                           const std::string& packName) override {
        lines.push_back("not read " + packName +
                        (problem == FileReadProblem::CannotOpen && error == ENOENT
                             ? " CannotOpen ENOENT"
                             : " other problem"));
        return stopOnNotRead ? RunOutcome::Aborted : RunOutcome::Completed;
    }

    void FilePlaced(IPack&, bool stored, const fs::path&, const std::string& packName,
                    uint32_t size) override {
        lines.push_back((stored ? "placed " : "not stored ") + packName + " " +
                        std::to_string(size));
    }

    // Only the placing worker writes, one at a time; read once settled.
    std::vector<std::string> lines;

private:
    const bool stopOnNotRead;
};

std::vector<std::string> PlacedLines(const std::vector<size_t>& sizes) {
    std::vector<std::string> lines;
    for (size_t number = 0; number < sizes.size(); ++number) {
        lines.push_back("placed " + PackName(number) + " " + std::to_string(sizes[number]));
    }
    return lines;
}

std::vector<size_t> Repeat(size_t count, size_t size) { return std::vector<size_t>(count, size); }

TEST(PackPipelineTest, PlacesEveryFileInAddingOrderWithinTheWindow) {
    std::vector<size_t> smallFiles;
    for (size_t i = 0; i < 300; ++i) {
        smallFiles.push_back(1 + (i * 977) % 4000);
    }
    std::vector<size_t> mixed;
    for (size_t i = 0; i < 40; ++i) {
        mixed.push_back(i % 2 == 0 ? 200 * KiB + i : 3);
    }
    struct Case {
        const char* what;
        std::vector<size_t> sizes;
        size_t windowBytes;
        unsigned workers;
        Encoding encoding;
        std::chrono::microseconds placeDelay;
    };
    const Case cases[] = {
        {"one file", {5}, 64 * KiB, 2, Encoding::KeepsContents, 0us},
        {"small files, slow placing", smallFiles, 64 * KiB, 3, Encoding::KeepsContents, 200us},
        {"small files, no encoder", smallFiles, 64 * KiB, 3, Encoding::None, 0us},
        {"one worker", Repeat(50, 10 * KiB), 64 * KiB, 1, Encoding::KeepsContents, 100us},
        // Each file is larger than the window: it goes ahead only as the
        // oldest one, and the run never waits for it.
        {"files larger than the window", Repeat(6, MiB + 1), 64 * KiB, 2, Encoding::KeepsContents,
         5ms},
        // Around the steps of the buffer sizes, so that spare buffers just
        // too small or just large enough come up.
        {"sizes around buffer steps",
         {64 * KiB - 1, 64 * KiB, 64 * KiB + 1, 8 * MiB - 1, 8 * MiB, 8 * MiB + 1, 100,
          64 * KiB + 1, 8 * MiB - 1, 1},
         16 * MiB,
         3,
         Encoding::KeepsContents,
         1ms},
        // Buffers go back to the pool before their files are placed.
        {"encoder drops the bytes", mixed, 512 * KiB, 4, Encoding::DropsContents, 500us},
        {"encoder drops the bytes, tight window", Repeat(30, 100 * KiB), 64 * KiB, 3,
         Encoding::DropsContents, 1ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir dir;
        for (size_t number = 0; number < c.sizes.size(); ++number) {
            dir.WriteFile(PackName(number), Content(number, c.sizes[number]));
        }
        Ledger ledger;
        ledger.SetLargeFrom(c.windowBytes);
        FakePack pack(ledger, c.encoding, c.placeDelay);
        FakeReporter reporter;
        {
            PackPipeline pipeline(pack, reporter, c.workers, c.windowBytes);
            ASSERT_TRUE(pipeline.Started());
            for (size_t number = 0; number < c.sizes.size(); ++number) {
                ASSERT_EQ(pipeline.Add(dir / PackName(number), PackName(number), true),
                          RunOutcome::Completed);
            }
            EXPECT_EQ(pipeline.Settle(), RunOutcome::Completed);
        }
        EXPECT_EQ(reporter.lines, PlacedLines(c.sizes));
        std::vector<size_t> order(c.sizes.size());
        for (size_t number = 0; number < order.size(); ++number) order[number] = number;
        EXPECT_EQ(ledger.PlacedOrder(), order);
        EXPECT_LE(ledger.PeakBeyondTwoOldest(), c.windowBytes);
        // Two files larger than the window are never held at once.
        EXPECT_LE(ledger.PeakLargeAtOnce(), 1u);
    }
}

TEST(PackPipelineTest, LargeFilesStoredAsTheyAreGoThroughInPiecesInTheirTurn) {
    // Large files of the as-is type are handed to the pack in pieces as they
    // are placed; small ones of that type, and files of other types, are
    // read whole by the workers as before.
    struct File {
        size_t size;
        uint32_t type;
    };
    const std::vector<File> files = {
        {LibBrannock::StreamPieceSize + 1, FakePack::AsIsType},
        {100, FakePack::AsIsType},
        {2 * LibBrannock::StreamPieceSize + 5, FakePack::AsIsType},
        {300 * KiB, 0},
        {LibBrannock::StreamPieceSize + 7, 0},
        {3 * LibBrannock::StreamPieceSize, FakePack::AsIsType},
    };
    TestSupport::TempDir dir;
    std::vector<size_t> sizes;
    for (size_t number = 0; number < files.size(); ++number) {
        dir.WriteFile(PackName(number), Content(number, files[number].size));
        sizes.push_back(files[number].size);
    }
    Ledger ledger;
    FakePack pack(ledger, Encoding::KeepsContents, 1ms);
    FakeReporter reporter;
    {
        PackPipeline pipeline(pack, reporter, 3, 64 * KiB);
        ASSERT_TRUE(pipeline.Started());
        for (size_t number = 0; number < files.size(); ++number) {
            ASSERT_EQ(
                pipeline.Add(dir / PackName(number), PackName(number), true, files[number].type),
                RunOutcome::Completed);
        }
        EXPECT_EQ(pipeline.Settle(), RunOutcome::Completed);
    }
    EXPECT_EQ(reporter.lines, PlacedLines(sizes));
    EXPECT_EQ(pack.streamedFiles, 3u);
    EXPECT_EQ(ledger.PlacedOrder(), (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(PackPipelineTest, AFileNotReadIsReportedInItsTurnAndAStopDropsTheRest) {
    struct Case {
        const char* what;
        bool stopOnNotRead;
        std::vector<std::string> lines;
        RunOutcome settled;
    };
    const Case cases[] = {
        {"reported, the run goes on",
         false,
         {"placed f0 10", "placed f1 11", "placed f2 12", "not read f3 CannotOpen ENOENT",
          "placed f4 14", "placed f5 15", "placed f6 16", "placed f7 17"},
         RunOutcome::Completed},
        {"the run stops",
         true,
         {"placed f0 10", "placed f1 11", "placed f2 12", "not read f3 CannotOpen ENOENT"},
         RunOutcome::Aborted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir dir;
        for (size_t number = 0; number < 8; ++number) {
            if (number != 3) {
                dir.WriteFile(PackName(number), Content(number, 10 + number));
            }
        }
        Ledger ledger;
        FakePack pack(ledger, Encoding::KeepsContents, 1ms);
        pack.contentCycle = 8;  // f8 is added from f0
        FakeReporter reporter(c.stopOnNotRead);
        {
            PackPipeline pipeline(pack, reporter, 3, 64 * KiB);
            ASSERT_TRUE(pipeline.Started());
            bool stopped = false;
            for (size_t number = 0; number < 8 && !stopped; ++number) {
                stopped = pipeline.Add(dir / PackName(number), PackName(number), true) ==
                          RunOutcome::Aborted;
            }
            EXPECT_TRUE(!stopped || c.stopOnNotRead);
            EXPECT_EQ(pipeline.Settle(), c.settled);
            // Once settled it takes more files, unless it stopped: then it
            // stays stopped.
            EXPECT_EQ(pipeline.Add(dir / "f0", "f8", true), c.settled);
            EXPECT_EQ(pipeline.Settle(), c.settled);
        }
        if (!c.stopOnNotRead) {
            // The file added after the first Settle.
            EXPECT_EQ(reporter.lines.back(), "placed f8 10");
            reporter.lines.pop_back();
        }
        EXPECT_EQ(reporter.lines, c.lines);
    }
}

// With the first file held in PlaceFile, Add queues files until the queue
// holds MaxFilesInFlight, and then waits; once the first file is placed, the
// rest follow in order.
TEST(PackPipelineTest, AddWaitsWhileTheQueueIsFull) {
    TestSupport::TempDir dir;
    const fs::path file = dir.WriteFile("f", Content(0, 1));
    const size_t total = PackPipeline::MaxFilesInFlight + 50;
    Ledger ledger;
    FakePack pack(ledger, Encoding::None, 0us);
    pack.contentCycle = 1;
    pack.gated = 0;
    FakeReporter reporter;
    std::atomic<size_t> added{0};
    {
        PackPipeline pipeline(pack, reporter, 2, 4 * MiB);
        ASSERT_TRUE(pipeline.Started());
        std::thread adder([&] {
            for (size_t number = 0; number < total; ++number) {
                if (pipeline.Add(file, PackName(number), true) != RunOutcome::Completed) {
                    break;
                }
                added.fetch_add(1);
            }
        });
        pack.WaitUntilGateReached();
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (added.load() < PackPipeline::MaxFilesInFlight &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_GE(added.load(), PackPipeline::MaxFilesInFlight) << "Add waited too early";
        // Time for the adder to run past the bound, were there none.
        std::this_thread::sleep_for(100ms);
        // The queue, and the file being placed.
        EXPECT_LE(added.load(), PackPipeline::MaxFilesInFlight + 1);
        pack.OpenGate();
        adder.join();
        EXPECT_EQ(added.load(), total);
        EXPECT_EQ(pipeline.Settle(), RunOutcome::Completed);
    }
    EXPECT_EQ(reporter.lines, PlacedLines(std::vector<size_t>(total, 1)));
}

}  // namespace
