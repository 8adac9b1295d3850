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

// Up to `capacity` of the tile's non-empty chunk lists, last chunk first. The records that the
// scan reads first are fetched while the window fills: they were mostly written by other cores,
// and a list holds one or two of them on many threads, so their misses would otherwise follow
// one another.
struct ScanWindow {
    static constexpr uint32_t capacity = 64;
    struct List {
        uint64_t chunk;
        uint32_t begin, end;
    };
    List lists[capacity];
    uint32_t count = 0;
};

// Where a tile's drawing starts, and where its lists are found.
struct TileScan {
    DrawStart start;
    bool empty;          // no chunk lists an entry for the tile
    bool in_window;      // the window holds every list from the start's on
    uint32_t start_list; // the start's list in the window, when in_window
};

// The occlusion scan: the last primitive of the tile's lists, in submission order, that certainly
// writes every pixel of the tile with alpha 255: opaque, its box and edges holding the whole
// tile, and a constant colour or a constant-paint shape whose inner part reaches past the tile's
// half-diagonal. Everything submitted before it is hidden; not occluded when no primitive
// qualifies. The window is left holding the lists the tile loop then draws from, when in_window.
TileScan scan_tile(const TileJob& job, uint64_t tile, const TileRect& rect,
                   ScanWindow& window) noexcept;

} // namespace cobrin
