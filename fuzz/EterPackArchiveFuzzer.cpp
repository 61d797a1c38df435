// EterPack::Open over an untrusted index file and data file, then Get of
// every record the index holds. Input: the two files framed as in
// FuzzSupport::SplitTwoFiles (index file first). The keys are the seeds'.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "AlgorithmProvider.h"
#include "EterPack.h"
#include "FuzzProvider.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzSupport::TwoFiles files = FuzzSupport::SplitTwoFiles(data, size);
    const std::filesystem::path& scratch = FuzzSupport::ScratchDirectory();
    const std::string eixPath = (scratch / "archive.eix").string();
    const std::string epkPath = (scratch / "archive.epk").string();
    if (!FuzzSupport::WriteFile(eixPath, files.first.data(), files.first.size()) ||
        !FuzzSupport::WriteFile(epkPath, files.second.data(), files.second.size())) {
        std::abort();
    }

    LibBrannock::EterPack pack(&FuzzSupport::Provider());
    pack.SetKeys(FuzzSupport::IndexKey.data(), FuzzSupport::DataKey.data());
    if (pack.Open(eixPath, epkPath, {}, 0) != LibBrannock::Success) {
        return 0;
    }
    for (const auto& [crc, record] : pack.GetIndex().GetEntries()) {
        std::vector<uint8_t> bytes;
        if (pack.Get(record.fileName, bytes) == LibBrannock::Success &&
            bytes.size() != record.realSize) {
            std::abort();
        }
    }
    return 0;
}
