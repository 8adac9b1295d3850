#include "lib/tile_job.h"
#include "lib/jobs.h"

#include "lib/fatal.h"
#include "lib/tile_io.h"
#include "raster/draw.h"
#include "raster/pixel_group.h"
#include "raster/primitive.h"
#include "shade/shade.h"

#include <cstring>

#include <immintrin.h>

namespace cobrin {
namespace {

struct TileList {
    const uint32_t* ids;
    uint32_t begin, end;
};

TileList tile_list(const ChunkBins& bins, uint64_t tile) noexcept {
    return {bins.ids.data(), bins.offsets[tile], bins.offsets[tile + 1]};
}

// Whether a class-2 primitive's shape reaches at least its inner bound everywhere within h of the
// tile centre (cx, cy), its distance changing at most limits.shape.step per pixel.
bool shape_covers(const FrameState& frame, const Primitive& prim, float cx, float cy,
                  float h) noexcept {
    const LayerState& layer = frame.layers[prim.layer];
    const shade::WordArray words{layer.program_words.data(), layer.program_words.size()};
    const auto& pu = prim.planes[0];
    const auto& pv = prim.planes[1];
    const float x = cx - prim.origin[0];
    const float y = cy - prim.origin[1];
    const float u = (x * pu.dx + pu.c) + y * pu.dy;
    const float v = (x * pv.dx + pv.c) + y * pv.dy;
    const auto pi = static_cast<int32_t>(prim.paint);
    // A negative program index has no header word: an empty program, distance 0.
    const float d =
        pi < 0 ? 0.0f
               : shade::program_shape_distance(words, static_cast<uint64_t>(pi), u, v).lane(0);
    return prim.limits.shape.inner - h * prim.limits.shape.step >= d;
}

// The tile as the occlusion scan tests it: its pixels, its centre and its half-diagonal.
struct ScanArea {
    TileRect rect;
    int64_t x1, y1;
    float cx, cy, h;
};

ScanArea scan_area(const TileRect& rect) noexcept {
    ScanArea area{rect, int64_t{rect.x0} + rect.width, int64_t{rect.y0} + rect.height, 0, 0, 0};
    // Tile centre and half-diagonal: the integers converted to float, then halved.
    area.cx = static_cast<float>(int64_t{2} * rect.x0 + rect.width) * 0.5f;
    area.cy = static_cast<float>(int64_t{2} * rect.y0 + rect.height) * 0.5f;
    const float hx = static_cast<float>(rect.width - 1) * 0.5f;
    const float hy = static_cast<float>(rect.height - 1) * 0.5f;
    area.h = __builtin_sqrtf(hx * hx + hy * hy);
    return area;
}

// Whether the primitive certainly writes every pixel of the tile with alpha 255.
bool occludes(const FrameState& frame, const Primitive& prim, const ScanArea& area) noexcept {
    const TileRect& rect = area.rect;
    if (prim.opaque == Opacity::Translucent)
        return false;
    if (prim.bbox[0] > rect.x0 || prim.bbox[1] > rect.y0 || prim.bbox[2] < area.x1 ||
        prim.bbox[3] < area.y1)
        return false;
    if (!covers_rect(prim, rect.x0, rect.y0, static_cast<int32_t>(area.x1),
                     static_cast<int32_t>(area.y1)))
        return false;
    return prim.paint_class == static_cast<uint8_t>(PaintClass::ConstantColor) ||
           (prim.paint_class == static_cast<uint8_t>(PaintClass::ConstantPaint) &&
            shape_covers(frame, prim, area.cx, area.cy, area.h));
}

// Fills the window from chunk below - 1 downwards; returns the lowest chunk visited (0 when the
// window took every chunk's list). The lists' bounds are all read before any of their entries,
// and an empty list only fails to advance the count, so the loads do not wait on one another.
uint64_t fill_window(const TileJob& job, uint64_t tile, uint64_t below,
                     ScanWindow& window) noexcept {
    uint32_t count = 0;
    while (below > 0 && count < ScanWindow::capacity) {
        const uint64_t c = --below;
        const TileList list = tile_list(job.chunk_bins[c], tile);
        window.lists[count] = {c, list.begin, list.end};
        count += list.begin != list.end ? 1 : 0;
    }
    window.count = count;
    for (uint32_t k = 0; k < count; ++k) {
        const ScanWindow::List& list = window.lists[k];
        const ChunkBins& bins = job.chunk_bins[list.chunk];
        const uint32_t* ids = bins.ids.data();
        // The scan's first tests read the opacity and the box, two lines of the record.
        for (uint32_t i = list.begin; i < list.end; ++i) {
            const Primitive& prim = bins.primitives[ids[i]];
            _mm_prefetch(reinterpret_cast<const char*>(&prim.opaque), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(&prim.bbox), _MM_HINT_T0);
        }
    }
    return below;
}

// The primitives a tile draws, in list order over the chunks from `start` on.
class TileEntries {
  public:
    TileEntries(const TileJob& job, uint64_t tile, const DrawStart& start) noexcept
        : job_(job), tile_(tile), chunk_(start.chunk) {
        if (chunk_ < job.chunk_count) {
            open(chunk_);
            if (start.occluded)
                at_ = start.entry;
        }
    }

    // The next primitive, or null after the last.
    const Primitive* next() noexcept {
        while (at_ == list_.end) {
            if (++chunk_ >= job_.chunk_count)
                return nullptr;
            open(chunk_);
        }
        return &bins_->primitives[list_.ids[at_++]];
    }

  private:
    void open(uint64_t chunk) noexcept {
        bins_ = &job_.chunk_bins[chunk];
        list_ = tile_list(*bins_, tile_);
        at_ = list_.begin;
    }

    const TileJob& job_;
    uint64_t tile_;
    uint64_t chunk_;
    const ChunkBins* bins_ = nullptr;
    TileList list_{nullptr, 0, 0};
    uint32_t at_ = 0;
};

// The primitives a tile draws from a window that holds every list from the start's on.
class WindowEntries {
  public:
    WindowEntries(const TileJob& job, const ScanWindow& window, uint32_t list,
                  const DrawStart& start) noexcept
        : job_(job), window_(window), list_(list) {
        open();
        if (start.occluded)
            at_ = start.entry;
    }

    const Primitive* next() noexcept {
        while (at_ == end_) {
            if (list_ == 0)
                return nullptr;
            --list_;
            open();
        }
        return &bins_->primitives[ids_[at_++]];
    }

  private:
    void open() noexcept {
        const ScanWindow::List& list = window_.lists[list_];
        bins_ = &job_.chunk_bins[list.chunk];
        ids_ = bins_->ids.data();
        at_ = list.begin;
        end_ = list.end;
    }

    const TileJob& job_;
    const ScanWindow& window_;
    uint32_t list_; // the window's lists run from the last chunk down
    const ChunkBins* bins_ = nullptr;
    const uint32_t* ids_ = nullptr;
    uint32_t at_ = 0, end_ = 0;
};

// Draws the tile's primitives in submission order; records are fetched ahead across the
// chunks' lists, which are short on many threads. A record is fetched `record_lead` draws ahead
// and its command `command_lead` draws ahead, since finding the command reads the record: most
// records were written on other cores, and a draw is often shorter than the wait for one.
constexpr int record_lead = 8;
constexpr int command_lead = 4;

template <class Entries>
void draw_entries(const FrameState& frame, TileBuffer& buffer, const TileRect& rect,
                  Entries& entries) noexcept {
    // The records ahead in a ring, so that a draw moves no pointers: entry n + k at (n + k) mod
    // ring.
    constexpr uint32_t ring = 16;
    static_assert(record_lead < static_cast<int>(ring) && command_lead < record_lead);
    const Primitive* ahead[ring];
    for (int i = 0; i <= record_lead; ++i)
        ahead[i] = entries.next();
    for (int i = 1; i < record_lead; ++i)
        if (ahead[i] != nullptr)
            prefetch_primitive(*ahead[i]);
    for (uint32_t n = 0;; ++n) {
        const Primitive* prim = ahead[n % ring];
        if (prim == nullptr)
            break;
        const Primitive* record = ahead[(n + record_lead) % ring];
        if (record != nullptr)
            prefetch_primitive(*record);
        const Primitive* command = ahead[(n + command_lead) % ring];
        if (command != nullptr && reads_command(*command))
            prefetch_command(frame, *command);
        CBR_INVARIANT(primitive_is_drawable(frame, *prim),
                      "binned primitive names a layer, command or glyph slot that is not there");
        draw_in_tile(frame, *prim, buffer.pixels, rect.x0, rect.y0);
        // Past the last entry every later one is null.
        ahead[(n + record_lead + 1) % ring] = record != nullptr ? entries.next() : nullptr;
    }
}

} // namespace

TileScan scan_tile(const TileJob& job, uint64_t tile, const TileRect& rect,
                   ScanWindow& window) noexcept {
    const ScanArea area = scan_area(rect);
    bool first = true;
    for (uint64_t below = job.chunk_count; below > 0; first = false) {
        below = fill_window(job, tile, below, window);
        if (first && window.count == 0)
            return {{}, true, false, 0};
        for (uint32_t k = 0; k < window.count; ++k) {
            const ScanWindow::List& list = window.lists[k];
            const ChunkBins& bins = job.chunk_bins[list.chunk];
            const uint32_t* ids = bins.ids.data();
            for (uint32_t i = list.end; i-- > list.begin;)
                if (occludes(*job.frame, bins.primitives[ids[i]], area))
                    return {{list.chunk, i, true}, false, first, k};
        }
        if (first && below == 0)
            return {{}, false, true, window.count - 1};
    }
    return {{}, job.chunk_count == 0, false, 0};
}

void render_tile(TileJob& job, uint32_t worker) noexcept {
    CBR_INVARIANT(worker < job.tile_buffer_count, "worker index without a tile buffer");
    TileBuffer& buffer = job.tile_buffers[worker];
    for (;;) {
        uint64_t t = job.next_tile.fetch_add(1, std::memory_order_relaxed);
        if (t >= job.tile_count)
            break;
        TileRect rect = tile_rect(t, job.tiles_x, job.frame->width, job.frame->height);
        ScanWindow window;
        const TileScan scan = scan_tile(job, t, rect, window);
        if (scan.empty) {
            finish_empty_tile(job, rect);
            continue;
        }
        claim_tile_rows(job, rect);
        if (!scan.start.occluded)
            start_tile(job, buffer, rect);
        if (scan.in_window) {
            WindowEntries entries(job, window, scan.start_list, scan.start);
            draw_entries(*job.frame, buffer, rect, entries);
        } else {
            TileEntries entries(job, t, scan.start);
            draw_entries(*job.frame, buffer, rect, entries);
        }
        store_tile(job, buffer, rect);
    }
    // Streaming stores are weakly ordered: drain them before the pool hears that the job is done.
    _mm_sfence();
}

} // namespace cobrin
