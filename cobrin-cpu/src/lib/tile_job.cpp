#include "lib/tile_job.h"
#include "lib/jobs.h"

#include "lib/fatal.h"
#include "raster/draw.h"
#include "raster/pixel_group.h"
#include "raster/primitive.h"
#include "shade/shade.h"

#include <cstring>

#include <immintrin.h>

namespace cobrin {
namespace {

uint32_t swap_red_blue(uint32_t pixel) noexcept {
    return (pixel & 0xFF00FF00u) | ((pixel >> 16) & 0xFFu) | ((pixel & 0xFFu) << 16);
}

constexpr uintptr_t pixel_bytes = 4;
constexpr uintptr_t quad_bytes = 16;
constexpr uintptr_t vector_bytes = 32;
constexpr int32_t pixels_per_quad = quad_bytes / pixel_bytes;
constexpr int32_t pixels_per_vector = vector_bytes / pixel_bytes;

__m256i load_pixels(const uint8_t* src) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
}
__m128i load_quad(const uint8_t* src) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
}

__m256i swap_red_blue(__m256i pixels) noexcept {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                                           1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    return _mm256_shuffle_epi8(pixels, order);
}
__m128i swap_red_blue(__m128i pixels) noexcept {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    return _mm_shuffle_epi8(pixels, order);
}

uintptr_t misalignment(const uint8_t* p, uintptr_t boundary) noexcept {
    return reinterpret_cast<uintptr_t>(p) & (boundary - 1);
}

// The tile's rows in the output, read out of the job once per tile: byte stores through them
// may alias the job's fields, which would otherwise be reloaded after every row.
struct OutputRows {
    uint8_t* first; // row 0 of the tile at its column x0
    int64_t stride;
    int32_t width, height;
    bool streaming;

    uint8_t* row(int32_t r) const noexcept { return first + r * stride; }
};

// How a row's pixels reach the output: ordinary stores anywhere, or streaming stores, which
// bypass the caches and need 4-byte aligned pixels, quads of four pixels on a 16-byte boundary
// and vectors of eight on a 32-byte one. A streamed row is written as single pixels up to the
// first quad boundary, a quad when that is not a vector boundary, vectors, then at most one quad
// and single pixels; a cached row as vectors and single pixels.
struct CachedStores {
    static constexpr bool aligned = false;
    static void put(uint8_t* dst, __m256i pixels) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), pixels);
    }
    static void put(uint8_t* dst, __m128i pixels) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), pixels);
    }
    static void put_pixel(uint8_t* dst, uint32_t pixel) noexcept { std::memcpy(dst, &pixel, 4); }
};
struct StreamingStores {
    static constexpr bool aligned = true;
    static void put(uint8_t* dst, __m256i pixels) noexcept {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst), pixels);
    }
    static void put(uint8_t* dst, __m128i pixels) noexcept {
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst), pixels);
    }
    static void put_pixel(uint8_t* dst, uint32_t pixel) noexcept {
        _mm_stream_si32(reinterpret_cast<int*>(dst), static_cast<int>(pixel));
    }
};

// Single pixels before the first quad boundary, at most n.
template <class Stores> int32_t pixels_before_quads(const uint8_t* dst, int32_t n) noexcept {
    if (!Stores::aligned)
        return 0;
    const auto before = static_cast<int32_t>((quad_bytes - misalignment(dst, quad_bytes)) %
                                             quad_bytes / pixel_bytes);
    return before < n ? before : n;
}

// Whether a quad comes before the vectors: on a quad boundary that is not a vector boundary.
template <class Stores> bool quad_before_vectors(const uint8_t* dst, int32_t n) noexcept {
    return Stores::aligned && n >= pixels_per_quad && misalignment(dst, vector_bytes) == quad_bytes;
}

template <bool Swap> uint32_t load_pixel(const uint8_t* src) noexcept {
    uint32_t pixel;
    std::memcpy(&pixel, src, 4);
    return Swap ? swap_red_blue(pixel) : pixel;
}

// The pixels a copy reads, with bytes 0 and 2 of each exchanged when `Swap`.
template <bool Swap> struct CopiedPixels {
    const uint8_t* src;

    __m256i vector(int32_t x) const noexcept {
        const __m256i v = load_pixels(src + 4 * x);
        return Swap ? swap_red_blue(v) : v;
    }
    __m128i quad(int32_t x) const noexcept {
        const __m128i v = load_quad(src + 4 * x);
        return Swap ? swap_red_blue(v) : v;
    }
    uint32_t pixel(int32_t x) const noexcept { return load_pixel<Swap>(src + 4 * x); }
};

// One pixel in every lane.
struct FilledPixels {
    __m256i value;

    __m256i vector(int32_t) const noexcept { return value; }
    __m128i quad(int32_t) const noexcept { return _mm256_castsi256_si128(value); }
    uint32_t pixel(int32_t) const noexcept {
        return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(value)));
    }
};

// Pixels 0 ... n - 1 of `pixels` to dst on; dst may be unaligned for cached stores.
template <class Stores, class Pixels>
void write_row(uint8_t* dst, const Pixels& pixels, int32_t n) noexcept {
    int32_t x = 0;
    for (const int32_t head = pixels_before_quads<Stores>(dst, n); x < head; ++x)
        Stores::put_pixel(dst + 4 * x, pixels.pixel(x));
    if (quad_before_vectors<Stores>(dst + 4 * x, n - x)) {
        Stores::put(dst + 4 * x, pixels.quad(x));
        x += pixels_per_quad;
    }
    for (; x + pixels_per_vector <= n; x += pixels_per_vector)
        Stores::put(dst + 4 * x, pixels.vector(x));
    if (Stores::aligned && x + pixels_per_quad <= n) {
        Stores::put(dst + 4 * x, pixels.quad(x));
        x += pixels_per_quad;
    }
    for (; x < n; ++x)
        Stores::put_pixel(dst + 4 * x, pixels.pixel(x));
}

// n pixels from src to dst, with bytes 0 and 2 of each exchanged when `swap`; src may be
// unaligned.
template <class Stores>
void copy_row(uint8_t* dst, const uint8_t* src, int32_t n, bool swap) noexcept {
    if (swap)
        write_row<Stores>(dst, CopiedPixels<true>{src}, n);
    else
        write_row<Stores>(dst, CopiedPixels<false>{src}, n);
}

// n copies of the pixel in every lane of `pixel` from dst on.
template <class Stores> void fill_row(uint8_t* dst, __m256i pixel, int32_t n) noexcept {
    write_row<Stores>(dst, FilledPixels{pixel}, n);
}

OutputRows output_rows(const TileJob& job, const TileRect& rect) noexcept {
    const int64_t offset = int64_t{rect.y0} * job.stride + int64_t{4} * rect.x0;
    return {job.pixels + offset, job.stride, rect.width, rect.height, job.streaming_stores};
}

uint8_t* buffer_row(TileBuffer& buffer, int32_t row) noexcept {
    return reinterpret_cast<uint8_t*>(buffer.pixels + row * tile_size);
}
const uint8_t* buffer_row(const TileBuffer& buffer, int32_t row) noexcept {
    return reinterpret_cast<const uint8_t*>(buffer.pixels + row * tile_size);
}

// Whether the tile's rows take streaming stores: full-width rows of whole, aligned pixels.
bool rows_stream(const OutputRows& rows) noexcept {
    const auto first = reinterpret_cast<uintptr_t>(rows.first);
    const auto stride = static_cast<uintptr_t>(rows.stride);
    return rows.streaming && rows.width == tile_size && ((first | stride) & (pixel_bytes - 1)) == 0;
}

// Runs `write(stores)` with the stores the tile's rows allow.
template <class Write> void with_row_stores(const OutputRows& rows, Write write) {
    if (rows_stream(rows))
        write(StreamingStores{});
    else
        write(CachedStores{});
}

// Clear or load: the tile's starting pixels.
void start_tile(const TileJob& job, TileBuffer& buffer, const TileRect& rect) noexcept {
    if (job.clear) {
        const __m256i colour = _mm256_set1_epi32(static_cast<int32_t>(job.clear_color));
        for (int32_t i = 0; i < tile_size * tile_size; i += pixels_per_vector)
            _mm256_store_si256(reinterpret_cast<__m256i*>(buffer.pixels + i), colour);
        return;
    }
    const OutputRows rows = output_rows(job, rect);
    const bool swap = job.bgra;
    for (int32_t r = 0; r < rows.height; ++r)
        copy_row<CachedStores>(buffer_row(buffer, r), rows.row(r), rows.width, swap);
}

void store_tile(const TileJob& job, const TileBuffer& buffer, const TileRect& rect) noexcept {
    const OutputRows rows = output_rows(job, rect);
    const bool swap = job.bgra;
    with_row_stores(rows, [rows, swap, &buffer]<class Stores>(Stores) {
        for (int32_t r = 0; r < rows.height; ++r)
            copy_row<Stores>(rows.row(r), buffer_row(buffer, r), rows.width, swap);
    });
}

// A tile that no primitive touches: with clearing on, the clear colour in the output's byte
// order straight to its rows; otherwise nothing, since loading and storing the tile leaves every
// byte as it was (a BGRA tile's two red-blue exchanges cancel).
void finish_empty_tile(const TileJob& job, const TileRect& rect) noexcept {
    if (!job.clear)
        return;
    const uint32_t colour = job.bgra ? swap_red_blue(job.clear_color) : job.clear_color;
    const __m256i pixel = _mm256_set1_epi32(static_cast<int32_t>(colour));
    const OutputRows rows = output_rows(job, rect);
    with_row_stores(rows, [rows, pixel]<class Stores>(Stores) {
        for (int32_t r = 0; r < rows.height; ++r)
            fill_row<Stores>(rows.row(r), pixel, rows.width);
    });
}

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
        for (uint32_t i = list.begin; i < list.end; ++i)
            _mm_prefetch(reinterpret_cast<const char*>(&bins.primitives[ids[i]].opaque),
                         _MM_HINT_T0);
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

// Where a tile's drawing starts, and where its lists are found.
struct TileScan {
    DrawStart start;
    bool empty;          // no chunk lists an entry for the tile
    bool in_window;      // the window holds every list from the start's on
    uint32_t start_list; // the start's list in the window, when in_window
};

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

// Draws the tile's primitives in submission order; records are fetched ahead across the
// chunks' lists, which are short on many threads. A record is fetched `record_lead` draws ahead
// and its command `command_lead` draws ahead, since finding the command reads the record: most
// records were written on other cores, and a draw is often shorter than the wait for one.
constexpr int record_lead = 4;
constexpr int command_lead = 2;

template <class Entries>
void draw_entries(const FrameState& frame, TileBuffer& buffer, const TileRect& rect,
                  Entries& entries) noexcept {
    const Primitive* ahead[record_lead + 1];
    for (const Primitive*& entry : ahead)
        entry = entries.next();
    for (int i = 1; i < record_lead; ++i)
        if (ahead[i] != nullptr)
            prefetch_primitive(*ahead[i]);
    while (const Primitive* prim = ahead[0]) {
        if (ahead[record_lead] != nullptr)
            prefetch_primitive(*ahead[record_lead]);
        if (ahead[command_lead] != nullptr)
            prefetch_command(frame, *ahead[command_lead]);
        CBR_INVARIANT(primitive_is_drawable(frame, *prim),
                      "binned primitive names a layer, command or glyph slot that is not there");
        draw_primitive(frame, *prim, buffer.pixels, rect.x0, rect.y0);
        for (int i = 0; i < record_lead; ++i)
            ahead[i] = ahead[i + 1];
        ahead[record_lead] = entries.next();
    }
}

} // namespace

DrawStart occlusion_scan(const TileJob& job, uint64_t tile, const TileRect& rect) noexcept {
    ScanWindow window;
    return scan_tile(job, tile, rect, window).start;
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
