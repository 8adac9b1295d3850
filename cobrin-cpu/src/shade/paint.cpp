// Paint programs: the numeric helpers every paint evaluator shares, eval_paint and
// eval_outer_shadows.
#include "shade/shade.h"

#include "shade/group_terms.h"

#include <math.h>

namespace cobrin::shade {

namespace {

// Runs the paint half of a program record for eight lanes at once: a loop steps from op to op
// through 32-bit words and composites each drawn layer, in program order, into a PaintAccumulator
// that starts at 0. eval_paint draws fills and gradients at full coverage, while
// eval_outer_shadows draws only outer shadows, inside a lane mask. Both find their words with
// paint_range and advance by paint_op_words, so ops they do not draw are still stepped over whole.
// The ramp, dither, coverage and shadow-weight helpers also serve the general shader, which passes
// real coverage.
constexpr float pow_floor = 1e-7f;
constexpr float ease_start = 0.95f;
constexpr float ease_span = 0.0500000119f; // 1 - 0.95 in single precision
constexpr float gamma_inv = 0.454545438f;  // 1 / 2.2f in single precision
constexpr float gamma = 2.2f;

// Dither multipliers: single-precision 1/N, multiplied.
constexpr float k103 = 0.00970873795f;
constexpr float k71 = 0.0140845068f;
constexpr float k97 = 0.010309278f;
constexpr float k83 = 0.0120481923f;

// Keeps the fraction of q * k, centres it on 0 and scales it to one 8-bit step, so the term stays
// within half a step either way. With q = 201 and k103 the fraction is about 0.951, giving 0.451 /
// 255.
f32x8 dith(f32x8 q, float k) {
    const f32x8 qk = q * k;
    return ((qk - floor(qk)) + (-0.5f)) * k255;
}

// S of coverage_alpha's easing between the power rule and a * c.
f32x8 ease_weight(f32x8 a) {
    // s runs from 0 at a = 0.95 to 1 at a = 1; a = 0.975 gives s = 0.5 and a weight of 0.5.
    const f32x8 s = clamp((a + (-ease_start)) / ease_span, 0.0f, 1.0f);
    return (s * s) * (3.0f - (s + s));
}

bool all_active(m32x8 test, std::uint8_t active) {
    return (test.bits() & active) == active;
}

struct PaintRange {
    std::uint64_t begin;
    std::uint64_t end;
};

// The paint words follow the shape words: p = 10 with n_shape = 7 and n_paint = 2 gives [19, 21).
// The counts are taken as stored, so end can lie past the array and callers must cap it.
PaintRange paint_range(WordArray words, std::uint64_t p) {
    const std::uint64_t n_shape = words.word(p);
    const std::uint64_t n_paint = words.word(add_saturating(p, 1));
    const std::uint64_t begin = add_saturating(add_saturating(p, 2), n_shape);
    return {begin, add_saturating(begin, n_paint)};
}

} // namespace

// Lengths include the op word itself. The 1 for unknown numbers keeps every walk advancing, and
// PrimitiveShader's constructor also reads 1 as "unknown, ignore", so a real op must not get that
// length.
std::uint32_t paint_op_words(std::uint32_t op) noexcept {
    switch (op) {
    case OpFill:
        return 2;
    case OpStroke:
        return 4;
    case OpOuterShadow:
        return 6;
    case OpInnerShadow:
        return 6;
    case OpLinearGradient:
        return 7;
    case OpRadialGradient:
        return 9;
    case OpGrain:
        return 2;
    case OpImage:
        return 12;
    default:
        return 1;
    }
}

Color unpack_color(std::uint32_t word) noexcept {
    return {static_cast<float>(word & 0xFF) * k255, static_cast<float>((word >> 8) & 0xFF) * k255,
            static_cast<float>((word >> 16) & 0xFF) * k255, static_cast<float>(word >> 24) * k255};
}

f32x8 coverage_alpha(f32x8 a, f32x8 c, std::uint8_t active) noexcept {
    if (all_active(a >= 1.0f, active)) {
        return a * c;
    }
    // Two half-covered layers together let through as much as one full layer: a = 0.75 at c = 0.5
    // gives 1 - 0.25^0.5 = 0.5, where a * c would give 0.375. The floor keeps the logarithm's
    // argument positive in lanes where a reaches 1.
    const f32x8 p = 1.0f - fast_pow(max(1.0f - a, pow_floor), c);
    if (all_active(a <= ease_start, active)) {
        return p;
    }
    // In a mixed group the weight is 0 in lanes up to 0.95, which keep the power rule, and 1 in
    // lanes at 1 or above, which get a * c.
    return p + (a * c - p) * ease_weight(a);
}

// at_full_ has to be set last, because the call operator that computes it reads rule_, a_,
// log_base_ and ease_. Under the product rule the last two stay 0 and are not read.
UniformCoverageAlpha::UniformCoverageAlpha(float a) noexcept : a_(a) {
    if (a >= 1.0f) {
        rule_ = Rule::product;
    } else {
        rule_ = a <= ease_start ? Rule::power : Rule::eased;
        log_base_ = fast_log2(max(1.0f - f32x8(a), pow_floor)).lane(0);
        ease_ = ease_weight(a).lane(0);
    }
    // coverage_alpha(a, 1, active) by the same formula.
    at_full_ = (*this)(1.0f).lane(0);
}

Rgba dither_terms(f32x8 px, f32x8 py) noexcept {
    const f32x8 q1 = px * 171.0f + py * 231.0f;
    const f32x8 q2 = px * 113.0f + py * 157.0f;
    return {dith(q1, k103), dith(q1, k71), dith(q1, k97), dith(q2, k83)};
}

f32x8 linear_ramp(f32x8 X, f32x8 Y, float x0, float y0, float angle, float length) noexcept {
    const float s = ::sinf(angle);
    const float c = ::cosf(angle);
    // t is 0.5 at (x0, y0) and changes by 1 over `length`; at angle 0 it grows along Y. With y0 =
    // 50 and length 100, Y = 25 gives t = 0.25 and a result of about 0.156.
    f32x8 t = 0.5f + (f32x8(c) * (Y - y0) + f32x8(s) * (X - x0)) / length;
    t = clamp(t, 0.0f, 1.0f);
    return (t * t) * (3.0f - (t + t));
}

f32x8 radial_ramp(f32x8 X, f32x8 Y, float rx, float ry, float cx, float cy, float angle,
                  float inner) noexcept {
    const float s = ::sinf(angle);
    const float c = ::cosf(angle);
    const f32x8 dx = X - cx;
    const f32x8 dy = Y - cy;
    const f32x8 u = (f32x8(c) * dx - f32x8(s) * dy) / rx;
    const f32x8 v = (f32x8(s) * dx + f32x8(c) * dy) / ry;
    // rx and ry are full widths, so the offset is doubled to make r = 1 on the ellipse's edge: rx
    // = 100 and dx = 25 at angle 0 give r = 0.5.
    const f32x8 uu = u + u;
    const f32x8 vv = v + v;
    const f32x8 r = clamp(sqrt(uu * uu + vv * vv), 0.0f, 1.0f);
    // Everything within `inner` gets 0. With inner = 1 the division gives -inf or NaN, and clamp
    // turns both into 0.
    const f32x8 t = clamp((r - inner) / (1.0f - inner), 0.0f, 1.0f);
    return (t + t) - t * t;
}

f32x8 gamma_encode(f32x8 x) noexcept {
    // The select is needed for an exact 0, since fast_pow(0, k) gives a tiny positive number.
    return select(x > 0.0f, fast_pow(x, gamma_inv), f32x8(0.0f));
}

f32x8 gamma_decode(f32x8 w) noexcept {
    return select(w > 0.0f, fast_pow(w, gamma), f32x8(0.0f));
}

Rgba gradient_layer(std::uint32_t color1, std::uint32_t color2, f32x8 g, const Rgba& dither,
                    f32x8 coverage, std::uint8_t active) noexcept {
    const Color c1 = unpack_color(color1);
    const Color c2 = unpack_color(color2);
    // Alpha is interpolated without the gamma step. Dither can push an opaque gradient slightly
    // below or above 1, so its lanes may need coverage_alpha's eased rule.
    const f32x8 alpha0 = (f32x8(c1.a) + f32x8(c2.a - c1.a) * g) + dither.a;
    // The two stops' three channels go through the gamma step together: lanes 0-2 colour 1,
    // lanes 4-6 colour 2.
    alignas(32) float stops[8];
    gamma_encode(f32x8::lanes(c1.r, c1.g, c1.b, 0, c2.r, c2.g, c2.b, 0)).store(stops);
    const auto channel = [&](int j, f32x8 d) {
        const float e1 = stops[j];
        const float e2 = stops[j + 4];
        const f32x8 w = f32x8(e1) + f32x8(e2 - e1) * g;
        return gamma_decode(w) + d;
    };
    return {channel(0, dither.r), channel(1, dither.g), channel(2, dither.b),
            coverage_alpha(alpha0, coverage, active)};
}

ShadowWeight shadow_weight(std::uint8_t K, f32x8 D, float blur, float spread) noexcept {
    return group_terms::shadow_weight(K, D, blur, spread);
}

Rgba eval_paint(WordArray program_words, std::uint64_t p, f32x8 X, f32x8 Y, f32x8 px,
                f32x8 py) noexcept {
    PaintAccumulator acc;
    const PaintRange range = paint_range(program_words, p);
    if (range.begin >= range.end) {
        return {acc.r, acc.g, acc.b, acc.a};
    }
    const Rgba dither = dither_terms(px, py);
    // Words past the array read as 0, a one-word op, so without this cap a large n_paint would
    // step through them one by one.
    const std::uint64_t stop = range.end < program_words.count ? range.end : program_words.count;
    for (std::uint64_t i = range.begin; i < stop;) {
        const std::uint32_t op = program_words.word(i);
        const auto w = [&](std::uint64_t k) { return program_words.operand(i + k); };
        const auto u = [&](std::uint64_t k) { return program_words.word(i + k); };
        switch (op) {
        case OpFill: {
            const Color c = unpack_color(u(1));
            // Compositing alpha 0 over an empty accumulator would still raise its alpha to
            // alpha_floor, so such fills are skipped.
            if (c.a > 0.0f) {
                const f32x8 alpha = coverage_alpha(c.a, 1.0f, 0xFF);
                composite_over(acc, c.r, c.g, c.b, alpha, 0xFF);
            }
            break;
        }
        case OpLinearGradient: {
            const f32x8 g = linear_ramp(X, Y, w(3), w(4), w(5), w(6));
            const Rgba layer = gradient_layer(u(1), u(2), g, dither, 1.0f, 0xFF);
            composite_over(acc, layer.r, layer.g, layer.b, layer.a, 0xFF);
            break;
        }
        case OpRadialGradient: {
            const f32x8 g = radial_ramp(X, Y, w(3), w(4), w(5), w(6), w(7), w(8));
            const Rgba layer = gradient_layer(u(1), u(2), g, dither, 1.0f, 0xFF);
            composite_over(acc, layer.r, layer.g, layer.b, layer.a, 0xFF);
            break;
        }
        default:
            break;
        }
        i = add_saturating(i, paint_op_words(op));
    }
    return {acc.r, acc.g, acc.b, acc.a};
}

PaintResult eval_outer_shadows(WordArray program_words, std::uint64_t p, f32x8 X, f32x8 Y,
                               std::uint8_t mask) noexcept {
    PaintResult result;
    const PaintRange range = paint_range(program_words, p);
    if (range.begin >= range.end || mask == 0) {
        return result;
    }
    PaintAccumulator acc;
    bool have_unshifted = false;
    f32x8 unshifted;
    const std::uint64_t stop = range.end < program_words.count ? range.end : program_words.count;
    for (std::uint64_t i = range.begin; i < stop;) {
        const std::uint32_t op = program_words.word(i);
        if (op == OpOuterShadow) {
            const Color c = unpack_color(program_words.word(i + 1));
            if (c.a > 0.0f) {
                const float blur = program_words.operand(i + 2);
                const float spread = program_words.operand(i + 3);
                const float dx = program_words.operand(i + 4);
                const float dy = program_words.operand(i + 5);
                f32x8 D;
                if (dx == 0.0f && dy == 0.0f) {
                    if (!have_unshifted) {
                        unshifted = program_shape_distance(program_words, p, X, Y);
                        have_unshifted = true;
                    }
                    D = unshifted;
                } else {
                    D = program_shape_distance(program_words, p, X - dx, Y - dy);
                }
                const ShadowWeight sw = shadow_weight(mask, D, blur, spread);
                if (sw.lanes != 0) {
                    composite_shadow(acc, c.r, c.g, c.b, f32x8(c.a) * sw.w, sw.lanes);
                    result.flag = true;
                }
            }
        }
        i = add_saturating(i, paint_op_words(op));
    }
    if (result.flag) {
        result.take(acc);
    }
    return result;
}

} // namespace cobrin::shade
