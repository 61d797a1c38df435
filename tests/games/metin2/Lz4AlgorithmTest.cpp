/*
 * Tests the LZ4 codec and how it is registered with an algorithm provider. The checks cover
 * worst-case output sizes, compress and decompress round trips, and the four-byte signature
 * detector. They also cover the type-7 algorithm that registration adds and the capacity the
 * encrypting container offers the codec. Last come whole archives that mix type 7 with other
 * types. Registration runs on fresh providers, with lookups checked before it, after it and after
 * a second call, to show that what was registered first stays.
 */
#include <gtest/gtest.h>
#include <lz4.h>

#include <vector>

#include "AlgorithmProvider.h"
#include "CryptedObject.h"
#include "EterPackFormat.h"
#include "Lz4Algorithm.h"
#include "ProcessLocale.h"
#include "algorithms/InvalidCOAlgorithm.h"
#include "libbrannock/ArchiveChecks.h"
#include "libbrannock/TestBytes.h"
#include "libbrannock/algorithms/CodecChecks.h"

namespace {

using namespace LibBrannock;

// Each pair is an input size and LZ4_compressBound rounded up to a multiple of 8. For example,
// 1000 gives 1000 + 1000/255 + 16 = 1019, which rounds up to 1024, and 1 gives 17, which rounds up
// to 24.
TEST(Lz4AlgorithmTest, WorstCaseSizes) {
    DefaultAlgorithmLz4 codec;
    CodecChecks::ExpectWorstCaseSizes(codec,
                                      {{0, 16}, {1, 24}, {100, 120}, {1000, 1024}, {65536, 65816}});
    // Past LZ4's largest input the bound is 0, and so is ours.
    EXPECT_EQ(Lz4WorstCaseSize(0x7E000000u),
              Algorithms::RoundUpToMultipleOf8(static_cast<size_t>(LZ4_compressBound(0x7E000000))));
    EXPECT_EQ(Lz4WorstCaseSize(0x7E000001u), 0u);
    EXPECT_EQ(Lz4WorstCaseSize(0x80000000u), 0u);
    // Here the low 32 bits are 5, which would give 24 if truncated; 0 shows the whole size_t is
    // checked.
    EXPECT_EQ(Lz4WorstCaseSize(size_t{1} << 32 | 5), 0u);
}

TEST(Lz4AlgorithmTest, CodecRestoresWhatItCompresses) {
    DefaultAlgorithmLz4 codec;
    CodecChecks::ExpectWorkingCodec(codec, 0x344C434Du);
}

// Compressing empty input still yields a non-empty stream, but decompressing it counts as a
// failure, so an empty result is never returned as success.
TEST(Lz4AlgorithmTest, AStreamOfNothingIsAFailure) {
    DefaultAlgorithmLz4 codec;
    const std::vector<uint8_t> stream = CodecChecks::Compress(codec, {});
    ASSERT_FALSE(stream.empty());
    uint8_t output[8];
    size_t size = sizeof(output);
    EXPECT_EQ(codec.Decompress(stream.data(), output, stream.size(), size), AlgorithmFailure);
}

TEST(Lz4AlgorithmTest, DetectorWantsTheFourUpperCaseLetters) {
    // The signature must be the first four bytes in that exact case; any bytes after them are
    // allowed, fewer than four fail, and a null pointer fails whatever the length.
    EXPECT_TRUE(DetectLz4(reinterpret_cast<const uint8_t*>("MCL4"), 4));
    EXPECT_TRUE(DetectLz4(reinterpret_cast<const uint8_t*>("MCL4...."), 8));
    EXPECT_FALSE(DetectLz4(reinterpret_cast<const uint8_t*>("MCL"), 3));
    EXPECT_FALSE(DetectLz4(reinterpret_cast<const uint8_t*>("mcl4"), 4));
    EXPECT_FALSE(DetectLz4(reinterpret_cast<const uint8_t*>("MCSP"), 4));
    EXPECT_FALSE(DetectLz4(nullptr, 4));
}

TEST(Lz4AlgorithmTest, RegistrationAddsTypeSevenAndItsCode) {
    AlgorithmProvider provider;
    // Before registration, type 7 gives an invalid algorithm, the fourcc gives the placeholder
    // codec, and detection from leading bytes finds nothing valid.
    EXPECT_FALSE(provider.GetAlgorithm(Lz4AlgorithmType)->IsValid());
    EXPECT_NE(dynamic_cast<Algorithms::InvalidCOAlgorithm*>(
                  provider.GetCryptedObjectAlgorithm(Lz4Fourcc)),
              nullptr);
    const std::vector<uint8_t> blob = TestBytes::FromText("MCL4 and the rest");
    EXPECT_FALSE(provider.GetAlgorithmFromData(blob.data(), blob.size())->IsValid());

    // After registration, type 7 is an Lz4Algorithm in CompressAndEncrypt mode, the fourcc gives
    // the LZ4 codec, and detection returns that same algorithm object.
    RegisterLz4Algorithms(&provider);
    auto* algorithm = dynamic_cast<Lz4Algorithm*>(provider.GetAlgorithm(Lz4AlgorithmType));
    ASSERT_NE(algorithm, nullptr);
    EXPECT_EQ(algorithm->GetMode(), EncodeMode::CompressAndEncrypt);
    EXPECT_NE(dynamic_cast<DefaultAlgorithmLz4*>(provider.GetCryptedObjectAlgorithm(Lz4Fourcc)),
              nullptr);
    EXPECT_EQ(provider.GetAlgorithmFromData(blob.data(), blob.size()), algorithm);

    // A second registration keeps the first.
    CryptedObjectAlgorithm* firstCodec = provider.GetCryptedObjectAlgorithm(Lz4Fourcc);
    RegisterLz4Algorithms(&provider);
    EXPECT_EQ(provider.GetAlgorithm(Lz4AlgorithmType), algorithm);
    EXPECT_EQ(provider.GetCryptedObjectAlgorithm(Lz4Fourcc), firstCodec);
    RegisterLz4Algorithms(nullptr);  // ignored
}

// Records the capacity the container offers the compressor.
class CapacitySpy : public DefaultAlgorithmLz4 {
public:
    // The capacity is stored before delegating, because destinationSize is a reference that the
    // compressor overwrites with the size it wrote.
    ResultCode Compress(const uint8_t* source, uint8_t* destination, size_t sourceSize,
                        size_t& destinationSize) override {
        offered = destinationSize;
        return DefaultAlgorithmLz4::Compress(source, destination, sourceSize, destinationSize);
    }
    size_t offered = 0;
};

TEST(Lz4AlgorithmTest, EncodesEncryptedContainersWithTheRoundedBoundAsCapacity) {
    AlgorithmProvider provider;
    auto spy = std::make_unique<CapacitySpy>();
    CapacitySpy* spyPointer = spy.get();
    provider.RegisterCryptedObjectAlgorithm(Lz4Fourcc,
                                            std::move(spy));  // registered first, so it stays
    // The spy already holds the fourcc, so this registration keeps it and the type-7 algorithm
    // compresses through the spy.
    RegisterLz4Algorithms(&provider);

    IAlgorithm* algorithm = provider.GetAlgorithm(Lz4AlgorithmType);
    const std::vector<uint8_t> key(16, 0x33);
    AlgorithmParameters parameters;
    parameters.key = key.data();
    algorithm->SetParameters(parameters);
    const std::vector<uint8_t> input = TestBytes::Pattern(100);
    ASSERT_EQ(algorithm->Encode(input.data(), input.size(), algorithm->GetWorstCaseSize(100)),
              Success);
    EXPECT_EQ(spyPointer->offered, 120u);  // 116 rounded up

    const std::vector<uint8_t> container(algorithm->GetBuffer(),
                                         algorithm->GetBuffer() + algorithm->GetSize());
    // The container is read as little-endian words: the fourcc at offset 0, a nonzero word at 4,
    // and the real size, 100, at 12.
    EXPECT_EQ(TestBytes::LoadLe32(&container[0]), Lz4Fourcc);
    EXPECT_GT(TestBytes::LoadLe32(&container[4]), 0u);  // encrypted
    EXPECT_EQ(TestBytes::LoadLe32(&container[12]), 100u);
    // Decoding with the expected size 100 must give back the original bytes.
    ASSERT_EQ(algorithm->Decode(container.data(), container.size(), 100), Success);
    EXPECT_EQ(
        std::vector<uint8_t>(algorithm->GetBuffer(), algorithm->GetBuffer() + algorithm->GetSize()),
        input);
}

TEST(Lz4AlgorithmTest, ArchivesOfTypeSevenReadBack) {
    ASSERT_TRUE(InstallProcessLocale());
    AlgorithmProvider provider;
    RegisterLz4Algorithms(&provider);
    // Type 7 is paired with itself, with the LZO encrypting type and with the raw type, in both
    // argument positions.
    ArchiveChecks::ExpectRoundTrip(provider, Lz4AlgorithmType, Lz4AlgorithmType);
    ArchiveChecks::ExpectRoundTrip(provider, Lz4AlgorithmType, LzoEncryptAlgorithmType);
    ArchiveChecks::ExpectRoundTrip(provider, RawAlgorithmType, Lz4AlgorithmType);
}

}  // namespace
