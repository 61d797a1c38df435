// Packs whose output cannot be written completely: an output file that is
// /dev/full (through a link), and a file system that fills up (a small tmpfs,
// mounted when the test runs as root). The pack is reported as failed, never
// as written; the other pack of the run is complete; and whatever an index
// or hash file that did get written claims is really there.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ProcessLocale.h"
#include "ReliabilityTools.h"

namespace {

using Reliability::TreeFile;
namespace fs = std::filesystem;

const Reliability::Key IndexKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const Reliability::Key DataKey = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

std::vector<TreeFile> SmallFiles() {
    return {{"a.txt", "first file"}, {"dir/b.bin", std::string(3000, 'b')}, {"c", "x"}};
}

// Files that together do not fit `limit` bytes, whatever the compression.
std::vector<TreeFile> IncompressibleFiles(size_t count, size_t size) {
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

// The run names pack `bad` as failed and never `good`.
void ExpectOnlyBadPackFailed(const TestSupport::ProgramRun& run, const std::string& bad,
                             const std::string& good) {
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput << run.standardError;
    EXPECT_EQ(run.signal, 0);
    const std::string& out = run.standardOutput;
    const bool reported =
        out.find("--> ERROR: Cannot save pack " + bad + "\n") != std::string::npos ||
        out.find("--> ERROR: Cannot create pack " + bad + "\n") != std::string::npos;
    EXPECT_TRUE(reported) << out;
    EXPECT_EQ(out.find("Cannot save pack " + good + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cannot create pack " + good + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Success! Emerged in "), std::string::npos) << out;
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

TEST_F(WriteFaultTest, Metin2PackWhoseFileIsDevFullIsReportedAsFailed) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
    for (const char* broken : {"bad.epk", "bad.eix"}) {
        SCOPED_TRACE(broken);
        TestSupport::TempDir caseDir;
        Reliability::WriteTree(caseDir / "good", SmallFiles());
        Reliability::WriteTree(caseDir / "bad", SmallFiles());
        std::error_code error;
        fs::create_directories(caseDir / "out", error);
        fs::create_symlink("/dev/full", caseDir / "out" / broken, error);
        ASSERT_FALSE(error);

        const TestSupport::ProgramRun run = Reliability::RunPacker(
            caseDir.Path(),
            Reliability::ServerConfig("Metin2", true, Metin2Game(2), {"good", "bad"}), TwoPacks());
        ExpectOnlyBadPackFailed(run, "bad", "good");
        LibBrannock::AlgorithmProvider provider;
        Reliability::ExpectMetin2ArchiveHolds(caseDir / "out/good.eix", caseDir / "out/good.epk",
                                              IndexKey, DataKey, "good/", SmallFiles(), provider);
        if (std::string(broken) == "bad.epk") {
            // No byte reached the data file, so no index may name a file.
            EXPECT_TRUE(Reliability::ExpectEveryClaimHolds(caseDir / "out/bad.eix",
                                                           caseDir / "out/bad.epk", IndexKey,
                                                           DataKey, provider)
                            .empty());
        }
    }
}

TEST_F(WriteFaultTest, DmoPackWhoseFileIsDevFullIsReportedAsFailed) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
    for (const char* broken : {"bad.pf", "bad.hf"}) {
        for (const uint32_t version : {16u, 17u}) {
            SCOPED_TRACE(std::string(broken) + " version " + std::to_string(version));
            TestSupport::TempDir caseDir;
            Reliability::WriteTree(caseDir / "good", SmallFiles());
            Reliability::WriteTree(caseDir / "bad", SmallFiles());
            std::error_code error;
            fs::create_directories(caseDir / "out", error);
            fs::create_symlink("/dev/full", caseDir / "out" / broken, error);
            ASSERT_FALSE(error);

            const TestSupport::ProgramRun run =
                Reliability::RunPacker(caseDir.Path(),
                                       Reliability::ServerConfig("DigimonMasters", true,
                                                                 DmoGame(version), {"good", "bad"}),
                                       TwoPacks());
            ExpectOnlyBadPackFailed(run, "bad", "good");
            const Reliability::DmoPackContents good =
                Reliability::ReadDmoPack(caseDir / "out/good.hf", caseDir / "out/good.pf");
            EXPECT_TRUE(good.readable);
            EXPECT_EQ(good.recordCount, SmallFiles().size());
        }
    }
}

// A tmpfs of a few hundred KiB, mounted for one test and unmounted after it.
class FullFileSystemTest : public WriteFaultTest {
protected:
    void SetUp() override {
        WriteFaultTest::SetUp();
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
    }

    void TearDown() override {
        if (mounted) {
            EXPECT_EQ(::umount(mountPoint.c_str()), 0) << std::strerror(errno);
        }
    }

    // "good" writes to out/, "full/big" (its pack name holds the folder) to
    // the small file system.
    nlohmann::json PacksWithFullOne() const {
        return {{"good", {{"path", {"good"}}}}, {"full/big", {{"path", {"big"}}}}};
    }

    fs::path mountPoint;
    bool mounted = false;
};

TEST_F(FullFileSystemTest, Metin2PackOnAFullFileSystemClaimsOnlyWhatIsStored) {
    for (const uint8_t dataType : {0, 2}) {
        SCOPED_TRACE("epk-cryptation " + std::to_string(dataType));
        const TestSupport::ProgramRun run = Reliability::RunPacker(
            workDir.Path(),
            Reliability::ServerConfig("Metin2", true, Metin2Game(dataType), {"good", "full/big"}),
            PacksWithFullOne());
        EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
        // 576 KiB do not fit 256 KiB: some file cannot be inserted.
        EXPECT_NE(run.standardOutput.find("--> WARNING: Cannot insert file big/"),
                  std::string::npos)
            << run.standardOutput;
        LibBrannock::AlgorithmProvider provider;
        Reliability::ExpectMetin2ArchiveHolds(workDir / "out/good.eix", workDir / "out/good.epk",
                                              IndexKey, DataKey, "good/", SmallFiles(), provider);
        const std::vector<std::string> claimed = Reliability::ExpectEveryClaimHolds(
            mountPoint / "big.eix", mountPoint / "big.epk", IndexKey, DataKey, provider);
        const bool saved =
            run.standardOutput.find("Cannot save pack full/big\n") == std::string::npos;
        if (saved) {
            // A saved pack holds every file that was not reported.
            size_t warnings = 0;
            for (size_t at = 0;
                 (at = run.standardOutput.find("Cannot insert file big/", at)) != std::string::npos;
                 ++at) {
                ++warnings;
            }
            EXPECT_EQ(claimed.size() + warnings, 6u) << run.standardOutput;
        }
        std::error_code error;
        fs::remove(mountPoint / "big.eix", error);
        fs::remove(mountPoint / "big.epk", error);
    }
}

TEST_F(FullFileSystemTest, DmoPackOnAFullFileSystemIsReportedAndClaimsOnlyWhatIsStored) {
    for (const uint32_t version : {16u, 18u}) {
        SCOPED_TRACE("hf-version " + std::to_string(version));
        const TestSupport::ProgramRun run = Reliability::RunPacker(
            workDir.Path(),
            Reliability::ServerConfig("DigimonMasters", true, DmoGame(version),
                                      {"good", "full/big"}),
            PacksWithFullOne());
        EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
        EXPECT_NE(run.standardOutput.find("--> WARNING: Cannot insert file big/"),
                  std::string::npos)
            << run.standardOutput;
        const Reliability::DmoPackContents good =
            Reliability::ReadDmoPack(workDir / "out/good.hf", workDir / "out/good.pf");
        EXPECT_TRUE(good.readable);
        EXPECT_EQ(good.recordCount, SmallFiles().size());

        // Whatever hash file got written names only bytes the pack file holds,
        // and they are the input's.
        const std::vector<TreeFile> big = IncompressibleFiles(6, 96 << 10);
        const Reliability::DmoPackContents contents =
            Reliability::ReadDmoPack(mountPoint / "big.hf", mountPoint / "big.pf");
        for (const auto& [hash, data] : contents.files) {
            bool matches = false;
            for (const TreeFile& file : big) {
                matches =
                    matches || (HashEntryName("big/" + file.path) == hash && data == file.data);
            }
            EXPECT_TRUE(matches) << "record " << hash;
        }
        if (!contents.readable) {
            EXPECT_NE(run.standardOutput.find("--> ERROR: Cannot save pack full/big\n"),
                      std::string::npos)
                << run.standardOutput;
        }
        std::error_code error;
        fs::remove(mountPoint / "big.hf", error);
        fs::remove(mountPoint / "big.pf", error);
    }
}

}  // namespace
