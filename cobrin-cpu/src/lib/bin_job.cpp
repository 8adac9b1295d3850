#include "lib/jobs.h"

namespace cobrin {

void bin_chunk(BinJob& job, uint32_t /*worker*/) noexcept {
    for (;;) {
        uint64_t k = job.next_chunk.fetch_add(1, std::memory_order_relaxed);
        if (k >= job.chunk_count)
            return;
        ChunkBins& bins = job.chunk_bins[k];
        bins.primitives.clear();
        bins.pairs.clear();
        // Triangle setup and binning are not built yet: every chunk ends as one whose triangles
        // were all rejected, with empty lists for every tile.
        bins.offsets.clear();
        bins.offsets.resize(job.tile_count + 1);
        bins.ids.clear();
    }
}

} // namespace cobrin
