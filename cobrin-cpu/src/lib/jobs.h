// The two jobs of a frame: binning the triangles into per-tile lists, then rendering the tiles.
#pragma once

#include "lib/chunk_bins.h"
#include "lib/context.h"
#include "lib/frame.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace cobrin {

inline constexpr size_t cache_line_bytes = 64;

// Shared by every worker; only the counter and each chunk's own ChunkBins are written.
struct BinJob {
    // On a cache line of its own, as in TileJob: each chunk taken would otherwise evict the
    // fields below from every other worker's cache.
    alignas(cache_line_bytes) std::atomic<uint64_t> next_chunk{0};
    alignas(cache_line_bytes) uint64_t chunk_count = 0;
    ChunkBins* chunk_bins = nullptr;
    uint64_t chunk_size = 0;
    uint64_t triangle_total = 0;
    const FrameState* frame = nullptr;
    const uint64_t* prefix = nullptr;
    uint64_t tile_count = 0;
};

// Shared by every worker; only the counter, each worker's own tile buffer and the output pixels
// of the tiles it takes are written.
struct TileJob {
    // On a cache line of its own: every worker takes tiles from it while reading the fields below.
    alignas(cache_line_bytes) std::atomic<uint64_t> next_tile{0};
    alignas(cache_line_bytes) TileBuffer* tile_buffers = nullptr;
    uint64_t tile_buffer_count = 0;
    uint64_t tile_count = 0;
    int32_t tiles_x = 0;
    const FrameState* frame = nullptr;
    uint64_t chunk_count = 0;
    const ChunkBins* chunk_bins = nullptr;
    uint8_t* pixels = nullptr;
    int32_t stride = 0;
    bool clear = false;
    uint32_t clear_color = 0;
    bool bgra = false;
    // Whether whole output rows may bypass the caches (see rows_stream in tile_io.cpp).
    bool streaming_stores = false;
};

void bin_chunk(BinJob& job, uint32_t worker) noexcept;
void render_tile(TileJob& job, uint32_t worker) noexcept;

} // namespace cobrin
