// The body of cbr_render and the per-frame records it hands to the two jobs.
#pragma once

#include "cobrin_cpu.h"

#include <cstdint>
#include <span>

namespace cobrin {

// The internal copy of a cbr_layer, built at the start of every render.
struct LayerState {
    std::span<const cbr_draw_cmd> commands;
    std::span<const uint32_t> triangle_commands;
    std::span<const uint32_t> indices0;
    std::span<const cbr_vertex> vertices0;
    std::span<const uint32_t> indices1;
    std::span<const cbr_vertex> vertices1;
    std::span<const uint32_t> indices2;
    std::span<const cbr_vertex> vertices2;
    std::span<const uint32_t> program_words;
    std::span<const uint32_t> clip_words;
    cbr_texture textures[CBR_TEXTURE_SLOTS];
    int32_t clip_rect[4];
    uint64_t region_mask;
    uint32_t first_index;
    uint32_t index_count;
    int32_t slot_offset;
    // Index positions at or past it never resolve, so binning skips their triangles. It starts as
    // the bound that triangle_commands sets, and binning narrows it to the one the commands'
    // streams set (narrow_position_end). Either is sound, so threads binning the same frame read
    // and write both fields atomically; nothing else changes during the jobs.
    mutable uint64_t position_end = uint64_t{1} << 32;
    mutable uint32_t position_end_narrowed = 0;
};

// Read-only during the jobs.
struct FrameState {
    const LayerState* layers;
    uint64_t layer_count;
    int32_t width;
    int32_t height;
    int32_t tiles_x;
    int32_t tiles_y;
};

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
