// Per-chunk results of the binning job, kept in the context from frame to frame.
#pragma once

#include "lib/grow_array.h"
#include "raster/primitive.h"

#include <cstdint>

namespace cobrin {

struct TilePair {
    uint32_t tile;
    uint32_t primitive;
};

// The storage of all four arrays is reused by every frame that uses the chunk and only grows.
// Neighbouring chunks are binned by different threads at the same time, each updating its own
// arrays' sizes on every primitive and pair: a cache line of its own per entry keeps those writes
// from bouncing a shared line between cores.
struct alignas(64) ChunkBins {
    GrowArray<Primitive> primitives; // accepted primitives in submission order
    GrowArray<TilePair> pairs;       // one per tile a primitive's box overlaps, in primitive order
    GrowArray<uint32_t> offsets;     // tile t's list is ids[offsets[t]] up to ids[offsets[t + 1]]
    GrowArray<uint32_t> ids;         // primitive numbers grouped by tile, increasing per tile
};

// The context's ChunkBins entries: grown by appending empty entries, never shrunk; an entry keeps
// its storage when the array grows.
class ChunkBinsArray {
  public:
    ChunkBinsArray() noexcept = default;
    ChunkBinsArray(const ChunkBinsArray&) = delete;
    ChunkBinsArray& operator=(const ChunkBinsArray&) = delete;
    ~ChunkBinsArray();

    void grow_to(uint64_t count) noexcept;
    uint64_t size() const noexcept { return size_; }
    ChunkBins* data() noexcept { return items_; }
    ChunkBins& operator[](uint64_t i) noexcept { return items_[i]; }

  private:
    ChunkBins* items_ = nullptr;
    uint64_t size_ = 0;
};

} // namespace cobrin
