#include "KeyRandom.h"

KeyRandom::KeyRandom(uint32_t seed) {
    // The seed is taken as a signed 32-bit word; the first words follow it
    // by the minimal standard generator (16807 * word mod 2^31 - 1), computed
    // as Schrage's method does with truncating division, negative words
    // included, exactly as the C library computes it: in 64 bits, then cut
    // to a 32-bit word.
    int32_t word = static_cast<int32_t>(seed == 0 ? 1 : seed);
    state[0] = static_cast<uint32_t>(word);
    for (int i = 1; i < Degree; ++i) {
        const int32_t high = word / 127773;
        const int32_t low = word % 127773;
        word = static_cast<int32_t>(int64_t{16807} * low - int64_t{2836} * high);
        if (word < 0) {
            word += 2147483647;
        }
        state[i] = static_cast<uint32_t>(word);
    }
    // The first 310 values are thrown away to spread the seed.
    for (int i = 0; i < 10 * Degree; ++i) {
        Next();
    }
}

int32_t KeyRandom::Next() {
    state[front] += state[rear];
    const uint32_t value = state[front] >> 1;
    front = front + 1 == Degree ? 0 : front + 1;
    rear = rear + 1 == Degree ? 0 : rear + 1;
    return static_cast<int32_t>(value);
}
