// Output names that are links to /dev/full (replaced, never written
// through), a file system that fills up (a small tmpfs, mounted when the
// test runs as root, and, for every user, an output system that fails one
// chosen call): the pack is reported as failed, never as written, and
// leaves what its names held before; the other pack of the run is complete.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DmoPack.h"
#include "Metin2Pack.h"
#include "ProcessLocale.h"
#include "ReliabilityTools.h"
#include "output/Replacement.h"
#include "support/FailingOutputSystem.h"

namespace {

using Reliability::TreeFile;
namespace fs = std::filesystem;

const Reliability::Key IndexKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const Reliability::Key DataKey = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

std::vector<TreeFile> SmallFiles() {
    return {{"a.txt", "first file"}, {"dir/b.bin", std::string(3000, 'b')}, {"c", "x"}};
}

// Files that together do not fit `limit` bytes, whatever the compression.
[[maybe_unused]] std::vector<TreeFile> IncompressibleFiles(size_t count, size_t size) {
    std::mt19937 random(1234);
    std::vector<TreeFile> files;
    for (size_t i = 0; i < count; ++i) {
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(random() & 0xFF);
        files.push_back({"big" + std::to_string(i) + ".bin", data});
    }
    return files;
}

nlohmann::json Metin2Game(uint8_t dataType) {
    return {{"eix-ext", ".eix"},
            {"epk-ext", ".epk"},
            {"eix-cryptation", 2},
            {"epk-cryptation", dataType},
            {"eix-keys", Reliability::KeyText(IndexKey)},
            {"epk-keys", Reliability::KeyText(DataKey)}};
}

nlohmann::json DmoGame(uint32_t version) {
    return {{"hf-ext", ".hf"}, {"pf-ext", ".pf"}, {"hf-version", version}};
}

// The names in `dir`, sorted.
std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class WriteFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InstallProcessLocale());
        Reliability::WriteTree(workDir / "good", SmallFiles());
        Reliability::WriteTree(workDir / "bad", SmallFiles());
        std::error_code error;
        fs::create_directories(workDir / "out", error);
    }

    nlohmann::json TwoPacks() const {
        return {{"good", {{"path", {"good"}}}}, {"bad", {{"path", {"bad"}}}}};
    }

    TestSupport::TempDir workDir;
};

// Output is renamed into place: a link at an output name is replaced by the
// file and what it leads to is never written.
TEST_F(WriteFaultTest, LinkAtAnOutputNameIsReplacedNotWrittenThrough) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
    struct Case {
        const char* game;
        nlohmann::json settings;
        const char* link;
    };
    const Case cases[] = {
        {"Metin2", Metin2Game(2), "bad.epk"},
        {"Metin2", Metin2Game(2), "bad.eix"},
        {"DigimonMasters", DmoGame(16), "bad.pf"},
        {"DigimonMasters", DmoGame(17), "bad.hf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.game) + " " + c.link);
        TestSupport::TempDir caseDir;
        Reliability::WriteTree(caseDir / "good", SmallFiles());
        Reliability::WriteTree(caseDir / "bad", SmallFiles());
        std::error_code error;
        fs::create_directories(caseDir / "out", error);
        fs::create_symlink("/dev/full", caseDir / "out" / c.link, error);
        ASSERT_FALSE(error);

        const TestSupport::ProgramRun run = Reliability::RunPacker(
            caseDir.Path(), Reliability::ServerConfig(c.game, true, c.settings, {"good", "bad"}),
            TwoPacks());
        EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
        EXPECT_NE(run.standardOutput.find("Success! Emerged in "), std::string::npos)
            << run.standardOutput;
        EXPECT_FALSE(fs::is_symlink(caseDir / "out" / c.link));
        EXPECT_TRUE(fs::is_regular_file(caseDir / "out" / c.link));
        if (std::string(c.game) == "Metin2") {
            LibBrannock::AlgorithmProvider provider;
            Reliability::ExpectMetin2ArchiveHolds(caseDir / "out/bad.eix", caseDir / "out/bad.epk",
                                                  IndexKey, DataKey, "bad/", SmallFiles(),
                                                  provider);
        } else {
            const Reliability::DmoPackContents bad =
                Reliability::ReadDmoPack(caseDir / "out/bad.hf", caseDir / "out/bad.pf");
            EXPECT_TRUE(bad.readable);
            EXPECT_EQ(bad.recordCount, SmallFiles().size());
        }
    }
}

// A tmpfs of a few hundred KiB, mounted for one test and unmounted after it.
class FullFileSystemTest : public WriteFaultTest {
protected:
    void SetUp() override {
        WriteFaultTest::SetUp();
#ifdef _WIN32
        GTEST_SKIP() << "mounts a small tmpfs, which Windows does not have";
#else
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a small file system needs root; not running as root";
        }
        mountPoint = workDir / "out" / "full";
        std::error_code error;
        fs::create_directories(mountPoint, error);
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        mounted = true;
        Reliability::WriteTree(workDir / "big", IncompressibleFiles(6, 96 << 10));
#endif
    }

    void TearDown() override {
#ifndef _WIN32
        if (mounted) {
            EXPECT_EQ(::umount(mountPoint.c_str()), 0) << std::strerror(errno);
        }
#endif
    }

    // "good" writes to out/, "full/big" (its pack name holds the folder) to
    // the small file system, where an earlier pack of a few bytes lies.
    nlohmann::json PacksWithFullOne() const {
        return {{"good", {{"path", {"good"}}}}, {"full/big", {{"path", {"big"}}}}};
    }

    fs::path mountPoint;
    bool mounted = false;
};

// A pack that does not fit fails whole: the run ends with exit 2, the
// earlier files at its names stay byte for byte, and no temporary is left.
TEST_F(FullFileSystemTest, PackOnAFullFileSystemFailsAndKeepsTheEarlierFiles) {
    struct Case {
        const char* game;
        nlohmann::json settings;
        const char* index;
        const char* data;
    };
    const Case cases[] = {
        {"Metin2", Metin2Game(0), "big.eix", "big.epk"},
        {"Metin2", Metin2Game(2), "big.eix", "big.epk"},
        {"DigimonMasters", DmoGame(16), "big.hf", "big.pf"},
        {"DigimonMasters", DmoGame(18), "big.hf", "big.pf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.game) + " " + c.settings.dump());
        Reliability::WriteTree(mountPoint, {{c.index, "earlier index"}, {c.data, "earlier data"}});
        const TestSupport::ProgramRun run = Reliability::RunPacker(
            workDir.Path(),
            Reliability::ServerConfig(c.game, true, c.settings, {"good", "full/big"}),
            PacksWithFullOne());
        EXPECT_EQ(run.exitCode, 2) << run.standardOutput;
        const bool reported = run.standardOutput.find("--> ERROR: Cannot save pack full/big: ") !=
                                  std::string::npos ||
                              run.standardOutput.find("--> ERROR: Cannot create pack full/big: ") !=
                                  std::string::npos;
        EXPECT_TRUE(reported) << run.standardOutput;
        EXPECT_NE(run.standardOutput.find("--> ERROR: 1 of 2 packs failed; emerged in "),
                  std::string::npos)
            << run.standardOutput;
        EXPECT_EQ(Reliability::ReadWholeFile(mountPoint / c.index), "earlier index");
        EXPECT_EQ(Reliability::ReadWholeFile(mountPoint / c.data), "earlier data");
        // (The lock of the folder the pack writes into stays, as every lock does.)
        EXPECT_EQ(NamesIn(mountPoint),
                  (std::vector<std::string>{".korvath.lock", c.index, c.data}));
        std::error_code error;
        fs::remove(mountPoint / c.index, error);
        fs::remove(mountPoint / c.data, error);
    }
}

}  // namespace

namespace {

// A write, sync, second name or rename that fails in a pack writer (through
// an output system that fails the Nth call, so no root and no special file
// system are needed): Save reports it, naming the file, and the earlier files
// stay byte for byte with nothing left beside them.
TEST(WriteFaultDoubleTest, AFailedStepOfAPackWriterKeepsTheEarlierFiles) {
    ASSERT_TRUE(InstallProcessLocale());
    using TestSupport::OutputCall;
    struct Case {
        OutputCall call;
        int nth;
        const char* what;
    };
    const Case cases[] = {
        {OutputCall::Write, 2, "a write of the data"},
        {OutputCall::Sync, 1, "the first sync"},
        {OutputCall::Sync, 2, "the second sync"},
        {OutputCall::Link, 2, "a second name"},
        {OutputCall::Rename, 2, "the first file's rename"},
        {OutputCall::Rename, 3, "the second file's rename"},
    };
    const std::string data(5000, 'd');
    for (const bool metin2 : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(metin2 ? "Metin2 " : "DMO ") + c.what);
            TestSupport::TempDir dir;
            const std::string base = (dir / "p").string();
            const std::string first = base + (metin2 ? ".epk" : ".pf");
            const std::string second = base + (metin2 ? ".eix" : ".hf");
            dir.WriteFile("p" + std::string(metin2 ? ".epk" : ".pf"), "earlier data");
            dir.WriteFile("p" + std::string(metin2 ? ".eix" : ".hf"), "earlier index");
            LibBrannock::AlgorithmProvider provider;
            std::string problem;
            {
                TestSupport::FailingOutputSystem failing(c.call, c.nth, ENOSPC);
                std::unique_ptr<IPack> pack;
                if (metin2) {
                    auto metin2Pack = std::make_unique<Metin2Pack>(&provider, 0, 0);
                    ASSERT_TRUE(metin2Pack->Create(second, first));
                    pack = std::move(metin2Pack);
                } else {
                    auto dmoPack = std::make_unique<DmoPack>();
                    ASSERT_TRUE(dmoPack->Open(second, first, 16, 16));
                    pack = std::move(dmoPack);
                }
                // A failed write is told by its InsertFile, and Save then refuses.
                for (const char* name : {"a", "b"}) {
                    if (!pack->InsertFile(name, reinterpret_cast<const uint8_t*>(data.data()),
                                          5000)) {
                        problem += pack->LastProblem() + "\n";
                    }
                }
                EXPECT_FALSE(pack->Save());
                problem += pack->LastProblem();
            }
            LibBrannock::FinishRemovals();
            EXPECT_NE(problem.find(dir.Path().string()), std::string::npos) << problem;
            EXPECT_NE(problem.find(std::strerror(ENOSPC)), std::string::npos) << problem;
            EXPECT_EQ(Reliability::ReadWholeFile(first), "earlier data");
            EXPECT_EQ(Reliability::ReadWholeFile(second), "earlier index");
            EXPECT_EQ(NamesIn(dir.Path()).size(), 2u);
        }
    }
}

}  // namespace
