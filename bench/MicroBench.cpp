// Micro-benchmarks of the routines a packing run spends its time in, each over
// 1 KiB, 64 KiB and 4 MiB of half-compressible data. Throughput is reported
// in bytes per second of input.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "AlgorithmProvider.h"
#include "Crc32.h"
#include "CryptedObject.h"
#include "DmoFormat.h"
#include "DmoPack.h"
#include "DmoTransforms.h"
#include "EterPack.h"
#include "EterPackIndex.h"
#include "Lz4Algorithm.h"
#include "Xtea.h"
#include "XteaSimd.h"

namespace {

using namespace LibBrannock;

// The 16 key bytes used by every encrypting benchmark and by the pack's SetKeys; XteaKeyFromBytes
// turns them into the four words the cipher takes.
const uint8_t Key[16] = {0x22, 0xB8, 0xB4, 0x04, 0x64, 0xB2, 0x6E, 0x1F,
                         0xAE, 0xEA, 0x18, 0x00, 0xA6, 0xF6, 0xFB, 0x1C};

// Text with runs of noise, like a mix of game scripts and textures.
std::vector<uint8_t> Input(size_t size) {
    static const char text[] = "item_proto vnum 27001 name \"Red Potion\" type USE price 50\n";
    std::vector<uint8_t> bytes(size);
    // The fixed seed gives every run the same bytes, and each smaller input is the prefix of the 4
    // MiB one.
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // In every 192 bytes, offsets 128 to 191 take the generator's top byte and the rest cycle
        // through the text; for example i = 130 gives (130 / 64) % 3 = 2, so noise, and i = 70
        // gives 1, so text. sizeof(text) - 1 leaves the NUL out of the cycle.
        bytes[i] = (i / 64) % 3 == 2 ? static_cast<uint8_t>(state >> 24)
                                     : static_cast<uint8_t>(text[i % (sizeof(text) - 1)]);
    }
    return bytes;
}

// Registers each benchmark at 1024, 65536 and 4194304 bytes, read back as state.range(0).
void Sizes(benchmark::internal::Benchmark* b) { b->Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20); }

void SetBytes(benchmark::State& state) {
    // Called after the timed loop, when iterations() is final; 1000 iterations at 64 KiB report
    // 65,536,000 bytes, from which the library derives throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// ---- XTEA, 32 cycles, at every level this CPU runs. ----

void RunXtea(benchmark::State& state, XteaSimd::Level level, bool encrypting) {
    // An unsupported level is skipped before any timing, so its rows show an error instead of a
    // time.
    if (!XteaSimd::IsSupported(level)) {
        state.SkipWithError("not supported by this CPU");
        return;
    }
    std::vector<uint8_t> data = Input(static_cast<size_t>(state.range(0)));
    uint32_t key[4];
    XteaKeyFromBytes(Key, key);
    for (auto _ : state) {
        if (encrypting) {
            // Works in place on the same buffer, so each iteration transforms the previous one's
            // output; the length never changes, so the byte count stays right.
            XteaSimd::Encrypt(level, data.data(), data.data(), data.size(), key, XteaCycles);
        } else {
            XteaSimd::Decrypt(level, data.data(), data.data(), data.size(), key, XteaCycles);
        }
        // Keeps the in-place work, whose result nothing else reads, from being optimized away.
        benchmark::DoNotOptimize(data.data());
    }
    SetBytes(state);
}
void BM_XteaEncrypt(benchmark::State& state, XteaSimd::Level level) { RunXtea(state, level, true); }
void BM_XteaDecrypt(benchmark::State& state, XteaSimd::Level level) {
    RunXtea(state, level, false);
}
// Encryption is registered at all four levels, decryption only at scalar and AVX-512.
BENCHMARK_CAPTURE(BM_XteaEncrypt, encrypt_scalar, XteaSimd::Level::Scalar)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_XteaEncrypt, encrypt_sse2, XteaSimd::Level::Sse2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_XteaEncrypt, encrypt_avx2, XteaSimd::Level::Avx2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_XteaEncrypt, encrypt_avx512, XteaSimd::Level::Avx512)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_XteaDecrypt, decrypt_scalar, XteaSimd::Level::Scalar)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_XteaDecrypt, decrypt_avx512, XteaSimd::Level::Avx512)->Apply(Sizes);

// ---- CRC-32: the library's against zlib's. ----

void BM_Crc32(benchmark::State& state) {
    const std::vector<uint8_t> data = Input(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crc32(data.data(), data.size()));
    }
    SetBytes(state);
}
BENCHMARK(BM_Crc32)->Apply(Sizes);

void BM_Crc32Zlib(benchmark::State& state) {
    const std::vector<uint8_t> data = Input(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // zlib's baseline over the same bytes, starting from a CRC of 0 and taking a size_t
        // length.
        benchmark::DoNotOptimize(crc32_z(0, data.data(), data.size()));
    }
    SetBytes(state);
}
BENCHMARK(BM_Crc32Zlib)->Apply(Sizes);

// ---- The crypted-object container, through each compressing algorithm. ----

AlgorithmProvider& Provider() {
    static AlgorithmProvider provider;
    // Function-local statics: on the first call the provider is built and the LZ4 algorithms are
    // registered into it; the comma expression lets that registration run as a static's one-time
    // initialization.
    static const bool registered = (RegisterLz4Algorithms(&provider), true);
    (void)registered;
    return provider;
}

void BM_Encode(benchmark::State& state, uint8_t type) {
    IAlgorithm* algorithm = Provider().GetAlgorithm(type);
    const std::vector<uint8_t> data = Input(static_cast<size_t>(state.range(0)));
    AlgorithmParameters parameters;
    parameters.key = Key;
    for (auto _ : state) {
        // SetParameters sits inside the timed loop, so its cost counts toward every Encode.
        algorithm->SetParameters(parameters);
        if (algorithm->Encode(data.data(), data.size(), algorithm->GetWorstCaseSize(data.size())) !=
            Success) {
            // The row is marked failed and the loop is left at once, instead of timing failing
            // calls.
            state.SkipWithError("Encode failed");
            break;
        }
        benchmark::DoNotOptimize(algorithm->GetBuffer());
    }
    SetBytes(state);
}
BENCHMARK_CAPTURE(BM_Encode, lzo_type1, LzoCompressAlgorithmType)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Encode, lzo_xtea_type2, LzoEncryptAlgorithmType)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Encode, snappy_xtea_type6, SnappyAlgorithmType)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Encode, lz4_xtea_type7, Lz4AlgorithmType)->Apply(Sizes);

void BM_Decode(benchmark::State& state, uint8_t type) {
    IAlgorithm* algorithm = Provider().GetAlgorithm(type);
    const std::vector<uint8_t> data = Input(static_cast<size_t>(state.range(0)));
    AlgorithmParameters parameters;
    parameters.key = Key;
    algorithm->SetParameters(parameters);
    // Encodes once, outside the timing, so only Decode is measured; the result is copied out
    // because GetBuffer also holds Decode's output.
    algorithm->Encode(data.data(), data.size(), 0);
    const std::vector<uint8_t> encoded(algorithm->GetBuffer(),
                                       algorithm->GetBuffer() + algorithm->GetSize());
    for (auto _ : state) {
        algorithm->SetParameters(parameters);
        // Given the original input length, data.size(), alongside the encoded bytes.
        if (algorithm->Decode(encoded.data(), encoded.size(), data.size()) != Success) {
            state.SkipWithError("Decode failed");
            break;
        }
        benchmark::DoNotOptimize(algorithm->GetBuffer());
    }
    SetBytes(state);
}
BENCHMARK_CAPTURE(BM_Decode, lzo_type1, LzoCompressAlgorithmType)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Decode, lzo_xtea_type2, LzoEncryptAlgorithmType)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Decode, snappy_xtea_type6, SnappyAlgorithmType)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Decode, lz4_xtea_type7, Lz4AlgorithmType)->Apply(Sizes);

// ---- EterPack::Put: encode, index and write, into /dev/null. ----

void BM_Put(benchmark::State& state, uint8_t type) {
    const std::vector<uint8_t> data = Input(static_cast<size_t>(state.range(0)));
    const std::string eix = "/dev/null";
    EterPack pack(&Provider());
    pack.SetKeys(Key, Key);
    uint64_t written = 0;
    uint64_t fileNumber = 0;
    // Both the index and the data go to /dev/null, so encoding, indexing and the write calls are
    // timed, but no disk is. The archive is created before the loop, untimed.
    pack.Create(eix, "/dev/null", 0x444B5045, 2);
    for (auto _ : state) {
        // The data file's 32-bit positions would run out: start a new archive.
        if (written > (3ull << 30)) {
            // Timing is paused around the re-creation, so only Put's own cost is counted.
            state.PauseTiming();
            pack.Create(eix, "/dev/null", 0x444B5045, 2);
            written = 0;
            state.ResumeTiming();
        }
        // The running fileNumber gives every Put a distinct entry name.
        const std::string name = "d:/ymir work/item/" + std::to_string(fileNumber++) + ".dds";
        if (pack.Put(name, data.data(), static_cast<uint32_t>(data.size()), type) != Success) {
            state.SkipWithError("Put failed");
            break;
        }
        // Counts the raw input size plus 64 per entry toward the limit above, whatever the type
        // actually writes.
        written += data.size() + 64;
    }
    SetBytes(state);
}
// Put covers the raw type 0 and three compressing types; type 7 is measured only through Encode
// and Decode.
BENCHMARK_CAPTURE(BM_Put, type0, RawAlgorithmType)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Put, type1, LzoCompressAlgorithmType)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Put, type2, LzoEncryptAlgorithmType)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Put, type6, SnappyAlgorithmType)->Apply(Sizes);

// ---- Names. ----

void BM_EscapeFileName(benchmark::State& state) {
    const std::string name = "D:\\Ymir Work\\Effect\\Monster2\\Dragon\\Fire_Breath_01.MSE";
    for (auto _ : state) {
        // There is no SetBytes here: the input is one fixed name, so only time per call is
        // reported.
        benchmark::DoNotOptimize(EscapeFileName(name));
    }
}
BENCHMARK(BM_EscapeFileName);

void BM_HashEntryName(benchmark::State& state) {
    const std::string name = "Data/Interface/Cash/Icon/Item_Digivice_Gold_01.TGA";
    for (auto _ : state) {
        benchmark::DoNotOptimize(HashEntryName(name));
    }
}
BENCHMARK(BM_HashEntryName);

// ---- The Digimon Masters hash-table scramblers. ----

using EdtEncoder = bool (*)(const std::vector<uint8_t>&, std::vector<uint8_t>&, uint32_t,
                            EdtKeyTime);

void BM_Edt(benchmark::State& state, EdtEncoder encoder, uint32_t flags) {
    const std::vector<uint8_t> data = Input(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // out is reused across iterations, the encoder's bool result is ignored, and no key time
        // is passed.
        encoder(data, out, flags, std::nullopt);
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state);
}
BENCHMARK_CAPTURE(BM_Edt, EdtEncode1_v17, EdtEncode1, DmoHashFile17Flags)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Edt, EdtEncode2_v18, EdtEncode2, DmoHashFile18Flags)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
