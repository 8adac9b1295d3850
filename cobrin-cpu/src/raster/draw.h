// The primitive rasteriser: draws one set-up primitive into a thread's tile.
#pragma once

#include "lib/frame.h"
#include "raster/primitive.h"

#include <cstdint>

namespace cobrin {

// Draws `prim` into `tile`, the 4096 pixels of a TileBuffer holding the 64 x 64 tile whose
// top-left frame pixel is (tx0, ty0) (both multiples of 64). A primitive whose box misses the
// tile reads nothing. Otherwise the caller guarantees primitive_is_drawable: triangle setup
// produces no other primitive.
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

void draw_primitive(const FrameState& frame, const Primitive& prim, uint32_t* tile, int32_t tx0,
                    int32_t ty0) noexcept;

} // namespace cobrin
