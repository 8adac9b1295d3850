/*
 * Grows and tears down the array of per-chunk bins in raw aligned storage, constructing and
 * destroying entries by hand because malloc-family memory runs no constructors.
 */
#include "lib/chunk_bins.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace cobrin {

ChunkBinsArray::~ChunkBinsArray() {
    for (uint64_t i = 0; i < size_; ++i)
        items_[i].~ChunkBins();
    std::free(items_);
}

void ChunkBinsArray::grow_to(uint64_t count) noexcept {
    if (count <= size_)
        return;
    // Moving an entry moves its arrays' storage pointers, so no chunk's storage is reallocated.
    auto* grown = static_cast<ChunkBins*>(
        checked_aligned_alloc(alignof(ChunkBins), checked_bytes(count, sizeof(ChunkBins))));
    for (uint64_t i = 0; i < size_; ++i) {
        ::new (static_cast<void*>(grown + i)) ChunkBins(std::move(items_[i]));
        items_[i].~ChunkBins();
    }
    for (uint64_t i = size_; i < count; ++i)
        ::new (static_cast<void*>(grown + i)) ChunkBins();
    // The old entries were destroyed after their move, so this releases bare memory.
    std::free(items_);
    items_ = grown;
    size_ = count;
}

} // namespace cobrin
