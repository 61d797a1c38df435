// Random trees packed by korvath-packer for both games and every algorithm
// type, read back through the library's readers and compared byte for byte.
// Type 7 (LZ4) is not registered by the packer and goes through the library.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "EterPackFormat.h"
#include "Lz4Algorithm.h"
#include "Metin2Pack.h"
#include "ProcessLocale.h"
#include "ReliabilityTools.h"
#include "TextCase.h"

namespace {

using Reliability::TreeFile;

// Letters of the names: ASCII in both cases, digits, space, dot, and
// non-ASCII letters of two to three bytes in both cases.
const std::vector<std::string> NameLetters = {"a", "B", "c", "D", "e",  "F",  "x", "Y", "z",
                                              "0", "7", " ", ".", "-",  "_",  "é", "É", "ü",
                                              "Ü", "ж", "Ж", "ß", "한", "글", "ñ", "Ñ"};

// Windows drops a dot or a space at the end of a file name, so a tree there
// has no such names.
#ifdef _WIN32
constexpr bool NamesKeepATrailingDotOrSpace = false;
#else
// Elsewhere such names are kept, so Component may end a name with a dot or a space.
constexpr bool NamesKeepATrailingDotOrSpace = true;
#endif

// The root of every generated tree; in-pack names start with it.
constexpr const char* TreeRoot = "tree";

// Builds a random file tree from one seed. Generate draws the directory layout, names, sizes and
// contents from a single engine, so the same seed always yields the same tree within a build; on
// Windows the dropped names change what is drawn after them.
class TreeGenerator {
public:
    // The seed is the only input; every later draw comes from this engine in call order.
    explicit TreeGenerator(uint64_t seed) : random(seed) {}

    // 8 to 24 files at random depths (0 to 4), with names that stay distinct
    // as in-pack names for both games (lower case, CRC-32, name hash), and
    // sizes from 1 byte to several MiB: small, medium and (at most two) large
    // files, some of them incompressible.
    std::vector<TreeFile> Generate() {
        std::vector<TreeFile> files;
        // The count is drawn first, and the loop runs until that many files are accepted; rejected
        // paths are redrawn rather than counted.
        const size_t count = Uniform(8, 24);
        size_t largeFiles = 0;
        // The empty string stands for the tree root, so a file drawn from it gets no directory
        // part.
        std::vector<std::string> directories = {""};
        while (files.size() < count) {
            std::string directory = directories[Uniform(0, directories.size() - 1)];
            // Count gives the depth, so directories stop nesting at four levels; a new
            // subdirectory is made one time in three.
            if (Count(directory) < 4 && Uniform(0, 2) == 0) {
                const std::string sub = directory + Component() + "/";
                if (!IsTaken(sub)) {
                    // The directory is stored without its slash, so a later file of the same name
                    // is seen as taken by IsTaken, which strips the slash too.
                    taken.insert(sub.substr(0, sub.size() - 1));
                    directories.push_back(sub);
                    // The new directory is used at once, but it stays in the list even if the file
                    // drawn for it below is rejected.
                    directory = sub;
                }
            }
            const std::string path = directory + Component();
            const std::string packName = std::string(TreeRoot) + "/" + path;
            // IsTaken is checked first, so IsDistinct records hashes only for paths that are free
            // on disk; a failed check just redraws.
            if (IsTaken(path) || !IsDistinct(packName)) continue;
            taken.insert(path);
            size_t size;
            // Ten bands: band 0 is large (until two large files exist), 1 to 3 medium, 4 to 9
            // small. When two large files already exist, band 0 falls into the medium branch,
            // because 0 < 4.
            const size_t band = Uniform(0, 9);
            if (band == 0 && largeFiles < 2) {
                // 1 MiB to 4 MiB inclusive.
                size = Uniform(1 << 20, 4 << 20);
                ++largeFiles;
            } else if (band < 4) {
                size = Uniform(2048, 256 << 10);
            } else {
                size = Uniform(1, 2048);
            }
            files.push_back({path, Contents(size)});
        }
        return files;
    }

private:
    // Both bounds are inclusive.
    size_t Uniform(size_t low, size_t high) {
        return std::uniform_int_distribution<size_t>(low, high)(random);
    }

    // Each directory in the path ends with a slash, so "a/b/" has depth 2 and the root "" has
    // depth 0.
    static size_t Count(const std::string& directory) {
        return static_cast<size_t>(std::count(directory.begin(), directory.end(), '/'));
    }

    std::string Component() {
        for (;;) {
            std::string name;
            // One to ten letters of one to three bytes each, so a name has up to 30 bytes.
            const size_t letters = Uniform(1, 10);
            for (size_t i = 0; i < letters; ++i)
                name += NameLetters[Uniform(0, NameLetters.size() - 1)];
            if (!NamesKeepATrailingDotOrSpace && (name.back() == '.' || name.back() == ' ')) {
                continue;
            }
            // These two would name the directory itself or its parent, not a new entry.
            if (name != "." && name != "..") return name;
        }
    }

    // A path is taken when it, or any path of the tree, names the same file
    // system entry.
    bool IsTaken(const std::string& path) const {
        // Directory paths arrive with their trailing slash; they are compared bare, as they are
        // stored.
        const std::string bare = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
        return taken.contains(bare);
    }

    // Distinct for both games: lowered name, its CRC-32, its name hash; and
    // short enough for the EterPack index.
    bool IsDistinct(const std::string& packName) {
        // The length limit and the CRC are both taken on the escaped form of the in-pack name.
        const std::string escaped = LibBrannock::EscapeFileName(packName);
        const uint32_t crc =
            LibBrannock::Crc32(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size());
        const uint32_t hash = HashEntryName(packName);
        // Nothing is recorded on rejection, so a refused name leaves the sets as they were.
        if (escaped.size() > LibBrannock::MaxFileNameLength || crcs.contains(crc) ||
            hashes.contains(hash)) {
            return false;
        }
        crcs.insert(crc);
        hashes.insert(hash);
        return true;
    }

    // Random bytes (incompressible), a repeated short pattern, or text-like
    // bytes, chosen at random.
    std::string Contents(size_t size) {
        std::string data(size, '\0');
        switch (Uniform(0, 2)) {
            case 0:
                // Only the low byte of each 64-bit draw is kept.
                for (char& c : data) c = static_cast<char>(random() & 0xFF);
                break;
            case 1: {
                std::string pattern(Uniform(1, 16), '\0');
                for (char& c : pattern) c = static_cast<char>(random() & 0xFF);
                // The pattern repeats cyclically: pattern "abc" and size 7 give "abcabca".
                for (size_t i = 0; i < size; ++i) data[i] = pattern[i % pattern.size()];
                break;
            }
            default:
                // The literal has 14 characters, so indices 0 to 13 cover all of them and never
                // its terminating null.
                for (char& c : data) c = "etaoin shrdlu\n"[Uniform(0, 13)];
                break;
        }
        return data;
    }

    std::mt19937_64 random;
    // Paths relative to the tree root, both files and directories, without trailing slashes.
    std::set<std::string> taken;
    // Filled only by IsDistinct, and only for names it accepts.
    std::set<uint32_t> crcs;
    std::set<uint32_t> hashes;
};

class RoundTripTest : public ::testing::Test {
protected:
    // A fatal failure here stops the test before its body runs.
    void SetUp() override { ASSERT_TRUE(InstallProcessLocale()); }

    // The tree of `seed`, written under `workDir`/tree.
    std::vector<TreeFile> MakeTree(uint64_t seed, const TestSupport::TempDir& workDir) {
        // A fresh generator per seed, so the tree depends on the seed alone.
        std::vector<TreeFile> files = TreeGenerator(seed).Generate();
        Reliability::WriteTree(workDir / TreeRoot, files);
        return files;
    }
};

// Each key byte is the low 8 bits of one 64-bit draw.
Reliability::Key RandomKey(std::mt19937_64& random) {
    Reliability::Key key;
    for (uint8_t& byte : key) byte = static_cast<uint8_t>(random());
    return key;
}

TEST_F(RoundTripTest, Metin2PacksReadBackForEveryAlgorithmType) {
    struct Types {
        uint8_t data;
        uint8_t index;  // one a detector recognises, so that the archive opens
    };
    // Each entry pairs a data type with an index type.
    const Types typePairs[] = {{0, 2}, {1, 6}, {2, 1}, {6, 2}};
    for (const uint64_t seed : Reliability::CaseSeeds()) {
        SCOPED_TRACE("KORVATH_RELIABILITY_SEED=" + std::to_string(seed));
        TestSupport::TempDir workDir;
        const std::vector<TreeFile> files = MakeTree(seed, workDir);
        // A second engine on the same seed draws the keys, so they can be reproduced without
        // disturbing the tree generator's draws.
        std::mt19937_64 random(seed);
        for (const Types& types : typePairs) {
            SCOPED_TRACE("epk-cryptation " + std::to_string(types.data) + ", eix-cryptation " +
                         std::to_string(types.index));
            // Keys are drawn anew for each type pair, in a fixed order, so the pairs use different
            // keys that are still reproducible.
            const Reliability::Key indexKey = RandomKey(random);
            const Reliability::Key dataKey = RandomKey(random);
            const nlohmann::json game = {{"eix-ext", ".eix"},
                                         {"epk-ext", ".epk"},
                                         {"eix-cryptation", types.index},
                                         {"epk-cryptation", types.data},
                                         {"eix-keys", Reliability::KeyText(indexKey)},
                                         {"epk-keys", Reliability::KeyText(dataKey)}};
            const TestSupport::ProgramRun run = Reliability::RunPacker(
                workDir.Path(), Reliability::ServerConfig("Metin2", true, game, {"pack"}),
                {{"pack", {{"path", {TreeRoot}}}}});
            ASSERT_EQ(run.exitCode, 0) << run.standardOutput << run.standardError;
            // No line may carry the marker that starts the packer's error lines, even when the run
            // exits with 0.
            EXPECT_EQ(run.standardOutput.find("--> "), std::string::npos) << run.standardOutput;
            LibBrannock::AlgorithmProvider provider;
            Reliability::ExpectMetin2ArchiveHolds(workDir / "out/pack.eix",
                                                  workDir / "out/pack.epk", indexKey, dataKey,
                                                  std::string(TreeRoot) + "/", files, provider);
        }
    }
}

TEST_F(RoundTripTest, Lz4ArchivesReadBackThroughTheLibrary) {
    constexpr uint8_t Lz4Type = 7;
    for (const uint64_t seed : Reliability::CaseSeeds()) {
        SCOPED_TRACE("KORVATH_RELIABILITY_SEED=" + std::to_string(seed));
        TestSupport::TempDir workDir;
        // The tree is not written to disk: the library packs the generated bytes directly.
        const std::vector<TreeFile> files = TreeGenerator(seed).Generate();
        std::mt19937_64 random(seed);
        const Reliability::Key indexKey = RandomKey(random);
        const Reliability::Key dataKey = RandomKey(random);
        const std::string prefix = std::string(TreeRoot) + "/";
        {
            LibBrannock::AlgorithmProvider provider;
            // Type 7 must be registered on the provider by hand before the archive can use it.
            RegisterLz4Algorithms(&provider);
            LibBrannock::EterPack archive(&provider);
            archive.SetKeys(indexKey.data(), dataKey.data());
            ASSERT_EQ(archive.Create((workDir / "lz4.eix").string(), (workDir / "lz4.epk").string(),
                                     EterPackMagic, EterPackVersion),
                      LibBrannock::Success);
            for (const TreeFile& file : files) {
                // In-pack names carry the same prefix that the packer gives in the other tests, so
                // the same reader check applies.
                ASSERT_EQ(archive.Put(prefix + file.path,
                                      reinterpret_cast<const uint8_t*>(file.data.data()),
                                      static_cast<uint32_t>(file.data.size()), Lz4Type),
                          LibBrannock::Success)
                    << file.path;
            }
            // The index is saved with type 7 as well.
            ASSERT_EQ(archive.Save(Lz4Type), LibBrannock::Success);
        }
        // A separate provider for reading, so the read-back shares no state with the writer.
        LibBrannock::AlgorithmProvider provider;
        RegisterLz4Algorithms(&provider);
        Reliability::ExpectMetin2ArchiveHolds(workDir / "lz4.eix", workDir / "lz4.epk", indexKey,
                                              dataKey, prefix, files, provider);
    }
}

TEST_F(RoundTripTest, DmoPacksReadBackForEveryHashFileVersion) {
    for (const uint64_t seed : Reliability::CaseSeeds()) {
        SCOPED_TRACE("KORVATH_RELIABILITY_SEED=" + std::to_string(seed));
        TestSupport::TempDir workDir;
        const std::vector<TreeFile> files = MakeTree(seed, workDir);
        // Each version packs the same tree into the same output names, one after another.
        for (const uint32_t version : {16u, 17u, 18u}) {
            SCOPED_TRACE("hf-version " + std::to_string(version));
            const nlohmann::json game = {
                {"hf-ext", ".hf"}, {"pf-ext", ".pf"}, {"hf-version", version}};
            const TestSupport::ProgramRun run = Reliability::RunPacker(
                workDir.Path(), Reliability::ServerConfig("DigimonMasters", true, game, {"pack"}),
                {{"pack", {{"path", {TreeRoot}}}}});
            ASSERT_EQ(run.exitCode, 0) << run.standardOutput << run.standardError;
            EXPECT_EQ(run.standardOutput.find("--> "), std::string::npos) << run.standardOutput;

            const Reliability::DmoPackContents contents =
                Reliability::ReadDmoPack(workDir / "out/pack.hf", workDir / "out/pack.pf");
            ASSERT_TRUE(contents.readable);
            EXPECT_EQ(contents.version, version);
            EXPECT_EQ(contents.recordCount, files.size());
            // The 8 counts the header: two files of 100 and 50 bytes give 158.
            size_t total = 8;
            for (const TreeFile& file : files) {
                total += file.data.size();
                const auto found =
                    contents.files.find(HashEntryName(std::string(TreeRoot) + "/" + file.path));
                ASSERT_NE(found, contents.files.end()) << file.path;
                // FirstDifference locates the mismatch without printing the megabytes of data.
                EXPECT_TRUE(found->second == file.data)
                    << file.path << ": first difference at offset "
                    << Reliability::FirstDifference(found->second, file.data);
            }
            // Nothing but the header and the files: no gap, no stray bytes.
            EXPECT_EQ(std::filesystem::file_size(workDir / "out/pack.pf"), total);
        }
    }
}

}  // namespace
