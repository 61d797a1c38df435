#include "algorithms/LzoAlgorithm.h"

#include <lzo/lzo1x.h>

#include "EterPackFormat.h"
#include "algorithms/BoundedCompress.h"

namespace LibBrannock::Algorithms {

namespace {

// The most LZO1X-1 can produce from `size` bytes.
size_t LzoBound(size_t size) { return size + size / 16 + 64 + 3; }

bool InitializeLzo() {
    static const bool initialized = lzo_init() == LZO_E_OK;
    return initialized;
}

}  // namespace

size_t LzoWorstCaseSize(size_t size) { return RoundUpToMultipleOf8(LzoBound(size)); }

LzoAlgorithm::LzoAlgorithm(AlgorithmProvider* provider, bool compressOnly)
    : CompressingAlgorithm(
          provider, LzoFourcc,
          compressOnly ? EncodeMode::CompressOnly : EncodeMode::CompressAndEncrypt) {}

DefaultAlgorithmLzo1x::DefaultAlgorithmLzo1x() : XteaCryptedObjectAlgorithm(LzoFourcc) {
    InitializeLzo();
}

ResultCode DefaultAlgorithmLzo1x::Compress(const uint8_t* source, uint8_t* destination,
                                           size_t sourceSize, size_t& destinationSize) {
    if (!InitializeLzo() || (source == nullptr && sourceSize > 0)) {
        return AlgorithmFailure;
    }
    // The compressor's dictionary is made once per thread and reused: it is
    // as large as a small file, and lzo1x_1_compress clears what it uses at
    // the start of every call, so nothing carries over from one file to the
    // next.
    thread_local ByteBuffer dictionary;
    if (dictionary.Empty() && !dictionary.Resize(LZO1X_1_MEM_COMPRESS)) {
        return AlgorithmFailure;
    }
    static const uint8_t emptyInput = 0;
    const uint8_t* input = sourceSize > 0 ? source : &emptyInput;
    return CompressWithinCapacity(destination, destinationSize, LzoBound(sourceSize),
                                  [&](uint8_t* output, size_t& outputSize) {
                                      lzo_uint zOutSize = 0;
                                      if (lzo1x_1_compress(input, sourceSize, output, &zOutSize,
                                                           dictionary.Data()) != LZO_E_OK) {
                                          return AlgorithmFailure;
                                      }
                                      outputSize = zOutSize;
                                      return Success;
                                  });
}

ResultCode DefaultAlgorithmLzo1x::Decompress(const uint8_t* source, uint8_t* destination,
                                             size_t sourceSize, size_t& destinationSize) {
    if (!InitializeLzo() || source == nullptr || destination == nullptr) {
        destinationSize = 0;
        return AlgorithmFailure;
    }
    lzo_uint produced = destinationSize;
    const int result = lzo1x_decompress_safe(source, sourceSize, destination, &produced, nullptr);
    destinationSize = produced;
    // Left-over input (LZO_E_INPUT_NOT_CONSUMED) counts as damage too.
    return result == LZO_E_OK ? Success : AlgorithmFailure;
}

bool DetectLzo(const uint8_t* data, size_t size) { return StartsWithFourcc(data, size, LzoFourcc); }

}  // namespace LibBrannock::Algorithms
