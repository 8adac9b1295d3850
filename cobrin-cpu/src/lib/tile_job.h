// The tile job's occlusion scan: where a tile's drawing starts.
#pragma once

#include "lib/frame.h"
#include "lib/jobs.h"

#include <cstdint>

namespace cobrin {

// Chunk `chunk` at position `entry` of its ids (inside the tile's list), when `occluded`.
struct DrawStart {
    uint64_t chunk = 0;
    uint32_t entry = 0;
    bool occluded = false; // the primitive there writes every pixel of the tile with alpha 255
};

// The last primitive of the tile's lists, in submission order, that certainly writes every pixel
// of the tile with alpha 255: opaque, its box and edges holding the whole tile, and a constant
// colour or a constant-paint shape whose inner part reaches past the tile's half-diagonal.
// Everything submitted before it is hidden. Not occluded when no primitive qualifies.
DrawStart occlusion_scan(const TileJob& job, uint64_t tile, const TileRect& rect) noexcept;

} // namespace cobrin
