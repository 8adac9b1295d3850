// The frame as the rasteriser reads it: the records that cbr_render builds from the caller's
// frame before the jobs run.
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

} // namespace cobrin
