#pragma once

// The vectorised XTEA buffer routines behind XteaEncrypt and XteaDecrypt, and
// the choice among them. Each level runs many independent blocks per register
// (SSE2 4, AVX2 8, AVX-512 16) and gives exactly the bytes of the scalar
// routine, which stays the reference and the fallback. Internal to the
// library; exposed for its tests and benchmarks, which run every level the CPU
// has against the scalar one.

#include <cstddef>
#include <cstdint>

namespace LibBrannock::XteaSimd {

enum class Level : uint8_t { Scalar, Sse2, Avx2, Avx512 };

// True when this CPU (and its operating system) can run `level`. Scalar is
// always supported.
bool IsSupported(Level level);

// The fastest supported level, found once.
Level BestLevel();

// "scalar", "sse2", "avx2", "avx512".
const char* LevelName(Level level);

// As XteaEncrypt / XteaDecrypt, at the given level, which must be supported.
// `source` and `destination` may be the same buffer.
void Encrypt(Level level, const uint8_t* source, uint8_t* destination, size_t size,
             const uint32_t key[4], uint32_t cycles);
void Decrypt(Level level, const uint8_t* source, uint8_t* destination, size_t size,
             const uint32_t key[4], uint32_t cycles);

}  // namespace LibBrannock::XteaSimd
