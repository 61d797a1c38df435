#pragma once

// The pseudo-random generator behind the scramble keys: the one GNU libc's
// srand and rand use (an additive feedback generator of 31 words), written
// out so that keys drawn from a given seed are the same bytes on every
// system and with every C library. The C libraries of other systems have
// generators of their own, which would make a pack's hash file differ from
// one system to the next for the same --key-time.

#include <array>
#include <cstdint>

class KeyRandom {
public:
    // Seeds as srand(seed) does (a seed of 0 counts as 1).
    explicit KeyRandom(uint32_t seed);

    // The next value, as rand() gives it: 0 to 2^31 - 1.
    int32_t Next();

private:
    static constexpr int Degree = 31;
    static constexpr int Separation = 3;

    std::array<uint32_t, Degree> state{};
    int front = Separation;
    int rear = 0;
};
