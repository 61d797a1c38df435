/*
 * Sizes the buffer without throwing: Resize drops the old bytes and then allocates, ResizeZeroed
 * adds a zero fill, and Shrink only lowers the length and keeps the memory.
 */
#include "ByteBuffer.h"

#include <cstring>
#include <new>

namespace LibBrannock {

bool ByteBuffer::Resize(size_t newSize) {
    // Freeing first means a failed allocation leaves the buffer empty, with size 0.
    Clear();
    if (newSize == 0) {
        return true;
    }
    bytes.reset(new (std::nothrow) uint8_t[newSize]);
    if (!bytes) {
        return false;
    }
    size = newSize;
    return true;
}

bool ByteBuffer::ResizeZeroed(size_t newSize) {
    if (!Resize(newSize)) {
        return false;
    }
    if (size > 0) {
        std::memset(bytes.get(), 0, size);
    }
    return true;
}

void ByteBuffer::Clear() {
    bytes.reset();
    size = 0;
}

void ByteBuffer::Shrink(size_t newSize) {
    // A larger size is ignored, so the length never grows past the memory that is held.
    if (newSize < size) {
        size = newSize;
    }
}

}  // namespace LibBrannock
