#pragma once

// Names for the entries of Digimon Masters archives, which store only the
// hash of each in-pack name: the files below a directory tree, each under
// its path relative to the tree ("/" between levels), hashed the way the
// packer hashed in-pack names.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "GameInterfaces.h"

class NameTree {
public:
    // Walks the tree at `root` with the packer's walk (links to directories
    // followed, a link back into the walk reported in Loops() and not) and
    // records every file by the hash of its relative path. With `useUtf8`
    // false the path is converted to code page 949 before it is hashed, as
    // the packer converts in-pack names. When several files share a hash the
    // first relative path in byte order is the one Find gives. Returns false, with `error` set,
    // when `root` is not a readable directory.
    bool Load(const std::string& root, bool useUtf8, std::string& error);

    // Walks every root of the pack `pack` as the packer does and records
    // every file by the hash of the in-pack name the packer forms for it
    // ("basic", "nobasic", code page 949 unless `useUtf8`), under that name
    // in UTF-8. Returns false, with `error` set, when a root cannot be
    // walked or a name cannot be formed.
    bool LoadPack(const PackInfo& pack, bool useUtf8, std::string& error);

    // The relative path whose hash is `hash`, or null.
    const std::string* Find(uint32_t hash) const;
    // Every relative path whose hash is `hash`, in byte order: more than one
    // when names of the tree collide.
    std::vector<std::string> FindAll(uint32_t hash) const;

    size_t Size() const { return paths.size(); }
    // One text for each link of the last Load that led back into the walk:
    // "LINK leads back to TARGET, not followed".
    const std::vector<std::string>& Loops() const { return loops; }

private:
    // Records each pair of a name as shown and the in-pack name it is hashed
    // as, the first shown name of a hash in byte order kept by Find.
    void Store(std::vector<std::pair<std::string, std::string>>& named);

    std::unordered_map<uint32_t, std::string> paths;
    // The later paths of a hash that several share, in byte order.
    std::unordered_multimap<uint32_t, std::string> collisions;
    std::vector<std::string> loops;
};
