// One call of each library the programs link, run under Wine.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <lz4.h>
#include <lzo/lzo1x.h>
#include <nettle/sha2.h>
#include <snappy.h>
#include <zlib.h>

#include <cxxopts.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// The repeated words and digit runs give every compressor below something to match, so each round
// trip exercises real back-references; the text is 66 bytes long.
const std::string kText = "korvath korvath korvath packer packer packer 0123456789 0123456789";

TEST(Libraries, SnappyRoundTrip) {
    std::string packed;
    snappy::Compress(kText.data(), kText.size(), &packed);
    std::string unpacked;
    ASSERT_TRUE(snappy::Uncompress(packed.data(), packed.size(), &unpacked));
    EXPECT_EQ(unpacked, kText);
}

TEST(Libraries, Lz4RoundTrip) {
    // LZ4_compressBound gives the worst-case output size, so compression cannot run out of room;
    // LZ4_compress_default returns 0 on failure, which the next check catches.
    std::vector<char> packed(LZ4_compressBound(static_cast<int>(kText.size())));
    const int size =
        LZ4_compress_default(kText.data(), packed.data(), static_cast<int>(kText.size()),
                             static_cast<int>(packed.size()));
    ASSERT_GT(size, 0);
    std::string unpacked(kText.size(), '\0');
    // The safe decoder returns the number of bytes it wrote, which must equal the original 66
    // bytes exactly.
    EXPECT_EQ(LZ4_decompress_safe(packed.data(), unpacked.data(), size,
                                  static_cast<int>(unpacked.size())),
              static_cast<int>(kText.size()));
    EXPECT_EQ(unpacked, kText);
}

TEST(Libraries, LzoRoundTrip) {
    // lzo_init has to succeed before any other LZO call is used.
    ASSERT_EQ(lzo_init(), LZO_E_OK);
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    // The output buffer allows for incompressible input growing: for 66 bytes it is 66 + 4 + 64 +
    // 3 = 137 bytes.
    std::vector<unsigned char> packed(kText.size() + kText.size() / 16 + 64 + 3);
    // packedSize goes in as the buffer capacity and comes back as the number of bytes written,
    // which the decompressor then receives.
    lzo_uint packedSize = packed.size();
    ASSERT_EQ(lzo1x_1_compress(reinterpret_cast<const unsigned char*>(kText.data()), kText.size(),
                               packed.data(), &packedSize, work.data()),
              LZO_E_OK);
    std::string unpacked(kText.size(), '\0');
    lzo_uint unpackedSize = unpacked.size();
    // The decompressor is given nullptr because it needs no work memory.
    ASSERT_EQ(lzo1x_decompress_safe(packed.data(), packedSize,
                                    reinterpret_cast<unsigned char*>(unpacked.data()),
                                    &unpackedSize, nullptr),
              LZO_E_OK);
    EXPECT_EQ(unpacked, kText);
}

TEST(Libraries, ZlibCrcAndCompress) {
    // 0xCBF43926 is the standard CRC-32 check value for the ASCII digits 1 to 9, starting from a
    // CRC of 0.
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>("123456789"), 9), 0xCBF43926u);
    std::vector<Bytef> packed(compressBound(kText.size()));
    uLongf packedSize = packed.size();
    // Only the return code of compress is checked here; the output is never decompressed.
    EXPECT_EQ(compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(kText.data()),
                       kText.size()),
              Z_OK);
}

TEST(Libraries, LibdeflateCrcAndRoundTrip) {
    EXPECT_EQ(libdeflate_crc32(0, "123456789", 9), 0xCBF43926u);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    ASSERT_NE(compressor, nullptr);
    std::vector<char> packed(libdeflate_deflate_compress_bound(compressor, kText.size()));
    const size_t size = libdeflate_deflate_compress(compressor, kText.data(), kText.size(),
                                                    packed.data(), packed.size());
    // The compressor is freed before decoding; only the size it returned is still needed.
    libdeflate_free_compressor(compressor);
    ASSERT_GT(size, 0u);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::string unpacked(kText.size(), '\0');
    // Passing nullptr for the actual output size makes libdeflate demand that the output fill
    // unpacked exactly, so a length mismatch fails this check.
    EXPECT_EQ(libdeflate_deflate_decompress(decompressor, packed.data(), size, unpacked.data(),
                                            unpacked.size(), nullptr),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(decompressor);
    EXPECT_EQ(unpacked, kText);
}

TEST(Libraries, NettleSha256) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, 3, reinterpret_cast<const uint8_t*>("abc"));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    std::string hex;
    // Each byte becomes two lowercase hex digits, high nibble first; for example 0xba gives 'b'
    // then 'a'.
    for (const uint8_t byte : digest) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    // This is the published SHA-256 digest of "abc".
    EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Libraries, HeaderOnlyLibraries) {
    // nlohmann::json stores objects with sorted keys, so dump reorders b,a into a,b with no
    // whitespace.
    EXPECT_EQ(nlohmann::json::parse(R"({"b":1,"a":2})").dump(), R"({"a":2,"b":1})");
    cxxopts::Options options("check");
    // "o,outdir" registers both -o and --outdir, so the value given with -o is read back under the
    // long name.
    options.add_options()("o,outdir", "folder", cxxopts::value<std::string>());
    const char* argv[] = {"check", "-o", "out"};
    EXPECT_EQ(options.parse(3, argv)["outdir"].as<std::string>(), "out");
}

}  // namespace
