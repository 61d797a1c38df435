// Writes the seed corpora of the fuzz targets, one folder per target, with
// the project's own writers: crypted objects of every code and mode,
// plain index images, whole archives of every algorithm type, hash files of
// versions 16, 17 and 18, and the example configuration files.
//
//   korvath-fuzz-corpus <corpus folder> <examples folder>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "AlgorithmProvider.h"
#include "CryptedObject.h"
#include "DmoPack.h"
#include "EterPack.h"
#include "EterPackFormat.h"
#include "EterPackIndex.h"
#include "FuzzSupport.h"
#include "Lz4Algorithm.h"
#include "ProcessLocale.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which
// MakeConfigurations treats as a failure and the other callers write out as it is.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An error from create_directories is ignored; a folder that could not be made shows up as a
// failed write, which is reported with the full path.
bool Seed(const fs::path& folder, const std::string& name, const std::string& bytes) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!FuzzSupport::WriteFile(folder / name, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
        return false;
    }
    return true;
}

// Sample contents: text, a run of one byte, and bytes that do not compress.
std::vector<std::string> SampleContents() {
    // The fixed seed 7 gives the same noise, and so the same seed files, on every run.
    std::mt19937 random(7);
    std::string noise(300, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xFF);
    }
    return {"The quick brown fox jumps over the lazy dog. The quick brown fox.",
            std::string(200, 'A'), noise, "x"};
}

// Each seed is laid out the way the crypted-object target reads it: one selector byte, the 16
// data-key bytes, then the container. Three codes times three modes times four contents make 36
// seeds.
bool MakeCryptedObjects(const fs::path& folder, LibBrannock::AlgorithmProvider& provider) {
    const LibBrannock::EncodeMode modes[] = {LibBrannock::EncodeMode::Store,
                                             LibBrannock::EncodeMode::CompressOnly,
                                             LibBrannock::EncodeMode::CompressAndEncrypt};
    const std::vector<std::string> contents = SampleContents();
    for (size_t code = 0; code < FuzzSupport::ContainerCodes.size(); ++code) {
        const char* text = FuzzSupport::ContainerCodes[code];
        // One object per code is reused for every mode and content. Each Encode's buffer is copied
        // into the seed before the next Encode runs.
        LibBrannock::CryptedObject object(&provider);
        object.SetFourcc(LibBrannock::MakeFourcc(text[0], text[1], text[2], text[3]));
        object.SetKey(FuzzSupport::DataKey.data());
        for (size_t mode = 0; mode < std::size(modes); ++mode) {
            for (size_t content = 0; content < contents.size(); ++content) {
                const std::string& plain = contents[content];
                if (object.Encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                                  modes[mode]) != LibBrannock::Success) {
                    std::fprintf(stderr, "cannot encode a %s seed\n", text);
                    return false;
                }
                // The selector is the code's index, so the target's data[0] % 3 picks the same
                // code again; index 2, for example, selects "MCL4".
                std::string seed(1, static_cast<char>(code));
                seed.append(FuzzSupport::DataKey.begin(), FuzzSupport::DataKey.end());
                seed.append(reinterpret_cast<const char*>(object.GetBuffer()), object.GetSize());
                // Names take the form "MCSP-mode1-3": the code, the index of the mode in modes[]
                // (1 is CompressOnly), and the index of the content (3 is "x").
                const std::string name = std::string(text) + "-mode" + std::to_string(mode) + "-" +
                                         std::to_string(content);
                if (!Seed(folder, name, seed)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Three tables give three images: one empty, one with a single name, and one mixing backslashes,
// capitals and slashes. Each record holds the same five bytes, and only the index image is
// written.
bool MakeIndexImages(const fs::path& folder) {
    const std::vector<std::vector<std::string>> tables = {
        {}, {"data/a.txt"}, {"Data\\Effect\\A.TXT", "ui/b.tga", "sound/click.wav"}};
    for (size_t t = 0; t < tables.size(); ++t) {
        LibBrannock::EterPackIndex index;
        index.Reset(LibBrannock::MakeFourcc('E', 'P', 'K', 'D'), 2);
        for (const std::string& name : tables[t]) {
            LibBrannock::EterPackFileHeader stored;
            const uint8_t bytes[] = {1, 2, 3, 4, 5};
            if (index.Add(name, bytes, sizeof(bytes), 0, sizeof(bytes), stored) !=
                LibBrannock::Success) {
                return false;
            }
        }
        // The image is sized with GetImageSize and filled with StoreImage, the same two steps the
        // index target uses in its round trip.
        std::string image(index.GetImageSize(), '\0');
        index.StoreImage(reinterpret_cast<uint8_t*>(image.data()));
        if (!Seed(folder, "index-" + std::to_string(t), image)) {
            return false;
        }
    }
    return true;
}

bool MakeArchives(const fs::path& folder, const fs::path& scratch,
                  LibBrannock::AlgorithmProvider& provider) {
    struct Types {
        uint8_t data;
        uint8_t index;
    };
    // Each pair gives the algorithm type passed to Put for every file and the one passed to Save
    // for the index. The last pair mixes two types, and six archives are made in all.
    const Types typePairs[] = {{0, 2}, {1, 2}, {2, 2}, {6, 6}, {7, 7}, {2, 6}};
    const std::vector<std::string> contents = SampleContents();
    for (const Types& types : typePairs) {
        // Every pass writes to the same two scratch files, and they are read back into a seed
        // before the next pass starts.
        const std::string eixPath = (scratch / "seed.eix").string();
        const std::string epkPath = (scratch / "seed.epk").string();
        LibBrannock::EterPack pack(&provider);
        pack.SetKeys(FuzzSupport::IndexKey.data(), FuzzSupport::DataKey.data());
        if (pack.Create(eixPath, epkPath, LibBrannock::MakeFourcc('E', 'P', 'K', 'D'), 2) !=
            LibBrannock::Success) {
            return false;
        }
        for (size_t i = 0; i < contents.size(); ++i) {
            const std::string name = "dir/File" + std::to_string(i) + ".txt";
            if (pack.Put(name, reinterpret_cast<const uint8_t*>(contents[i].data()),
                         static_cast<uint32_t>(contents[i].size()),
                         types.data) != LibBrannock::Success) {
                return false;
            }
        }
        if (pack.Save(types.index) != LibBrannock::Success) {
            return false;
        }
        const std::string name =
            "archive-" + std::to_string(types.data) + "-" + std::to_string(types.index);
        // The index file comes first, after its 32-bit little-endian length, which is how
        // SplitTwoFiles in the archive target splits it.
        if (!Seed(folder, name, FuzzSupport::JoinTwoFiles(ReadFile(eixPath), ReadFile(epkPath)))) {
            return false;
        }
    }
    return true;
}

bool MakeHashFiles(const fs::path& folder, const fs::path& scratch) {
    const std::vector<std::string> contents = SampleContents();
    for (uint32_t version = 16; version <= 18; ++version) {
        // With four sample contents, count takes the values 0, 2 and 4, so each version gives
        // three hash files, nine in all. Only the hash file is kept as a seed, and the pack file
        // stays in scratch.
        for (size_t count = 0; count <= contents.size(); count += 2) {
            const std::string hashPath = (scratch / "seed.hf").string();
            DmoPack pack;
            if (!pack.Open(hashPath, (scratch / "seed.pf").string(), 16, version)) {
                return false;
            }
            for (size_t i = 0; i < count; ++i) {
                if (!pack.InsertFile("Data/Item" + std::to_string(i) + ".txt",
                                     reinterpret_cast<const uint8_t*>(contents[i].data()),
                                     static_cast<uint32_t>(contents[i].size()))) {
                    return false;
                }
            }
            if (!pack.Save()) {
                return false;
            }
            const std::string name =
                "hash-" + std::to_string(version) + "-" + std::to_string(count);
            if (!Seed(folder, name, ReadFile(hashPath))) {
                return false;
            }
        }
    }
    return true;
}

// Server files are seeded as they are. Each pack list gets a leading selector byte, '\0' for
// metin2 and '\1' for dmo, which matches the even and odd choice the pack-list target makes.
bool MakeConfigurations(const fs::path& corpus, const fs::path& examples) {
    for (const char* game : {"metin2", "dmo"}) {
        const std::string server = ReadFile(examples / game / "server.json");
        const std::string packList = ReadFile(examples / game / "emerge.json");
        if (server.empty() || packList.empty()) {
            std::fprintf(stderr, "cannot read the examples of %s\n", game);
            return false;
        }
        const char selector = std::string(game) == "metin2" ? '\0' : '\1';
        if (!Seed(corpus / "server_config", game, server) ||
            !Seed(corpus / "pack_list", game, std::string(1, selector) + packList)) {
            return false;
        }
    }
    // These lists go to the Metin2 side through selector '\0'. They hold a pack with "basic"
    // beside one with "nobasic" and no paths, an "autoreg" given as a string, and a path array
    // that holds a number.
    const char* const extraPackLists[] = {
        R"({"b": {"path": ["x"], "basic": "y"}, "a": {"path": [], "nobasic": true}})",
        R"({"p": {"path": ["r"], "autoreg": "yes"}})",
        R"({"p": {"path": ["r", 5]}})",
    };
    for (size_t i = 0; i < std::size(extraPackLists); ++i) {
        if (!Seed(corpus / "pack_list", "extra-" + std::to_string(i),
                  std::string(1, '\0') + extraPackLists[i])) {
            return false;
        }
    }
    // These are two well-formed 32-digit texts, one that mixes spaces, signs, a tab, "zz" and 0x
    // prefixes, and a short one that the target pads with "0".
    const char* const keys[] = {"000102030405060708090a0b0c0d0e0f",
                                "FFEEDDCCBBAA99887766554433221100",
                                " 1-2+3 4\t5zz0x0X1f2F3e4E5d6D7c", "0123"};
    for (size_t i = 0; i < std::size(keys); ++i) {
        if (!Seed(corpus / "metin2_key", "key-" + std::to_string(i), keys[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns 2 on wrong usage, 1 when any seed could not be made, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <corpus folder> <examples folder>\n", argv[0]);
        return 2;
    }
    InstallProcessLocale();
    const fs::path corpus(argv[1]);
    const fs::path examples(argv[2]);
    // The scratch folder sits inside the corpus folder and is removed at the end whether or not
    // the seeds were made.
    const fs::path scratch = corpus / ".scratch";
    std::error_code error;
    fs::create_directories(scratch, error);

    LibBrannock::AlgorithmProvider provider;
    RegisterLz4Algorithms(&provider);
    // The && chain stops at the first failure, so the folders after it are not written.
    const bool made = MakeCryptedObjects(corpus / "crypted_object", provider) &&
                      MakeIndexImages(corpus / "eterpack_index") &&
                      MakeArchives(corpus / "eterpack_archive", scratch, provider) &&
                      MakeHashFiles(corpus / "dmo_hash_file", scratch) &&
                      MakeConfigurations(corpus, examples);
    // The error_code overload is used, so a failed removal neither throws nor changes the exit
    // status.
    fs::remove_all(scratch, error);
    if (!made) {
        std::fprintf(stderr, "cannot make the seed corpora\n");
        return 1;
    }
    return 0;
}
