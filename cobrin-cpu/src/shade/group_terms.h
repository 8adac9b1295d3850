// The coverage terms of a group and the decoded ops' steps that the eight-pixel shader is built
// from, inline so that a caller shading groups in registers compiles them into its own loop.
#pragma once

#include "shade/shade.h"
#include "shade/wide.h"

#include <cstdint>

namespace cobrin::shade::group_terms {

// The pixel terms of the coverage, k = width / (width * L) and h = 0.5 * (1 / k), per lane with the
// lanes' steps along the row (block dx of u and v) they were formed from. The steps repeat from
// group to group of a primitive, so the last terms formed are kept.
struct PixelScaleMemo {
    bool valid = false;
    __m256i u_dx, v_dx; // the steps' bits
    f32x8 k, h;
};

constexpr float min_gradient = 1e-4f;

// Differences of a quantity across each 2x2 block of lanes (block q: columns 2q, 2q + 1 of both
// rows), the same value in all four lanes of a block: dx = right - left and dy = below - above,
// both from the block's upper-left lane.
struct BlockDifferences {
    f32x8 dx, dy;
};

inline f32x8 block_upper_left(f32x8 q) {
    return f32x8(_mm256_permutevar8x32_ps(q.v, _mm256_setr_epi32(0, 0, 2, 2, 0, 0, 2, 2)));
}

// Only the dx of block_differences.
inline f32x8 block_dx(f32x8 q) {
    const __m256i upper_right = _mm256_setr_epi32(1, 1, 3, 3, 1, 1, 3, 3);
    return f32x8(_mm256_permutevar8x32_ps(q.v, upper_right)) - block_upper_left(q);
}

inline BlockDifferences block_differences(f32x8 q) {
    const __m256i lower_left = _mm256_setr_epi32(4, 4, 6, 6, 4, 4, 6, 6);
    const f32x8 below(_mm256_permutevar8x32_ps(q.v, lower_left));
    return {block_dx(q), below - block_upper_left(q)};
}

// The coverage terms of a group from its shape distance D and the lanes' steps along the row in
// program space (block dx of u and v).
struct EdgeTerms {
    f32x8 k;                // inverse program-space length of a pixel
    f32x8 dn;               // distance normalised by its gradient
    f32x8 h;                // half a pixel in distance units
    f32x8 cov;              // fill coverage
    std::uint8_t mask1 = 0; // lanes of the mask with coverage above 0
    std::uint8_t mask2 = 0; // lanes of the mask with coverage below 1
};

// k and h from the lanes' steps along the row.
inline void pixel_scale(f32x8 u_dx, f32x8 v_dx, float frame_width, f32x8& k, f32x8& h) {
    const f32x8 L = sqrt(u_dx * u_dx + v_dx * v_dx);
    const f32x8 width(frame_width);
    k = width / (width * L);
    h = 0.5f * (1.0f / k);
}

// The same through the memo: steps with the bits of the memo's give its terms.
inline void pixel_scale(f32x8 u_dx, f32x8 v_dx, float frame_width, PixelScaleMemo& memo, f32x8& k,
                        f32x8& h) {
    const __m256i u_bits = _mm256_castps_si256(u_dx.v), v_bits = _mm256_castps_si256(v_dx.v);
    const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(u_bits, memo.u_dx),
                                          _mm256_cmpeq_epi32(v_bits, memo.v_dx));
    if (memo.valid && _mm256_movemask_epi8(same) == -1) {
        k = memo.k;
        h = memo.h;
        return;
    }
    pixel_scale(u_dx, v_dx, frame_width, k, h);
    memo = {true, u_bits, v_bits, k, h};
}

// The terms that follow from the shape distance D once k and h are known.
inline EdgeTerms edge_terms(f32x8 k, f32x8 h, f32x8 D, std::uint8_t mask) {
    const BlockDifferences dD = block_differences(D);
    EdgeTerms e;
    e.k = k;
    e.h = h;
    const f32x8 G = sqrt(dD.dx * dD.dx + dD.dy * dD.dy);
    const f32x8 scale = max(e.k * G, min_gradient);
    // A distance that grows by one unit per pixel (D / 1 is D) needs no division.
    e.dn = (scale == 1.0f).bits() == 0xFF ? D : D / scale;
    e.cov = clamp(1.0f - (e.dn * e.k + 0.5f), 0.0f, 1.0f);
    e.mask1 = mask & (e.dn < e.h).bits();
    e.mask2 = mask & (e.dn > -e.h).bits();
    return e;
}

inline EdgeTerms edge_terms(f32x8 u_dx, f32x8 v_dx, f32x8 D, float frame_width, std::uint8_t mask) {
    f32x8 k, h;
    pixel_scale(u_dx, v_dx, frame_width, k, h);
    return edge_terms(k, h, D, mask);
}

inline EdgeTerms edge_terms(f32x8 u_dx, f32x8 v_dx, f32x8 D, float frame_width,
                            PixelScaleMemo& memo, std::uint8_t mask) {
    f32x8 k, h;
    pixel_scale(u_dx, v_dx, frame_width, memo, k, h);
    return edge_terms(k, h, D, mask);
}

// A Stroke's band [lo, hi] over the group: the lanes of the mask it reaches and their share sc.
struct StrokeBand {
    f32x8 sc;
    std::uint8_t lanes;
};

inline StrokeBand stroke_band(const EdgeTerms& e, float lo, float hi, std::uint8_t mask) {
    const f32x8 outer = e.dn + e.h;
    const f32x8 inner = e.dn - e.h;
    const f32x8 sc = clamp((min(outer, hi) - max(inner, lo)) * e.k, 0.0f, 1.0f);
    const std::uint8_t lanes = mask & ((outer > lo) & (inner < hi) & (sc > 0.0f)).bits();
    return {sc, lanes};
}

// composite_layer by the over rule for accumulators that are still all 0 and a layer alpha of at
// most 1 in the lanes of m, as every decoded op's is: A * (1 - alpha) is then +0, so each term
// it multiplies is +0 too, and A + alpha * (1 - A) is 0 + alpha; the same bits without the
// products.
inline void composite_first_layer(PaintAccumulator& acc, f32x8 r, f32x8 g, f32x8 b, f32x8 alpha,
                                  m32x8 m) {
    const f32x8 den = max(alpha + 0.0f, alpha_floor);
    const f32x8 inv = 1.0f / den;
    acc.r = select(m, inv * (alpha * r + 0.0f), acc.r);
    acc.g = select(m, inv * (alpha * g + 0.0f), acc.g);
    acc.b = select(m, inv * (alpha * b + 0.0f), acc.b);
    acc.a = select(m, den, acc.a);
}

// A decoded op's layer over the accumulators; `first` while no layer has been composited.
inline void composite_decoded(PaintAccumulator& acc, const Color& c, f32x8 alpha, m32x8 m,
                              bool first) {
    if (first) {
        composite_first_layer(acc, c.r, c.g, c.b, alpha, m);
    } else {
        composite_layer(acc, c.r, c.g, c.b, alpha, m, false);
    }
}

// The lanes an op of the decoded program draws in a group and their coverage.
struct OpLanes {
    m32x8 lanes;
    f32x8 coverage;
    bool any;
};

// A decoded Fill's lanes (mask1) and their coverage.
[[gnu::always_inline]] inline OpLanes fill_lanes(const EdgeTerms& e) {
    return {m32x8::from_bits(e.mask1), e.cov, e.mask1 != 0};
}

// A decoded Stroke's band lanes and their share.
[[gnu::always_inline]] inline OpLanes stroke_lanes(const EdgeTerms& e, float lo, float hi,
                                                   std::uint8_t mask) {
    const StrokeBand band = stroke_band(e, lo, hi, mask);
    return {m32x8::from_bits(band.lanes), band.sc, band.lanes != 0};
}

// The shadow weight of shade.h, inline for the shaders' loops.
[[gnu::always_inline]] inline ShadowWeight shadow_weight(std::uint8_t K, f32x8 D, float blur,
                                                         float spread) {
    const f32x8 E = D - spread;
    if (blur > 0.0f) {
        K &= (E < blur).bits();
    }
    f32x8 w = clamp((E - blur) / (-blur), 0.0f, 1.0f);
    w = w * w;
    return {static_cast<std::uint8_t>(K & (w > 0.0f).bits()), w};
}

} // namespace cobrin::shade::group_terms
