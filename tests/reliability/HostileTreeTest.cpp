// Input trees a careless or hostile user can hand the packer: names with line
// ends, control characters, printf directives and bytes that are not UTF-8;
// directories nested deeper than any name or path allows; files and folders
// that cannot be read; links that leave the root, dangle or loop. The run
// reports what it cannot take, packs the rest, and never crashes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "ProcessLocale.h"
#include "ReliabilityTools.h"

namespace {

using Reliability::TreeFile;
namespace fs = std::filesystem;

const Reliability::Key Zero{};

// Names that must reach the archive unchanged and never act as a format.
const std::vector<TreeFile> HostileFiles = {
    {"new\nline.txt", "line end in the name"},
    {"tab\tbell\a\x01\x1b[31mred.txt", "control characters"},
    {"%s%n%x%p%%%ls.txt", "printf directives"},
    {"\xff\xfe not utf-8.bin", "bytes that are not UTF-8"},
    {"\xc3(half\x80.txt", "a broken sequence and a lone continuation byte"},
    {"dir %n\n/inner %s.txt", "a folder with directives"},
};

nlohmann::json Metin2Game() {
    return {{"eix-ext", ".eix"}, {"epk-ext", ".epk"}, {"eix-cryptation", 2}, {"epk-cryptation", 2}};
}

nlohmann::json DmoGame() { return {{"hf-ext", ".hf"}, {"pf-ext", ".pf"}, {"hf-version", 16}}; }

class HostileTreeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    TestSupport::ProgramRun Run(const std::string& game, bool useUtf8,
                                const std::string& packName) {
        const nlohmann::json settings = game == "Metin2" ? Metin2Game() : DmoGame();
        return Reliability::RunPacker(
            workDir.Path(), Reliability::ServerConfig(game, useUtf8, settings, {packName}),
            {{packName, {{"path", {"tree"}}}}});
    }

    TestSupport::TempDir workDir;
};

TEST_F(HostileTreeTest, HostileNamesArePackedAsTheyAreAndNeverFormatted) {
    Reliability::WriteTree(workDir / "tree", HostileFiles);
    // An empty file is reported with its name: the name must print literally.
    Reliability::WriteTree(workDir / "tree", {{"empty %s%n.txt", ""}});

    const std::string packName = "p%n%s";
    {
        const TestSupport::ProgramRun run = Run("Metin2", true, packName);
        ASSERT_EQ(run.exitCode, 0) << run.standardOutput << run.standardError;
        EXPECT_NE(run.standardOutput.find("-> Emerging p%n%s\n"), std::string::npos)
            << run.standardOutput;
        EXPECT_NE(run.standardOutput.find("--> ERROR: cannot get file tree/empty %s%n.txt\n"),
                  std::string::npos)
            << run.standardOutput;
        LibBrannock::AlgorithmProvider provider;
        Reliability::ExpectMetin2ArchiveHolds(workDir / ("out/" + packName + ".eix"),
                                              workDir / ("out/" + packName + ".epk"), Zero, Zero,
                                              "tree/", HostileFiles, provider);
    }
    {
        const TestSupport::ProgramRun run = Run("DigimonMasters", true, packName);
        ASSERT_EQ(run.exitCode, 0) << run.standardOutput << run.standardError;
        const Reliability::DmoPackContents contents = Reliability::ReadDmoPack(
            workDir / ("out/" + packName + ".hf"), workDir / ("out/" + packName + ".pf"));
        ASSERT_TRUE(contents.readable);
        EXPECT_EQ(contents.recordCount, HostileFiles.size());
        for (const TreeFile& file : HostileFiles) {
            const auto found = contents.files.find(HashEntryName("tree/" + file.path));
            ASSERT_NE(found, contents.files.end()) << file.path;
            EXPECT_EQ(found->second, file.data) << file.path;
        }
    }
}

TEST_F(HostileTreeTest, NamesThatAreNotUtf8SurviveTheCodePageConversion) {
    Reliability::WriteTree(workDir / "tree", HostileFiles);
    for (const char* game : {"Metin2", "DigimonMasters"}) {
        SCOPED_TRACE(game);
        const TestSupport::ProgramRun run = Run(game, false, "pack");
        EXPECT_EQ(run.exitCode, 0) << run.standardOutput << run.standardError;
        EXPECT_EQ(run.signal, 0);
        EXPECT_NE(run.standardOutput.find("Success! Emerged in "), std::string::npos)
            << run.standardOutput;
    }
    // Names that differ only in bytes the code page cannot show may meet; the
    // archive still holds only files it can give back.
    LibBrannock::AlgorithmProvider provider;
    const std::vector<std::string> names = Reliability::ExpectEveryClaimHolds(
        workDir / "out/pack.eix", workDir / "out/pack.epk", Zero, Zero, provider);
    EXPECT_FALSE(names.empty());
    EXPECT_LE(names.size(), HostileFiles.size());
}

// Makes `depth` nested folders named `level` under `base`, with a file at the
// bottom, moving down with chdir so that no path is ever longer than PATH_MAX;
// the destructor removes them the same way.
class DeepChain {
public:
    DeepChain(const fs::path& base, size_t depth, std::string levelName)
        : base(base), depth(depth), level(std::move(levelName)) {
        const int start = ::open(".", O_RDONLY | O_DIRECTORY);
        EXPECT_EQ(::chdir(base.c_str()), 0);
        for (size_t i = 0; i < depth; ++i) {
            EXPECT_EQ(::mkdir(level.c_str(), 0755), 0);
            EXPECT_EQ(::chdir(level.c_str()), 0);
        }
        const int file = ::open("bottom.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(file, 0);
        EXPECT_EQ(::write(file, "deep", 4), 4);
        ::close(file);
        EXPECT_EQ(::fchdir(start), 0);
        ::close(start);
    }

    ~DeepChain() {
        const int start = ::open(".", O_RDONLY | O_DIRECTORY);
        if (::chdir(base.c_str()) != 0) return;
        size_t reached = 0;
        while (reached < depth && ::chdir(level.c_str()) == 0) ++reached;
        ::unlink("bottom.txt");
        for (; reached > 0; --reached) {
            if (::chdir("..") != 0) break;
            ::rmdir(level.c_str());
        }
        EXPECT_EQ(::fchdir(start), 0);
        ::close(start);
    }

private:
    fs::path base;
    size_t depth;
    std::string level;
};

TEST_F(HostileTreeTest, DeepFoldersAreReportedOrPackedWithoutACrash) {
    std::error_code error;
    fs::create_directories(workDir / "tree", error);
    Reliability::WriteTree(workDir / "tree", {{"top.txt", "top"}});
    {
        // 100 levels: the name is longer than an EterPack index can hold, so
        // the Metin2 pack refuses the file; Digimon Masters keeps it.
        DeepChain chain(workDir / "tree", 100, "d");
        std::string deepName = "tree/";
        for (int i = 0; i < 100; ++i) deepName += "d/";
        deepName += "bottom.txt";

        const TestSupport::ProgramRun metin2 = Run("Metin2", true, "pack");
        EXPECT_EQ(metin2.exitCode, 0) << metin2.standardError;
        EXPECT_NE(metin2.standardOutput.find("--> WARNING: Cannot insert file " + deepName +
                                             ": the name is "),
                  std::string::npos)
            << metin2.standardOutput.substr(0, 2000);
        LibBrannock::AlgorithmProvider provider;
        Reliability::ExpectMetin2ArchiveHolds(workDir / "out/pack.eix", workDir / "out/pack.epk",
                                              Zero, Zero, "tree/", {{"top.txt", "top"}}, provider);

        const TestSupport::ProgramRun dmo = Run("DigimonMasters", true, "pack");
        EXPECT_EQ(dmo.exitCode, 0) << dmo.standardError;
        const Reliability::DmoPackContents contents =
            Reliability::ReadDmoPack(workDir / "out/pack.hf", workDir / "out/pack.pf");
        ASSERT_TRUE(contents.readable);
        EXPECT_EQ(contents.files.at(HashEntryName(deepName)), "deep");
    }
    {
        // Deeper than PATH_MAX: the folder cannot be listed by its path; the
        // run says so and ends with a failure instead of packing part of it.
        // Long level names keep the number of levels (and the run) small.
        const std::string level(250, 'd');
        DeepChain chain(workDir / "tree", PATH_MAX / level.size() + 2, level);
        const TestSupport::ProgramRun run = Run("Metin2", true, "pack");
        EXPECT_EQ(run.signal, 0) << run.standardError;
        EXPECT_EQ(run.exitCode, 1) << run.standardError;
        EXPECT_NE(run.standardOutput.find("--> ERROR: cannot read directory tree/" + level + "/"),
                  std::string::npos)
            << run.standardOutput.substr(0, 500);
        EXPECT_EQ(run.standardOutput.find("Success!"), std::string::npos);
    }
}

TEST_F(HostileTreeTest, UnreadableFilesAreSkippedAndUnreadableFoldersStopTheRun) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root: file permissions do not stop root from reading";
    }
    Reliability::WriteTree(workDir / "tree", {{"ok.txt", "ok"}, {"secret.txt", "secret"}});
    fs::permissions(workDir / "tree/secret.txt", fs::perms::none);
    {
        const TestSupport::ProgramRun run = Run("Metin2", true, "pack");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.standardOutput.find("--> ERROR: cannot open file tree/secret.txt\n"),
                  std::string::npos)
            << run.standardOutput;
        LibBrannock::AlgorithmProvider provider;
        Reliability::ExpectMetin2ArchiveHolds(workDir / "out/pack.eix", workDir / "out/pack.epk",
                                              Zero, Zero, "tree/", {{"ok.txt", "ok"}}, provider);
    }
    std::error_code error;
    fs::create_directories(workDir / "tree/closed", error);
    fs::permissions(workDir / "tree/closed", fs::perms::none);
    const TestSupport::ProgramRun run = Run("Metin2", true, "pack");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.standardOutput.find("--> ERROR: cannot read directory tree/closed"),
              std::string::npos)
        << run.standardOutput;
}

TEST_F(HostileTreeTest, LinksOutOfTheRootAreFollowedAndLoopsAreCut) {
    Reliability::WriteTree(workDir / "tree", {{"in.txt", "inside"}});
    Reliability::WriteTree(workDir / "outside", {{"secret/s.txt", "outside"}});
    std::error_code error;
    fs::create_directory_symlink(workDir / "outside/secret", workDir / "tree/linked-dir", error);
    ASSERT_FALSE(error);
    fs::create_symlink(workDir / "outside/secret/s.txt", workDir / "tree/linked-file", error);
    ASSERT_FALSE(error);
    fs::create_symlink(workDir / "nowhere", workDir / "tree/dangling", error);
    ASSERT_FALSE(error);
    fs::create_directory_symlink(workDir / "tree", workDir / "tree/loop", error);
    ASSERT_FALSE(error);

    const TestSupport::ProgramRun run = Run("Metin2", true, "pack");
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput << run.standardError;
    EXPECT_NE(
        run.standardOutput.find("--> ERROR: cannot open file tree/dangling: it is a link to " +
                                (workDir / "nowhere").string() + ", which does not exist\n"),
        std::string::npos)
        << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("--> WARNING: tree/loop leads back to "), std::string::npos)
        << run.standardOutput;
    LibBrannock::AlgorithmProvider provider;
    Reliability::ExpectMetin2ArchiveHolds(
        workDir / "out/pack.eix", workDir / "out/pack.epk", Zero, Zero, "tree/",
        {{"in.txt", "inside"}, {"linked-dir/s.txt", "outside"}, {"linked-file", "outside"}},
        provider);
}

// A chain of folders, each holding two links to the next, makes 2^16 paths
// to the last one; the walk takes at most MaxLinkPaths of them. A name the
// index cannot hold is refused before the file is opened (a FIFO here,
// which would otherwise be refused as not a regular file).
TEST_F(HostileTreeTest, LinkChainsAndOverlongNamesAreRefusedBeforeFilesAreRead) {
    constexpr int Depth = 16;
    const auto level = [this](int number) {
        std::string name = "d";
        name += std::to_string(number);
        return workDir / name;
    };
    Reliability::WriteTree(level(Depth), {{"f.txt", "deep"}});
    std::error_code error;
    for (int number = 0; number < Depth; ++number) {
        const fs::path folder = number == 0 ? workDir / "tree" : level(number);
        fs::create_directories(folder);
        for (const char* name : {"a", "b"}) {
            fs::create_directory_symlink(level(number + 1), folder / name, error);
            ASSERT_FALSE(error);
        }
    }
    const std::string longName(170, 'n');
    ASSERT_EQ(::mkfifo((workDir / "tree" / longName).c_str(), 0600), 0);

    const TestSupport::ProgramRun run = Run("Metin2", true, "pack");
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
    // d5 to d16 are each reached through more than 16 paths; told once each.
    size_t toldOnce = 0;
    for (size_t at = run.standardOutput.find("paths lead to "); at != std::string::npos;
         at = run.standardOutput.find("paths lead to ", at + 1)) {
        ++toldOnce;
    }
    EXPECT_EQ(toldOnce, static_cast<size_t>(Depth - 4)) << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("is left out: more than 16 paths lead to " +
                                      fs::canonical(level(Depth)).string() +
                                      ", and the further ones are left out too\n"),
              std::string::npos)
        << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("--> WARNING: Cannot insert file tree/" + longName +
                                      ": the name is 175 bytes long; at most 160 fit\n"),
              std::string::npos)
        << run.standardOutput;
    EXPECT_EQ(run.standardOutput.find("not a regular file"), std::string::npos)
        << run.standardOutput;
}

}  // namespace
