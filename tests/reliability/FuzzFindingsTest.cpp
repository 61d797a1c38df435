// Inputs the fuzz targets in fuzz/ found troublesome, kept as regressions.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AlgorithmProvider.h"
#include "CryptedObject.h"
#include "EterPack.h"
#include "EterPackFormat.h"
#include "LittleEndian.h"
#include "support/TempDir.h"

namespace {

// A 30-byte unencrypted LZO1X container whose header claims a plain size of
// almost 4 GiB for a 10-byte stream. No LZO1X, Snappy or LZ4 stream expands a
// byte into more than 255, so no stream of 10 bytes can give that much.
std::vector<uint8_t> OverclaimingContainer() {
    std::vector<uint8_t> container(LibBrannock::CryptedHeaderSize + 4 + 10, 0x41);
    LibBrannock::CryptedObjectHeader header;
    header.fourcc = LibBrannock::LzoFourcc;
    header.cryptedSize = 0;
    header.compressedSize = 10;
    header.realSize = 0xEA0000C8u;
    LibBrannock::StoreCryptedObjectHeader(header, container.data());
    LibBrannock::StoreLe32(LibBrannock::LzoFourcc,
                           container.data() + LibBrannock::CryptedHeaderSize);
    return container;
}

// Found by fuzz_crypted_object and fuzz_eterpack_archive: Decode made room
// for realSize bytes before it decompressed anything, so a file of a few
// dozen bytes made the reader ask for up to 4 GiB (an out-of-memory report
// under the fuzzer, a failed read wherever memory is limited).
TEST(FuzzFindingsTest, ContainerClaimingMoreThanItsStreamCanHoldIsRefusedUpFront) {
    LibBrannock::AlgorithmProvider provider;
    LibBrannock::CryptedObject object(&provider);
    object.SetFourcc(LibBrannock::LzoFourcc);
    const std::vector<uint8_t> container = OverclaimingContainer();
    EXPECT_EQ(object.Decode(container.data(), container.size()), LibBrannock::InvalidFile);
}

TEST(FuzzFindingsTest, IndexFileClaimingMoreThanItsStreamCanHoldIsRefusedUpFront) {
    TestSupport::TempDir dir;
    const std::vector<uint8_t> container = OverclaimingContainer();
    dir.WriteFile("a.eix", std::string(container.begin(), container.end()));
    dir.WriteFile("a.epk", "");
    LibBrannock::AlgorithmProvider provider;
    LibBrannock::EterPack archive(&provider);
    EXPECT_EQ(archive.Open((dir / "a.eix").string(), (dir / "a.epk").string(), {}, 0),
              LibBrannock::InvalidFile);
}

}  // namespace
