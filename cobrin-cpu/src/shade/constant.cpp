// The constant-paint test: whether a shape-program triangle can be classified per pixel group
// from one distance at the group centre.
#include "shade/shade.h"

#include <cmath>
#include <limits>

namespace cobrin::shade {

namespace {

constexpr float reach_factor = 0.7072f;
constexpr float sqrt2 = 1.41421354f;
constexpr float scale_tolerance = 0.001f;
constexpr float group_reach = 1.5812f;
constexpr float margin = 0.05f;

bool finite(float v) {
    return std::isfinite(v);
}

// A RoundedBox whose radii differ between quadrants keeps its distance continuous across
// the axes only while every radius is within the half width and the half height; past that
// the distance jumps where the radius switches.
bool rounded_box_continuous(WordArray words, std::uint64_t i) {
    const float hx = 0.5f * words.operand(i + 1);
    const float hy = 0.5f * words.operand(i + 2);
    const float r[4] = {words.operand(i + 3), words.operand(i + 4), words.operand(i + 5),
                        words.operand(i + 6)};
    if (r[0] == r[1] && r[1] == r[2] && r[2] == r[3]) {
        return true;
    }
    for (float radius : r) {
        if (!(radius <= hx && radius <= hy)) {
            return false;
        }
    }
    return true;
}

// Arc and Pie take (s, c) as the sine and cosine of their angle: another pair, or a negative
// sine, makes the distance change faster than one unit per unit moved.
bool angle_is_unit(WordArray words, std::uint64_t i) {
    const float s = words.operand(i + 1);
    const float c = words.operand(i + 2);
    return s >= 0.0f && std::fabs((s * s + c * c) - 1.0f) <= scale_tolerance;
}

// Shape ops whose distance changes by at most one unit per unit moved, so that one
// evaluation bounds a whole pixel group.
bool shape_is_bounded(WordArray words, std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end;) {
        const std::uint32_t op = words.word(i);
        switch (op) {
        case OpCircle:
        case OpBox:
        case OpTriangle:
        case OpUnion:
        case OpIntersect:
        case OpSubtract:
        case OpSmoothUnion:
        case OpRotate:
        case OpTranslate:
        case OpNegate:
        case OpOffset:
        case OpOnion:
            break;
        case OpArc:
        case OpPie:
            if (!angle_is_unit(words, i)) {
                return false;
            }
            break;
        case OpRoundedBox:
            if (!rounded_box_continuous(words, i)) {
                return false;
            }
            break;
        case OpLerp: {
            const float t = words.operand(i + 1);
            if (!(t >= 0.0f && t <= 1.0f)) {
                return false;
            }
            break;
        }
        default:
            return false; // Ellipse, Affine, Scale, Projective, unknown numbers
        }
        i += shape_op_words(op);
    }
    return true;
}

} // namespace

ConstantPaint paint_is_constant(WordArray program_words, std::uint64_t p, float a, float b, float c,
                                float d) noexcept {
    ConstantPaint out;

    const float s2 = a * a + b * b;
    if (!(s2 > 0.0f)) {
        return out;
    }
    const float e = std::sqrt(s2);
    const float e2 = std::sqrt(c * c + d * d);
    if (!(e * scale_tolerance >= std::fabs(e - e2))) {
        return out;
    }
    // Equal lengths are not enough: a sheared mapping moves the point faster than e per pixel
    // along a diagonal. In double precision the products are exact and nothing underflows.
    const double dot = double{a} * double{c} + double{b} * double{d};
    if (!(std::fabs(dot) <= double{scale_tolerance} * double{e} * double{e2})) {
        return out;
    }

    const std::uint64_t n_shape = program_words.word(p);
    const std::uint64_t n_paint = program_words.word(add_saturating(p, 1));
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    if (p > most - 2 || p + 2 > most - n_shape) {
        return out;
    }
    const std::uint64_t shape_begin = p + 2;
    const std::uint64_t shape_end = shape_begin + n_shape;
    if (shape_end > most - n_paint) {
        return out;
    }
    const std::uint64_t paint_end = shape_end + n_paint;
    if (paint_end > program_words.count) {
        return out;
    }

    if (!shape_is_bounded(program_words, shape_begin, shape_end)) {
        return out;
    }

    float f = e * reach_factor;
    float s = f;
    float inner = e * (-reach_factor);
    PaintAccumulator acc;
    bool shadow = false;
    bool varying = false;
    for (std::uint64_t i = shape_end; i < paint_end;) {
        const std::uint32_t op = program_words.word(i);
        const bool colour_inside = i + 1 < program_words.count;
        const Color colour = unpack_color(program_words.word(i + 1));
        const bool has_colour = colour_inside && colour.a > 0.0f;
        const auto w = [&](std::uint64_t k) { return program_words.operand(i + k); };
        switch (op) {
        case OpFill:
            if (colour.a > 0.0f) {
                const f32x8 alpha = coverage_alpha(colour.a, 1.0f, 0xFF);
                composite_over(acc, colour.r, colour.g, colour.b, alpha, 0xFF);
            }
            break;
        case OpStroke:
            if (has_colour) {
                const float hw = 0.5f * w(2);
                const float off = w(3);
                const float E = (e * 0.5f + (hw + off)) * sqrt2;
                if (!std::isnan(E)) {
                    f = max(f, E);
                    s = max(s, E);
                }
                const float F = min(((off - hw) - e * 0.5f) * sqrt2, 0.0f);
                inner = min(inner, F);
            }
            break;
        case OpOuterShadow:
        case OpInnerShadow:
            if (has_colour) {
                const float o = w(2);
                const float t = w(3);
                const float r = std::sqrt(w(4) * w(4) + w(5) * w(5));
                if (o < 0.0f || std::isnan(o)) {
                    return out;
                }
                const float q = o + t;
                if (op == OpOuterShadow) {
                    const float E = q + r;
                    if (!std::isnan(E)) {
                        s = max(s, E);
                    }
                    shadow = true;
                } else {
                    const float E = (-q) - r;
                    if (!std::isnan(E)) {
                        inner = min(inner, E);
                    }
                }
            }
            break;
        case OpLinearGradient:
        case OpRadialGradient:
            varying = true;
            break;
        default:
            return out; // Grain, Image and unknown numbers
        }
        i += paint_op_words(op);
    }

    if (!finite(inner) || !finite(s)) {
        return out;
    }
    const float A = e * group_reach;
    const float B = e * margin;
    out.limits[0] = (inner - A) - B;
    out.limits[1] = B + (A + s);
    out.limits[2] = shadow ? B + (A + f) : std::numeric_limits<float>::infinity();
    out.limits[3] = e;
    out.color[0] = acc.r.lane(0);
    out.color[1] = acc.g.lane(0);
    out.color[2] = acc.b.lane(0);
    out.color[3] = acc.a.lane(0);
    out.result = varying ? PaintVerdict::Varying : PaintVerdict::Constant;
    return out;
}

} // namespace cobrin::shade
