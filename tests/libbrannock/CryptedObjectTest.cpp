/*
 * Checks CryptedObject's Encode and Decode against containers built byte by byte. A CopyCodec is
 * registered in the fixture's AlgorithmProvider under one encrypting code and one non-encrypting
 * code, and it makes the compressed stream equal to its input. So each expected container is a
 * 16-byte header of four little-endian words (fourcc, crypted size, compressed size, real size)
 * followed by the payload: the data alone when stored, the fourcc and data when compressed, and
 * that pair XTEA-encrypted in whole 8-byte blocks when encrypted. The fixture keeps a raw pointer
 * to the encrypting codec so tests can inject result codes and read the capacity Encode offered.
 * Further tests round-trip every mode through the algorithms the provider knows under LzoFourcc
 * and SnappyFourcc, and feed damaged, truncated and mismatched containers to Decode.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AlgorithmProvider.h"
#include "CryptedObject.h"
#include "EterPackFormat.h"
#include "Xtea.h"
#include "algorithms/CompressingAlgorithm.h"
#include "libbrannock/TestBytes.h"

namespace LibBrannock {
namespace {

using TestBytes::FromHex;
using TestBytes::LoadLe32;
using TestBytes::SameBytes;
using TestBytes::StoreLe32;

// The encrypting CopyCodec is registered under this code, and the fixture keeps its pointer for
// injecting results.
constexpr uint32_t CopyCode = MakeFourcc('T', 'S', 'T', '1');
// Registered with encrypts false; Decode refuses a compressed payload under it as
// UnsupportedAlgorithm.
constexpr uint32_t PlainCode = MakeFourcc('T', 'S', 'T', '2');  // cannot encrypt
// Never registered, so lookups under it fail and both Encode and Decode answer
// UnsupportedAlgorithm.
constexpr uint32_t UnknownCode = MakeFourcc('N', 'O', 'N', 'E');

// A codec whose "compressed stream" is the input itself, so that the stream
// length, and with it every container layout, is known exactly.
class CopyCodec : public Algorithms::XteaCryptedObjectAlgorithm {
public:
    // encrypts is what SupportsEncryption reports, and it is the only thing telling the two
    // registered instances apart.
    CopyCodec(uint32_t code, bool encrypts)
        : XteaCryptedObjectAlgorithm(code), encrypts(encrypts) {}

    // Records destinationSize on entry before checking the injected result, so offeredCapacity
    // holds the capacity Encode offered even when the call is made to fail.
    ResultCode Compress(const uint8_t* source, uint8_t* destination, size_t sourceSize,
                        size_t& destinationSize) override {
        offeredCapacity = destinationSize;
        if (compressResult != Success) {
            return compressResult;
        }
        return Copy(source, destination, sourceSize, destinationSize);
    }
    // Decompression is the same bounded copy, so the destination capacity decides the outcome:
    // with realSize set to 11 under a 12-byte stream, Copy refuses and Decode reports
    // AlgorithmFailure.
    ResultCode Decompress(const uint8_t* source, uint8_t* destination, size_t sourceSize,
                          size_t& destinationSize) override {
        return Copy(source, destination, sourceSize, destinationSize);
    }
    // Rounds size + 1 up to a multiple of 8: for 100 bytes, 101 rounds to 104, the capacity
    // EncodeOffersTheWorstCaseSizeAsCapacity expects.
    size_t GetWorstCaseSize(size_t size) const override {
        return Algorithms::RoundUpToMultipleOf8(size + 1);
    }
    // An injected decryptResult is returned before any decryption; otherwise the base class does
    // the XTEA work with the given key.
    ResultCode Decrypt(const uint8_t* source, uint8_t* destination, size_t size,
                       const uint8_t* key) override {
        if (decryptResult != Success) {
            return decryptResult;
        }
        return XteaCryptedObjectAlgorithm::Decrypt(source, destination, size, key);
    }
    bool SupportsEncryption() const override { return encrypts; }

    // These fields are public so tests can set the injected results and read offeredCapacity
    // through the fixture's copyCodec pointer; both results start at Success.
    bool encrypts;
    ResultCode compressResult = Success;
    ResultCode decryptResult = Success;
    size_t offeredCapacity = 0;

private:
    // Refuses with AlgorithmFailure when the source exceeds the capacity; otherwise it reports the
    // exact count copied back through destinationSize, which Decode then holds against realSize.
    static ResultCode Copy(const uint8_t* source, uint8_t* destination, size_t sourceSize,
                           size_t& destinationSize) {
        if (sourceSize > destinationSize) {
            return AlgorithmFailure;
        }
        std::memcpy(destination, source, sourceSize);
        destinationSize = sourceSize;
        return Success;
    }
};

// The default key of MakeObject and the key Encrypted uses, so expected ciphertexts match what
// objects produce.
const std::vector<uint8_t> Key = FromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
// A key that differs from Key, used to show that decrypting with the wrong key fails.
const std::vector<uint8_t> OtherKey = FromHex("00000000000000000000000000000001");

// Registers one CopyCodec per test code before each test; the provider takes ownership through the
// moved unique_ptr.
class CryptedObjectTest : public testing::Test {
protected:
    CryptedObjectTest() {
        auto copy = std::make_unique<CopyCodec>(CopyCode, true);
        // The raw pointer must be taken before the move, which leaves copy empty; it stays usable
        // while provider holds the codec.
        copyCodec = copy.get();
        provider.RegisterCryptedObjectAlgorithm(CopyCode, std::move(copy));
        auto plain = std::make_unique<CopyCodec>(PlainCode, false);
        provider.RegisterCryptedObjectAlgorithm(PlainCode, std::move(plain));
    }

    // Each object gets its fourcc and key before any Encode or Decode; SetKey receives only a
    // pointer, and the default Key is a global that outlives every test.
    std::unique_ptr<CryptedObject> MakeObject(uint32_t code,
                                              const std::vector<uint8_t>& key = Key) {
        auto object = std::make_unique<CryptedObject>(&provider);
        object->SetFourcc(code);
        object->SetKey(key.data());
        return object;
    }

    // Uses a fresh object per call, with EXPECT rather than ASSERT, so a failed encode is reported
    // and whatever buffer remains is still returned.
    std::vector<uint8_t> EncodeWith(uint32_t code, const std::vector<uint8_t>& data,
                                    EncodeMode mode) {
        auto object = MakeObject(code);
        EXPECT_EQ(object->Encode(data.data(), data.size(), mode), Success);
        return BufferOf(*object);
    }

    // Copies GetSize bytes from GetBuffer, so the result outlives the object.
    static std::vector<uint8_t> BufferOf(const CryptedObject& object) {
        return std::vector<uint8_t>(object.GetBuffer(), object.GetBuffer() + object.GetSize());
    }

    // Lays out the 16-byte container header: fourcc at 0, crypted size at 4, compressed size at 8
    // and real size at 12, each little-endian.
    static std::vector<uint8_t> Header(uint32_t fourcc, uint32_t crypted, uint32_t compressed,
                                       uint32_t real) {
        std::vector<uint8_t> header(16);
        StoreLe32(fourcc, &header[0]);
        StoreLe32(crypted, &header[4]);
        StoreLe32(compressed, &header[8]);
        StoreLe32(real, &header[12]);
        return header;
    }

    static std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    // Encrypts with Key and 32 rounds, independently of CryptedObject, giving the bytes an
    // encrypted container must hold; callers pad plain to whole 8-byte blocks first.
    static std::vector<uint8_t> Encrypted(const std::vector<uint8_t>& plain) {
        uint32_t words[4];
        XteaKeyFromBytes(Key.data(), words);
        std::vector<uint8_t> out(plain.size());
        XteaEncrypt(plain.data(), out.data(), plain.size(), words, 32);
        return out;
    }

    AlgorithmProvider provider;
    CopyCodec* copyCodec;
};

TEST_F(CryptedObjectTest, EncryptedFormPadsFourccAndStreamToWholeBlocks) {
    const std::vector<uint8_t> fourcc = FromHex("54535431");  // "TST1"
    struct Case {
        size_t streamSize;
        uint32_t cryptedSize;
    };
    // 12 + 4 bytes are two whole blocks; 13 + 4 need 7 zero bytes behind them.
    for (const Case c : {Case{12, 16}, Case{13, 24}, Case{4, 8}, Case{5, 16}}) {
        // With CopyCodec the stream is the data itself, so the crypted size is streamSize plus 4
        // fourcc bytes, rounded up to 8: 4 gives 8, and 5 gives 9 and then 16.
        const std::vector<uint8_t> data = TestBytes::Pattern(c.streamSize);
        const std::vector<uint8_t> container =
            EncodeWith(CopyCode, data, EncodeMode::CompressAndEncrypt);
        std::vector<uint8_t> plainBlock = Concat({fourcc, data});
        // Zero bytes fill the block out to cryptedSize before encryption; the header keeps the
        // unpadded stream length as both compressed and real size.
        plainBlock.resize(c.cryptedSize, 0);
        const auto expected =
            Concat({Header(CopyCode, c.cryptedSize, static_cast<uint32_t>(c.streamSize),
                           static_cast<uint32_t>(c.streamSize)),
                    Encrypted(plainBlock)});
        EXPECT_TRUE(SameBytes(container, expected)) << "stream of " << c.streamSize;
    }
}

TEST_F(CryptedObjectTest, CompressOnlyAndStoredFormsKeepThePayloadInPlain) {
    const std::vector<uint8_t> data = TestBytes::FromText("hello, crypted");
    // n is 14 here. Compress-only writes crypted size 0 and keeps the fourcc before the data;
    // Store also writes compressed size 0 and drops the fourcc.
    const uint32_t n = static_cast<uint32_t>(data.size());
    const std::vector<uint8_t> fourcc = FromHex("54535431");

    EXPECT_TRUE(SameBytes(EncodeWith(CopyCode, data, EncodeMode::CompressOnly),
                          Concat({Header(CopyCode, 0, n, n), fourcc, data})));
    EXPECT_TRUE(SameBytes(EncodeWith(CopyCode, data, EncodeMode::Store),
                          Concat({Header(CopyCode, 0, 0, n), data})));
    // An algorithm that cannot encrypt makes the compress-only form instead.
    EXPECT_TRUE(SameBytes(EncodeWith(PlainCode, data, EncodeMode::CompressAndEncrypt),
                          Concat({Header(PlainCode, 0, n, n), FromHex("54535432"), data})));
}

TEST_F(CryptedObjectTest, EncodeOffersTheWorstCaseSizeAsCapacity) {
    auto object = MakeObject(CopyCode);
    const std::vector<uint8_t> data(100, 1);
    ASSERT_EQ(object->Encode(data.data(), data.size(), EncodeMode::CompressOnly), Success);
    // Encode offers GetWorstCaseSize(100), which CopyCodec makes 104.
    EXPECT_EQ(copyCodec->offeredCapacity, 104u);
}

TEST_F(CryptedObjectTest, EncodeFailures) {
    const std::vector<uint8_t> data(10, 3);
    {
        // UnknownCode fails in every mode, Store included, and leaves no buffer behind.
        auto object = MakeObject(UnknownCode);
        EXPECT_EQ(object->Encode(data.data(), data.size(), EncodeMode::CompressAndEncrypt),
                  UnsupportedAlgorithm);
        EXPECT_EQ(object->GetSize(), 0u);
        EXPECT_EQ(object->Encode(data.data(), data.size(), EncodeMode::Store),
                  UnsupportedAlgorithm);
    }
    {
        // With no provider at all, even Store, which compresses nothing, is refused.
        CryptedObject orphan(nullptr);
        orphan.SetFourcc(CopyCode);
        EXPECT_EQ(orphan.Encode(data.data(), data.size(), EncodeMode::Store), UnsupportedAlgorithm);
    }
    {
        auto object = MakeObject(CopyCode);
        // An unknown result code from Compress comes back unchanged and leaves GetSize at 0.
        copyCodec->compressResult = static_cast<ResultCode>(42);
        EXPECT_EQ(object->Encode(data.data(), data.size(), EncodeMode::CompressOnly), 42);
        EXPECT_EQ(object->GetSize(), 0u);
        copyCodec->compressResult = Success;
        // The header's sizes are 32 bits: a larger input is refused before it
        // is read.
        EXPECT_EQ(object->Encode(data.data(), size_t{1} << 32, EncodeMode::Store), InvalidFile);
        // Truncated to 32 bits this length would be 10, the real data size, so the check must look
        // at the full value.
        EXPECT_EQ(object->Encode(data.data(), (size_t{1} << 32) + 10, EncodeMode::CompressOnly),
                  InvalidFile);
        EXPECT_EQ(object->GetSize(), 0u);
    }
}

TEST_F(CryptedObjectTest, RoundTripsEveryModeWithTheRealCodecs) {
    const std::vector<std::vector<uint8_t>> inputs = {
        {0x42},
        TestBytes::Pattern(7),
        TestBytes::Pattern(13),
        TestBytes::Pattern(1000),
        TestBytes::Compressible(100000),
    };
    // Inputs cover one byte, lengths that pad differently, and a large compressible buffer, each
    // under every code and mode.
    for (uint32_t code : {LzoFourcc, SnappyFourcc, CopyCode}) {
        for (EncodeMode mode :
             {EncodeMode::Store, EncodeMode::CompressOnly, EncodeMode::CompressAndEncrypt}) {
            for (const auto& input : inputs) {
                // A stored container is 16 header bytes plus the input, so of these inputs only
                // the 1-byte one falls below 20.
                if (mode == EncodeMode::Store && input.size() < 4) {
                    continue;  // below the 20-byte floor of Decode; see DecodeRefusesBadContainers
                }
                auto writer = MakeObject(code);
                ASSERT_EQ(writer->Encode(input.data(), input.size(), mode), Success);
                const std::vector<uint8_t> container = BufferOf(*writer);
                // A separate reader with the same code and key shows that the container carries
                // everything Decode needs.
                auto reader = MakeObject(code);
                ASSERT_EQ(reader->Decode(container.data(), container.size()), Success)
                    << code << " mode " << int(mode) << " size " << input.size();
                EXPECT_TRUE(SameBytes(BufferOf(*reader), input))
                    << code << " mode " << int(mode) << " size " << input.size();
            }
        }
    }
}

TEST_F(CryptedObjectTest, DecodeRefusesBadContainers) {
    const std::vector<uint8_t> data = TestBytes::Pattern(12);
    const auto encrypted = EncodeWith(CopyCode, data, EncodeMode::CompressAndEncrypt);  // 32 bytes
    const auto compressed = EncodeWith(CopyCode, data, EncodeMode::CompressOnly);       // 32 bytes
    const auto stored = EncodeWith(CopyCode, data, EncodeMode::Store);                  // 28 bytes
    // Takes the bytes by value, so each case damages its own copy and the three originals stay
    // intact.
    auto changed = [](std::vector<uint8_t> bytes,
                      const std::function<void(std::vector<uint8_t>&)>& change) {
        change(bytes);
        return bytes;
    };
    // Overwrites one 32-bit header word: offset 0 is the fourcc, 4 cryptedSize, 8 compressedSize
    // and 12 realSize.
    auto withField = [&](const std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
        return changed(bytes, [&](auto& b) { StoreLe32(value, &b[offset]); });
    };
    // Appends zero bytes after the container.
    auto withTail = [&](const std::vector<uint8_t>& bytes, size_t extra) {
        return changed(bytes, [&](auto& b) { b.resize(b.size() + extra, 0); });
    };

    struct Case {
        const char* what;
        std::vector<uint8_t> container;
        ResultCode expected;
    };
    // Byte 16 is the first payload byte. In the encrypted form it is ciphertext, so flipping it
    // garbles the decrypted fourcc and gives AlgorithmFailure; in the compressed form byte 17 lies
    // inside the plain fourcc and gives InvalidCrcOrMagic. A compressedSize of 13 plus the 4-byte
    // fourcc needs 17 bytes of a 16-byte block. realSize 11 under a 12-byte stream makes the copy
    // fail; realSize 13 lets it return 12 bytes, which Decode refuses as InvalidFile.
    const Case cases[] = {
        {"19 bytes", std::vector<uint8_t>(stored.begin(), stored.begin() + 19), InvalidFile},
        {"realSize 0", withField(stored, 12, 0), InvalidFile},
        {"another code", withField(stored, 0, SnappyFourcc), InvalidFile},
        {"encrypted payload short of cryptedSize",
         std::vector<uint8_t>(encrypted.begin(), encrypted.end() - 1), InvalidFile},
        {"cryptedSize beyond the staging buffer", withField(withTail(encrypted, 64), 4, 12 + 48),
         InvalidFile},
        {"cryptedSize near 4 GiB", withField(encrypted, 4, 0xFFFFFFF8u), InvalidFile},
        {"cryptedSize without compressedSize", withField(encrypted, 8, 0), InvalidFile},
        {"stream longer than the encrypted block", withField(encrypted, 8, 13), InvalidFile},
        {"compressedSize near 4 GiB, encrypted", withField(encrypted, 8, 0xFFFFFFF0u), InvalidFile},
        {"decrypted payload without the fourcc", changed(encrypted, [](auto& b) { b[16] ^= 1; }),
         AlgorithmFailure},
        {"plain payload fourcc changed", changed(compressed, [](auto& b) { b[17] ^= 1; }),
         InvalidCrcOrMagic},
        {"plain payload short of compressedSize",
         std::vector<uint8_t>(compressed.begin(), compressed.end() - 1), InvalidFile},
        {"compressedSize near 4 GiB, plain", withField(compressed, 8, 0xFFFFFFF0u), InvalidFile},
        {"stream shorter than realSize", withField(compressed, 12, 13), InvalidFile},
        {"stream longer than realSize", withField(compressed, 12, 11), AlgorithmFailure},
        {"stored with a byte too many", withTail(stored, 1), InvalidFile},
        {"stored with a byte too few", std::vector<uint8_t>(stored.begin(), stored.end() - 1),
         InvalidFile},
        {"stored with realSize near 4 GiB", withField(stored, 12, 0xFFFFFFFFu), InvalidFile},
    };
    // Each case gets a fresh object, so no state carries over from an earlier refusal.
    for (const Case& c : cases) {
        auto object = MakeObject(CopyCode);
        EXPECT_EQ(object->Decode(c.container.data(), c.container.size()), c.expected) << c.what;
    }

    auto object = MakeObject(CopyCode);
    // A null source is refused even with a nonzero size.
    EXPECT_EQ(object->Decode(nullptr, 100), InvalidFile);

    auto wrongKey = MakeObject(CopyCode, OtherKey);
    // Decrypting with another key fails the same way as damaged ciphertext, with AlgorithmFailure.
    EXPECT_EQ(wrongKey->Decode(encrypted.data(), encrypted.size()), AlgorithmFailure);

    // A container whose header says "MCSP" given to an object whose code is "MCOZ".
    const auto snappy = EncodeWith(SnappyFourcc, data, EncodeMode::CompressAndEncrypt);
    // The object's own code decides, and the header's differing fourcc makes Decode refuse the
    // container as InvalidFile.
    auto lzo = MakeObject(LzoFourcc);
    EXPECT_EQ(lzo->Decode(snappy.data(), snappy.size()), InvalidFile);

    // A stored container needs 4 payload bytes to reach the floor of 20.
    const auto storedThree = EncodeWith(CopyCode, TestBytes::Pattern(3), EncodeMode::Store);
    // 16 header bytes plus 3 payload bytes.
    ASSERT_EQ(storedThree.size(), 19u);
    EXPECT_EQ(object->Decode(storedThree.data(), storedThree.size()), InvalidFile);

    // An empty input encodes, but its container never decodes.
    auto empty = MakeObject(LzoFourcc);
    // Encode accepts a null source of length 0, yet Decode refuses the container it produces.
    ASSERT_EQ(empty->Encode(nullptr, 0, EncodeMode::CompressAndEncrypt), Success);
    const std::vector<uint8_t> emptyContainer = BufferOf(*empty);
    EXPECT_EQ(empty->Decode(emptyContainer.data(), emptyContainer.size()), InvalidFile);
}

TEST_F(CryptedObjectTest, DecodeHandsBackTheAlgorithmsVerdicts) {
    const std::vector<uint8_t> data = TestBytes::Pattern(12);
    const auto compressedPlain = EncodeWith(PlainCode, data, EncodeMode::CompressOnly);
    {
        // Decode refuses a compressed payload under a non-encrypting algorithm as unsupported,
        // while a stored container under the same code decodes.
        auto object =
            MakeObject(PlainCode);  // a compressed payload needs an algorithm that encrypts
        EXPECT_EQ(object->Decode(compressedPlain.data(), compressedPlain.size()),
                  UnsupportedAlgorithm);
        const auto storedPlain = EncodeWith(PlainCode, data, EncodeMode::Store);
        EXPECT_EQ(object->Decode(storedPlain.data(), storedPlain.size()), Success);
    }
    {
        // This hand-built stored container has realSize 4 in its header plus 4 payload bytes, so
        // it reaches 20 bytes and only the unknown code can cause the refusal.
        auto unknown = Header(UnknownCode, 0, 0, 4);
        unknown.resize(20, 9);
        auto object = MakeObject(UnknownCode);
        EXPECT_EQ(object->Decode(unknown.data(), unknown.size()), UnsupportedAlgorithm);
    }
    {
        const auto encrypted = EncodeWith(CopyCode, data, EncodeMode::CompressAndEncrypt);
        // Set after encoding, so only Decode's decryption sees the injected 42, which comes back
        // unchanged.
        copyCodec->decryptResult = static_cast<ResultCode>(42);
        auto object = MakeObject(CopyCode);
        EXPECT_EQ(object->Decode(encrypted.data(), encrypted.size()), 42);
    }
}

// Damaged containers of every form, byte by byte: each decode either fails
// or yields exactly realSize bytes, and never touches memory it does not own
// (the sanitizer build checks that part).
TEST_F(CryptedObjectTest, SurvivesDamageAnywhere) {
    const std::vector<uint8_t> data = TestBytes::Compressible(300);
    for (uint32_t code : {LzoFourcc, SnappyFourcc}) {
        for (EncodeMode mode :
             {EncodeMode::Store, EncodeMode::CompressOnly, EncodeMode::CompressAndEncrypt}) {
            const auto good = EncodeWith(code, data, mode);
            // Each byte in turn is flipped by three masks: lowest bit, highest bit and all bits.
            for (size_t offset = 0; offset < good.size(); ++offset) {
                for (uint8_t flip : {0x01, 0x80, 0xFF}) {
                    std::vector<uint8_t> bad = good;
                    bad[offset] ^= flip;
                    auto object = MakeObject(code);
                    // A decode that still succeeds must have produced exactly the header's
                    // realSize bytes.
                    if (object->Decode(bad.data(), bad.size()) == Success) {
                        EXPECT_EQ(object->GetSize(), object->GetHeader().realSize);
                    }
                }
            }
            // Every strict prefix, down to length 0, must fail.
            for (size_t length = 0; length < good.size(); ++length) {
                auto object = MakeObject(code);
                EXPECT_NE(object->Decode(good.data(), length), Success) << "cut to " << length;
            }
        }
    }
}

}  // namespace
}  // namespace LibBrannock
