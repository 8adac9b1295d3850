#include "lib/tile_io.h"

#include <cstring>

#include <cpuid.h>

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
    if (!Stores::aligned && n == tile_size) {
        // A whole tile row by cached stores: eight vectors, without the loop's tests.
#pragma GCC unroll 8
        for (int32_t x = 0; x < tile_size; x += pixels_per_vector)
            Stores::put(dst + 4 * x, pixels.vector(x));
        return;
    }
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

// PREFETCHW is outside the instruction set the library is built for: it is issued only where the
// processor says it has it.
bool has_prefetchw() noexcept {
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PRFCHW) != 0;
    }();
    return has;
}

constexpr uintptr_t line_bytes = 64;

} // namespace

bool output_streams(uint64_t frame_bytes, uint64_t cache_bytes, int32_t threads) noexcept {
    if (cache_bytes == 0)
        return threads > 1;
    return frame_bytes > cache_bytes / 2;
}

void claim_tile_rows(const TileJob& job, const TileRect& rect) noexcept {
    const OutputRows rows = output_rows(job, rect);
    if (rows_stream(rows) || !has_prefetchw())
        return;
    const auto bytes = static_cast<uintptr_t>(rows.width) * pixel_bytes;
    for (int32_t r = 0; r < rows.height; ++r) {
        // Every line that holds a byte of the row: from the row's first byte in steps of a line,
        // then its last byte, whose line the steps miss when the row does not start on one.
        const uint8_t* row = rows.row(r);
        for (uintptr_t b = 0; b < bytes; b += line_bytes)
            asm volatile("prefetchw %0" : : "m"(row[b]));
        asm volatile("prefetchw %0" : : "m"(row[bytes - 1]));
    }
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

} // namespace cobrin
