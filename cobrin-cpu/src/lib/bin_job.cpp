#include "lib/fatal.h"
#include "lib/jobs.h"
#include "raster/setup.h"

#include <algorithm>
#include <cpuid.h>
#include <cstdlib>

namespace cobrin {

namespace {

// PREFETCHW is outside the instruction set the library is built for: it is issued only where
// the processor says it has it.
bool has_prefetchw() noexcept {
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PRFCHW) != 0;
    }();
    return has;
}

// The slot after the last primitive, claimed for writing ahead of its setup: the previous frame's
// tile loop left its lines shared in other cores' caches, and the record's stores would otherwise
// wait on those copies' invalidation one after another.
void claim_next_slot(const ChunkBins& bins) noexcept {
    const uint64_t next = bins.primitives.size() + 1;
    if (next >= bins.primitives.capacity())
        return;
    const char* record = reinterpret_cast<const char*>(bins.primitives.data() + next);
    for (size_t at = 0; at < sizeof(Primitive); at += 64)
        asm volatile("prefetchw %0" : : "m"(*(record + at)));
    asm volatile("prefetchw %0" : : "m"(*(record + sizeof(Primitive) - 1)));
}

// The number of tiles the primitive's box overlaps.
uint64_t tiles_overlapped(const BinJob& job, const Primitive& prim) noexcept {
    const auto tiles_x = static_cast<uint64_t>(job.frame->tiles_x);
    const auto col0 = static_cast<uint64_t>(prim.bbox[0] / 64);
    const auto row0 = static_cast<uint64_t>(prim.bbox[1] / 64);
    const auto col1 = static_cast<uint64_t>((prim.bbox[2] - 1) / 64);
    const auto row1 = static_cast<uint64_t>((prim.bbox[3] - 1) / 64);
    CBR_INVARIANT(prim.bbox[0] >= 0 && prim.bbox[1] >= 0 && col0 <= col1 && row0 <= row1 &&
                      col1 < tiles_x && row1 * tiles_x + col1 < job.tile_count,
                  "primitive box outside the tile grid");
    return (col1 - col0 + 1) * (row1 - row0 + 1); // at most the tile count, < 2^50
}

// Set up and merge triangles [start, end) of the frame into bins.primitives; returns the number of
// (tile, primitive) pairs they make. Each triangle is set up in the slot it keeps when it stays a
// primitive of its own, and its edges are built only once the next triangle has not merged with
// it: a quad's edges are merge's own. A primitive's pairs are counted once it is final, while its
// record is at hand.
uint64_t set_up_chunk(const BinJob& job, ChunkBins& bins, uint64_t start, uint64_t end) noexcept {
    const bool claim = has_prefetchw();
    const uint64_t layer_count = job.frame->layer_count;
    // The last layer whose first triangle is at or before start: empty layers are passed over.
    const uint64_t* found = std::upper_bound(job.prefix, job.prefix + layer_count + 1, start);
    uint64_t layer = static_cast<uint64_t>(found - job.prefix) - 1;

    GrowArray<Primitive>& primitives = bins.primitives;
    // A chunk's primitives stay below 2^32, but each may overlap every tile, so their pairs can
    // pass 2^32: counted in 64 bits before any is appended.
    uint64_t pair_count = 0;
    auto count_pairs = [&](const Primitive& prim) {
        pair_count += tiles_overlapped(job, prim);
        CBR_INVARIANT(pair_count <= UINT32_MAX, "tile list offset does not fit in 32 bits");
    };
    bool partner = false; // the last primitive is the single triangle g - 1, without its edges
    auto end_partner = [&] {
        if (partner) {
            build_triangle_edges(primitives.back());
            count_pairs(primitives.back());
        }
        partner = false;
    };
    uint64_t live_end = start;            // triangles from g up to here may resolve
    uint64_t narrowed_layer = UINT64_MAX; // the layer whose bound this chunk last asked to narrow
    SetupMemo memo;
    for (uint64_t g = start; g < end; ++g) {
        // A live run ends at its layer's end at the latest, so g moves to a later layer only here.
        if (g >= live_end) {
            while (layer + 1 <= layer_count && job.prefix[layer + 1] <= g)
                ++layer;
            // Pass over triangles whose index positions cannot resolve, as setup would reject
            // them, so that a declared count far beyond the arrays costs nothing.
            const TriangleRange live =
                live_triangles(job.frame->layers[layer], g - job.prefix[layer]);
            live_end = job.prefix[layer] + live.end;
            if (job.prefix[layer] + live.begin != g) {
                end_partner();
                g = job.prefix[layer] + live.begin - 1;
                continue;
            }
        }
        const auto t = static_cast<uint32_t>(g - job.prefix[layer]);
        if (claim)
            claim_next_slot(bins);
        Primitive& prim = primitives.extend();
        if (!setup_triangle_in_place(*job.frame, static_cast<uint32_t>(layer), t, &memo, prim)) {
            primitives.pop_back();
            end_partner();
            // It may be the first of a run that cannot resolve: from here the live runs come from
            // the layer's narrowed bound.
            if (layer != narrowed_layer) {
                narrowed_layer = layer;
                narrow_position_end(job.frame->layers[layer]);
                live_end = g + 1;
            }
            continue;
        }
        if (partner) {
            Primitive& last = primitives[primitives.size() - 2];
            if (merge_into(last, prim)) {
                count_pairs(last);
                primitives.pop_back(); // the quad replaces the last primitive and merges no further
                partner = false;
                continue;
            }
            build_triangle_edges(last);
            count_pairs(last);
        }
        partner = true;
    }
    end_partner();
    return pair_count;
}

// One pair per tile that each primitive's box overlaps, row by row, left to right, with each
// tile's pair count in offsets entry tile + 1 (pair_count pairs in all).
void pair_tiles(const BinJob& job, ChunkBins& bins, uint64_t pair_count) noexcept {
    const auto tiles_x = static_cast<uint64_t>(job.frame->tiles_x);
    CBR_INVARIANT(bins.primitives.size() <= UINT32_MAX, "primitive number does not fit in 32 bits");
    bins.offsets.clear();
    bins.offsets.resize(job.tile_count + 1);
    bins.pairs.reserve(pair_count);
    uint32_t* const counts = bins.offsets.data() + 1;
    for (uint64_t p = 0; p < bins.primitives.size(); ++p) {
        const Primitive& prim = bins.primitives[p];
        const auto col0 = static_cast<uint64_t>(prim.bbox[0] / 64);
        const auto row0 = static_cast<uint64_t>(prim.bbox[1] / 64);
        const auto col1 = static_cast<uint64_t>((prim.bbox[2] - 1) / 64);
        const auto row1 = static_cast<uint64_t>((prim.bbox[3] - 1) / 64);
        if (row0 == row1 && col0 == col1) { // the common case of a small primitive
            const auto tile = static_cast<uint32_t>(row0 * tiles_x + col0);
            bins.pairs.push_back({tile, static_cast<uint32_t>(p)});
            ++counts[tile];
            continue;
        }
        for (uint64_t row = row0; row <= row1; ++row)
            for (uint64_t col = col0; col <= col1; ++col) {
                const auto tile = static_cast<uint32_t>(row * tiles_x + col);
                bins.pairs.push_back({tile, static_cast<uint32_t>(p)});
                ++counts[tile];
            }
    }
}

// Counting sort of the pairs by tile, stable, so each tile's list keeps submission order.
void sort_by_tile(const BinJob& job, ChunkBins& bins) noexcept {
    const uint64_t tiles = job.tile_count;
    for (uint64_t i = 1; i <= tiles; ++i)
        bins.offsets[i] += bins.offsets[i - 1];

    bins.ids.clear();
    bins.ids.resize(bins.pairs.size());
    auto* cursor = static_cast<uint32_t*>(checked_malloc(checked_bytes(tiles, sizeof(uint32_t))));
    std::copy(bins.offsets.begin(), bins.offsets.begin() + tiles, cursor);
    for (const TilePair& pair : bins.pairs)
        bins.ids[cursor[pair.tile]++] = pair.primitive;
    std::free(cursor);
}

} // namespace

void bin_chunk(BinJob& job, uint32_t /*worker*/) noexcept {
    for (;;) {
        const uint64_t k = job.next_chunk.fetch_add(1, std::memory_order_relaxed);
        if (k >= job.chunk_count)
            return;
        ChunkBins& bins = job.chunk_bins[k];
        bins.primitives.clear();
        bins.pairs.clear();
        const uint64_t start = k * job.chunk_size;
        const uint64_t stop = start + job.chunk_size;
        const uint64_t end = stop < job.triangle_total ? stop : job.triangle_total;
        const uint64_t pair_count = start < end ? set_up_chunk(job, bins, start, end) : 0;
        pair_tiles(job, bins, pair_count);
        sort_by_tile(job, bins);
    }
}

} // namespace cobrin
