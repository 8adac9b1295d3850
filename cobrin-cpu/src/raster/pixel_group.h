// Pixel groups: 4 x 2 pixels starting at a column that is a multiple of 4 and an even row,
// processed as eight lanes (lane j: column j % 4, row j / 4) with an 8-bit lane mask.
// Which lanes a primitive covers, and how eight source colours become packed pixels that are
// blended into a tile.
//
// A tile is the 4096 pixels of a TileBuffer: 64 rows of 64, pixel (x, y) of the tile whose
// top-left pixel is (tx0, ty0) at entry (y - ty0) * 64 + (x - tx0). A packed pixel is
// R | G << 8 | B << 16 | A << 24, straight alpha.
#pragma once

#include "raster/frame_state.h"
#include "raster/primitive.h"
#include "shade/shade.h"
#include "shade/wide.h"

#include <cstdint>
#include <cstring>

namespace cobrin {

inline constexpr int32_t tile_pixels = 64; // a tile's row length and height

// Lanes of group (gx, y) inside [xs, xe) x [ys, ye). The caller guarantees gx < xe, y < ye and
// y + 1 >= ys.
inline uint8_t bounds_mask(int32_t gx, int32_t y, int32_t xs, int32_t ys, int32_t xe,
                           int32_t ye) noexcept {
    uint8_t rows = 0;
    if (y >= ys)
        rows |= 0x0F;
    if (int64_t{y} + 1 < ye)
        rows |= 0xF0;
    // In 64 bits: the group's last columns may lie past the largest int32.
    const int64_t x = gx;
    uint8_t columns = 0;
    if (x >= xs && x + 4 <= xe) {
        columns = 0xFF;
    } else {
        if (x >= xs)
            columns |= 0x11;
        for (int i = 1; i < 4; ++i) {
            if (x + i >= xs && x + i < xe)
                columns |= static_cast<uint8_t>(0x11 << i);
        }
    }
    return rows & columns;
}

// Whether every pixel of the non-empty rectangle [x0, x1) x [y0, y1) lies inside all four edges.
// Each edge is tested at the rectangle's corner pixel where it is least: the right column when
// a < 0, the bottom row when b < 0. That is a * x0 + min(a, 0) * (x1 - 1 - x0), and likewise for
// b, in one product each; the sum is the same integer.
[[gnu::always_inline]] inline bool covers_rect(const Primitive& prim, int32_t x0, int32_t y0,
                                               int32_t x1, int32_t y1) noexcept {
    const int64_t right = int64_t{x1} - 1, bottom = int64_t{y1} - 1;
    bool inside = true;
    for (const Edge& e : prim.edges) {
        const int64_t x = e.a < 0 ? right : x0;
        const int64_t y = e.b < 0 ? bottom : y0;
        inside &= e.a * x + e.b * y + e.c > 0;
    }
    return inside;
}

// Lanes of group (gx, y) inside all four edge functions (E > 0).
uint8_t edge_mask(const Primitive& prim, int32_t gx, int32_t y) noexcept;

// Lanes of group (gx, y) whose pixel square, borders included, touches a set cell of the 8 x 8
// region grid over a frame of width x height (both at least 1).
uint8_t region_mask_bits(uint64_t region_mask, int32_t width, int32_t height, int32_t gx,
                         int32_t y) noexcept;

// The command's clip shape at the group's pixel centres: not clipped (all lanes, coverage 1)
// when the command has none, else the lanes whose coverage is above 0 and the coverage.
inline shade::ClipCoverage clip_coverage(const LayerState& layer, const cbr_draw_cmd& command,
                                         int32_t gx, int32_t y) noexcept {
    const shade::WordArray clip_words{layer.clip_words.data(), layer.clip_words.size()};
    return shade::clip_shape_coverage(clip_words, command.clip_shape, gx, y);
}

// q(c) = (floor(clamp(c, 0, 1) * 4096) * 255 + 2047) >> 12; NaN gives 0.
inline uint32_t quantize(float c) noexcept {
    const float clamped = clamp(c, 0.0f, 1.0f);
    // The product is not negative, so the conversion's truncation is its floor.
    const auto scaled = static_cast<uint32_t>(clamped * 4096.0f);
    return (scaled * 255u + 2047u) >> 12;
}

inline i32x8 quantize(f32x8 c) noexcept {
    // As in the scalar form the product is not negative, so truncation is its floor; and
    // x * 255 is (x << 8) - x, without the slow 32-bit multiply.
    const i32x8 scaled = truncate_to_int(clamp(c, 0.0f, 1.0f) * 4096.0f);
    return shift_right_logical((shift_left(scaled, 8) - scaled) + 2047, 12);
}

// Packed pixels of eight straight colours.
inline i32x8 pack_pixels(f32x8 r, f32x8 g, f32x8 b, f32x8 a) noexcept {
    return quantize(r) | shift_left(quantize(g), 8) | shift_left(quantize(b), 16) |
           shift_left(quantize(a), 24);
}

inline uint32_t pack_pixel(float r, float g, float b, float a) noexcept {
    return quantize(r) | quantize(g) << 8 | quantize(b) << 16 | quantize(a) << 24;
}

// pack_pixel of the four channels R, G, B, A at once, as i32x8 quantize forms each.
inline uint32_t pack_pixel(const float (&rgba)[4]) noexcept {
    const __m128 clamped =
        _mm_min_ps(_mm_max_ps(_mm_loadu_ps(rgba), _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128i scaled = _mm_cvttps_epi32(_mm_mul_ps(clamped, _mm_set1_ps(4096.0f)));
    const __m128i q = _mm_srli_epi32(
        _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(scaled, 8), scaled), _mm_set1_epi32(2047)), 12);
    const __m128i bytes =
        _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(q, bytes)));
}

namespace group_detail {

inline uint32_t* group_row(uint32_t* tile, int32_t tx0, int32_t ty0, int32_t gx,
                           int32_t y) noexcept {
    return tile + (y - ty0) * tile_pixels + (gx - tx0);
}

// The group's eight pixels: row y in the low half, row y + 1 in the high half.
inline __m256i load_group(const uint32_t* top) noexcept {
    const __m128i row0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
    const __m128i row1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + tile_pixels));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(row0), row1, 1);
}

inline void store_group(uint32_t* top, __m256i pixels) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(top), _mm256_castsi256_si128(pixels));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(top + tile_pixels),
                     _mm256_extracti128_si256(pixels, 1));
}

// Source over destination for the pixels of one unpacked half: four 16-bit channels per pixel.
inline __m256i blend_channels(__m256i src, __m256i dst) noexcept {
    const __m256i alpha = _mm256_shufflehi_epi16(
        _mm256_shufflelo_epi16(src, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    const __m256i inverse = _mm256_sub_epi16(_mm256_set1_epi16(255), alpha);
    // The alpha channel blends 255 (not a) with weight a: A' = (a * 255 + A * (255 - a)) / 255.
    const __m256i alpha_slot = _mm256_set1_epi64x(int64_t{0xFFFF} << 48);
    const __m256i source = _mm256_blendv_epi8(src, _mm256_set1_epi16(255), alpha_slot);
    // The two weights add up to 255, so the sum is at most 255 * 255 + 128 = 65153: unsigned
    // 16-bit lanes hold it, and the wrapping 16-bit products and sums give its exact bits.
    __m256i sum =
        _mm256_add_epi16(_mm256_mullo_epi16(source, alpha), _mm256_mullo_epi16(dst, inverse));
    sum = _mm256_add_epi16(sum, _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(sum, _mm256_set1_epi16(257));
}

} // namespace group_detail

// Blends the eight packed sources over group (gx, y) of the tile and stores the lanes of `mask`;
// the other lanes are rewritten with their own value.
inline void composite_group(uint32_t* tile, int32_t tx0, int32_t ty0, int32_t gx, int32_t y,
                            i32x8 source, uint8_t mask) noexcept {
    using namespace group_detail;
    uint32_t* top = group_row(tile, tx0, ty0, gx, y);
    const __m256i dst = load_group(top);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alpha_bytes = _mm256_srli_epi32(source.v, 24);
    __m256i blended;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha_bytes, _mm256_set1_epi32(255))) == -1) {
        blended = source.v; // an alpha of 255 yields the source exactly
    } else {
        const __m256i lo =
            blend_channels(_mm256_unpacklo_epi8(source.v, zero), _mm256_unpacklo_epi8(dst, zero));
        const __m256i hi =
            blend_channels(_mm256_unpackhi_epi8(source.v, zero), _mm256_unpackhi_epi8(dst, zero));
        blended = _mm256_packus_epi16(lo, hi);
    }
    store_group(top, _mm256_blendv_epi8(dst, blended, m32x8::from_bits(mask).as_int()));
}

// Writes `pixel` without blending into the lanes of `mask` of group (gx, y).
inline void store_lanes(uint32_t* tile, int32_t tx0, int32_t ty0, int32_t gx, int32_t y,
                        uint32_t pixel, uint8_t mask) noexcept {
    using namespace group_detail;
    uint32_t* top = group_row(tile, tx0, ty0, gx, y);
    const __m256i dst = load_group(top);
    const __m256i src = _mm256_set1_epi32(static_cast<int32_t>(pixel));
    store_group(top, _mm256_blendv_epi8(dst, src, m32x8::from_bits(mask).as_int()));
}

} // namespace cobrin
