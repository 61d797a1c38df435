#pragma once

// The algorithm provider of the archive targets: the default registrations
// plus LZ4, so that every container code the library can read is reached.
// Made once and never destroyed, as libFuzzer never returns from its loop.

#include "AlgorithmProvider.h"
#include "Lz4Algorithm.h"

namespace FuzzSupport {

inline LibBrannock::AlgorithmProvider& Provider() {
    static LibBrannock::AlgorithmProvider* provider = [] {
        auto* made = new LibBrannock::AlgorithmProvider();
        RegisterLz4Algorithms(made);
        return made;
    }();
    return *provider;
}

}  // namespace FuzzSupport
