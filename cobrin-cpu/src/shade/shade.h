// Shape programs, clip shapes, paint programs, texture sampling and the constant-paint test:
// what the raster layer calls for a 4x2 pixel group.
//
// Conventions for every function here:
// - Eight lanes per call (wide.h): lane j is pixel column j % 4, row j / 4 of the group.
//   A lane mask is a std::uint8_t whose bit j stands for lane j.
// - Single precision, every product and sum rounded separately in the grouping of the
//   formulas; min/max/clamp as in wide.h (NaN yields the second operand, clamp maps NaN to lo).
// - Word arrays are read through WordArray: a position at or past the end reads as 0, and
//   positions are 64-bit, so no sum of a position and a count wraps.
// - Nothing allocates, nothing keeps state between calls, every function is thread-safe.
#pragma once

#include "shade/wide.h"

#include <cstdint>
#include <cstring>

#include "cobrin_cpu.h"

namespace cobrin::shade {

// A layer's program_words or clip_words: little-endian 32-bit words at any alignment.
struct WordArray {
    const void* data = nullptr;
    // Number of words: a byte length / 4, so below 2^62 and a position below it plus an op's
    // few operand words never wraps.
    std::uint64_t count = 0;

    // Word i as an unsigned integer (op number, count or packed colour); 0 when i >= count.
    std::uint32_t word(std::uint64_t i) const noexcept {
        if (i >= count || data == nullptr) {
            return 0;
        }
        std::uint32_t w;
        std::memcpy(&w, static_cast<const unsigned char*>(data) + i * 4, sizeof w);
        return w;
    }
    // Word i as the float with the same bits; 0.0 when i >= count.
    float operand(std::uint64_t i) const noexcept { return float_from_bits(word(i)); }
};

// a + b, saturating at the largest 64-bit value.
inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t s = a + b;
    return s < a ? ~std::uint64_t{0} : s;
}

// Straight colour and alpha per lane.
struct Rgba {
    f32x8 r, g, b, a;
};

// ======================================================================================
// Shape programs
// ======================================================================================

// Shape op numbers.
enum ShapeOp : std::uint32_t {
    OpCircle = 1,
    OpBox = 2,
    OpRoundedBox = 3,
    OpArc = 4,
    OpPie = 5,
    OpTriangle = 6,
    OpEllipse = 7,
    OpUnion = 100,
    OpIntersect = 101,
    OpSubtract = 102,
    OpSmoothUnion = 103,
    OpRotate = 200,
    OpTranslate = 201,
    OpAffine = 202,
    OpNegate = 203,
    OpOffset = 204,
    OpOnion = 205,
    OpLerp = 206,
    OpScale = 207,
    OpProjective = 208,
};

// Words an op consumes (op word plus operands); 1 for a number outside the table.
std::uint32_t shape_op_words(std::uint32_t op) noexcept;

// Evaluates the shape ops at word positions [start, end) of `words` for the eight lane
// points (x, y) and returns the signed distances (slot 0 of the 16-slot stack; 0.0 in every
// lane when nothing was pushed). start >= end gives zeros. The walk stops at end or at
// words.count, whichever is first; operands past the array read as 0.
f32x8 eval_shape(WordArray words, f32x8 x, f32x8 y, std::uint64_t start,
                 std::uint64_t end) noexcept;

// min(max(qx, qy), 0) + length(max(q, 0)): the distance of a box from the point's offset
// (qx, qy) past its corner.
inline f32x8 box_corner_distance(f32x8 qx, f32x8 qy) noexcept {
    const f32x8 mx = max(qx, 0.0f);
    const f32x8 my = max(qy, 0.0f);
    return min(max(qx, qy), 0.0f) + sqrt(mx * mx + my * my);
}

// The operands of one RoundedBox op, read once for many groups.
class RoundedBox {
  public:
    RoundedBox() = default;
    RoundedBox(float width, float height, float r1, float r2, float r3, float r4) noexcept
        : hx_(0.5f * width), hy_(0.5f * height), r1_(r1), r2_(r2), r3_(r3), r4_(r4),
          one_radius_(bits_equal(r1, r2) && bits_equal(r1, r3) && bits_equal(r1, r4)) {}

    // The op's distance at the lane points.
    f32x8 distance(f32x8 x, f32x8 y) const noexcept {
        f32x8 r = r1_;
        if (!one_radius_) {
            const m32x8 right = x > 0.0f;
            r = select(y > 0.0f, select(right, f32x8(r3_), f32x8(r4_)),
                       select(right, f32x8(r2_), f32x8(r1_)));
        }
        const f32x8 qx = (abs(x) - hx_) + r;
        const f32x8 qy = (abs(y) - hy_) + r;
        return box_corner_distance(qx, qy) - r;
    }

  private:
    static bool bits_equal(float a, float b) noexcept {
        std::uint32_t x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x == y;
    }

    float hx_ = 0.0f, hy_ = 0.0f;
    float r1_ = 0.0f, r2_ = 0.0f, r3_ = 0.0f, r4_ = 0.0f;
    // The four radii have the same bits, so no lane needs to choose its corner's radius.
    bool one_radius_ = true;
};

// The RoundedBox op (3) for operands width, height, r1, r2, r3, r4 at the lane points:
// bit-identical to interpreting that single op.
f32x8 rounded_box_distance(f32x8 x, f32x8 y, float width, float height, float r1, float r2,
                           float r3, float r4) noexcept;

// Whether the shape program of the program record at word p takes the rounded-box shortcut
// (n_shape = 7, p + 9 <= count, word p+2 = 3); when it does, `box` receives its operands.
bool program_rounded_box(WordArray program_words, std::uint64_t p, RoundedBox& box) noexcept;

// Distance of the shape program of the program record at word p (words p: n_shape,
// p+1: n_paint, then the shape words): the rounded-box shortcut when n_shape = 7,
// p + 9 <= count and word p+2 = 3, else eval_shape over [p+2, p+2+n_shape) (saturating).
f32x8 program_shape_distance(WordArray program_words, std::uint64_t p, f32x8 x, f32x8 y) noexcept;

// Clip coverage of a draw command's clip shape for the group whose top-left pixel is
// (gx, gy). The record at o = clip_shape is n, origin x, origin y, n shape words.
struct ClipCoverage {
    bool clipped = false;   // false: no clip (o < 0, o >= count or n = 0)
    std::uint8_t lanes = 0; // lanes whose coverage is > 0 (0xFF when not clipped)
    f32x8 coverage = 1.0f;  // clamp(1 - (d + 0.5), 0, 1) per lane (1.0 when not clipped)
};
// Lane points are ((float(gx) + k) - ox, (float(gy) + 0.5 or + 1.5) - oy), k = 0.5, 1.5,
// 2.5, 3.5 by column; the distance is the rounded-box shortcut (n = 7, o + 10 <= count,
// word o+3 = 3) or eval_shape over [o+3, o+3+n).
ClipCoverage clip_shape_coverage(WordArray clip_words, std::int32_t clip_shape, std::int32_t gx,
                                 std::int32_t gy) noexcept;
// Clip distance at arbitrary frame-pixel points (px, py) (before subtracting the origin);
// meaningful only for a clip_shape that clip_shape_coverage would report as clipped.
f32x8 clip_shape_distance(WordArray clip_words, std::int32_t clip_shape, f32x8 px,
                          f32x8 py) noexcept;

// ======================================================================================
// Paint programs
// ======================================================================================

enum PaintOp : std::uint32_t {
    OpFill = 300,
    OpStroke = 301,
    OpOuterShadow = 302,
    OpInnerShadow = 303,
    OpLinearGradient = 304,
    OpRadialGradient = 305,
    OpGrain = 306,
    OpImage = 307,
};

// Words a paint op consumes; 1 for a number outside the table.
std::uint32_t paint_op_words(std::uint32_t op) noexcept;

// Single-precision value of 1/255, multiplied (never divided) to turn bytes into channels.
inline constexpr float k255 = 0.0039215689f;

// Channels of a packed RGBA8 colour word (R bits 0-7 ... A bits 24-31), each byte * k255.
struct Color {
    float r, g, b, a;
};
Color unpack_color(std::uint32_t word) noexcept;

// fast_log2(v) for v > 0. The exponent is the bits shifted right (logically) by 23.
// (Defined here so that the shaders' per-group code inlines it.)
inline f32x8 fast_log2(f32x8 v) noexcept {
    constexpr float sqrt2 = 1.41421354f;
    constexpr float inv_ln2 = 1.44269502f;
    const i32x8 bits = bits_of(v);
    i32x8 e = shift_right_logical(bits, 23);
    f32x8 m = float_from_bits((bits & i32x8(0x007FFFFF)) | i32x8(0x3F800000));
    const m32x8 high = m > sqrt2;
    m = select(high, m * 0.5f, m);
    e = select(high, e + 1, e);
    e = e - 127;
    const f32x8 t = (m + (-1.0f)) / (1.0f + m);
    const f32x8 t2 = t * t;
    const f32x8 series =
        t * (t2 * (t2 * (t2 * (t2 * 0.222222224f + 0.285714298f) + 0.4f) + 0.666666687f) + 2.0f);
    return series * inv_ln2 + to_float(e);
}

// fast_exp2(y), y clamped to [-126, 126] first (NaN gives -126).
inline f32x8 fast_exp2(f32x8 y) noexcept {
    y = clamp(y, -126.0f, 126.0f);
    const f32x8 n = rint(y);
    const f32x8 f = y - n;
    const f32x8 P =
        f * (0.693147182f +
             f * (0.240226507f +
                  f * (0.0555041097f +
                       f * (0.00961812865f + f * (0.00133335579f + f * 0.000154035297f)))));
    const f32x8 scale = float_from_bits(shift_left(truncate_to_int(n) + 127, 23));
    return (1.0f + P) * scale;
}

// fast_exp2(k * fast_log2(v)).
inline f32x8 fast_pow(f32x8 v, f32x8 k) noexcept {
    return fast_exp2(k * fast_log2(v));
}

// Alpha of a layer of alpha a over pixels of which the fraction c is covered. The uniform
// tests ("a >= 1 in every active lane", "a <= 0.95 in every active lane") look only at the
// lanes in `active` (none active: the first test holds), but the chosen formula is applied
// to all eight lanes.
f32x8 coverage_alpha(f32x8 a, f32x8 c, std::uint8_t active) noexcept;

// coverage_alpha for a layer alpha that is the same in every lane (a colour operand's), with
// the uniform tests and everything that depends on a alone formed once. For any non-empty
// `active` it gives coverage_alpha(a, c, active) in the active lanes; the other lanes may
// differ.
class UniformCoverageAlpha {
  public:
    UniformCoverageAlpha() = default;
    explicit UniformCoverageAlpha(float a) noexcept;

    f32x8 operator()(f32x8 c, m32x8 active) const noexcept {
        return fully_covered(c, active) ? at_full() : (*this)(c);
    }

    // The formula in every lane, without the shortcut for full coverage.
    f32x8 operator()(f32x8 c) const noexcept {
        if (rule_ == Rule::product) {
            return f32x8(a_) * c;
        }
        const f32x8 p = 1.0f - fast_exp2(c * log_base_);
        if (rule_ == Rule::power) {
            return p;
        }
        return p + (f32x8(a_) * c - p) * ease_;
    }

    // Whether c = 1 in every active lane, where the result is at_full().
    static bool fully_covered(f32x8 c, m32x8 active) noexcept {
        return and_not(active, c == 1.0f).bits() == 0;
    }
    f32x8 at_full() const noexcept { return at_full_; }

  private:
    enum class Rule : std::uint8_t {
        product, // a >= 1: a * c
        power,   // a <= 0.95: p = 1 - fast_pow(max(1 - a, 1e-7), c)
        eased,   // p + (a * c - p) * S
    };
    Rule rule_ = Rule::product;
    float a_ = 0.0f;
    float log_base_ = 0.0f; // fast_log2(max(1 - a, 1e-7))
    float ease_ = 0.0f;     // S
    float at_full_ = 0.0f;  // the result at c = 1
};

// Dither terms dR, dG, dB, dA from the pixel centres (px, py) in frame pixels.
Rgba dither_terms(f32x8 px, f32x8 py) noexcept;

// LinearGradient ramp value g at program-space points (X, Y) (sinf/cosf of angle).
f32x8 linear_ramp(f32x8 X, f32x8 Y, float x0, float y0, float angle, float length) noexcept;
// RadialGradient ramp value g at (X, Y).
f32x8 radial_ramp(f32x8 X, f32x8 Y, float rx, float ry, float cx, float cy, float angle,
                  float inner) noexcept;

// Stop channel to gamma space: fast_pow(x, 0.454545438) where x > 0, else 0.
f32x8 gamma_encode(f32x8 x) noexcept;
// Back to linear: fast_pow(w, 2.2) where w > 0, else 0 (a ramp never gives a NaN w).
f32x8 gamma_decode(f32x8 w) noexcept;

// One gradient layer from its ramp g: colour channels are gamma_decode(e1 + (e2 - e1) * g)
// + dither, alpha is coverage_alpha((a1 + (a2 - a1) * g) + dA, coverage, active).
Rgba gradient_layer(std::uint32_t color1, std::uint32_t color2, f32x8 g, const Rgba& dither,
                    f32x8 coverage, std::uint8_t active) noexcept;

// Per-lane accumulators (straight colour and alpha), all 0 at the start.
struct PaintAccumulator {
    f32x8 r, g, b, a;
};

// The least alpha the compositing rules divide by.
inline constexpr float alpha_floor = 1e-5f;

// A layer composited in the lanes of m by the over rule or, with `shadow`, the shadow rule.
inline void composite_layer(PaintAccumulator& acc, f32x8 r, f32x8 g, f32x8 b, f32x8 alpha, m32x8 m,
                            bool shadow) noexcept {
    const f32x8 A = acc.a;
    const f32x8 den = max(A + alpha * (1.0f - A), alpha_floor);
    const f32x8 inv = 1.0f / den;
    const f32x8 keep = A * (1.0f - alpha);
    acc.r = select(m, inv * (alpha * r + acc.r * keep), acc.r);
    acc.g = select(m, inv * (alpha * g + acc.g * keep), acc.g);
    acc.b = select(m, inv * (alpha * b + acc.b * keep), acc.b);
    acc.a = select(m, shadow ? min(A + alpha, 1.0f) : den, A);
}

// Over rule in the lanes of `lanes`: den = max(A + alpha*(1 - A), 1e-5);
// R = (1/den)*(alpha*r + R*(A*(1 - alpha))), same for G and B; A = den.
inline void composite_over(PaintAccumulator& acc, f32x8 r, f32x8 g, f32x8 b, f32x8 alpha,
                           std::uint8_t lanes) noexcept {
    composite_layer(acc, r, g, b, alpha, m32x8::from_bits(lanes), false);
}
// Shadow rule: colour as the over rule, A = min(A + alpha, 1).
inline void composite_shadow(PaintAccumulator& acc, f32x8 r, f32x8 g, f32x8 b, f32x8 alpha,
                             std::uint8_t lanes) noexcept {
    composite_layer(acc, r, g, b, alpha, m32x8::from_bits(lanes), true);
}

// Shadow weight for lane mask K, distance D, blur o and spread t: E = D - t; when o > 0,
// K &= E < o; w = clamp((E - o)/(-o), 0, 1) squared. lanes = K & (w > 0); the op is skipped
// when lanes is 0.
struct ShadowWeight {
    std::uint8_t lanes;
    f32x8 w;
};
ShadowWeight shadow_weight(std::uint8_t K, f32x8 D, float blur, float spread) noexcept;

// The flag and eight colours returned by eval_outer_shadows (and the general shader).
// The colours are meaningful only when flag is set.
struct PaintResult {
    bool flag = false;
    f32x8 r, g, b, a;

    // The accumulated layers as the colours.
    void take(const PaintAccumulator& acc) noexcept {
        r = acc.r;
        g = acc.g;
        b = acc.b;
        a = acc.a;
    }
};

// Fill, LinearGradient and RadialGradient ops of the program record at p at full coverage
// (c = 1, all lanes active). (X, Y): program-space points; (px, py): pixel centres in frame
// pixels. Zeros for an empty paint range.
Rgba eval_paint(WordArray program_words, std::uint64_t p, f32x8 X, f32x8 Y, f32x8 px,
                f32x8 py) noexcept;

// Only the OuterShadow ops of the record at p, weighted by 1, in the lanes of `mask`.
// Flag false when no OuterShadow reached compositing in any lane (colours then all 0).
PaintResult eval_outer_shadows(WordArray program_words, std::uint64_t p, f32x8 X, f32x8 Y,
                               std::uint8_t mask) noexcept;

// ======================================================================================
// Texture sampling
// ======================================================================================

// Colours of a resolved texture (width, height >= 1, texels not null) at normalised
// coordinates (u, v): formats 0 (RGBA8), 1 (one byte), 2 (four floats), other (one float);
// filter 0 nearest, other bilinear with weights in 1/256 and 8-bit formats rounded to
// 1/65535; repeat wrapping, the texel index clamped to [0, W-1] x [0, H-1] after the wrap.
// A 1x1 texture returns its texel unfiltered. Offsets are signed 64-bit; reads are
// unaligned and never leave the W x H grid.
Rgba sample_texture(const cbr_texture& texture, f32x8 u, f32x8 v) noexcept;

// sample_texture of `count` groups at once: out[i] for u[i], v[i]; the texture's checks are
// made once (a textured primitive's groups).
void sample_texture(const cbr_texture& texture, const f32x8* u, const f32x8* v, Rgba* out,
                    int count) noexcept;

// Asks the cache for the texel rows that lookups along the line from (u0, v0) to (u1, v1) read
// (at most a few lines of each row); reads nothing and changes nothing.
void prefetch_texture_span(const cbr_texture& texture, float u0, float v0, float u1,
                           float v1) noexcept;

// The R channel that sample_texture returns, with a one-channel path for bilinear format-1
// textures (distance-field glyphs). Same values as sample_texture.
f32x8 sample_texture_filtered(const cbr_texture& texture, f32x8 u, f32x8 v) noexcept;

// The texture of every slot that does not resolve: 1x1, texel bytes FF 00 FF FF (opaque
// magenta), stride 4, format 0, filter 1.
const cbr_texture& default_texture() noexcept;

// A layer's texture at `slot`, the wrapping unsigned 32-bit sum of a slot number and the
// layer's slot_offset: textures[slot] when slot < CBR_TEXTURE_SLOTS, else the default texture.
const cbr_texture& slot_texture(const cbr_texture* textures, std::uint32_t slot) noexcept;

// Repeat wrap of float texel coordinates t over size n, as an index in [0, n-1].
i32x8 wrap_texel_index(f32x8 t, std::int32_t n) noexcept;

// ======================================================================================
// Constant-paint test
// ======================================================================================

// What the constant-paint test found.
enum class PaintVerdict : std::uint8_t {
    Constant = 0, // one colour wherever the shape covers a pixel fully
    Varying = 1,  // usable, but the colour varies (gradients): evaluated per pixel
    General = 2,  // not usable: the general shader draws it
};

struct ConstantPaint {
    float color[4] = {0, 0, 0, 0};  // accumulated Fill layers R, G, B, A
    float limits[4] = {0, 0, 0, 0}; // T0 inner, T1 outer, T2 shadow (+inf: none), e scale
    PaintVerdict result = PaintVerdict::General;
};

// Whether the program record at p can be drawn without the general shader. (a, b) =
// (du/dx, dv/dx), (c, d) = (du/dy, dv/dy). Besides the unsupported ops and out-of-array
// programs, result 2 also for shapes whose distance can change faster than one unit per
// unit moved, on which the limits would misclassify groups: a Lerp whose t is not in
// [0, 1] (NaN included), and a RoundedBox whose four radii are not all equal (==) while some
// radius is not <= half the width and <= half the height (NaN counts as not <=).
ConstantPaint paint_is_constant(WordArray program_words, std::uint64_t p, float a, float b, float c,
                                float d) noexcept;

} // namespace cobrin::shade
