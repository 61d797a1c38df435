// The sizes and limits that the documents give agree with the code.
//
// A figure that lives in a header is formatted from its constant and looked
// for in the sentence that gives it; a limit that lives inside a program is
// read from the document and tried on the program. Every size figure of the
// user documents must be one of these, or a figure of an example's output:
// a document that gives a new one either adds it here or points to the
// constant instead of copying it.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "ArchiveReader.h"
#include "BuildState.h"
#include "ByteBuffer.h"
#include "Emerger.h"
#include "EterPackFormat.h"
#include "PackPipeline.h"
#include "PatchDelta.h"
#include "ResultCode.h"
#include "RunConfiguration.h"
#include "TreeWalk.h"
#include "output/TemporaryRegistry.h"
#include "output/Writeback.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The user documents, whose figures are held to the code.
const char* const Documents[] = {
    "README.md", "docs/guide.md", "libbrannock/README.md", "CONTRIBUTING.md", "bench/README.md",
};

// A document's text with every run of white space made one space, so that
// a phrase is found wherever the lines of a paragraph are broken.
std::string ReadDocument(const std::string& name) {
    std::ifstream in(fs::path(KORVATH_SOURCE_DIR) / name, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty()) << "cannot read " << name;
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// "24 MiB" for 24 << 20; whole units only, as the documents write them.
std::string Binary(uint64_t bytes) {
    const char* const units[] = {"bytes", "KiB", "MiB", "GiB"};
    size_t unit = 0;
    while (unit + 1 < std::size(units) && bytes >= 1024 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_string(bytes) + " " + units[unit];
}

// "16,384" for 16384.
std::string Grouped(uint64_t number) {
    std::string digits = std::to_string(number);
    for (size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

struct Figure {
    const char* document;
    std::string phrase;  // as the document writes it, the figure formatted from the code
    const char* source;  // where the figure lives
};

std::vector<Figure> FiguresFromHeaders() {
    using namespace LibBrannock;
    const std::string window = Binary(DefaultFilesWindowBytes);
    return {
        {"docs/guide.md", "the workers hold at most " + window + " of files",
         "DefaultFilesWindowBytes"},
        {"docs/guide.md", "one file larger than " + window + " still goes through",
         "DefaultFilesWindowBytes"},
        {"docs/guide.md", "pieces of " + Binary(StreamPieceSize) + " when their turn comes",
         "StreamPieceSize"},
        {"docs/guide.md", window + " + 2 × S + " + Binary(StreamPieceSize),
         "DefaultFilesWindowBytes, StreamPieceSize"},
        {"docs/guide.md", "read in pieces of " + Binary(StreamPieceSize), "StreamPieceSize"},
        {"docs/guide.md", "at most " + Grouped(PackPipeline::MaxFilesInFlight) + " are queued",
         "PackPipeline::MaxFilesInFlight"},
        {"docs/guide.md", "each " + Binary(Writeback::Stretch) + " stretch", "Writeback::Stretch"},
        {"docs/guide.md", "at most " + std::to_string(MaxFileNameLength) + " fit",
         "MaxFileNameLength"},
        {"docs/guide.md", "the " + Binary(MaxDataFileSize + 1) + " limit for files stored",
         "MaxDataFileSize"},
        {"docs/guide.md", "take an archive past " + Binary(MaxDataFileSize + 1), "MaxDataFileSize"},
        {"docs/guide.md", "plus " + Binary(sizeof(ArchiveEntry)) + " for each record",
         "ArchiveEntry"},
        {"docs/guide.md", Binary(FileHeaderSize) + " a record", "FileHeaderSize"},
        {"docs/guide.md", "a state file larger than " + Binary(BuildState::MaxStateFileSize),
         "BuildState::MaxStateFileSize"},
        {"docs/guide.md", "pack list larger than " + Binary(MaxConfigFileSize),
         "MaxConfigFileSize"},
        {"docs/guide.md",
         "handler knows at most " + std::to_string(MaxListedTemporaries) + " hidden files",
         "MaxListedTemporaries"},
        {"docs/guide.md", "enters a folder at most " + std::to_string(MaxLinkPaths) + " times",
         "MaxLinkPaths"},
        {"docs/guide.md", "under at most " + std::to_string(MaxLinkPaths) + " names",
         "MaxLinkPaths"},
        {"docs/guide.md", "for a file over " + Binary(MaxDeltaFileSize), "MaxDeltaFileSize"},
        {"libbrannock/README.md", "// " + Binary(KeySize) + " each", "KeySize"},
        {"libbrannock/README.md",
         "longer than " + Binary(MaxFileNameLength) + " once lower-cased (`MaxFileNameLength`)",
         "MaxFileNameLength"},
        {"libbrannock/README.md",
         "past " + Binary(MaxDataFileSize + 1) + " − 1 bytes (`MaxDataFileSize`)",
         "MaxDataFileSize"},
    };
}

TEST(DocFiguresTest, FiguresFromHeadersAreThoseOfTheCode) {
    for (const Figure& figure : FiguresFromHeaders()) {
        EXPECT_NE(ReadDocument(figure.document).find(figure.phrase), std::string::npos)
            << figure.document << " does not say \"" << figure.phrase << "\" (from "
            << figure.source << "): correct the document, or point it to " << figure.source;
    }
}

// Figures of examples' output and of descriptions that give no limit.
const char* const ExampleFigures[] = {
    "Total: 2 entries, 309 bytes, 96 bytes stored",    // README: korvath-inspect list
    "the name is 167 bytes long",                      // guide: a problem line
    "files from 1 byte to several MiB",                // CONTRIBUTING: the reliability trees
    "120 files, 5242880 bytes in, 3145728 bytes out",  // guide, man page: the summary line
};

// Every size figure of a user document is a checked one or an example's.
TEST(DocFiguresTest, EverySizeFigureIsChecked) {
    static const std::regex sizeFigure(R"([0-9][0-9,]*(?: |-)(?:bytes?|KiB|MiB|GiB)\b)");
    std::vector<std::string> known;
    for (const Figure& figure : FiguresFromHeaders()) {
        known.push_back(figure.phrase);
    }
    known.insert(known.end(), std::begin(ExampleFigures), std::end(ExampleFigures));
    // Tried on the programs below.
    known.push_back("a file of 2 GiB or more");
    known.push_back("files of 2 GiB or more");

    for (const char* name : Documents) {
        const std::string text = ReadDocument(name);
        for (std::sregex_iterator it(text.begin(), text.end(), sizeFigure), end; it != end; ++it) {
            const size_t at = static_cast<size_t>(it->position());
            bool covered = false;
            for (const std::string& phrase : known) {
                // Does an occurrence of `phrase` hold the figure?
                for (size_t found = text.find(phrase); found != std::string::npos && !covered;
                     found = text.find(phrase, found + 1)) {
                    covered = found <= at && at + it->length() <= found + phrase.size();
                }
            }
            EXPECT_TRUE(covered) << name << " gives the figure \"" << it->str() << "\" in \""
                                 << text.substr(at < 60 ? 0 : at - 60, 120)
                                 << "\": add it to DocFiguresTest, or point to the constant";
        }
    }
}

// The result codes' table of the library's README against GetResultCodeText.
TEST(DocFiguresTest, ResultCodeTextsAreThoseOfTheLibrary) {
    const std::string text = ReadDocument("libbrannock/README.md");
    static const std::regex row(R"(\| ([0-9]+) \| `([A-Za-z]+)` \| ([^|]+) \|)");
    int rows = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
        const int code = std::stoi((*it)[1].str());
        const std::string documented = (*it)[3].str();
        const char* actual =
            LibBrannock::GetResultCodeText(static_cast<LibBrannock::ResultCode>(code));
        if (actual != nullptr) {
            EXPECT_EQ(documented, actual) << "result code " << code;
        } else {
            EXPECT_TRUE(documented == "—" || documented.find("unknown") != std::string::npos)
                << "result code " << code << " has no text, the table gives " << documented;
        }
        EXPECT_EQ(code, rows) << "the table's rows are the codes in order";
        ++rows;
    }
    EXPECT_EQ(rows, LibBrannock::InvalidCrcOrMagic + 1);
}

// The range of -j in the README and the man page is the one the packer takes.
TEST(DocFiguresTest, JobsRangeIsThePackers) {
    TestSupport::TempDir dir;
    const TestSupport::ProgramRun run =
        TestSupport::RunProgram(KORVATH_PACKER_EXE, {"-j", "0", "-s", "s", "-o", "o/"}, dir.Path());
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.standardOutput, match,
                                  std::regex(R"(--jobs must be from 1 to ([0-9]+))")))
        << run.standardOutput;
    const std::string most = match[1].str();
    EXPECT_NE(ReadDocument("README.md").find("| `-j`, `--jobs` | 1 to " + most + " |"),
              std::string::npos)
        << "README.md does not give -j as 1 to " << most;
    EXPECT_NE(ReadDocument("man/korvath-packer.1.in").find("many threads, 1 to " + most + ";"),
              std::string::npos)
        << "man/korvath-packer.1.in does not give -j as 1 to " << most;
}

// "Files of 2 GiB or more" are not packed: a file of that size is refused,
// one byte less is not. A dry run only measures the files, which are sparse.
TEST(DocFiguresTest, LargestFileIsThePackers) {
    const std::string guide = ReadDocument("docs/guide.md");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(guide, match, std::regex(R"(files of ([0-9]+) GiB or more)")));
    const off_t limit = static_cast<off_t>(std::stoll(match[1].str())) << 30;
    EXPECT_NE(ReadDocument("README.md").find("a file of " + match[1].str() + " GiB or more"),
              std::string::npos);

    TestSupport::TempDir dir;
    fs::create_directories(dir.Path() / "client");
    for (const auto& [name, size] :
         {std::pair{"at.bin", limit}, std::pair{"below.bin", limit - 1}}) {
        const fs::path file = dir.Path() / "client" / name;
        std::ofstream(file).put('\0');
        ASSERT_EQ(::truncate(file.c_str(), size), 0) << file;
    }
    std::ofstream(dir.Path() / "server.json")
        << R"({"id": 1, "server": "T", "client": {"game": "Metin2"},)"
        << R"( "game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2},)"
        << R"( "includes": ["p"]})";
    std::ofstream(dir.Path() / "emerge.json") << R"({"p": {"path": ["client"]}})";
    fs::create_directories(dir.Path() / "out");

    const TestSupport::ProgramRun run = TestSupport::RunProgram(
        KORVATH_PACKER_EXE, {"-s", "server.json", "-o", "out/", "--dry-run", "-j", "1"},
        dir.Path());
    EXPECT_NE(run.standardOutput.find("cannot get file client/at.bin: files of " + match[1].str() +
                                      " GiB or more"),
              std::string::npos)
        << run.standardOutput;
    EXPECT_EQ(run.standardOutput.find("below.bin"), std::string::npos) << run.standardOutput;
}

}  // namespace
