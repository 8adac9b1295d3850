// Texture sampling: four texel formats, repeat wrapping, nearest and bilinear filtering.
#include "shade/glyph_sample.h"
#include "shade/shade.h"

#include <cmath>
#include <cstring>

namespace cobrin::shade {

namespace {

using namespace glyph_detail;

// Any other format value is accepted too: it takes the default branches below, as one 32-bit float
// per texel.
enum TexelFormat : std::int32_t { Rgba8 = 0, R8 = 1, RgbaF32 = 2 };

// Byte offsets of eight texels as two vectors of four signed 64-bit values (lanes 0-3, 4-7).
struct Offsets {
    __m256i lo, hi;

    Offsets plus(std::int64_t bytes) const {
        const __m256i b = _mm256_set1_epi64x(bytes);
        return {_mm256_add_epi64(lo, b), _mm256_add_epi64(hi, b)};
    }
    void store(std::int64_t out[8]) const {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), hi);
    }
};

// iy * stride + ix * bytes_per_texel, in 64 bits. ix and iy are in-grid indices (>= 0).
Offsets texel_offsets(i32x8 ix, i32x8 iy, std::int32_t stride, int texel_shift) {
    const __m256i s = _mm256_set1_epi64x(stride);
    const __m128i shift = _mm_cvtsi32_si128(texel_shift);
    const auto half = [&](__m128i x, __m128i y) {
        // The multiply takes the low 32 bits of each 64-bit lane and keeps the full signed
        // product, so row 40000 at stride 65536 gives 2621440000, which would not fit in 32 bits.
        const __m256i row = _mm256_mul_epi32(_mm256_cvtepi32_epi64(y), s);
        const __m256i col = _mm256_sll_epi64(_mm256_cvtepi32_epi64(x), shift);
        return _mm256_add_epi64(row, col);
    };
    return {half(_mm256_castsi256_si128(ix.v), _mm256_castsi256_si128(iy.v)),
            half(_mm256_extracti128_si256(ix.v, 1), _mm256_extracti128_si256(iy.v, 1))};
}

// 32-bit words at eight byte offsets (unaligned reads are fine for gathers).
i32x8 gather_words(const std::uint8_t* base, const Offsets& at) {
    const int* b = reinterpret_cast<const int*>(base);
    // Scale 1 makes the offsets count bytes rather than ints.
    const __m128i lo = _mm256_i64gather_epi32(b, at.lo, 1);
    const __m128i hi = _mm256_i64gather_epi32(b, at.hi, 1);
    return i32x8(_mm256_set_m128i(hi, lo));
}

// Single bytes at eight byte offsets, zero-extended.
i32x8 gather_bytes(const std::uint8_t* base, const Offsets& at) {
    alignas(32) std::int64_t off[8];
    at.store(off);
    alignas(32) std::int32_t bytes[8];
    // Read one byte at a time: a 4-byte gather at the last texel would run three bytes past it.
    for (int j = 0; j < 8; ++j) {
        bytes[j] = base[off[j]];
    }
    return i32x8::load(bytes);
}

f32x8 byte_channel(i32x8 word, int shift) {
    return to_float(shift_right_logical(word, shift) & i32x8(0xFF)) * k255;
}

// Log2 of the texel size in bytes, used as a shift on the column: RgbaF32 has 16-byte texels, so
// column 3 starts at byte 48.
int texel_shift(std::int32_t format) {
    switch (format) {
    case Rgba8:
        return 2;
    case R8:
        return 0;
    case RgbaF32:
        return 4;
    default:
        return 2;
    }
}

// byte_channel of each byte, with the shifts and masks that a byte needs.
Rgba rgba8_colour(i32x8 w) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    const auto channel = [](__m256i byte) { return to_float(i32x8(byte)) * k255; };
    return {channel(_mm256_and_si256(w.v, low)),
            channel(_mm256_and_si256(_mm256_srli_epi32(w.v, 8), low)),
            channel(_mm256_and_si256(_mm256_srli_epi32(w.v, 16), low)),
            channel(_mm256_srli_epi32(w.v, 24))};
}

Rgba fetch(const cbr_texture& t, const Offsets& at) {
    switch (t.format) {
    case Rgba8:
        return rgba8_colour(gather_words(t.texels, at));
    case R8:
        return {to_float(gather_bytes(t.texels, at)) * k255, 0.0f, 0.0f, 1.0f};
    case RgbaF32:
        return {float_from_bits(gather_words(t.texels, at)),
                float_from_bits(gather_words(t.texels, at.plus(4))),
                float_from_bits(gather_words(t.texels, at.plus(8))),
                float_from_bits(gather_words(t.texels, at.plus(12)))};
    default:
        return {float_from_bits(gather_words(t.texels, at)), 0.0f, 0.0f, 1.0f};
    }
}

Rgba fetch(const cbr_texture& t, i32x8 ix, i32x8 iy) {
    return fetch(t, texel_offsets(ix, iy, t.stride, texel_shift(t.format)));
}

// Filter coordinate x = u * n + (-0.5), its floor and its weight in 1/256 steps.
struct Taps {
    f32x8 first; // floor
    f32x8 weight;
};
Taps bilinear_taps(f32x8 u, std::int32_t n) {
    const f32x8 x = u * static_cast<float>(n) + (-0.5f);
    const f32x8 x0 = floor(x);
    // For u = 0.3 and n = 4, x is 0.7, so the floor is 0 and the weight rint(179.2) / 256 =
    // 179/256. A fraction close to 1 can round up to a weight of exactly 1, which selects the
    // second tap alone.
    return {x0, rint((x - x0) * 256.0f) * weight_step};
}

bool single_texel(const cbr_texture& t) {
    return t.width == 1 && t.height == 1;
}

// The fields of a texture record that a lookup reads, copied once for a batch of lookups: held
// in registers, which the stores of the results (that might alias the record) would not allow.
struct TextureView {
    const std::uint8_t* texels;
    std::int32_t width, height, stride, format, filter;
    bool windows; // windows_apply
};

// RGBA8 texel rows through plain reads. A pixel row of a group (lanes 0-3, lanes 4-7) takes its
// taps from one texel row (and, bilinear, the next) when its lanes share that row and their
// columns, with the taps to their right, lie in a window of eight texels of the grid: one
// 32-byte read per texel row and a lane permutation then give the words that the gathers read.
struct TexelWindows {
    const std::uint8_t* top;    // lanes 0-3: the window's first texel in their row
    const std::uint8_t* bottom; // lanes 4-7
    __m256i column;             // each lane's column inside its window
};

// Truncation keeps the in-grid values of first taps (floor values; the sizes are exact as
// floats) and makes every other one (negative, beyond int32, NaN) negative or too large for the
// unsigned bounds below.
__m256i at_most(__m256i x, std::int32_t most) {
    return _mm256_cmpeq_epi32(_mm256_min_epu32(x, _mm256_set1_epi32(most)), x);
}

// The rows' half of texel_windows, the same for every lookup with the same y0: whether each lane's
// y0 lies in [0, H - 1 - down] (`down` taps below it) and its pixel row's lanes share their row,
// and the rows of lanes 0 and 4 in every lane of their half.
struct WindowRows {
    __m256i row, fits;
};

WindowRows window_rows(const TextureView& t, f32x8 y0, int down) {
    const __m256i iy = _mm256_cvttps_epi32(y0.v);
    const __m256i row = _mm256_permutevar8x32_epi32(iy, _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4));
    return {row, _mm256_and_si256(at_most(iy, t.height - 1 - down), _mm256_cmpeq_epi32(iy, row))};
}

// x0 are the lanes' first taps (floor values) and `right` the taps each lane also reads to the
// right. Every lane's taps must lie in the grid unwrapped, x0 in [0, W - 1 - right] and y0 as
// `rows` tests it: an in-grid index wraps to itself. Requires W >= 8, so the windows start inside
// the rows.
[[gnu::always_inline]] inline bool
texel_windows(const TextureView& t, f32x8 x0, const WindowRows& rows, int right, TexelWindows& w) {
    const __m256i ix = _mm256_cvttps_epi32(x0.v);
    const __m256i first = _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4);
    const __m256i last = _mm256_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7);
    const __m256i least = _mm256_min_epi32(_mm256_permutevar8x32_epi32(ix, first),
                                           _mm256_permutevar8x32_epi32(ix, last));
    // A window never reaches past the row's last texel.
    const __m256i start = _mm256_min_epi32(least, _mm256_set1_epi32(t.width - 8));
    const __m256i column = _mm256_sub_epi32(ix, start);
    const __m256i fits = _mm256_and_si256(
        _mm256_and_si256(at_most(ix, t.width - 1 - right), rows.fits), at_most(column, 7 - right));
    if (_mm256_movemask_epi8(fits) != -1) {
        return false;
    }
    // row * stride + start * 4 in 64 bits, for lanes 0 and 4 (64-bit lanes 0 and 2).
    const __m256i offsets = _mm256_add_epi64(
        _mm256_mul_epi32(rows.row, _mm256_set1_epi64x(t.stride)),
        _mm256_slli_epi64(_mm256_and_si256(start, _mm256_set1_epi64x(0xFFFFFFFF)), 2));
    w.top = t.texels + _mm_cvtsi128_si64(_mm256_castsi256_si128(offsets));
    w.bottom = t.texels + _mm_cvtsi128_si64(_mm256_extracti128_si256(offsets, 1));
    w.column = column;
    return true;
}

__m256i read_window(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Lanes 0-3 from window `top`, lanes 4-7 from window `bottom`, at their columns.
i32x8 window_words(__m256i top, __m256i bottom, __m256i column) {
    return i32x8(_mm256_blend_epi32(_mm256_permutevar8x32_epi32(top, column),
                                    _mm256_permutevar8x32_epi32(bottom, column), 0xF0));
}

// Whether the window reads may serve an RGBA8 texture: rows of at least eight texels, two rows
// for the bilinear taps, and sizes for which float tap positions are exact (so that in-grid taps
// need no wrapping).
bool windows_apply(const cbr_texture& t) {
    return t.format == Rgba8 && t.width >= 8 && t.width <= exact_size && t.height <= exact_size &&
           (t.filter == 0 || t.height >= 2);
}

TextureView view_of(const cbr_texture& t) {
    return {t.texels, t.width, t.height, t.stride, t.format, t.filter, windows_apply(t)};
}

// The bilinear RGBA8 colour of four taps' texel words, as rgba8_colour, bilinear and
// round_to_16_bits form it, one channel at a time.
[[gnu::always_inline]] inline Rgba rgba8_bilinear(i32x8 w00, i32x8 w10, i32x8 w01, i32x8 w11,
                                                  f32x8 fx, f32x8 fy) {
    const auto channel = [&](auto byte) {
        const auto value = [&](i32x8 w) { return to_float(i32x8(byte(w.v))) * k255; };
        return round_to_16_bits(bilinear(value(w00), value(w10), value(w01), value(w11), fx, fy));
    };
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i green =
        _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1, 1, -1, -1, -1,
                         5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
    const __m256i blue =
        _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1, 2, -1, -1,
                         -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
    Rgba out;
    out.r = channel([&](__m256i w) { return _mm256_and_si256(w, low); });
    out.g = channel([&](__m256i w) { return _mm256_shuffle_epi8(w, green); });
    out.b = channel([&](__m256i w) { return _mm256_shuffle_epi8(w, blue); });
    // Four opaque taps give 1 exactly: 255 * k255 rounds to 1, a lerp between equal values
    // returns them (t * 0 is 0 for a finite weight), and 65535 * k65535 is 1.
    const __m256i taps =
        _mm256_and_si256(_mm256_and_si256(w00.v, w10.v), _mm256_and_si256(w01.v, w11.v));
    if (_mm256_testc_si256(taps, _mm256_set1_epi32(static_cast<int>(0xFF000000u)))) {
        out.a = 1.0f;
    } else {
        out.a = channel([](__m256i w) { return _mm256_srli_epi32(w, 24); });
    }
    return out;
}

constexpr std::uint8_t magenta_texel[4] = {0xFF, 0x00, 0xFF, 0xFF};
constexpr cbr_texture magenta = {magenta_texel, 1, 1, 4, Rgba8, 1, 0};

} // namespace

const cbr_texture& default_texture() noexcept {
    return magenta;
}

// An out-of-range slot gets the magenta texel without touching the array, which must hold
// CBR_TEXTURE_SLOTS entries.
const cbr_texture& slot_texture(const cbr_texture* textures, std::uint32_t slot) noexcept {
    return slot < CBR_TEXTURE_SLOTS ? textures[slot] : magenta;
}

// Repeat wrapping of an already floored position; n must be at least 1. With n = 4, t = -1 gives
// -1 - (-1) * 4 = 3 and t = 5 gives 1.
i32x8 wrap_texel_index(f32x8 t, std::int32_t n) noexcept {
    const float N = static_cast<float>(n);
    const float r = 1.0f / N;
    f32x8 m = t - floor(t * r) * N;
    // The rounded reciprocal can put the floor one off near a multiple of N. If t = N scales to
    // just under 1, m comes out as N, and this step brings it back to 0; the next line handles the
    // opposite case.
    m = select(m >= N, m - N, m);
    m = select(m < 0.0f, m + N, m);
    // NaN becomes 0 here, as do infinite positions, whose subtraction above yields NaN.
    m = clamp(m, 0.0f, N + (-1.0f));
    // m is now >= 0 and not NaN, so a negative truncation means it exceeded the int32 range.
    const i32x8 index = truncate_to_int(m);
    // Above 2^24 the float size may round up: n = 16777219 becomes 16777220, so the integer limit
    // is needed as well.
    const i32x8 last = n - 1;
    return select(index < 0, last, min(index, last));
}

namespace {

// The taps of a bilinear lookup that leaves the grid or the windows: wrapped and gathered.
[[gnu::noinline]] void wrapped_taps(const cbr_texture& texture, const Taps& tx, const Taps& ty,
                                    Rgba (&c)[4]) {
    const std::int32_t W = texture.width;
    const std::int32_t H = texture.height;
    const i32x8 ix0 = wrap_texel_index(tx.first, W);
    const i32x8 ix1 = wrap_texel_index(tx.first + 1.0f, W);
    const i32x8 iy0 = wrap_texel_index(ty.first, H);
    const i32x8 iy1 = wrap_texel_index(ty.first + 1.0f, H);
    c[0] = fetch(texture, ix0, iy0);
    c[1] = fetch(texture, ix1, iy0);
    c[2] = fetch(texture, ix0, iy1);
    c[3] = fetch(texture, ix1, iy1);
}

[[gnu::noinline]] Rgba wrapped_nearest(const cbr_texture& texture, f32x8 x, f32x8 y) {
    return fetch(texture, wrap_texel_index(x, texture.width), wrap_texel_index(y, texture.height));
}

// A batch's last bilinear v and its taps and window rows: the groups of a row pair of an image
// that is not turned share their v, and the same bits give the same taps.
struct RowCache {
    f32x8 v;
    Taps ty;
    WindowRows rows{};
    bool valid = false;
};

// sample_texture of `texture`, whose fields `t` holds; `cache` may be null.
[[gnu::always_inline]] inline Rgba sample(const cbr_texture& texture, const TextureView& t, f32x8 u,
                                          f32x8 v, RowCache* cache) {
    const std::int32_t W = t.width;
    const std::int32_t H = t.height;
    if (W == 1 && H == 1) {
        return fetch(texture, i32x8(0), i32x8(0));
    }
    if (t.filter == 0) {
        const f32x8 x = floor(u * static_cast<float>(W));
        const f32x8 y = floor(v * static_cast<float>(H));
        TexelWindows w;
        if (t.windows && texel_windows(t, x, window_rows(t, y, 0), 0, w)) {
            return rgba8_colour(window_words(read_window(w.top), read_window(w.bottom), w.column));
        }
        return wrapped_nearest(texture, x, y);
    }
    const Taps tx = bilinear_taps(u, W);
    if (t.format == R8) {
        // Its R channel is what the one-channel path returns; G, B and A filter the constant
        // taps 0 and 1 with the same weights (a NaN weight gives NaN).
        const Taps ty = bilinear_taps(v, H);
        const f32x8 zero = round_to_16_bits(bilinear(0.0f, 0.0f, 0.0f, 0.0f, tx.weight, ty.weight));
        return {sample_texture_filtered(texture, u, v), zero, zero,
                round_to_16_bits(bilinear(1.0f, 1.0f, 1.0f, 1.0f, tx.weight, ty.weight))};
    }
    Taps ty;
    WindowRows rows{};
    if (cache != nullptr && cache->valid &&
        _mm256_movemask_epi8(
            _mm256_cmpeq_epi32(_mm256_castps_si256(v.v), _mm256_castps_si256(cache->v.v))) == -1) {
        ty = cache->ty;
        rows = cache->rows;
    } else {
        ty = bilinear_taps(v, H);
        if (t.windows) {
            rows = window_rows(t, ty.first, 1);
        }
        if (cache != nullptr) {
            *cache = {v, ty, rows, true};
        }
    }
    TexelWindows w;
    // Unwrapped, the second taps are the next column and row.
    if (t.windows && texel_windows(t, tx.first, rows, 1, w)) {
        const std::int64_t stride = t.stride;
        const __m256i top0 = read_window(w.top), bottom0 = read_window(w.bottom);
        const __m256i top1 = read_window(w.top + stride);
        const __m256i bottom1 = read_window(w.bottom + stride);
        const __m256i next = _mm256_add_epi32(w.column, _mm256_set1_epi32(1));
        return rgba8_bilinear(window_words(top0, bottom0, w.column),
                              window_words(top0, bottom0, next),
                              window_words(top1, bottom1, w.column),
                              window_words(top1, bottom1, next), tx.weight, ty.weight);
    }
    Rgba c[4]; // c00, c10, c01, c11
    wrapped_taps(texture, tx, ty, c);
    const f32x8 fx = tx.weight, fy = ty.weight;
    Rgba out = {bilinear(c[0].r, c[1].r, c[2].r, c[3].r, fx, fy),
                bilinear(c[0].g, c[1].g, c[2].g, c[3].g, fx, fy),
                bilinear(c[0].b, c[1].b, c[2].b, c[3].b, fx, fy),
                bilinear(c[0].a, c[1].a, c[2].a, c[3].a, fx, fy)};
    if (t.format == Rgba8 || t.format == R8) {
        out = {round_to_16_bits(out.r), round_to_16_bits(out.g), round_to_16_bits(out.b),
               round_to_16_bits(out.a)};
    }
    return out;
}

} // namespace

Rgba sample_texture(const cbr_texture& texture, f32x8 u, f32x8 v) noexcept {
    return sample(texture, view_of(texture), u, v, nullptr);
}

void sample_texture(const cbr_texture& texture, const f32x8* u, const f32x8* v, Rgba* out,
                    int count) noexcept {
    const TextureView t = view_of(texture);
    RowCache cache;
    for (int i = 0; i < count; ++i) {
        out[i] = sample(texture, t, u[i], v[i], &cache);
    }
}

void prefetch_texture_span(const cbr_texture& texture, float u0, float v0, float u1,
                           float v1) noexcept {
    if (single_texel(texture)) {
        return;
    }
    const std::int32_t W = texture.width;
    const std::int32_t H = texture.height;
    const int shift = texel_shift(texture.format);
    // Texel columns and rows of the ends, kept inside the grid (clamp maps NaN to 0).
    const auto column = [&](float u) {
        return static_cast<std::int64_t>(
            clamp(u * static_cast<float>(W) + (-0.5f), 0.0f, static_cast<float>(W - 1)));
    };
    const auto row = [&](float v) {
        return static_cast<std::int64_t>(
            clamp(v * static_cast<float>(H) + (-0.5f), 0.0f, static_cast<float>(H - 1)));
    };
    const std::int64_t c0 = column(u0), c1 = column(u1);
    const std::int64_t first = (c0 < c1 ? c0 : c1) << shift;
    const std::int64_t last = ((c0 < c1 ? c1 : c0) + 1) << shift;
    const std::int64_t r0 = row(v0), r1 = row(v1);
    constexpr std::int64_t line = 64, most_lines = 16;
    const std::int64_t end = last - first > most_lines * line ? first + most_lines * line : last;
    for (std::int64_t r = (r0 < r1 ? r0 : r1), rl = (r0 < r1 ? r1 : r0) + 1; r <= rl && r < H;
         ++r) {
        const std::uint8_t* p = texture.texels + r * std::int64_t{texture.stride};
        for (std::int64_t b = first; b < end + line; b += line) {
            // The last lines may lie past the buffer: a prefetch never faults, and the address
            // is formed as an integer.
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + b),
                         _MM_HINT_T0);
        }
    }
}

// Both rows' two taps by one 4-byte read per lane: the read runs two bytes past the second tap,
// and the grid bounds keep it before the last row, which begins at least W bytes later.
f32x8 glyph_sample_gathered(const cbr_texture& t, f32x8 x0, f32x8 y0, f32x8 fx, f32x8 fy) noexcept {
    const i32x8 ix = truncate_to_int(x0);
    const i32x8 iy = truncate_to_int(y0);
    const Offsets top = texel_offsets(ix, iy, t.stride, 0);
    const Offsets bottom = top.plus(t.stride);
    const i32x8 row0 = gather_words(t.texels, top);
    const i32x8 row1 = gather_words(t.texels, bottom);
    const f32x8 c00 = byte_channel(row0, 0);
    const f32x8 c10 = byte_channel(row0, 8);
    const f32x8 c01 = byte_channel(row1, 0);
    const f32x8 c11 = byte_channel(row1, 8);
    return round_to_16_bits(bilinear(c00, c10, c01, c11, fx, fy));
}

f32x8 glyph_sample_wrapped(const cbr_texture& texture, f32x8 x0, f32x8 y0, f32x8 fx,
                           f32x8 fy) noexcept {
    const std::int32_t W = texture.width;
    const std::int32_t H = texture.height;
    const i32x8 ix0 = wrap_texel_index(x0, W);
    const i32x8 ix1 = wrap_texel_index(x0 + 1.0f, W);
    const i32x8 iy0 = wrap_texel_index(y0, H);
    const i32x8 iy1 = wrap_texel_index(y0 + 1.0f, H);
    const auto tap = [&](i32x8 column, i32x8 row) {
        return to_float(
                   gather_bytes(texture.texels, texel_offsets(column, row, texture.stride, 0))) *
               k255;
    };
    return round_to_16_bits(
        bilinear(tap(ix0, iy0), tap(ix1, iy0), tap(ix0, iy1), tap(ix1, iy1), fx, fy));
}

namespace {

// The 2^-20 that the settling of run groups allows for the blend's rounding, and the 16-bit
// rounding of a value (both monotone).
constexpr float blend_slack = 0x1p-20f;

float rounded_16_bits(float v) {
    return std::nearbyint(v * 65535.0f) * k65535;
}

// The most and the least that a sample whose taps are all at most (at least) `byte` can be.
float sample_at_most(std::int32_t byte) {
    return rounded_16_bits(static_cast<float>(byte) * k255 + blend_slack);
}
float sample_at_least(std::int32_t byte) {
    return rounded_16_bits(static_cast<float>(byte) * k255 - blend_slack);
}

// A byte near limit * 255, where the searches below start.
std::int32_t byte_near(float limit) {
    const float b = limit * 255.0f;
    if (!(b >= 0.0f)) {
        return 0;
    }
    return b >= 255.0f ? 255 : static_cast<std::int32_t>(b);
}

// The bounds of eight bytes at once, each as its scalar form forms it.
f32x8 rounded_16_bits(f32x8 v) {
    return rint(v * 65535.0f) * k65535;
}
f32x8 samples_at_most(i32x8 bytes) {
    return rounded_16_bits(to_float(bytes) * k255 + blend_slack);
}
f32x8 samples_at_least(i32x8 bytes) {
    return rounded_16_bits(to_float(bytes) * k255 - blend_slack);
}

// Eight bytes around `limit` * 255, clamped to the bytes: the bounds change by about 1/255 a
// byte and lie within 2^-16 of byte / 255, so the byte sought is nearly always among them.
i32x8 bytes_around(float limit) {
    const i32x8 steps(_mm256_setr_epi32(-3, -2, -1, 0, 1, 2, 3, 4));
    return min(max(i32x8(byte_near(limit)) + steps, i32x8(0)), i32x8(255));
}

std::int32_t search_low(float lo) {
    std::int32_t low = byte_near(lo);
    while (low >= 0 && !(sample_at_most(low) <= lo)) {
        --low;
    }
    while (low < 255 && sample_at_most(low + 1) <= lo) {
        ++low;
    }
    return low;
}

std::int32_t search_high(float hi) {
    std::int32_t high = byte_near(hi);
    while (high <= 255 && !(sample_at_least(high) >= hi)) {
        ++high;
    }
    while (high > 0 && sample_at_least(high - 1) >= hi) {
        --high;
    }
    return high;
}

} // namespace

SettlingBytes settling_bytes(float lo, float hi) noexcept {
    // Both bounds rise with the byte. Of eight bytes around each limit, the last that holds for
    // lo and the first that holds for hi are the answers unless the search may go on past the
    // eight (then the scalar searches step to them).
    const i32x8 around_lo = bytes_around(lo);
    const unsigned low_bits = (samples_at_most(around_lo) <= lo).bits();
    std::int32_t low;
    if (low_bits == 0) {
        low = around_lo.lane(0) == 0 ? -1 : search_low(lo);
    } else if (low_bits == 0xFF) {
        low = around_lo.lane(7) == 255 ? 255 : search_low(lo);
    } else {
        low = around_lo.lane(31 - __builtin_clz(low_bits));
    }
    const i32x8 around_hi = bytes_around(hi);
    const unsigned high_bits = (samples_at_least(around_hi) >= hi).bits();
    std::int32_t high;
    if (high_bits == 0) {
        high = around_hi.lane(7) == 255 ? 256 : search_high(hi);
    } else if (high_bits == 0xFF) {
        high = around_hi.lane(0) == 0 ? 0 : search_high(hi);
    } else {
        high = around_hi.lane(__builtin_ctz(high_bits));
    }
    return {low, high};
}

f32x8 sample_texture_filtered(const cbr_texture& texture, f32x8 u, f32x8 v) noexcept {
    if (!GlyphSampler::applies(texture)) {
        return sample_texture(texture, u, v).r;
    }
    f32x8 out;
    GlyphSampler(texture).sample(u, v, never_settled, out);
    return out;
}

} // namespace cobrin::shade
