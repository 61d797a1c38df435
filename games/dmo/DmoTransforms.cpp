#include "DmoTransforms.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <span>
#include <utility>

#include "KeyRandom.h"
#include "LittleEndian.h"

namespace {

// The word steps work in place on their output, so the input is copied over
// first unless the caller passed the same buffer twice.
void CopyUnlessSame(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    if (&input != &output) {
        output = input;
    }
}

uint32_t WordAt(const std::vector<uint8_t>& buffer, size_t index) {
    return LibBrannock::LoadLe32(buffer.data() + 4 * index);
}

void SetWordAt(std::vector<uint8_t>& buffer, size_t index, uint32_t value) {
    LibBrannock::StoreLe32(value, buffer.data() + 4 * index);
}

// Rotation of word i: 1 to 31 bits, never 0 or 32, so neither shift below is
// by the full width.
unsigned RotationOf(size_t wordIndex) { return 1 + static_cast<unsigned>(wordIndex % 31); }

// Replaces `edt` by the key block of `key` followed by the data block of `data`.
void Wrap(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data,
          std::vector<uint8_t>& edt) {
    edt.clear();
    edt.reserve(EdtWrapOverhead + data.size());
    AppendBlock(key, edt, 4);
    AppendBlock(data, edt, 1);
}

void ApplyStep(uint32_t step, std::vector<uint8_t>& edt, EdtKeyTime keyTime) {
    switch (step) {
        case EdtReverse:
            ReverseComplement(edt, edt);
            return;
        case EdtRotate:
            RotateWords(edt, edt, RotateDirection::Left);
            return;
        case EdtHalfWords:
            InvertHalfWords(edt, edt);
            return;
        case EdtXor: {
            std::vector<uint8_t> key;
            RandomKey(key, EdtKeySize, keyTime);
            std::vector<uint8_t> data;
            XorWithKey(edt, data, KeyWordsOf(key.data()));
            Wrap(key, data, edt);
            return;
        }
        case EdtShuffle: {
            std::vector<uint8_t> key;
            RandomKey(key, EdtKeySize, keyTime);
            std::vector<uint8_t> data;
            ShuffleBlocks(edt, data, key.data(), key.size(), ShuffleOrder::Reverse);
            Wrap(key, data, edt);
            return;
        }
    }
}

bool UndoStep(uint32_t step, std::vector<uint8_t>& edt) {
    switch (step) {
        case EdtReverse:
            ReverseComplement(edt, edt);
            return true;
        case EdtRotate:
            RotateWords(edt, edt, RotateDirection::Right);
            return true;
        case EdtHalfWords:
            InvertHalfWords(edt, edt);
            return true;
        case EdtXor: {
            std::vector<uint8_t> key;
            std::vector<uint8_t> data;
            if (!SplitWrappedBlocks(edt, key, data)) {
                return false;
            }
            XorWithKey(data, edt, KeyWordsOf(key.data()));
            return true;
        }
        case EdtShuffle: {
            std::vector<uint8_t> key;
            std::vector<uint8_t> data;
            if (!SplitWrappedBlocks(edt, key, data)) {
                return false;
            }
            ShuffleBlocks(data, edt, key.data(), key.size(), ShuffleOrder::Forward);
            return true;
        }
    }
    return true;
}

// The two encoders run the same steps in these orders; decoding runs the
// chosen steps backwards.
constexpr uint32_t Encode1Order[] = {EdtReverse, EdtRotate, EdtXor, EdtHalfWords, EdtShuffle};
constexpr uint32_t Encode2Order[] = {EdtReverse, EdtShuffle, EdtHalfWords, EdtXor, EdtRotate};

void Encode(std::span<const uint32_t> order, const std::vector<uint8_t>& input,
            std::vector<uint8_t>& output, uint32_t flags, EdtKeyTime keyTime) {
    std::vector<uint8_t> edt = input;
    for (uint32_t step : order) {
        if (flags & step) {
            ApplyStep(step, edt, keyTime);
        }
    }
    output = std::move(edt);
}

bool Decode(std::span<const uint32_t> order, const std::vector<uint8_t>& input,
            std::vector<uint8_t>& output, uint32_t flags) {
    std::vector<uint8_t> edt = input;
    for (auto step = order.rbegin(); step != order.rend(); ++step) {
        if ((flags & *step) && !UndoStep(*step, edt)) {
            return false;
        }
    }
    output = std::move(edt);
    return true;
}

}  // namespace

bool CompressBuffer(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    // Lengths reach zlib as uLong, 32 bits on Windows. The bound of a larger
    // input would not fit the 32-bit count below anyway.
    if (input.size() > 0xFF000000u) {
        return false;
    }
    const uLong bound = compressBound(static_cast<uLong>(input.size()));
    // The compressed length travels as a 32-bit count (the length field of the
    // hash file), so a stream that might not fit it is refused up front.
    if (bound > UINT32_MAX) {
        return false;
    }
    output.resize(bound);
    uLongf length = bound;
    const int status =
        compress(output.data(), &length, input.data(), static_cast<uLong>(input.size()));
    if (status != Z_OK) {
        return false;
    }
    output.resize(length);
    return true;
}

DecompressResult DecompressBuffer(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                                  size_t maxOutputSize) {
    constexpr size_t ChunkSize = 64 * 1024;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return DecompressResult::Damaged;
    }
    std::vector<uint8_t> result;
    size_t inputFed = 0;
    int status = Z_OK;
    bool tooLarge = false;
    while (status == Z_OK) {
        if (stream.avail_in == 0 && inputFed < input.size()) {
            const size_t feed = std::min<size_t>(input.size() - inputFed, UINT_MAX);
            // zlib reads through next_in but never writes to it.
            stream.next_in = const_cast<Bytef*>(input.data() + inputFed);
            stream.avail_in = static_cast<uInt>(feed);
            inputFed += feed;
        }
        // One byte past the bound is enough to tell that the stream is too
        // large, so the buffer never grows beyond maxOutputSize + 1.
        const size_t produced = result.size();
        const size_t remaining = maxOutputSize - produced;
        const size_t room = remaining >= ChunkSize ? ChunkSize : remaining + 1;
        result.resize(produced + room);
        stream.next_out = result.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_NO_FLUSH);
        result.resize(produced + room - stream.avail_out);
        if (result.size() > maxOutputSize) {
            tooLarge = true;
            break;
        }
    }
    // Anything after the end of the stream is not part of it: refuse it rather
    // than ignore it.
    const bool complete =
        status == Z_STREAM_END && stream.avail_in == 0 && inputFed == input.size();
    inflateEnd(&stream);
    if (tooLarge) {
        return DecompressResult::TooLarge;
    }
    if (!complete) {
        return DecompressResult::Damaged;
    }
    output = std::move(result);
    return DecompressResult::Success;
}

bool EdtEncode1(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, uint32_t flags,
                EdtKeyTime keyTime) {
    Encode(Encode1Order, input, output, flags, keyTime);
    return true;
}

bool EdtEncode2(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, uint32_t flags,
                EdtKeyTime keyTime) {
    Encode(Encode2Order, input, output, flags, keyTime);
    return true;
}

bool EdtDecode1(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, uint32_t flags) {
    return Decode(Encode1Order, input, output, flags);
}

bool EdtDecode2(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, uint32_t flags) {
    return Decode(Encode2Order, input, output, flags);
}

void ReverseComplement(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    CopyUnlessSame(input, output);
    const size_t wordCount = output.size() / 4;
    // Swapping from both ends meets in the middle; an odd middle word is
    // complemented in place by the same loop.
    for (size_t low = 0, high = wordCount; low < high;) {
        --high;
        const uint32_t lowWord = WordAt(output, low);
        const uint32_t highWord = WordAt(output, high);
        SetWordAt(output, low, ~highWord);
        SetWordAt(output, high, ~lowWord);
        ++low;
    }
}

void RotateWords(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                 RotateDirection direction) {
    CopyUnlessSame(input, output);
    const size_t wordCount = output.size() / 4;
    for (size_t i = 0; i < wordCount; ++i) {
        const uint32_t word = WordAt(output, i);
        const unsigned k = RotationOf(i);
        const uint32_t rotated = direction == RotateDirection::Left
                                     ? (word << k) | (word >> (32 - k))
                                     : (word >> k) | (word << (32 - k));
        SetWordAt(output, i, rotated);
    }
}

void InvertHalfWords(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    CopyUnlessSame(input, output);
    const size_t wordCount = output.size() / 4;
    for (size_t i = 0; i < wordCount; ++i) {
        const uint32_t mask = (i % 2 == 0) ? 0xFFFF0000u : 0x0000FFFFu;
        SetWordAt(output, i, WordAt(output, i) ^ mask);
    }
}

void XorWithKey(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                const EdtKeyWordArray& keyWords) {
    CopyUnlessSame(input, output);
    const size_t wordCount = output.size() / 4;
    for (size_t i = 0; i < wordCount; ++i) {
        SetWordAt(output, i, WordAt(output, i) ^ keyWords[i % EdtKeyWords] ^ EdtXorConstant);
    }
    // The tail meets the high-order bytes of the next key word: with r tail
    // bytes, byte j takes key byte 4 - r + j (bytes counted from the low end).
    const size_t tailSize = output.size() % 4;
    const uint32_t tailKey = keyWords[wordCount % EdtKeyWords];
    for (size_t j = 0; j < tailSize; ++j) {
        const unsigned keyByte = static_cast<unsigned>(4 - tailSize + j);
        output[4 * wordCount + j] ^= static_cast<uint8_t>(tailKey >> (8 * keyByte));
    }
}

void ShuffleBlocks(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                   const uint8_t* key, size_t keyLength, ShuffleOrder order) {
    CopyUnlessSame(input, output);
    constexpr size_t BlockSize = 16;
    const size_t blockCount = output.size() / BlockSize;
    for (size_t block = 0; block < blockCount; ++block) {
        uint8_t* bytes = output.data() + block * BlockSize;
        for (size_t i = 0; i < keyLength; ++i) {
            const uint8_t b = key[order == ShuffleOrder::Forward ? i : keyLength - 1 - i];
            std::swap(bytes[b >> 4], bytes[b & 15]);
        }
    }
}

EdtKeyWordArray KeyWordsOf(const uint8_t* key) {
    EdtKeyWordArray words{};
    for (size_t m = 0; m < EdtKeyWords; ++m) {
        words[m] = LibBrannock::LoadLe32(key + 4 * m);
    }
    return words;
}

void AppendBlock(const std::vector<uint8_t>& source, std::vector<uint8_t>& destination,
                 uint32_t unit) {
    LibBrannock::AppendLe32(static_cast<uint32_t>(source.size() / unit), destination);
    destination.insert(destination.end(), source.begin(), source.end());
}

void RandomKey(std::vector<uint8_t>& destination, size_t count, EdtKeyTime keyTime) {
    const uint32_t seed = keyTime ? *keyTime : static_cast<uint32_t>(std::time(nullptr));
    KeyRandom random(seed);
    for (size_t i = 0; i < count; ++i) {
        destination.push_back(static_cast<uint8_t>(random.Next()));
    }
}

bool SplitWrappedBlocks(const std::vector<uint8_t>& input, std::vector<uint8_t>& key,
                        std::vector<uint8_t>& data) {
    if (input.size() < EdtWrapOverhead) {
        return false;
    }
    if (LibBrannock::LoadLe32(input.data()) != EdtKeyWords) {
        return false;
    }
    const size_t dataCountAt = EdtBlockCountSize + EdtKeySize;
    if (LibBrannock::LoadLe32(input.data() + dataCountAt) != input.size() - EdtWrapOverhead) {
        return false;
    }
    key.assign(input.begin() + EdtBlockCountSize, input.begin() + dataCountAt);
    data.assign(input.begin() + EdtWrapOverhead, input.end());
    return true;
}
