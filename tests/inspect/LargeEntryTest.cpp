// Files larger than several pieces, stored as they are (Metin2 type 0,
// Digimon Masters): the packer writes the bytes the whole-buffer writers
// write, for one job and for several; verify and extract read them back piece
// by piece, checking the CRC-32; and a file far larger than the memory the
// programs may use goes through all three.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "DmoPack.h"
#include "InspectFixtures.h"
#include "support/SanitizerSkip.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ProgramRun;
using TestSupport::RunProgram;

constexpr size_t Piece = LibBrannock::StreamPieceSize;

// Bytes that differ from piece to piece and within each, so that a piece
// written twice, skipped or out of place shows.
std::string Pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The tree "client", in the order a reproducible run walks it.
std::vector<InspectTest::HandEntry> LargeTree() {
    return {
        {"client/a.bin", Pattern(3 * Piece + 123, 1)},
        {"client/b.txt", "small\n"},
        {"client/c.bin", Pattern(Piece + 1, 2)},
    };
}

ProgramRun RunIn(const TestSupport::TempDir& dir, const std::string& program,
                 const std::vector<std::string>& arguments,
                 const TestSupport::ProgramLimits& limits = {}) {
    return RunProgram(program, arguments, dir.Path(), limits);
}

void PackTree(const TestSupport::TempDir& dir, const std::string& serverConfig, unsigned jobs,
              const TestSupport::ProgramLimits& limits = {}) {
    dir.WriteFile("server.json", serverConfig);
    dir.WriteFile("emerge.json", R"({"p": {"path": ["client"]}})");
    dir.MakeDir("out");
    const ProgramRun run = RunIn(
        dir, KORVATH_PACKER_EXE,
        {"-s", "server.json", "-o", "out/", "--reproducible", "-j", std::to_string(jobs)}, limits);
    ASSERT_EQ(run.exitCode, 0) << run.standardOutput << run.standardError;
    ASSERT_EQ(run.standardOutput.find("ERROR"), std::string::npos) << run.standardOutput;
}

// verify says the archive is sound, and extract gives back the tree.
void ExpectReadBack(const TestSupport::TempDir& dir,
                    const std::vector<InspectTest::HandEntry>& tree, bool dmo,
                    const TestSupport::ProgramLimits& limits = {}) {
    const ProgramRun verified =
        RunIn(dir, KORVATH_INSPECT_EXE, {"verify", "-s", "server.json", "out/p"}, limits);
    EXPECT_EQ(verified.exitCode, 0) << verified.standardOutput;
    std::vector<std::string> extract = {"extract", "-s", "server.json", "out/p", "-o", "x"};
    if (dmo) {
        extract.insert(extract.end(), {"--names", "."});
    }
    const ProgramRun extracted = RunIn(dir, KORVATH_INSPECT_EXE, extract, limits);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.standardOutput;
    for (const InspectTest::HandEntry& file : tree) {
        EXPECT_TRUE(InspectTest::BytesText(TestSupport::ReadFileBytes(dir / "x" / file.name)) ==
                    file.data)
            << file.name << " came back with other bytes";
    }
}

TEST(LargeEntryTest, Metin2StoredAsIsIsWrittenAsTheWholeBufferWriterWritesIt) {
    const std::vector<InspectTest::HandEntry> tree = LargeTree();
    for (const unsigned jobs : {1u, 2u}) {
        SCOPED_TRACE("-j " + std::to_string(jobs));
        TestSupport::TempDir dir;
        for (const InspectTest::HandEntry& file : tree) {
            dir.WriteFile(file.name, file.data);
        }
        PackTree(dir, InspectTest::Metin2ServerConfig(6, 0), jobs);
        LibBrannock::AlgorithmProvider provider;
        InspectTest::WriteLibraryArchive(provider, dir / "lib", InspectTest::EixKey,
                                         InspectTest::EpkKey, tree, 0, 6);
        EXPECT_TRUE(TestSupport::ReadFileBytes(dir / "out/p.epk") ==
                    TestSupport::ReadFileBytes(dir / "lib.epk"));
        EXPECT_TRUE(TestSupport::ReadFileBytes(dir / "out/p.eix") ==
                    TestSupport::ReadFileBytes(dir / "lib.eix"));
        ExpectReadBack(dir, tree, false);
    }
}

TEST(LargeEntryTest, DmoFilesAreWrittenAsTheWholeBufferWriterWritesThem) {
    const std::vector<InspectTest::HandEntry> tree = LargeTree();
    for (const unsigned jobs : {1u, 2u}) {
        SCOPED_TRACE("-j " + std::to_string(jobs));
        TestSupport::TempDir dir;
        for (const InspectTest::HandEntry& file : tree) {
            dir.WriteFile(file.name, file.data);
        }
        PackTree(dir, InspectTest::DmoServerConfig(16), jobs);
        {
            DmoPack pack;
            ASSERT_TRUE(pack.Open((dir / "lib.hf").string(), (dir / "lib.pf").string(), 16, 16));
            for (const InspectTest::HandEntry& file : tree) {
                ASSERT_TRUE(pack.InsertFile(file.name,
                                            reinterpret_cast<const uint8_t*>(file.data.data()),
                                            static_cast<uint32_t>(file.data.size())));
            }
            ASSERT_TRUE(pack.Save());
        }
        EXPECT_TRUE(TestSupport::ReadFileBytes(dir / "out/p.pf") ==
                    TestSupport::ReadFileBytes(dir / "lib.pf"));
        EXPECT_TRUE(TestSupport::ReadFileBytes(dir / "out/p.hf") ==
                    TestSupport::ReadFileBytes(dir / "lib.hf"));
        ExpectReadBack(dir, tree, true);
    }
}

TEST(LargeEntryTest, ADamagedPieceFailsTheCrcAndExtractReplacesNothing) {
    const std::vector<InspectTest::HandEntry> tree = LargeTree();
    TestSupport::TempDir dir;
    for (const InspectTest::HandEntry& file : tree) {
        dir.WriteFile(file.name, file.data);
    }
    PackTree(dir, InspectTest::Metin2ServerConfig(6, 0), 1);
    {
        // One byte of the third piece of a.bin, which lies first.
        std::fstream data(dir / "out/p.epk", std::ios::in | std::ios::out | std::ios::binary);
        data.seekp(static_cast<std::streamoff>(2 * Piece + 10));
        data.put(static_cast<char>(tree[0].data[2 * Piece + 10] ^ 0x55));
    }
    const ProgramRun verified =
        RunIn(dir, KORVATH_INSPECT_EXE, {"verify", "-s", "server.json", "out/p"});
    EXPECT_EQ(verified.exitCode, 2);
    EXPECT_NE(verified.standardOutput.find("client/a.bin: its stored bytes do not match their CRC"),
              std::string::npos)
        << verified.standardOutput;
    // A file already there stays as it was, even with --force.
    dir.WriteFile("x/client/a.bin", "earlier");
    const ProgramRun extracted = RunIn(
        dir, KORVATH_INSPECT_EXE, {"extract", "-s", "server.json", "out/p", "-o", "x", "--force"});
    EXPECT_EQ(extracted.exitCode, 2) << extracted.standardOutput;
    EXPECT_EQ(InspectTest::BytesText(TestSupport::ReadFileBytes(dir / "x/client/a.bin")),
              "earlier");
    EXPECT_TRUE(InspectTest::BytesText(TestSupport::ReadFileBytes(dir / "x/client/c.bin")) ==
                tree[2].data);
}

TEST(LargeEntryTest, DiffTellsALargeEntryChangedInOnePiece) {
    std::vector<InspectTest::HandEntry> tree = LargeTree();
    TestSupport::TempDir dir;
    for (const InspectTest::HandEntry& file : tree) {
        dir.WriteFile(file.name, file.data);
    }
    PackTree(dir, InspectTest::Metin2ServerConfig(6, 0), 2);
    fs::rename(dir / "out", dir / "old");
    tree[0].data[2 * Piece + 1] ^= 0x01;
    dir.WriteFile(tree[0].name, tree[0].data);
    PackTree(dir, InspectTest::Metin2ServerConfig(6, 0), 2);
    const ProgramRun run =
        RunIn(dir, KORVATH_INSPECT_EXE, {"diff", "-s", "server.json", "old/p", "out/p"});
    EXPECT_NE(run.standardOutput.find("1 changed, 2 unchanged"), std::string::npos)
        << run.standardOutput;
}

TEST(LargeEntryTest, AFileFarLargerThanTheMemoryLimitGoesThrough) {
    SKIP_UNDER_SANITIZER();
    // A sparse file of 224 MiB (it takes no room and reads fast), packed with
    // two jobs, verified and extracted under 160 MiB of address space: the
    // programs hold pieces of it, never the whole.
    constexpr uintmax_t Size = uintmax_t{224} << 20;
    TestSupport::ProgramLimits limits;
    limits.addressSpaceBytes = rlim_t{160} << 20;
    struct Case {
        const char* what;
        std::string serverConfig;
        bool dmo;
    };
    const Case cases[] = {
        {"Metin2 type 0", InspectTest::Metin2ServerConfig(6, 0), false},
        {"Digimon Masters", InspectTest::DmoServerConfig(18), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir dir;
        dir.WriteFile("client/small.txt", "small\n");
        const fs::path large = dir.WriteFile("client/large.bin", "");
        fs::resize_file(large, Size);
        PackTree(dir, c.serverConfig, 2, limits);
        ExpectReadBack(dir, {{"client/small.txt", "small\n"}}, c.dmo, limits);
        EXPECT_EQ(fs::file_size(dir / "x/client/large.bin"), Size);
    }
}

#if !defined(_WIN32)
// The peak resident memory, in bytes, of korvath-packer run in `dir` with
// `arguments`, or 0 when the run failed. The run is made from a child of this
// process, whose only child it is, so that the children's peak the system
// keeps is the packer's alone.
uint64_t PackerPeakBytes(const TestSupport::TempDir& dir,
                         const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return 0;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const ProgramRun run = RunIn(dir, KORVATH_PACKER_EXE, arguments);
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        const uint64_t peak = run.exitCode == 0 ? static_cast<uint64_t>(usage.ru_maxrss) * 1024 : 0;
        const ssize_t written = write(pipeEnds[1], &peak, sizeof peak);
        _exit(written == static_cast<ssize_t>(sizeof peak) ? 0 : 1);
    }
    close(pipeEnds[1]);
    uint64_t peak = 0;
    if (child < 0 || read(pipeEnds[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) {
        peak = 0;
    }
    close(pipeEnds[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return peak;
}

TEST(LargeEntryTest, SeveralJobsKeepTwoLargeCompressedFilesWithinTheBudget) {
    SKIP_UNDER_SANITIZER();
    // Two files of 96 MiB that do not compress, under type 2 with two jobs:
    // the budget is the window (24 MiB) plus twice the largest compressed
    // file plus one piece; 16 MiB more are the program's own. Both files in
    // flight at once, or an encoder keeping the container of its last file,
    // would need three times the file or more.
    constexpr size_t FileSize = size_t{96} << 20;
    TestSupport::TempDir dir;
    dir.WriteFile("client/a.bin", Pattern(FileSize, 3));
    dir.WriteFile("client/b.bin", Pattern(FileSize, 4));
    dir.WriteFile("server.json", InspectTest::Metin2ServerConfig(6, 2));
    dir.WriteFile("emerge.json", R"({"p": {"path": ["client"]}})");
    dir.MakeDir("out");
    const uint64_t peak = PackerPeakBytes(dir, {"-s", "server.json", "-o", "out/", "-j", "2"});
    ASSERT_GT(peak, 0u) << "the packer failed";
    constexpr uint64_t Budget = (uint64_t{24} << 20) + 2 * uint64_t{FileSize} + Piece;
    EXPECT_LE(peak, Budget + (uint64_t{16} << 20)) << "peak " << (peak >> 20) << " MiB";
}
#endif

}  // namespace
