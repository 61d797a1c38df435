// korvath-inspect on crafted archives that ask for far more memory than
// they hold, run in a child process under an address-space limit: every
// command finishes with its report and exit code 0 or 2, and nothing
// aborts.
//
// The limits are more than twice what the commands need (about 300 MiB for
// the largest), so that the tests do not depend on the machine or its load;
// they are still below what the archives cost when records or streams were
// taken at their word (from 850 MiB to 4 GiB).
// AddressSanitizer reserves terabytes of address space, so the tests are
// skipped under it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AlgorithmProvider.h"
#include "CryptedObject.h"
#include "DmoFormat.h"
#include "DmoHashTable.h"
#include "DmoTransforms.h"
#include "EterPackFormat.h"
#include "InspectFixtures.h"
#include "LittleEndian.h"
#include "Lz4Algorithm.h"
#include "support/SanitizerSkip.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* Shell = "/bin/bash";

// The runs go through the shell and `tail`; on Windows "/bin/bash" is no
// absolute path, and what Wine finds there is a Linux program.
#define SKIP_WITHOUT_SHELL()                                                      \
    if (std::error_code error;                                                    \
        !fs::path(Shell).is_absolute() || !fs::is_regular_file(Shell, error)) {   \
        GTEST_SKIP() << "this system has no " << Shell << " to run the commands"; \
    }

constexpr rlim_t MiB = rlim_t{1} << 20;

// One run of korvath-inspect and the end of what it printed.
struct LimitedCase {
    std::vector<std::string> arguments;
    int exitCode;
    std::string lastLines;  // what standard output ends with
};

class InspectMemoryLimitTest : public ::testing::Test {
protected:
    // Runs each case under `limit` bytes of address space. Standard output
    // (millions of lines) goes through `tail`, which keeps its last lines;
    // with pipefail the exit status is korvath-inspect's, 128 + the signal
    // when one ended it.
    void ExpectFinishes(const std::vector<LimitedCase>& cases, rlim_t limit) {
        TestSupport::ProgramLimits limits;
        limits.addressSpaceBytes = limit;
        for (const LimitedCase& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.arguments));
            std::vector<std::string> arguments = {
                "-c", "set -o pipefail; \"$0\" \"$@\" | tail -n 2", KORVATH_INSPECT_EXE};
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            const TestSupport::ProgramRun run =
                TestSupport::RunProgram(Shell, arguments, dir.Path(), limits);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.standardOutput << run.standardError;
            EXPECT_TRUE(run.standardOutput.ends_with(c.lastLines)) << run.standardOutput;
            EXPECT_EQ(run.standardError, "");
        }
    }

    TestSupport::TempDir dir;
};

TEST_F(InspectMemoryLimitTest, HashFileOfIdenticalRecordsAtTheReadersLimit) {
    SKIP_UNDER_SANITIZER();
    SKIP_WITHOUT_SHELL();
    // Version 17: 4,194,304 records of one hash (about 250 KB scrambled),
    // every one the same byte of the pack file.
    constexpr uint32_t Count = 1u << 22;
    DmoHashEntry record;
    record.hash = 0x0BADF00D;
    record.size = 1;
    record.sizeCopy = 1;
    record.offset = DmoPackFileHeaderSize;
    std::vector<uint8_t> hashFile;
    {
        std::vector<uint8_t> compressed;
        ASSERT_TRUE(CompressBuffer(
            BuildHashTable(std::vector<DmoHashEntry>(Count, record), DmoHashFileVersion17),
            compressed));
        std::vector<uint8_t> scrambled;
        EdtEncode1(compressed, scrambled, DmoHashFile17Flags);
        LibBrannock::AppendLe32(DmoHashFileVersion17, hashFile);
        LibBrannock::AppendLe32(static_cast<uint32_t>(scrambled.size()), hashFile);
        hashFile.insert(hashFile.end(), scrambled.begin(), scrambled.end());
    }
    dir.MakeDir("out");
    InspectTest::HandArchive::WriteBytes(dir / "out/d.hf", hashFile);
    dir.WriteFile("out/d.pf", std::string("\x10\0\0\0\0\0\0\0x", 9));
    dir.WriteFile("server.json", InspectTest::DmoServerConfig(17));

    // The table would inflate to some 400 times its compressed size, far
    // more than a table of real records can: the reader refuses it before it
    // does the work, which stays in proportion to the file's size.
    const std::string refused =
        "--> ERROR: out/d: the hash file out/d.hf: the table is larger than the reader's "
        "limits\n";
    ExpectFinishes(
        {
            {{"list", "-s", "server.json", "out/d"}, 2, refused},
            {{"list", "--json", "-s", "server.json", "out/d"}, 2, "  \"sound\": false\n}\n"},
            {{"verify", "-s", "server.json", "out/d"},
             2,
             "-> out/d: 1 problem\n0 of 1 archive sound\n"},
            {{"extract", "-s", "server.json", "out/d", "-o", "x"},
             2,
             "-> out/d: 0 of 0 entries written\n"
             "Extracted 0 entries into x; 1 of 1 archive had problems\n"},
        },
        768 * MiB);
}

TEST_F(InspectMemoryLimitTest, CompressedIndexOfAMillionRecords) {
    SKIP_UNDER_SANITIZER();
    SKIP_WITHOUT_SHELL();
    // 1,048,576 records of the name "a", one byte each, back to back: a
    // 192 MiB index image that LZ4 stores in well under 1 MiB.
    constexpr size_t Count = size_t{1} << 20;
    {
        const InspectTest::HandArchive archive = InspectTest::MakeHandArchive(
            std::vector<InspectTest::HandEntry>(Count, InspectTest::HandEntry{"a", "1"}));
        LibBrannock::AlgorithmProvider provider;
        RegisterLz4Algorithms(&provider);
        LibBrannock::CryptedObject container(&provider);
        container.SetFourcc(LibBrannock::Lz4Fourcc);
        container.SetKey(nullptr);
        ASSERT_EQ(container.Encode(archive.index.data(), archive.index.size(),
                                   LibBrannock::EncodeMode::CompressOnly),
                  LibBrannock::Success);
        dir.MakeDir("out");
        InspectTest::HandArchive::WriteBytes(
            dir / "out/m.eix", std::vector<uint8_t>(container.GetBuffer(),
                                                    container.GetBuffer() + container.GetSize()));
        InspectTest::HandArchive::WriteBytes(dir / "out/m.epk", archive.data);
    }
    dir.WriteFile("server.json", InspectTest::Metin2ServerConfig(0, 0));

    ExpectFinishes(
        {
            {{"list", "-s", "server.json", "out/m"},
             2,
             "--> ERROR: out/m: a: its name CRC is that of a too; only one of them can be "
             "found\n"},
            {{"list", "--json", "-s", "server.json", "out/m"}, 2, "  \"sound\": false\n}\n"},
            {{"verify", "-s", "server.json", "out/m"},
             2,
             "-> out/m: 1048575 problems\n0 of 1 archive sound\n"},
            {{"extract", "-s", "server.json", "out/m", "-o", "x"},
             2,
             "-> out/m: 1 of 1048576 entries written\n"
             "Extracted 1 entry into x; 1 of 1 archive had problems\n"},
            // Two sides, read one after the other.
            {{"diff", "-s", "server.json", "out/m", "out/m"},
             2,
             "-> out/m and out/m are equal: 1 entry unchanged; 2097150 problems\n"
             "1 of 1 archive pair equal, 1 unsound\n"},
        },
        768 * MiB);
}

TEST_F(InspectMemoryLimitTest, SnappyStreamThatDeclaresFourGibibytes) {
    SKIP_UNDER_SANITIZER();
    SKIP_WITHOUT_SHELL();
    // 32 bytes: a plain "MCSP" container whose 12-byte Snappy stream, like
    // the header, declares 4 GiB - 1 bytes.
    std::vector<uint8_t> index(LibBrannock::CryptedHeaderSize);
    LibBrannock::StoreLe32(LibBrannock::SnappyFourcc, &index[0]);
    LibBrannock::StoreLe32(0, &index[4]);
    LibBrannock::StoreLe32(12, &index[8]);
    LibBrannock::StoreLe32(0xFFFFFFFFu, &index[12]);
    LibBrannock::AppendLe32(LibBrannock::SnappyFourcc, index);
    for (const uint8_t byte : {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFE, 0xFF, 0xFF, 0x00, 0x00}) {
        index.push_back(byte);
    }
    index.resize(32, 0);
    dir.MakeDir("out");
    InspectTest::HandArchive::WriteBytes(dir / "out/s.eix", index);
    dir.WriteFile("out/s.epk", "");
    dir.WriteFile("server.json", InspectTest::Metin2ServerConfig(0, 0));

    const std::string refused = "--> ERROR: out/s: the index file out/s.eix does not decode: ";
    ExpectFinishes(
        {
            {{"list", "-s", "server.json", "out/s"}, 2, ""},
            {{"list", "--json", "-s", "server.json", "out/s"}, 2, "  \"sound\": false\n}\n"},
            {{"verify", "-s", "server.json", "out/s"},
             2,
             "-> out/s: 1 problem\n0 of 1 archive sound\n"},
            {{"extract", "-s", "server.json", "out/s", "-o", "x"},
             2,
             "-> out/s: 0 of 0 entries written\n"
             "Extracted 0 entries into x; 1 of 1 archive had problems\n"},
        },
        256 * MiB);
    const TestSupport::ProgramRun list =
        TestSupport::RunProgram(KORVATH_INSPECT_EXE, {"list", "-s", "server.json", "out/s"},
                                dir.Path(), TestSupport::ProgramLimits{256 * MiB});
    EXPECT_EQ(list.standardOutput.rfind(refused, 0), 0u) << list.standardOutput;
}

}  // namespace
