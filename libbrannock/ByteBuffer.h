#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace LibBrannock {

// Files stored as they are (Metin2 type 0, Digimon Masters) are read, checked
// and written in pieces of at most this many bytes, never held whole.
constexpr size_t StreamPieceSize = size_t{4} << 20;

// An owned run of bytes whose length is set in one step. Unlike a vector it
// neither zero-fills nor throws: Resize reports an allocation failure, so a
// size read from a damaged header costs nothing until bytes are written.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&&) noexcept = default;
    ByteBuffer& operator=(ByteBuffer&&) noexcept = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Makes the buffer `size` bytes long with unspecified contents; earlier
    // contents are dropped. Returns false, leaving the buffer empty, when the
    // memory cannot be had.
    bool Resize(size_t size);

    // As Resize, with every byte zero.
    bool ResizeZeroed(size_t size);

    void Clear();

    // Drops bytes from the end; `size` must not exceed Size().
    void Shrink(size_t size);

    uint8_t* Data() { return bytes.get(); }
    const uint8_t* Data() const { return bytes.get(); }
    size_t Size() const { return size; }
    bool Empty() const { return size == 0; }

private:
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

}  // namespace LibBrannock
