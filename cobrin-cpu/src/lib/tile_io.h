// A tile's pixels between the output buffer and a thread's TileBuffer: the clear or load that
// starts a tile and the store that ends it, in either byte order. Rows go through ordinary
// (cached) stores, or streaming stores that bypass the caches where the job allows them.
#pragma once

#include "lib/frame.h"
#include "lib/jobs.h"

namespace cobrin {

// The tile's starting pixels: the clear colour when the job clears, else the output's pixels of
// the tile (red and blue exchanged for BGRA output).
void start_tile(const TileJob& job, TileBuffer& buffer, const TileRect& rect) noexcept;

// The buffer's pixels of the tile into the output, in the output's byte order.
void store_tile(const TileJob& job, const TileBuffer& buffer, const TileRect& rect) noexcept;

// A tile that no primitive touches, written straight to the output without the buffer.
void finish_empty_tile(const TileJob& job, const TileRect& rect) noexcept;

} // namespace cobrin
