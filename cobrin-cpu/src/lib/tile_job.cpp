#include "lib/jobs.h"

#include "lib/fatal.h"

#include <cstring>

namespace cobrin {
namespace {

uint32_t swap_red_blue(uint32_t pixel) noexcept {
    return (pixel & 0xFF00FF00u) | ((pixel >> 16) & 0xFFu) | ((pixel & 0xFFu) << 16);
}

uint8_t* row_address(const TileJob& job, const TileRect& rect, int32_t row) noexcept {
    int64_t offset = int64_t{rect.y0 + row} * job.stride + int64_t{4} * rect.x0;
    return job.pixels + offset;
}

// Clear or load: the tile's starting pixels.
void start_tile(const TileJob& job, TileBuffer& buffer, const TileRect& rect) noexcept {
    if (job.clear) {
        for (uint32_t& pixel : buffer.pixels)
            pixel = job.clear_color;
        return;
    }
    for (int32_t r = 0; r < rect.height; ++r) {
        uint32_t* row = buffer.pixels + r * tile_size;
        std::memcpy(row, row_address(job, rect, r), size_t{4} * rect.width);
        if (job.bgra) {
            for (int32_t x = 0; x < rect.width; ++x)
                row[x] = swap_red_blue(row[x]);
        }
    }
}

void store_tile(const TileJob& job, const TileBuffer& buffer, const TileRect& rect) noexcept {
    for (int32_t r = 0; r < rect.height; ++r) {
        const uint32_t* row = buffer.pixels + r * tile_size;
        uint8_t* out = row_address(job, rect, r);
        if (!job.bgra) {
            std::memcpy(out, row, size_t{4} * rect.width);
            continue;
        }
        uint32_t swapped[tile_size];
        for (int32_t x = 0; x < rect.width; ++x)
            swapped[x] = swap_red_blue(row[x]);
        std::memcpy(out, swapped, size_t{4} * rect.width);
    }
}

} // namespace

void render_tile(TileJob& job, uint32_t worker) noexcept {
    CBR_INVARIANT(worker < job.tile_buffer_count, "worker index without a tile buffer");
    TileBuffer& buffer = job.tile_buffers[worker];
    for (;;) {
        uint64_t t = job.next_tile.fetch_add(1, std::memory_order_relaxed);
        if (t >= job.tile_count)
            return;
        TileRect rect = tile_rect(t, job.tiles_x, job.frame->width, job.frame->height);
        // The occlusion scan and the drawing of the binned primitives come with the rasteriser.
        start_tile(job, buffer, rect);
        store_tile(job, buffer, rect);
    }
}

} // namespace cobrin
