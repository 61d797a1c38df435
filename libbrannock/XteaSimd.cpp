#include "XteaSimd.h"

#include "LittleEndian.h"
#include "Xtea.h"

#if defined(__x86_64__) || defined(__i386__)
// g++ 12 reports the deliberately undefined operand inside the unmasked
// AVX-512 intrinsics (_mm512_undefined_epi32) as possibly uninitialised;
// clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define KORVATH_XTEA_X86 1
#endif

namespace LibBrannock::XteaSimd {

namespace {

constexpr uint32_t XteaDelta = 0x9E3779B9;

// The vector routines take the per-half-round key terms from a table, which
// covers every cycle count the formats use; longer runs go the scalar way.
constexpr uint32_t MaxTableCycles = 64;

// For cycle c (0-based): the term the left word's half-round mixes in
// (sum + key[sum & 3], sum = c * delta) and the right word's (the same with
// sum = (c + 1) * delta and key[(sum >> 11) & 3]). They are equal for every
// block, so each is one broadcast per half-round.
struct RoundTerms {
    uint32_t left[MaxTableCycles];
    uint32_t right[MaxTableCycles];
};

void MakeRoundTerms(const uint32_t key[4], uint32_t cycles, RoundTerms& terms) {
    uint32_t sum = 0;
    for (uint32_t c = 0; c < cycles; ++c) {
        terms.left[c] = sum + key[sum & 3];
        sum += XteaDelta;
        terms.right[c] = sum + key[(sum >> 11) & 3];
    }
}

// The reference: one block at a time, each read whole before it is written.
template <void (*Cipher)(uint32_t, uint32_t*, const uint32_t*)>
void ScalarBlocks(const uint8_t* source, uint8_t* destination, size_t blockCount,
                  const uint32_t key[4], uint32_t cycles) {
    for (size_t i = 0; i < blockCount; ++i) {
        uint32_t block[2] = {LoadLe32(source + 8 * i), LoadLe32(source + 8 * i + 4)};
        Cipher(cycles, block, key);
        StoreLe32(block[0], destination + 8 * i);
        StoreLe32(block[1], destination + 8 * i + 4);
    }
}

#ifdef KORVATH_XTEA_X86

// Each vector level splits a run of blocks into a register of left words and
// one of right words, runs the cycles on `Groups` such pairs at once (the
// half-rounds of one block depend on each other, so independent groups keep
// the vector units busy), and interleaves the words back. Every group is
// loaded whole before anything is stored, so in-place use is safe. The x86
// byte order is little-endian, as the formats' words are. Each returns the
// number of blocks it processed, a multiple of its register width.

#define KORVATH_XTEA_KERNELS(Prefix, Target, Vec, Width, Split, Join, Add, Sub, Xor, Shl, Shr,    \
                             Set1)                                                                \
    template <int Groups, bool Encrypting>                                                        \
    __attribute__((target(Target))) inline void Prefix##Groups(                                   \
        const uint8_t* source, uint8_t* destination, const RoundTerms& terms, uint32_t cycles) {  \
        Vec left[Groups], right[Groups];                                                          \
        for (int g = 0; g < Groups; ++g) {                                                        \
            Split(source + g * 8 * (Width), left[g], right[g]);                                   \
        }                                                                                         \
        /* One cycle: the left words, then the right ones; backwards to decrypt. */               \
        for (uint32_t i = 0; i < cycles; ++i) {                                                   \
            const uint32_t c = Encrypting ? i : cycles - 1 - i;                                   \
            const Vec leftTerm = Set1(terms.left[c]);                                             \
            const Vec rightTerm = Set1(terms.right[c]);                                           \
            if constexpr (Encrypting) {                                                           \
                for (int g = 0; g < Groups; ++g) {                                                \
                    left[g] = Add(                                                                \
                        left[g],                                                                  \
                        Xor(Add(Xor(Shl(right[g], 4), Shr(right[g], 5)), right[g]), leftTerm));   \
                }                                                                                 \
                for (int g = 0; g < Groups; ++g) {                                                \
                    right[g] =                                                                    \
                        Add(right[g],                                                             \
                            Xor(Add(Xor(Shl(left[g], 4), Shr(left[g], 5)), left[g]), rightTerm)); \
                }                                                                                 \
            } else {                                                                              \
                for (int g = 0; g < Groups; ++g) {                                                \
                    right[g] =                                                                    \
                        Sub(right[g],                                                             \
                            Xor(Add(Xor(Shl(left[g], 4), Shr(left[g], 5)), left[g]), rightTerm)); \
                }                                                                                 \
                for (int g = 0; g < Groups; ++g) {                                                \
                    left[g] = Sub(                                                                \
                        left[g],                                                                  \
                        Xor(Add(Xor(Shl(right[g], 4), Shr(right[g], 5)), right[g]), leftTerm));   \
                }                                                                                 \
            }                                                                                     \
        }                                                                                         \
        for (int g = 0; g < Groups; ++g) {                                                        \
            Join(left[g], right[g], destination + g * 8 * (Width));                               \
        }                                                                                         \
    }                                                                                             \
    template <bool Encrypting>                                                                    \
    __attribute__((target(Target)))                                                               \
    size_t Prefix##Blocks(const uint8_t* source, uint8_t* destination, size_t blockCount,         \
                          const RoundTerms& terms, uint32_t cycles) {                             \
        size_t done = 0;                                                                          \
        for (; blockCount - done >= 4 * (Width); done += 4 * (Width)) {                           \
            Prefix##Groups<4, Encrypting>(source + 8 * done, destination + 8 * done, terms,       \
                                          cycles);                                                \
        }                                                                                         \
        for (; blockCount - done >= (Width); done += (Width)) {                                   \
            Prefix##Groups<1, Encrypting>(source + 8 * done, destination + 8 * done, terms,       \
                                          cycles);                                                \
        }                                                                                         \
        return done;                                                                              \
    }

// ---- SSE2: 4 blocks per register. ----

__attribute__((target("sse2"))) inline void SplitSse2(const uint8_t* in, __m128i& left,
                                                      __m128i& right) {
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)));
    left = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    right = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

__attribute__((target("sse2"))) inline void JoinSse2(__m128i left, __m128i right, uint8_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(left, right));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi32(left, right));
}

#define KORVATH_SSE2_SHL(v, n) _mm_slli_epi32(v, n)
#define KORVATH_SSE2_SHR(v, n) _mm_srli_epi32(v, n)
#define KORVATH_SSE2_SET1(x) _mm_set1_epi32(static_cast<int>(x))
KORVATH_XTEA_KERNELS(Sse2, "sse2", __m128i, 4, SplitSse2, JoinSse2, _mm_add_epi32, _mm_sub_epi32,
                     _mm_xor_si128, KORVATH_SSE2_SHL, KORVATH_SSE2_SHR, KORVATH_SSE2_SET1)

// ---- AVX2: 8 blocks per register. ----

__attribute__((target("avx2"))) inline void SplitAvx2(const uint8_t* in, __m256i& left,
                                                      __m256i& right) {
    // Each load holds four blocks; gathering the left words into the low lane
    // and the right words into the high lane lets two lane moves finish.
    const __m256i gather = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i a = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), gather);
    const __m256i b = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32)), gather);
    left = _mm256_permute2x128_si256(a, b, 0x20);
    right = _mm256_permute2x128_si256(a, b, 0x31);
}

__attribute__((target("avx2"))) inline void JoinAvx2(__m256i left, __m256i right, uint8_t* out) {
    const __m256i scatter = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i a =
        _mm256_permutevar8x32_epi32(_mm256_permute2x128_si256(left, right, 0x20), scatter);
    const __m256i b =
        _mm256_permutevar8x32_epi32(_mm256_permute2x128_si256(left, right, 0x31), scatter);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), b);
}

#define KORVATH_AVX2_SHL(v, n) _mm256_slli_epi32(v, n)
#define KORVATH_AVX2_SHR(v, n) _mm256_srli_epi32(v, n)
#define KORVATH_AVX2_SET1(x) _mm256_set1_epi32(static_cast<int>(x))
KORVATH_XTEA_KERNELS(Avx2, "avx2", __m256i, 8, SplitAvx2, JoinAvx2, _mm256_add_epi32,
                     _mm256_sub_epi32, _mm256_xor_si256, KORVATH_AVX2_SHL, KORVATH_AVX2_SHR,
                     KORVATH_AVX2_SET1)

// ---- AVX-512: 16 blocks per register. ----

__attribute__((target("avx512f"))) inline void SplitAvx512(const uint8_t* in, __m512i& left,
                                                           __m512i& right) {
    const __m512i a = _mm512_loadu_si512(in);
    const __m512i b = _mm512_loadu_si512(in + 64);
    const __m512i evens =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    left = _mm512_permutex2var_epi32(a, evens, b);
    right = _mm512_permutex2var_epi32(a, odds, b);
}

__attribute__((target("avx512f"))) inline void JoinAvx512(__m512i left, __m512i right,
                                                          uint8_t* out) {
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high =
        _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    _mm512_storeu_si512(out, _mm512_permutex2var_epi32(left, low, right));
    _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi32(left, high, right));
}

#define KORVATH_AVX512_SHL(v, n) _mm512_slli_epi32(v, n)
#define KORVATH_AVX512_SHR(v, n) _mm512_srli_epi32(v, n)
#define KORVATH_AVX512_SET1(x) _mm512_set1_epi32(static_cast<int>(x))
KORVATH_XTEA_KERNELS(Avx512, "avx512f", __m512i, 16, SplitAvx512, JoinAvx512, _mm512_add_epi32,
                     _mm512_sub_epi32, _mm512_xor_si512, KORVATH_AVX512_SHL, KORVATH_AVX512_SHR,
                     KORVATH_AVX512_SET1)

#endif  // KORVATH_XTEA_X86

Level FindBestLevel() {
#ifdef KORVATH_XTEA_X86
    // The AVX-512 routine finishes its tail with the AVX2 one.
    if (IsSupported(Level::Avx512)) {
        return Level::Avx512;
    }
    if (IsSupported(Level::Avx2)) {
        return Level::Avx2;
    }
    if (IsSupported(Level::Sse2)) {
        return Level::Sse2;
    }
#endif
    return Level::Scalar;
}

using VectorRoutine = size_t (*)(const uint8_t*, uint8_t*, size_t, const RoundTerms&, uint32_t);

template <void (*Cipher)(uint32_t, uint32_t*, const uint32_t*), bool Encrypting>
void Run(Level level, const uint8_t* source, uint8_t* destination, size_t size,
         const uint32_t key[4], uint32_t cycles) {
    const size_t blockCount = size / 8;
    size_t done = 0;
#ifdef KORVATH_XTEA_X86
    if (level != Level::Scalar && cycles <= MaxTableCycles && blockCount >= 4) {
        RoundTerms terms;
        MakeRoundTerms(key, cycles, terms);
        // Widest first; each narrower level takes what is left of the
        // wider one's register width.
        const VectorRoutine chain[] = {Avx512Blocks<Encrypting>, Avx2Blocks<Encrypting>,
                                       Sse2Blocks<Encrypting>};
        const size_t first = level == Level::Avx512 ? 0 : level == Level::Avx2 ? 1 : 2;
        for (size_t i = first; i < 3; ++i) {
            done += chain[i](source + 8 * done, destination + 8 * done, blockCount - done, terms,
                             cycles);
        }
    }
#else
    (void)level;
#endif
    ScalarBlocks<Cipher>(source + 8 * done, destination + 8 * done, blockCount - done, key, cycles);
}

}  // namespace

bool IsSupported(Level level) {
    switch (level) {
        case Level::Scalar:
            return true;
#ifdef KORVATH_XTEA_X86
        // __builtin_cpu_supports also asks whether the operating system
        // saves the wider registers.
        case Level::Sse2:
            return __builtin_cpu_supports("sse2");
        case Level::Avx2:
            return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("avx2");
        case Level::Avx512:
            return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("avx2") &&
                   __builtin_cpu_supports("avx512f");
#endif
        default:
            return false;
    }
}

Level BestLevel() {
    static const Level best = FindBestLevel();
    return best;
}

const char* LevelName(Level level) {
    switch (level) {
        case Level::Sse2:
            return "sse2";
        case Level::Avx2:
            return "avx2";
        case Level::Avx512:
            return "avx512";
        default:
            return "scalar";
    }
}

void Encrypt(Level level, const uint8_t* source, uint8_t* destination, size_t size,
             const uint32_t key[4], uint32_t cycles) {
    Run<XteaEncipher, true>(level, source, destination, size, key, cycles);
}

void Decrypt(Level level, const uint8_t* source, uint8_t* destination, size_t size,
             const uint32_t key[4], uint32_t cycles) {
    Run<XteaDecipher, false>(level, source, destination, size, key, cycles);
}

}  // namespace LibBrannock::XteaSimd
