// A tile's pixels between the output buffer and a thread's TileBuffer: the clear or load that
// starts a tile and the store that ends it, in either byte order. Rows go through ordinary
// (cached) stores, or streaming stores that bypass the caches where the job allows them.
#pragma once

#include "lib/frame.h"
#include "lib/jobs.h"

#include <cstdint>

namespace cobrin {

// Whether a frame writing `frame_bytes` of output takes streaming stores: only when it would not
// fit in half of a last-level cache of `cache_bytes`, leaving room for everything else a frame
// reads. A frame that fits stays cached for the next frame's loads and for the caller, and its
// lines are claimed ahead of each tile's store (claim_tile_rows). With the cache unknown (0),
// frames stream on several threads only.
bool output_streams(uint64_t frame_bytes, uint64_t cache_bytes, int32_t threads) noexcept;

// Asks for the tile's output lines for writing ahead of drawing it, where its rows take cached
// stores and the processor has a write prefetch: lines that the previous frame left in memory or
// in another core's cache then arrive while the tile is drawn, not while it is stored.
void claim_tile_rows(const TileJob& job, const TileRect& rect) noexcept;

// The tile's starting pixels: the clear colour when the job clears, else the output's pixels of
// the tile (red and blue exchanged for BGRA output).
void start_tile(const TileJob& job, TileBuffer& buffer, const TileRect& rect) noexcept;

// The buffer's pixels of the tile into the output, in the output's byte order.
void store_tile(const TileJob& job, const TileBuffer& buffer, const TileRect& rect) noexcept;

// A tile that no primitive touches, written straight to the output without the buffer.
void finish_empty_tile(const TileJob& job, const TileRect& rect) noexcept;

} // namespace cobrin
