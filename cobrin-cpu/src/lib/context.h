// The renderer context behind the opaque cbr_context of the C interface.
#pragma once

#include "lib/chunk_bins.h"
#include "lib/grow_array.h"
#include "lib/pool.h"

#include <pthread.h>

#include <cstdint>

namespace cobrin {

inline constexpr int32_t tile_size = 64;

// One 64 x 64 tile, bytes R, G, B, A per pixel, owned by one thread.
struct TileBuffer {
    alignas(64) uint32_t pixels[tile_size * tile_size];
};

} // namespace cobrin

struct cbr_context {
    cobrin::GrowArray<pthread_t> workers; // join handles of workers 1 to n - 1
    cobrin::PoolShared* shared = nullptr;
    cobrin::ChunkBinsArray chunk_bins;
    cobrin::TileBuffer* tile_buffers = nullptr; // worker i uses entry i
    uint64_t tile_buffer_count = 0;

    int32_t thread_count() const noexcept { return static_cast<int32_t>(workers.size() + 1); }
};
