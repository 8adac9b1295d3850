// The body of cbr_render and the per-frame records it hands to the two jobs.
#pragma once

#include "cobrin_cpu.h"
#include "raster/frame_state.h"

#include <cstdint>

namespace cobrin {

struct TileGrid {
    int32_t tiles_x;
    int32_t tiles_y;
    uint64_t tile_count;
};

struct TileRect {
    int32_t x0;
    int32_t y0;
    int32_t width;
    int32_t height;
};

struct ChunkPlan {
    uint64_t size;  // triangles per chunk
    uint64_t count; // chunks in the frame
};

// textures may be null (every slot takes the default texture).
LayerState make_layer_state(const cbr_layer& layer, const cbr_texture* textures,
                            uint32_t texture_count) noexcept;

// prefix[0] = 0 and prefix[i + 1] = prefix[i] + layer i's triangles; prefix has layer_count + 1
// entries.
void triangle_prefix(const cbr_layer* layers, uint32_t layer_count, uint64_t* prefix) noexcept;

TileGrid tile_grid(int32_t width, int32_t height) noexcept;

// Tile t of a grid tiles_x wide over a frame of width x height pixels.
TileRect tile_rect(uint64_t tile, int32_t tiles_x, int32_t width, int32_t height) noexcept;

ChunkPlan chunk_plan(uint64_t triangles, int32_t thread_count) noexcept;

// 1 when rendered, 0 when the arguments were refused.
int32_t render_frame(cbr_context* context, const cbr_frame* frame, uint8_t* pixels, int32_t stride,
                     int32_t bgra) noexcept;

} // namespace cobrin
