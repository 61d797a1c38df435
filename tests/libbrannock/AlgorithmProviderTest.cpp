/*
 * Tests AlgorithmProvider, which maps type numbers to stored-data algorithms, detects an algorithm
 * from a buffer's first bytes, and maps four-character codes to container algorithms. Types 0, 1,
 * 2 and 6 have working defaults. Every other type, code or unknown prefix yields a non-null
 * invalid algorithm that fails every operation. Registering appends and returns the next position
 * number, but a type, detector or code that is already registered keeps its first algorithm, and
 * null registrations are ignored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AlgorithmProvider.h"
#include "EterPackFormat.h"
#include "algorithms/InvalidAlgorithm.h"
#include "algorithms/InvalidCOAlgorithm.h"
#include "algorithms/LzoAlgorithm.h"
#include "algorithms/RawAlgorithm.h"
#include "algorithms/SnappyAlgorithm.h"
#include "libbrannock/TestBytes.h"

namespace LibBrannock {
namespace {

using namespace Algorithms;

// Reinterprets a string literal's bytes in place, without copying, for the detector calls.
const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

TEST(AlgorithmProviderTest, DefaultTypes) {
    AlgorithmProvider provider;
    EXPECT_NE(dynamic_cast<RawAlgorithm*>(provider.GetAlgorithm(0)), nullptr);
    // Types 1 and 2 are both LZO algorithms and differ only in their encode mode.
    auto* compressOnly = dynamic_cast<LzoAlgorithm*>(provider.GetAlgorithm(1));
    auto* encrypting = dynamic_cast<LzoAlgorithm*>(provider.GetAlgorithm(2));
    ASSERT_NE(compressOnly, nullptr);
    ASSERT_NE(encrypting, nullptr);
    EXPECT_EQ(compressOnly->GetMode(), EncodeMode::CompressOnly);
    EXPECT_EQ(encrypting->GetMode(), EncodeMode::CompressAndEncrypt);
    EXPECT_NE(dynamic_cast<SnappyAlgorithm*>(provider.GetAlgorithm(6)), nullptr);

    // Each unassigned type, 255 included, returns an InvalidAlgorithm rather than nullptr. It
    // fails Encode and Decode, holds no buffer and passes the worst-case size through unchanged,
    // so 17 gives 17.
    for (int type : {3, 4, 5, 7, 8, 255}) {
        IAlgorithm* algorithm = provider.GetAlgorithm(static_cast<uint8_t>(type));
        ASSERT_NE(algorithm, nullptr) << type;
        EXPECT_NE(dynamic_cast<InvalidAlgorithm*>(algorithm), nullptr) << type;
        EXPECT_FALSE(algorithm->IsValid()) << type;
        const uint8_t byte = 1;
        EXPECT_EQ(algorithm->Encode(&byte, 1, 1), AlgorithmFailure) << type;
        EXPECT_EQ(algorithm->Decode(&byte, 1, 1), AlgorithmFailure) << type;
        EXPECT_EQ(algorithm->GetBuffer(), nullptr);
        EXPECT_EQ(algorithm->GetSize(), 0u);
        EXPECT_EQ(algorithm->GetWorstCaseSize(17), 17u);
    }
}

TEST(AlgorithmProviderTest, RawAlgorithmCopiesBothWays) {
    AlgorithmProvider provider;
    IAlgorithm* raw = provider.GetAlgorithm(0);
    EXPECT_TRUE(raw->IsValid());
    EXPECT_EQ(raw->GetWorstCaseSize(12345), 12345u);
    const std::vector<uint8_t> input = TestBytes::Pattern(99);
    ASSERT_EQ(raw->Encode(input.data(), input.size(), 99), Success);
    EXPECT_EQ(std::vector<uint8_t>(raw->GetBuffer(), raw->GetBuffer() + raw->GetSize()), input);
    // Decode copies all 10 input bytes; the output size follows the input length, not the third
    // argument of 0.
    ASSERT_EQ(raw->Decode(input.data(), 10, 0), Success);
    EXPECT_EQ(raw->GetSize(), 10u);
    // Encoding a null pointer with zero length succeeds and leaves an empty buffer.
    ASSERT_EQ(raw->Encode(nullptr, 0, 0), Success);
    EXPECT_EQ(raw->GetSize(), 0u);
}

TEST(AlgorithmProviderTest, DetectorsPickTheAlgorithmFromTheFirstBytes) {
    AlgorithmProvider provider;
    struct Case {
        const char* bytes;
        size_t size;
        IAlgorithm* expected;
    };
    // Only the leading bytes decide, so trailing bytes are ignored. A prefix shorter than four
    // bytes, an unregistered prefix, plain index bytes and empty input all fall back to type 3's
    // invalid algorithm.
    const Case cases[] = {
        {"MCSP and anything", 17, provider.GetAlgorithm(6)},
        {"MCOZ", 4, provider.GetAlgorithm(2)},  // also what type 1 wrote
        {"MCO", 3, provider.GetAlgorithm(3)},
        {"MCL4....", 8, provider.GetAlgorithm(3)},  // LZ4 is not registered
        {"EPKD", 4, provider.GetAlgorithm(3)},      // an index stored as is
        {"", 0, provider.GetAlgorithm(3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(provider.GetAlgorithmFromData(Bytes(c.bytes), c.size), c.expected) << c.bytes;
    }
    // A null pointer falls back to type 3 even with a nonzero size.
    EXPECT_EQ(provider.GetAlgorithmFromData(nullptr, 10), provider.GetAlgorithm(3));
}

TEST(AlgorithmProviderTest, ContainerAlgorithmsByCode) {
    AlgorithmProvider provider;
    EXPECT_NE(dynamic_cast<DefaultAlgorithmLzo1x*>(provider.GetCryptedObjectAlgorithm(LzoFourcc)),
              nullptr);
    EXPECT_NE(
        dynamic_cast<DefaultAlgorithmSnappy*>(provider.GetCryptedObjectAlgorithm(SnappyFourcc)),
        nullptr);
    // Code 0, the unregistered LZ4 code and an arbitrary code all get the invalid container
    // algorithm, which reports code 0, supports no encryption and passes sizes through unchanged.
    for (uint32_t code : {0u, Lz4Fourcc, 0x12345678u}) {
        CryptedObjectAlgorithm* algorithm = provider.GetCryptedObjectAlgorithm(code);
        ASSERT_NE(dynamic_cast<InvalidCOAlgorithm*>(algorithm), nullptr) << code;
        EXPECT_FALSE(algorithm->IsValid());
        EXPECT_FALSE(algorithm->SupportsEncryption());
        EXPECT_EQ(algorithm->GetFourcc(), 0u);
        uint8_t byte = 0;
        size_t size = 1;
        EXPECT_EQ(algorithm->Compress(&byte, &byte, 1, size), AlgorithmFailure);
        EXPECT_EQ(algorithm->Decompress(&byte, &byte, 1, size), AlgorithmFailure);
        EXPECT_EQ(algorithm->Encrypt(&byte, &byte, 1, &byte), AlgorithmFailure);
        EXPECT_EQ(algorithm->Decrypt(&byte, &byte, 1, &byte), AlgorithmFailure);
        EXPECT_EQ(algorithm->GetWorstCaseSize(5), 5u);
    }
}

TEST(AlgorithmProviderTest, FirstRegistrationWins) {
    AlgorithmProvider provider;
    IAlgorithm* firstTwo = provider.GetAlgorithm(2);
    IAlgorithm* firstSnappy = provider.GetAlgorithmFromData(Bytes("MCSP"), 4);

    // A second type 2 is appended (position 5) with its detector, but type 2
    // and the earlier "MCSP" detector keep their algorithms.
    auto second = std::make_unique<SnappyAlgorithm>(&provider);
    IAlgorithm* secondPointer = second.get();
    // Positions continue after the defaults: this registration is 5, the next two are 6 and 7.
    // Type 2 and the detector keep their first algorithm.
    EXPECT_EQ(provider.RegisterAlgorithm(std::move(second), DetectSnappy, 2), 5u);
    EXPECT_EQ(provider.GetAlgorithm(2), firstTwo);
    EXPECT_EQ(provider.GetAlgorithmFromData(Bytes("MCSP"), 4), firstSnappy);

    // A new type reaches the appended algorithm.
    EXPECT_EQ(provider.RegisterAlgorithm(std::make_unique<RawAlgorithm>(), 9), 6u);
    EXPECT_NE(dynamic_cast<RawAlgorithm*>(provider.GetAlgorithm(9)), nullptr);
    // Type 9 reaches the newly added raw instance, not the default at type 0.
    EXPECT_NE(provider.GetAlgorithm(9), provider.GetAlgorithm(0));
    EXPECT_EQ(provider.AddAlgorithm(std::make_unique<RawAlgorithm>()), 7u);
    EXPECT_NE(secondPointer, nullptr);

    // A second "MCOZ" container algorithm is discarded.
    CryptedObjectAlgorithm* firstLzo = provider.GetCryptedObjectAlgorithm(LzoFourcc);
    // The provider takes ownership of the second algorithm but keeps the first one registered
    // under the LZO code.
    provider.RegisterCryptedObjectAlgorithm(LzoFourcc, std::make_unique<DefaultAlgorithmSnappy>());
    EXPECT_EQ(provider.GetCryptedObjectAlgorithm(LzoFourcc), firstLzo);
}

TEST(AlgorithmProviderTest, NullRegistrationsAreIgnored) {
    AlgorithmProvider provider;
    // A null registration returns 0 and uses up no position, leaving types 9 and 10 invalid.
    EXPECT_EQ(provider.AddAlgorithm(nullptr), 0u);
    EXPECT_EQ(provider.RegisterAlgorithm(nullptr, 9), 0u);
    EXPECT_EQ(provider.RegisterAlgorithm(nullptr, DetectLzo, 10), 0u);
    EXPECT_FALSE(provider.GetAlgorithm(9)->IsValid());
    EXPECT_FALSE(provider.GetAlgorithm(10)->IsValid());
    provider.RegisterCryptedObjectAlgorithm(Lz4Fourcc, nullptr);
    EXPECT_FALSE(provider.GetCryptedObjectAlgorithm(Lz4Fourcc)->IsValid());
    // The next real registration still gets the next position.
    EXPECT_EQ(provider.AddAlgorithm(std::make_unique<RawAlgorithm>()), 5u);
}

}  // namespace
}  // namespace LibBrannock
