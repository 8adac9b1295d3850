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

// The tiles a primitive's box overlaps: columns col0 to col1 and rows row0 to row1.
struct TileSpan {
    uint64_t col0, row0, col1, row1;
};

[[gnu::always_inline]] inline TileSpan tiles_overlapped(const BinJob& job,
                                                        const Primitive& prim) noexcept {
    const auto tiles_x = static_cast<uint64_t>(job.frame->tiles_x);
    CBR_INVARIANT(prim.bbox[0] >= 0 && prim.bbox[1] >= 0 && prim.bbox[2] > prim.bbox[0] &&
                      prim.bbox[3] > prim.bbox[1],
                  "primitive box outside the tile grid");
    // Non-negative, so the division by 64 is the shift.
    const TileSpan span{
        static_cast<uint32_t>(prim.bbox[0]) >> 6, static_cast<uint32_t>(prim.bbox[1]) >> 6,
        static_cast<uint32_t>(prim.bbox[2] - 1) >> 6, static_cast<uint32_t>(prim.bbox[3] - 1) >> 6};
    CBR_INVARIANT(span.col1 < tiles_x && span.row1 * tiles_x + span.col1 < job.tile_count,
                  "primitive box outside the tile grid");
    return span;
}

// Pairs of a primitive overlapping more than one tile: one per tile, row by row, left to right.
void pair_tile_block(const BinJob& job, ChunkBins& bins, const TileSpan& span,
                     uint32_t number) noexcept {
    const auto tiles_x = static_cast<uint64_t>(job.frame->tiles_x);
    uint32_t* const counts = bins.offsets.data() + 1;
    // At most the tile count, < 2^50: the lists' offsets must stay within 32 bits.
    const uint64_t added = (span.col1 - span.col0 + 1) * (span.row1 - span.row0 + 1);
    CBR_INVARIANT(added <= UINT32_MAX - bins.pairs.size(),
                  "tile list offset does not fit in 32 bits");
    bins.pairs.reserve(bins.pairs.size() + added);
    for (uint64_t row = span.row0; row <= span.row1; ++row)
        for (uint64_t col = span.col0; col <= span.col1; ++col) {
            const auto tile = static_cast<uint32_t>(row * tiles_x + col);
            bins.pairs.push_back({tile, number});
            ++counts[tile];
        }
}

// Appends one pair per tile that primitive p's box overlaps, row by row, left to right, and
// counts them in offsets entry tile + 1.
[[gnu::always_inline]] inline void pair_tiles(const BinJob& job, ChunkBins& bins,
                                              uint64_t p) noexcept {
    const TileSpan span = tiles_overlapped(job, bins.primitives[p]);
    CBR_INVARIANT(p <= UINT32_MAX, "primitive number does not fit in 32 bits");
    const auto number = static_cast<uint32_t>(p);
    if (span.row0 != span.row1 || span.col0 != span.col1) {
        pair_tile_block(job, bins, span, number);
        return;
    }
    // The common case of a small primitive.
    const auto tile =
        static_cast<uint32_t>(span.row0 * static_cast<uint64_t>(job.frame->tiles_x) + span.col0);
    CBR_INVARIANT(bins.pairs.size() < UINT32_MAX, "tile list offset does not fit in 32 bits");
    bins.pairs.push_back({tile, number});
    ++bins.offsets[tile + 1];
}

// Set up and merge triangles [start, end) of the frame into bins.primitives, and pair each with
// the tiles it overlaps (bins.offsets holds the tile count + 1 zeros). Each triangle is set up in
// the slot it keeps when it stays a primitive of its own, and its edges are built only once the
// next triangle has not merged with it: a quad's edges are merge's own. A primitive's pairs are
// appended once it is final, in primitive order, while its record is at hand.
void set_up_chunk(const BinJob& job, ChunkBins& bins, uint64_t start, uint64_t end) noexcept {
    const bool claim = has_prefetchw();
    const uint64_t layer_count = job.frame->layer_count;
    // The last layer whose first triangle is at or before start: empty layers are passed over.
    const uint64_t* found = std::upper_bound(job.prefix, job.prefix + layer_count + 1, start);
    uint64_t layer = static_cast<uint64_t>(found - job.prefix) - 1;

    GrowArray<Primitive>& primitives = bins.primitives;
    bool partner = false; // the last primitive is the single triangle g - 1, without its edges
    auto end_partner = [&] {
        if (partner) {
            build_triangle_edges(primitives.back());
            pair_tiles(job, bins, primitives.size() - 1);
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
            const uint64_t last_number = primitives.size() - 2;
            Primitive& last = primitives[last_number];
            if (merge_into(last, prim)) {
                primitives.pop_back(); // the quad replaces the last primitive and merges no further
                pair_tiles(job, bins, last_number);
                partner = false;
                continue;
            }
            build_triangle_edges(last);
            pair_tiles(job, bins, last_number);
        }
        partner = true;
    }
    end_partner();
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
        bins.offsets.clear();
        bins.offsets.resize(job.tile_count + 1);
        if (start < end)
            set_up_chunk(job, bins, start, end);
        sort_by_tile(job, bins);
    }
}

} // namespace cobrin
