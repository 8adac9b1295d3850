// The primitive rasteriser: draws one set-up primitive into a thread's tile.
#pragma once

#include "raster/frame_state.h"
#include "raster/primitive.h"

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

namespace cobrin {

// Whether the primitive's layer and command index the frame's layers and that layer's commands,
// and a Glyph primitive's paint names one of the layer's texture slots.
inline bool primitive_is_drawable(const FrameState& frame, const Primitive& prim) noexcept {
    if (prim.layer >= frame.layer_count)
        return false;
    if (prim.command >= frame.layers[prim.layer].commands.size())
        return false;
    return prim.paint_class != static_cast<uint8_t>(PaintClass::Glyph) ||
           prim.paint < CBR_TEXTURE_SLOTS;
}

// Draws `prim` into `tile`, the 4096 pixels of a TileBuffer holding the 64 x 64 tile whose
// top-left frame pixel is (tx0, ty0) (both multiples of 64). A primitive whose box misses the
// tile reads nothing. Otherwise the caller guarantees primitive_is_drawable: triangle setup
// produces no other primitive.
void draw_primitive(const FrameState& frame, const Primitive& prim, uint32_t* tile, int32_t tx0,
                    int32_t ty0) noexcept;

// draw_primitive's span paths (an opaque constant colour, or a translucent one that neither a
// region nor a clip shape narrows) without its general set-up: true when the primitive was
// drawn, false when it takes another path. Only for ConstantColor primitives.
bool draw_constant_spans(const FrameState& frame, const Primitive& prim, uint32_t* tile,
                         int32_t tx0, int32_t ty0) noexcept;

// draw_primitive, with the span paths entered first: most of a user interface's calls are small
// constant-colour primitives, for which the general set-up costs more than the rows.
inline void draw_in_tile(const FrameState& frame, const Primitive& prim, uint32_t* tile,
                         int32_t tx0, int32_t ty0) noexcept {
    if (prim.paint_class == static_cast<uint8_t>(PaintClass::ConstantColor) &&
        draw_constant_spans(frame, prim, tile, tx0, ty0))
        return;
    draw_primitive(frame, prim, tile, tx0, ty0);
}

// A tile's list visits records spread over its chunk: the tile loop fetches a primitive's record
// some draws ahead, and its draw command, which needs the record, fewer draws ahead (record_lead
// and command_lead in tile_job.cpp).
[[gnu::always_inline]] inline void prefetch_primitive(const Primitive& prim) noexcept {
    const char* record = reinterpret_cast<const char*>(&prim);
    for (size_t at = 0; at < sizeof(Primitive); at += 64)
        _mm_prefetch(record + at, _MM_HINT_T0);
    _mm_prefetch(record + sizeof(Primitive) - 1, _MM_HINT_T0);
}

// Whether drawing the primitive reads its draw command: a clip shape's offset, or the texture
// slot of a textured General primitive. The tile loop fetches the command only then.
inline bool reads_command(const Primitive& prim) noexcept {
    return prim.names_clip_shape() ||
           (prim.paint_class == static_cast<uint8_t>(PaintClass::General) &&
            prim.kind == CommandKind::Textured);
}

// Both are inlined always: a separate function that only prefetches counts as free of effects,
// and its calls would be dropped.
[[gnu::always_inline]] inline void prefetch_command(const FrameState& frame,
                                                    const Primitive& prim) noexcept {
    if (!primitive_is_drawable(frame, prim))
        return;
    const cbr_draw_cmd* command = &frame.layers[prim.layer].commands[prim.command];
    _mm_prefetch(reinterpret_cast<const char*>(command), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(command) + sizeof(cbr_draw_cmd) - 1, _MM_HINT_T0);
}

} // namespace cobrin
