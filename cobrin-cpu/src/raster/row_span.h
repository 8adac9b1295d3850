// Row spans: one packed colour written to, or blended over, columns x0 ... x1 - 1 of a tile row,
// with the bytes of the group operations (composite_group, store_lanes) per pixel, the blend's
// terms formed once.
#pragma once

#include "raster/pixel_group.h"

#include <immintrin.h>

#include <cstdint>

namespace cobrin {

// One constant packed colour blended over whole rows, its terms formed once: per channel
// s * a + 128 (a * 255 + 128 for alpha, whose source is 255) and 255 - a, so that each channel
// is ((terms + d * (255 - a)) * 257) >> 16, the bytes composite_group gives. The vector terms
// serve the 16-bit lanes of a pixel's even bytes (R, B) and of its odd bytes (G, A).
struct ConstantBlend {
    __m256i source_even; // R and B terms in every 32-bit lane
    __m256i source_odd;  // G and A terms
    __m256i inverse;     // 255 - a in every 16-bit lane
    // For 255 - a below 128 (a signed byte): 255 - a in the low or the high byte of every 16-bit
    // lane and 0 in the other, so that one multiply-add of unsigned by signed bytes forms the
    // products d * (255 - a) of a pixel's even or odd bytes at once, without unpacking.
    __m256i weights_even;
    __m256i weights_odd;
    bool narrow_inverse;
    uint32_t scalar_source[4];
    uint32_t scalar_inverse;
};

inline ConstantBlend constant_blend(uint32_t pixel) noexcept {
    const uint32_t a = pixel >> 24;
    ConstantBlend blend;
    for (int ch = 0; ch < 3; ++ch)
        blend.scalar_source[ch] = (pixel >> (8 * ch) & 0xFFu) * a + 128u;
    blend.scalar_source[3] = a * 255u + 128u;
    blend.scalar_inverse = 255u - a;
    const uint32_t* t = blend.scalar_source;
    blend.source_even = _mm256_set1_epi32(static_cast<int32_t>(t[0] | t[2] << 16));
    blend.source_odd = _mm256_set1_epi32(static_cast<int32_t>(t[1] | t[3] << 16));
    blend.inverse = _mm256_set1_epi16(static_cast<int16_t>(blend.scalar_inverse));
    blend.narrow_inverse = blend.scalar_inverse < 128u;
    blend.weights_even = _mm256_set1_epi16(static_cast<int16_t>(blend.scalar_inverse));
    blend.weights_odd = _mm256_set1_epi16(static_cast<int16_t>(blend.scalar_inverse << 8));
    return blend;
}

namespace group_detail {

// One channel of every pixel in the low byte of a 16-bit lane, the blend in 16-bit lanes: as in
// blend_channels, the sum is at most 65153 and its 16-bit bits are exact.
inline __m256i blend_constant_channels(__m256i dst, __m256i source, __m256i inverse) noexcept {
    return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(dst, inverse), source),
                              _mm256_set1_epi16(257));
}

// The same from the products d * (255 - a) of one channel in every 16-bit lane.
inline __m256i blend_constant_products(__m256i products, __m256i source) noexcept {
    return _mm256_mulhi_epu16(_mm256_add_epi16(products, source), _mm256_set1_epi16(257));
}

inline __m256i join_channels(__m256i even, __m256i odd) noexcept {
    return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}

// Eight packed pixels with the constant colour blended over them.
inline __m256i blend_constant(__m256i dst, const ConstantBlend& blend) noexcept {
    const __m256i even = _mm256_and_si256(dst, _mm256_set1_epi16(0x00FF));
    const __m256i odd = _mm256_srli_epi16(dst, 8);
    return join_channels(blend_constant_channels(even, blend.source_even, blend.inverse),
                         blend_constant_channels(odd, blend.source_odd, blend.inverse));
}

// The same for 255 - a below 128: each product is at most 255 * 127, below the multiply-add's
// signed 16-bit limit, and the other byte's weight is 0.
inline __m256i blend_constant_narrow(__m256i dst, const ConstantBlend& blend) noexcept {
    const __m256i even = _mm256_maddubs_epi16(dst, blend.weights_even);
    const __m256i odd =
        _mm256_add_epi16(_mm256_maddubs_epi16(dst, blend.weights_odd), blend.source_odd);
    // (x * 257) >> 8 = x + (x >> 8) below 2^16: the odd channel's result in its high byte.
    const __m256i odd_high = _mm256_add_epi16(odd, _mm256_srli_epi16(odd, 8));
    return _mm256_blendv_epi8(blend_constant_products(even, blend.source_even), odd_high,
                              _mm256_set1_epi16(static_cast<int16_t>(0xFF00)));
}

// Blends of eight pixels: the general form, or the multiply-add form for a narrow inverse.
struct WideBlend {
    static __m256i blend(__m256i dst, const ConstantBlend& b) noexcept {
        return blend_constant(dst, b);
    }
};
struct NarrowBlend {
    static __m256i blend(__m256i dst, const ConstantBlend& b) noexcept {
        return blend_constant_narrow(dst, b);
    }
};

inline uint32_t blend_constant(uint32_t dst, const ConstantBlend& blend) noexcept {
    uint32_t out = 0;
    for (int ch = 0; ch < 4; ++ch) {
        const uint32_t d = dst >> (8 * ch) & 0xFFu;
        out |= ((blend.scalar_source[ch] + d * blend.scalar_inverse) * 257u >> 16) << (8 * ch);
    }
    return out;
}

} // namespace group_detail

// Blends the constant colour over columns x0 ... x1 - 1 of row y of the tile. The last eight
// (or four) pixels of the span are read before anything is stored, so where their step overlaps
// the steps before it, both write the blend of the same original pixels: no partial step is left.
namespace group_detail {

// Inlined into the callers' row loops: a call per row would spill the blend terms. The steps of
// eight stop short of the last eight pixels, which the last step blends: ceil(n / 8) steps.
template <class Form>
[[gnu::always_inline]] inline void blend_row(uint32_t* p, int32_t n,
                                             const ConstantBlend& blend) noexcept {
    if (n >= 8) {
        auto* const last = reinterpret_cast<__m256i*>(p + n - 8);
        const __m256i last_pixels = _mm256_loadu_si256(last);
        for (int32_t i = 0; i + 8 < n; i += 8) {
            auto* q = reinterpret_cast<__m256i*>(p + i);
            _mm256_storeu_si256(q, Form::blend(_mm256_loadu_si256(q), blend));
        }
        _mm256_storeu_si256(last, Form::blend(last_pixels, blend));
        return;
    }
    if (n >= 4) {
        auto* const first = reinterpret_cast<__m128i*>(p);
        auto* const last = reinterpret_cast<__m128i*>(p + n - 4);
        const __m256i first_pixels = _mm256_zextsi128_si256(_mm_loadu_si128(first));
        const __m256i last_pixels = _mm256_zextsi128_si256(_mm_loadu_si128(last));
        _mm_storeu_si128(first, _mm256_castsi256_si128(Form::blend(first_pixels, blend)));
        _mm_storeu_si128(last, _mm256_castsi256_si128(Form::blend(last_pixels, blend)));
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        p[i] = blend_constant(p[i], blend);
}

} // namespace group_detail

[[gnu::always_inline]] inline void blend_row(uint32_t* tile, int32_t tx0, int32_t ty0, int32_t y,
                                             int32_t x0, int32_t x1,
                                             const ConstantBlend& blend) noexcept {
    uint32_t* const p = tile + (y - ty0) * tile_pixels + (x0 - tx0);
    if (blend.narrow_inverse)
        group_detail::blend_row<group_detail::NarrowBlend>(p, x1 - x0, blend);
    else
        group_detail::blend_row<group_detail::WideBlend>(p, x1 - x0, blend);
}

// blend_row in a form chosen once for many rows (with_blend_form), not row by row.
template <class Form>
[[gnu::always_inline]] inline void blend_row(Form, uint32_t* tile, int32_t tx0, int32_t ty0,
                                             int32_t y, int32_t x0, int32_t x1,
                                             const ConstantBlend& blend) noexcept {
    group_detail::blend_row<Form>(tile + (y - ty0) * tile_pixels + (x0 - tx0), x1 - x0, blend);
}

// blend_row over rows y0 ... y1 - 1 that span the tile's whole width: in the tile they are one
// run of pixels, blended as a single span.
template <class Form>
[[gnu::always_inline]] inline void blend_tile_rows(Form, uint32_t* tile, int32_t ty0, int32_t y0,
                                                   int32_t y1,
                                                   const ConstantBlend& blend) noexcept {
    group_detail::blend_row<Form>(tile + (y0 - ty0) * tile_pixels, (y1 - y0) * tile_pixels, blend);
}

// Runs rows(form) with the blend form that the colour's inverse allows.
template <class Rows>
[[gnu::always_inline]] inline void with_blend_form(const ConstantBlend& blend, Rows rows) noexcept {
    if (blend.narrow_inverse)
        rows(group_detail::NarrowBlend{});
    else
        rows(group_detail::WideBlend{});
}

// Writes `pixel` to columns x0 ... x1 - 1 of row y of the tile. Stores may overlap, as they all
// write the same value: spans of 8 or more take an unaligned first and last store around aligned
// ones, so that no store splits a cache line in the middle of the span and no tail is left.
namespace group_detail {

// `pixel` in the n entries from `first` on.
inline void fill_span(uint32_t* first, int32_t n, uint32_t pixel) noexcept {
    uint32_t* const end = first + n;
    const __m256i value = _mm256_set1_epi32(static_cast<int32_t>(pixel));
    if (n >= 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(first), value);
        // The first 32-byte boundary after `first`.
        auto* p =
            reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(first + 8) & ~uintptr_t{31});
        for (; p + 8 <= end; p += 8)
            _mm256_store_si256(reinterpret_cast<__m256i*>(p), value);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(end - 8), value);
        return;
    }
    if (n >= 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first), _mm256_castsi256_si128(value));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(end - 4), _mm256_castsi256_si128(value));
        return;
    }
    for (uint32_t* p = first; p < end; ++p)
        *p = pixel;
}

} // namespace group_detail

inline void fill_row(uint32_t* tile, int32_t tx0, int32_t ty0, int32_t y, int32_t x0, int32_t x1,
                     uint32_t pixel) noexcept {
    group_detail::fill_span(tile + (y - ty0) * tile_pixels + (x0 - tx0), x1 - x0, pixel);
}

// fill_row over rows y0 ... y1 - 1 that span the tile's whole width, as one run of pixels.
inline void fill_tile_rows(uint32_t* tile, int32_t ty0, int32_t y0, int32_t y1,
                           uint32_t pixel) noexcept {
    group_detail::fill_span(tile + (y0 - ty0) * tile_pixels, (y1 - y0) * tile_pixels, pixel);
}

} // namespace cobrin
