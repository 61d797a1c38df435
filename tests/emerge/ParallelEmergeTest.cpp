// Runs with several jobs against runs with one: for a table of trees and
// every algorithm type of both games, the packs must be the same bytes and
// the printed lines the same lines in the same order.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "DmoHashFileReader.h"
#include "Emerger.h"
#include "GameRegistry.h"
#include "ProcessLocale.h"
#include "support/Links.h"
#include "support/NamedPipe.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Small, so that the trees below have files larger than the window and the
// workers must wait for room.
constexpr size_t TestWindowBytes = size_t{64} << 10;

// Creates any missing parent folders and truncates an existing file. A failed ASSERT here ends
// only this helper; the test that called it keeps going.
void Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out) << path;
}

// `size` bytes: text that compresses well, or noise that does not.
std::string Bytes(size_t size, uint32_t seed, bool compressible) {
    // state is a linear congruential generator seeded from `seed`. It advances on every byte, but
    // only noise uses its top byte. Compressible text repeats each letter seven times: with seed
    // 0, bytes 0 to 6 are 'a' and bytes 7 to 13 are 'b'.
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = compressible ? static_cast<char>('a' + (i / 7 + seed) % 26)
                                : static_cast<char>(state >> 24);
    }
    return bytes;
}

// One tree to pack, shown under `name` in test names and failure messages.
struct TreeCase {
    std::string name;
    // Builds the tree below `root`; returns why this system cannot hold it,
    // or "" once it is built.
    std::function<std::string(const fs::path& root)> build;
    // When set, the test adds a second root with a backslash in its name and expects the run to
    // end Aborted.
    bool strangeSecondRoot = false;  // a second root that no name contains: the run stops there
};

// Lets gtest print a TreeCase by its name instead of its raw bytes.
void PrintTo(const TreeCase& tree, std::ostream* out) { *out << tree.name; }

// Empty files, two names that are one in-pack name, a name too long for
// Metin2, among files that pack.
void WriteFailingRegularFiles(const fs::path& root) {
    // Thirty small files, alternating between text and noise, so the failures below fall among
    // files that do pack.
    for (int i = 0; i < 30; ++i) {
        Write(root / ("a" + std::to_string(i)), Bytes(200 + i, i, i % 2 == 0));
    }
    Write(root / "empty", "");
    Write(root / "sub/empty too", "");
    // The same in-pack name as "Twin.txt" for Metin2, which stores one.
    Write(root / "Twin.txt", "first");
    Write(root / "twin.txt", "second");
    // Longer than any Metin2 name may be.
    Write(root / std::string(170, 'n'), "long name");
    Write(root / "sub/last.txt", Bytes(300, 3, true));
}

// Gives "" on success and otherwise the reason text, which matches what `build` returns, so a tree
// can hand the result straight back.
std::string MakeLink(const fs::path& target, const fs::path& link, bool folder = false) {
    std::string why;
    if (!TestSupport::MakeSymbolicLink(target, link, why, folder)) {
        return "cannot make a symbolic link: " + why;
    }
    return "";
}

// Each builder gives "" when its tree is built, or a reason that turns the test into a skip.
std::vector<TreeCase> TreeCases() {
    return {
        {"Empty", [](const fs::path&) { return std::string(); }},
        {"OneFile",
         [](const fs::path& root) {
             Write(root / "only.txt", Bytes(3000, 1, true));
             return std::string();
         }},
        {"ManyTinyFiles",
         [](const fs::path& root) {
             for (int i = 0; i < 400; ++i) {
                 // Five folders, sizes from 1 to 40 bytes, and every third file noise, so many
                 // files are placed one after another.
                 Write(root / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i) + ".txt"),
                       Bytes(1 + i % 40, i, i % 3 != 0));
             }
             return std::string();
         }},
        {"FilesLargerThanTheWindow",
         [](const fs::path& root) {
             for (int i = 0; i < 20; ++i) {
                 Write(root / ("small" + std::to_string(i)), Bytes(100 + i, i, true));
             }
             // Five windows of text (320 KiB) and three windows of noise, so each of these files
             // alone goes beyond the window.
             Write(root / "large.txt", Bytes(5 * TestWindowBytes, 7, true));
             Write(root / "sub/noise.bin", Bytes(3 * TestWindowBytes, 8, false));
             Write(root / "sub/after.txt", Bytes(500, 9, true));
             return std::string();
         }},
        {"FailingRegularFilesInTheMiddle",
         [](const fs::path& root) {
             WriteFailingRegularFiles(root);
             return std::string();
         }},
        {"FailingFilesInTheMiddle",
         [](const fs::path& root) {
             // Without named pipes the tree cannot be built, so the test skips with the support
             // library's reason.
             if (!TestSupport::HasNamedPipes) {
                 return std::string(TestSupport::NoNamedPipes);
             }
             WriteFailingRegularFiles(root);
             EXPECT_EQ(TestSupport::MakeNamedPipe(root / "pipe"), 0);
             // The link's target is never created, so the link dangles.
             return MakeLink(root / "nowhere", root / "dangling");
         }},
        {"Links",
         [](const fs::path& root) {
             Write(root / "real/file.txt", Bytes(1000, 4, true));
             Write(root / "real/deeper/other.bin", Bytes(2000, 5, false));
             // Each link is made only if the one before it succeeded, so the first failure is the
             // reason returned.
             std::string why = MakeLink(root / "real/file.txt", root / "file link");
             if (why.empty()) {
                 why = MakeLink(root / "real", root / "directory link", true);
             }
             if (why.empty()) {
                 // A folder link back to the root makes a loop inside the tree.
                 why = MakeLink(root, root / "real/deeper/back to the root", true);
             }
             return why;
         }},
        {"StopsAtAStrangePath",
         [](const fs::path& root) {
             // Enough bytes that the workers are still behind the walk when
             // it reaches the second root.
             for (int i = 0; i < 50; ++i) {
                 // About 1.5 MB in all, so the workers are still behind when the walk reaches the
                 // second root.
                 Write(root / ("f" + std::to_string(i)), Bytes(30000 + i, i, i % 2 == 0));
             }
             return std::string();
         },
         true},
    };
}

// One game setup: the game's name for the server config and its "game" settings.
struct GameCase {
    std::string name;
    std::string game;
    nlohmann::json settings;
};

void PrintTo(const GameCase& game, std::ostream* out) { *out << game.name; }

// Makes ten cases: five Metin2 pack types, one Metin2 index type of 9, and four Digimon Masters
// hash-file versions.
std::vector<GameCase> GameCases() {
    std::vector<GameCase> cases;
    const nlohmann::json keys = {{"eix-keys", "B99EB0026F69810563989B2879181A00"},
                                 {"epk-keys", "22B8B40464B26E1FAEEA1800A6F6FB1C"},
                                 {"eix-ext", ".eix"},
                                 {"epk-ext", ".epk"}};
    // Every type the packer knows, and one it does not (no file is stored).
    for (int type : {0, 1, 2, 6, 9}) {
        nlohmann::json settings = keys;
        settings["epk-cryptation"] = type;
        // The index type follows the pack type only for type 6; every other case uses index type
        // 2.
        settings["eix-cryptation"] = type == 6 ? 6 : 2;
        cases.push_back({"Metin2Type" + std::to_string(type), "Metin2", settings});
    }
    nlohmann::json unknownIndex = keys;
    unknownIndex["epk-cryptation"] = 2;
    unknownIndex["eix-cryptation"] = 9;  // the pack cannot be saved
    cases.push_back({"Metin2IndexType9", "Metin2", unknownIndex});
    // The pack-file version stays at 16 and only the hash-file version changes.
    for (int version : {16, 17, 18, 19}) {
        cases.push_back(
            {"Dmo" + std::to_string(version),
             "DigimonMasters",
             {{"pf-ext", ".pf"}, {"hf-ext", ".hf"}, {"pf-version", 16}, {"hf-version", version}}});
    }
    return cases;
}

// The result of one run. outcome keeps Completed when loading failed, and printed holds the
// captured stdout either way.
struct RunResult {
    bool loaded = false;
    RunOutcome outcome = RunOutcome::Completed;
    std::string printed;
};

// Both runs read the same server.json and emerge.json from `work` and differ only in job count and
// output folder.
RunResult Emerge(const fs::path& work, unsigned jobs, const fs::path& out) {
    RunResult result;
    fs::create_directories(out);
    Emerger emerger(CreateGame);
    // The trailing "/" is added because the output folder is given as a prefix string.
    emerger.SetOutputDir(out.generic_string() + "/");
    // The small window makes workers wait for room even in the one-job run.
    emerger.SetJobs(jobs, TestWindowBytes);
    ::testing::internal::CaptureStdout();
    // Loading stops at the first step that fails, and Emerge is then never called.
    result.loaded = emerger.LoadServerConfig((work / "server.json").generic_string()) &&
                    emerger.LoadConfig((work / "emerge.json").generic_string()) &&
                    emerger.CanEmerge();
    if (result.loaded) {
        result.outcome = emerger.Emerge({});
    }
    // Capture starts before loading, so messages printed by the config checks are compared as
    // well.
    result.printed = ::testing::internal::GetCapturedStdout();
    return result;
}

// Lists only the top level of `out`. The result is keyed by file name, so the two runs can be
// compared name by name.
std::map<std::string, std::vector<uint8_t>> OutputFiles(const fs::path& out) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
        files[entry.path().filename().generic_string()] = TestSupport::ReadFileBytes(entry.path());
    }
    return files;
}

// Hash files of versions 17 and 18 are scrambled with keys drawn from the
// clock; their tables must be the same.
void ExpectSameHashTables(const fs::path& single, const fs::path& parallel) {
    DmoHashFileTable singleTable;
    DmoHashFileTable parallelTable;
    ASSERT_EQ(ReadDmoHashFile(single.generic_string(), singleTable), DmoHashFileError::None);
    ASSERT_EQ(ReadDmoHashFile(parallel.generic_string(), parallelTable), DmoHashFileError::None);
    EXPECT_EQ(singleTable.version, parallelTable.version);
    // The counts are asserted first, so the loop below never indexes beyond either table.
    ASSERT_EQ(singleTable.entries.size(), parallelTable.entries.size());
    for (size_t i = 0; i < singleTable.entries.size(); ++i) {
        const DmoHashEntry& a = singleTable.entries[i];
        const DmoHashEntry& b = parallelTable.entries[i];
        EXPECT_EQ(a.flag, b.flag) << "entry " << i;
        EXPECT_EQ(a.size, b.size) << "entry " << i;
        EXPECT_EQ(a.sizeCopy, b.sizeCopy) << "entry " << i;
        EXPECT_EQ(a.hash, b.hash) << "entry " << i;
        EXPECT_EQ(a.offset, b.offset) << "entry " << i;
    }
}

class ParallelEmergeTest : public ::testing::TestWithParam<std::tuple<TreeCase, GameCase>> {
protected:
    // Installs the same process locale the programs use, because name lower-casing and conversion
    // depend on it.
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }
    // A fresh temporary folder for every parameter pair.
    TestSupport::TempDir dir;
};

TEST_P(ParallelEmergeTest, PacksAndPrintsAsOneJobDoes) {
    const auto& [tree, game] = GetParam();
    // The strange root needs a backslash inside a file name, which cannot exist where the
    // backslash is the separator.
    if (tree.strangeSecondRoot && fs::path::preferred_separator == '\\') {
        GTEST_SKIP() << "a backslash separates folders here: no file name holds one";
    }
    const fs::path root = dir.MakeDir("tree");
    const std::string unavailable = tree.build(root);
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    nlohmann::json roots = {root.generic_string()};
    if (tree.strangeSecondRoot) {
        // Found on disk, never in a name: backslashes become "/" in names.
        Write(dir / "odd\\root/file.txt", "x");
        roots.push_back((dir / "odd\\root").generic_string());
    }
    // "includes" lists both packs, so each run emerges p and then q.
    const nlohmann::json server = {{"client", {{"game", game.game}, {"use-utf8", true}}},
                                   {"game", game.settings},
                                   {"id", 1},
                                   {"server", "parallel"},
                                   {"includes", {"p", "q"}}};
    // Two packs: the second starts after the first's workers have ended.
    const nlohmann::json packs = {{"p", {{"path", roots}, {"basic", "pack"}}},
                                  {"q", {{"path", {root.generic_string()}}, {"basic", "other"}}}};
    Write(dir / "server.json", server.dump());
    Write(dir / "emerge.json", packs.dump());

    const RunResult single = Emerge(dir.Path(), 1, dir / "out1");
    const RunResult parallel = Emerge(dir.Path(), 4, dir / "out4");
    ASSERT_TRUE(single.loaded) << single.printed;
    ASSERT_TRUE(parallel.loaded) << parallel.printed;
    EXPECT_EQ(single.outcome, parallel.outcome);
    // Only the strange-root tree may end Aborted, and then it must; every other tree completes.
    EXPECT_EQ(tree.strangeSecondRoot, single.outcome == RunOutcome::Aborted);
    // The lines must match in order, so the parallel run has to report files in the same order as
    // one job does.
    EXPECT_EQ(single.printed, parallel.printed);

    const auto singleFiles = OutputFiles(dir / "out1");
    const auto parallelFiles = OutputFiles(dir / "out4");
    ASSERT_EQ(singleFiles.size(), parallelFiles.size());
    for (const auto& [name, bytes] : singleFiles) {
        const auto other = parallelFiles.find(name);
        ASSERT_NE(other, parallelFiles.end()) << name;
        // Hash files of versions 17 and 18, told apart by their first byte, are scrambled with
        // clock-drawn keys. They are compared by their decoded entries, and everything else byte
        // for byte.
        const bool scrambled =
            name.ends_with(".hf") && bytes.size() >= 4 && (bytes[0] == 17 || bytes[0] == 18);
        if (scrambled) {
            ExpectSameHashTables(dir / "out1" / name, dir / "out4" / name);
        } else {
            EXPECT_TRUE(bytes == other->second)
                << name << ": " << bytes.size() << " bytes against " << other->second.size();
        }
    }
}

// Eight trees times ten games gives eighty tests, each named "Tree_Game".
INSTANTIATE_TEST_SUITE_P(TreesAndGames, ParallelEmergeTest,
                         ::testing::Combine(::testing::ValuesIn(TreeCases()),
                                            ::testing::ValuesIn(GameCases())),
                         [](const ::testing::TestParamInfo<ParallelEmergeTest::ParamType>& info) {
                             return std::get<0>(info.param).name + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
