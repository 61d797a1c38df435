/*
 * Makes and applies zstd deltas whose dictionary is the whole older file, given to zstd as a raw
 * prefix. MakeDelta sets up a compressor, then streams the newer file through a `compress` step
 * that counts the frame's bytes and stops once they reach `limit`. ApplyDelta streams a delta file
 * through a decoder that references the same prefix and hands each decoded piece on. Both size the
 * window with DeltaWindowLog, so a decoder given a `maxSize` of at least the newer file's size
 * accepts any window the encoder chose. The unique_ptr deleters free each zstd context on every
 * return.
 */
#include "PatchDelta.h"

#include <zstd.h>

#include <algorithm>
#include <memory>

#include "InputFile.h"
#include "output/AtomicFile.h"

namespace {

// Deleters for the unique_ptrs below, so that no early return leaks a zstd context.
struct CContextFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DContextFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// zstd's text for a failed call.
std::string ZstdText(size_t code) { return ZSTD_getErrorName(code); }

// The level the zstd program takes by default.
constexpr int DeltaLevel = 3;

// The smallest and largest windows zstd allows, as powers of two.
constexpr int MinWindowLog = 10;
// A 32-bit build is held to 2^30, a 64-bit one to 2^31.
constexpr int MaxWindowLog = sizeof(size_t) == 4 ? 30 : 31;

}  // namespace

// Returns the least power of two, from 2^10 up to the maximum, that is at least the sum of both
// sizes: 600 KiB + 500 KiB = 1,126,400 bytes is more than 2^20 = 1,048,576, so the result is 21.
// Larger sums are clamped to MaxWindowLog.
int DeltaWindowLog(uint64_t oldSize, uint64_t newSize) {
    // Two empty files give a span of 1, and so the least window, 10.
    const uint64_t span = std::max<uint64_t>(oldSize + newSize, 1);
    int log = MinWindowLog;
    while (log < MaxWindowLog && (uint64_t{1} << log) < span) {
        ++log;
    }
    return log;
}

bool MakeDelta(const std::string& old, const std::string& newPath, uint64_t newSize, uint64_t limit,
               LibBrannock::AtomicFile& out,
               const std::function<void(const uint8_t*, size_t)>& consume, uint64_t& written,
               std::string& reason) {
    written = 0;
    const std::unique_ptr<ZSTD_CCtx, CContextFree> context(ZSTD_createCCtx());
    if (!context) {
        reason = "no memory for the compressor";
        return false;
    }
    ZSTD_CCtx* c = context.get();
    // Sets the level, a window that reaches back over the whole prefix, long-distance matching for
    // matches far back in the older file, and a checksum of the content in the frame so that the
    // decoder checks the result.
    for (const auto& [parameter, value] :
         {std::pair{ZSTD_c_compressionLevel, DeltaLevel},
          std::pair{ZSTD_c_windowLog, DeltaWindowLog(old.size(), newSize)},
          std::pair{ZSTD_c_enableLongDistanceMatching, 1}, std::pair{ZSTD_c_checksumFlag, 1}}) {
        if (const size_t code = ZSTD_CCtx_setParameter(c, parameter, value); ZSTD_isError(code)) {
            reason = "cannot set up the compressor: " + ZstdText(code);
            return false;
        }
    }
    // The pledged size goes into the frame header. refPrefix references `old` rather than copying
    // it, and only for the next frame, so `old` must outlive this call.
    size_t code = ZSTD_CCtx_setPledgedSrcSize(c, newSize);
    if (!ZSTD_isError(code)) {
        code = ZSTD_CCtx_refPrefix(c, old.data(), old.size());
    }
    if (ZSTD_isError(code)) {
        reason = "cannot set up the compressor: " + ZstdText(code);
        return false;
    }
    // Every pass of `compress` empties this buffer into `out` before zstd fills it again.
    std::vector<uint8_t> output(ZSTD_CStreamOutSize());
    bool tooLarge = false;
    // Compresses `input`; ends the frame with `end`.
    const auto compress = [&](const uint8_t* data, size_t size, bool end) {
        ZSTD_inBuffer input{data, size, 0};
        for (;;) {
            ZSTD_outBuffer piece{output.data(), output.size(), 0};
            const size_t left =
                ZSTD_compressStream2(c, &piece, &input, end ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) {
                reason = "cannot compress: " + ZstdText(left);
                return false;
            }
            // The count is checked before the bytes are written, so a frame that reaches `limit`
            // is never written in full. WriteDelta passes the newer size as `limit`, so for a
            // 1000-byte file the delta stops once it would reach 1000 bytes.
            written += piece.pos;
            if (written >= limit) {
                // `reason` stays empty here, which the caller reads as "not smaller" rather than
                // as a failure.
                tooLarge = true;
                return false;
            }
            if (piece.pos > 0 && !out.Write(output.data(), piece.pos)) {
                reason = "cannot write " + out.FinalPath() + ": " +
                         LibBrannock::Platform::ErrorText(out.LastError());
                return false;
            }
            if (end ? left == 0 : input.pos == input.size) {
                return true;
            }
        }
    };
    int error = 0;
    uint64_t read = 0;
    const LibBrannock::InputProblem problem =
        LibBrannock::ReadFileInPieces(newPath,
                                      [&](const uint8_t* data, size_t size) {
                                          // `consume` sees each piece before it is compressed, so
                                          // the caller's digest covers every byte read, even when
                                          // compression stops.
                                          consume(data, size);
                                          read += size;
                                          return compress(data, size, false);
                                      },
                                      error, {.followLinks = false});
    if (problem != LibBrannock::InputProblem::None) {
        // A stop caused by `compress` already has its reason, or has an empty one for too large,
        // so only a read failure is described here.
        if (!tooLarge && reason.empty()) {
            reason =
                "cannot read " + newPath + ": " + LibBrannock::InputProblemText(problem, error);
        }
        return false;
    }
    // A newer file that grew or shrank since it was compared is refused.
    if (read != newSize) {
        reason = newPath + " changed while the patch was made";
        return false;
    }
    // The final call flushes the frame, with its checksum, and is still held to `limit`.
    return compress(nullptr, 0, true);
}

bool ApplyDelta(const std::string& old, const std::string& deltaPath, uint64_t maxSize,
                const std::function<bool(const uint8_t*, size_t)>& produce, std::string& reason) {
    const std::unique_ptr<ZSTD_DCtx, DContextFree> context(ZSTD_createDCtx());
    if (!context) {
        reason = "no memory for the decompressor";
        return false;
    }
    ZSTD_DCtx* d = context.get();
    // Bounding the window by the sizes bounds the decoder's memory: a frame that asks for a larger
    // window fails as no delta.
    size_t code =
        ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, DeltaWindowLog(old.size(), maxSize));
    if (!ZSTD_isError(code)) {
        code = ZSTD_DCtx_refPrefix(d, old.data(), old.size());
    }
    if (ZSTD_isError(code)) {
        reason = "cannot set up the decompressor: " + ZstdText(code);
        return false;
    }
    std::vector<uint8_t> output(ZSTD_DStreamOutSize());
    uint64_t produced = 0;
    // Starts non-zero, so that an empty delta file counts as an unfinished frame.
    size_t last = 1;  // what the frame still needs; 0 once it is whole
    bool frameEnded = false;
    int error = 0;
    const LibBrannock::InputProblem problem = LibBrannock::ReadFileInPieces(
        deltaPath,
        [&](const uint8_t* data, size_t size) {
            ZSTD_inBuffer input{data, size, 0};
            while (input.pos < input.size) {
                // Bytes after the end of the first frame are refused.
                if (frameEnded) {
                    reason = "it holds more than one frame";
                    return false;
                }
                ZSTD_outBuffer piece{output.data(), output.size(), 0};
                last = ZSTD_decompressStream(d, &piece, &input);
                if (ZSTD_isError(last)) {
                    reason = "it is no delta of the client's file: " + ZstdText(last);
                    return false;
                }
                produced += piece.pos;
                if (produced > maxSize) {
                    reason = "it gives more bytes than the file has";
                    return false;
                }
                // When `produce` stops, its own `reason`, if any, is kept.
                if (piece.pos > 0 && !produce(output.data(), piece.pos)) {
                    return false;
                }
                frameEnded = last == 0;
            }
            return true;
        },
        error, {.followLinks = false}, ZSTD_DStreamInSize());
    // The stop came from this callback or from `produce`, so `reason` is already as they left it.
    if (problem == LibBrannock::InputProblem::Stopped) {
        return false;
    }
    if (problem != LibBrannock::InputProblem::None) {
        reason = "cannot read it: " + LibBrannock::InputProblemText(problem, error);
        return false;
    }
    // The decoder may still hold decoded bytes once its input is all given.
    while (!frameEnded) {
        ZSTD_inBuffer input{nullptr, 0, 0};
        ZSTD_outBuffer piece{output.data(), output.size(), 0};
        last = ZSTD_decompressStream(d, &piece, &input);
        if (ZSTD_isError(last)) {
            reason = "it is no delta of the client's file: " + ZstdText(last);
            return false;
        }
        // With no input left, a pass that yields nothing means the frame cannot end: the delta
        // file is cut short.
        if (piece.pos == 0) {
            reason = "it ends before its frame does";
            return false;
        }
        produced += piece.pos;
        if (produced > maxSize || !produce(output.data(), piece.pos)) {
            reason = produced > maxSize ? "it gives more bytes than the file has" : reason;
            return false;
        }
        frameEnded = last == 0;
    }
    return true;
}
