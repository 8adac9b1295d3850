// The general eight-pixel shader: every paint op with coverage taken from the shape distance.
#include "shade/shader.h"

#include <math.h>

#include <initializer_list>

namespace cobrin::shade {

namespace {

using namespace group_terms;

// Shades one 4x2 pixel group at a time by walking the words of a paint program and compositing
// each op into per-lane accumulators. A Group first works out the shape distance, edge coverage
// and lane masks, and the op helpers then read these without changing them. PrimitiveShader walks
// the same words once per primitive and keeps the decoded ops; a program it cannot decode goes
// back to shade_pixels for every group. Both routes share paint_range, reaches_outside and
// band_limits, so a change there reaches both, while a change to one op's arithmetic must be
// matched in the other route.
constexpr float grain_scale = 0.1031f;
constexpr float grain_offset = 33.33f;
constexpr float min_image_size = 1e-4f;
// Floor of the edge ramp's divisor in image(), which would otherwise be 0 where u and v do not
// change across the group.
constexpr float min_edge_width = 1e-5f;

// A Stroke's band limits from its width and offset.
struct BandLimits {
    float lo, hi;
};

BandLimits band_limits(float width, float offset) {
    // Width 4 and offset 1 give hw = 2 and the band [-1, 3]; a positive offset moves the band
    // outward, towards larger distances.
    const float hw = 0.5f * width;
    return {offset - hw, hw + offset};
}

f32x8 fract(f32x8 v) {
    // Subtracting the floor keeps negative input on the same ramp: -0.25 gives 0.75.
    return v - floor(v);
}

// Per-pixel noise in [0, 1) fixed to frame positions.
f32x8 grain_hash(f32x8 px, f32x8 py) {
    const f32x8 a = fract(px * grain_scale);
    const f32x8 b = fract(py * grain_scale);
    const f32x8 dot = a * (a + grain_offset) + (b * (a + grain_offset) + a * (b + grain_offset));
    const f32x8 s = a + dot;
    const f32x8 t = b + dot;
    return fract(s * (s + t));
}

// min(|x|, |y|) where a NaN operand gives way to the other one.
float min_ignoring_nan(float x, float y) {
    // Only a NaN differs from itself. The result is NaN only when both operands are.
    if (x != x) {
        return y;
    }
    if (y != y) {
        return x;
    }
    return min(x, y);
}

// Everything an op needs about the group, computed once per call.
struct Group : EdgeTerms {
    // Held by reference, so the ShadeInput must outlive the Group.
    const ShadeInput& in;
    std::uint8_t mask;
    f32x8 D;  // shape distance at (u, v)
    f32x8 fw; // filter width
    bool have_dither = false;
    Rgba dither;

    Group(const ShadeInput& input, std::uint8_t lanes) : in(input), mask(lanes) {
        D = program_shape_distance(in.program_words, in.paint, in.u, in.v);
        const BlockDifferences du = block_differences(in.u);
        const BlockDifferences dv = block_differences(in.v);
        // Assigns only the EdgeTerms base. D must already be set, because the edge terms are
        // formed from it.
        static_cast<EdgeTerms&>(*this) = edge_terms(du.dx, dv.dx, D, in.width, mask);
        // The larger of the u and v changes, each summed over both screen directions: du = (0.5,
        // 0.25) and dv = (0, 0.6) give max(0.75, 0.6) = 0.75.
        fw = max(abs(du.dx) + abs(du.dy), abs(dv.dx) + abs(dv.dy));
    }

    const Rgba& dither_terms_once() {
        // Only gradients need dither, so the first one in the program pays for it and later ones
        // reuse it.
        if (!have_dither) {
            dither = dither_terms(in.px, in.py);
            have_dither = true;
        }
        return dither;
    }

    // The shape distance at the lane points moved back by (dx, dy).
    f32x8 shifted_distance(float dx, float dy) const {
        // An offset of -0 also counts as zero. A NaN offset fails the test and takes the full
        // evaluation.
        if (dx == 0.0f && dy == 0.0f) {
            return D;
        }
        return program_shape_distance(in.program_words, in.paint, in.u - dx, in.v - dy);
    }
};

void stroke(PaintAccumulator& acc, const Group& g, std::uint32_t colour, float width,
            float offset) {
    const Color c = unpack_color(colour);
    if (c.a <= 0.0f) {
        return;
    }
    const BandLimits limits = band_limits(width, offset);
    // Takes the whole group mask, not mask1, because a band may lie outside the shape.
    const StrokeBand band = stroke_band(g, limits.lo, limits.hi, g.mask);
    if (band.lanes == 0) {
        return;
    }
    composite_over(acc, c.r, c.g, c.b, coverage_alpha(c.a, band.sc, band.lanes), band.lanes);
}

void shadow(PaintAccumulator& acc, const Group& g, const WordArray& words, std::uint64_t i,
            bool inner) {
    // Inner shadows draw in the lanes of mask1, outer ones in those of mask2.
    const std::uint8_t K = inner ? g.mask1 : g.mask2;
    const Color c = unpack_color(words.word(i + 1));
    if (K == 0 || c.a <= 0.0f) {
        return;
    }
    f32x8 D = g.shifted_distance(words.operand(i + 4), words.operand(i + 5));
    if (inner) {
        // The weight grows as the distance falls, so the sign is turned to make an inner shadow
        // strongest at the edge. With blur 8 and spread 0, a point 2 inside gets ((2 - 8) / -8)
        // squared = 0.5625, and one 10 inside gets nothing.
        D = -D;
    }
    const ShadowWeight sw =
        group_terms::shadow_weight(K, D, words.operand(i + 2), words.operand(i + 3));
    if (sw.lanes == 0) {
        return;
    }
    const f32x8 weighted = f32x8(c.a) * sw.w;
    // The two kinds split an edge pixel: at coverage 0.25 an inner shadow keeps a quarter of its
    // weight and an outer one three quarters.
    const f32x8 alpha = inner ? g.cov * weighted : (1.0f - g.cov) * weighted;
    composite_shadow(acc, c.r, c.g, c.b, alpha, sw.lanes);
}

void image(PaintAccumulator& acc, const Group& g, const WordArray& words, std::uint64_t i) {
    const Color tint = unpack_color(words.word(i + 2));
    if (g.mask1 == 0 || tint.a <= 0.0f) {
        return;
    }
    // Operands: 3 to 6 are the texture coordinates at the two opposite corners, 7 and 8 the size,
    // 9 and 10 the centre, 11 the angle.
    const auto w = [&](std::uint64_t n) { return words.operand(i + n); };
    // The sum wraps, so slot 5 with offset -2 gives 3, while slot 0 with offset -1 gives a huge
    // number that slot_texture answers with the default texture.
    const std::uint32_t slot = words.word(i + 1) + static_cast<std::uint32_t>(g.in.slot_offset);
    const cbr_texture& texture = slot_texture(g.in.textures, slot);
    const float tex_w = static_cast<float>(texture.width);
    const float tex_h = static_cast<float>(texture.height);

    const float m = min_ignoring_nan(::fabsf(w(7)), ::fabsf(w(8)));
    // One size below the limit discards both: 0 by 50 on a 64 by 32 texture draws at 64 by 32.
    const float f = m < min_image_size ? 0.0f : 1.0f;
    const float sx = tex_w + f * (w(7) - tex_w);
    const float sy = tex_h + f * (w(8) - tex_h);

    const f32x8 dx = g.in.u - w(9);
    const f32x8 dy = g.in.v - w(10);
    const float s = ::sinf(w(11));
    const float c = ::cosf(w(11));
    // Turns the point back by the angle and scales it so that the image spans 0 to 1 with its
    // centre at 0.5. At angle 0 and width 100, dx = -50 gives U = 0.
    const f32x8 U = (dx * c + dy * s) / sx + 0.5f;
    const f32x8 V = (dy * c - dx * s) / sy + 0.5f;

    // Clamped so that lanes beyond the image hold its border coordinate instead of wrapping; the
    // edge term below uses the unclamped U and V to fade them out.
    const f32x8 tu = f32x8(w(3)) + f32x8(w(5) - w(3)) * clamp(U, 0.0f, 1.0f);
    const f32x8 tv = f32x8(w(4)) + f32x8(w(6) - w(4)) * clamp(V, 0.0f, 1.0f);

    // One filter width expressed in U. With sx = 100 and fw = 1, ex is 0.01, so U = 0.005 gets
    // half coverage and U <= 0 none. The absolute value keeps the ramp's direction for a negative
    // size.
    const f32x8 ex = max(g.fw / ::fabsf(sx), min_edge_width);
    const f32x8 ey = max(g.fw / ::fabsf(sy), min_edge_width);
    const f32x8 edge = ((clamp(U / ex, 0.0f, 1.0f) * clamp(V / ey, 0.0f, 1.0f)) *
                        clamp((1.0f - U) / ex, 0.0f, 1.0f)) *
                       clamp((1.0f - V) / ey, 0.0f, 1.0f);

    const Rgba sample = sample_texture(texture, tu, tv);
    const f32x8 alpha = coverage_alpha(f32x8(tint.a) * sample.a, g.cov * edge, g.mask1);
    composite_over(acc, f32x8(tint.r) * sample.r, f32x8(tint.g) * sample.g,
                   f32x8(tint.b) * sample.b, alpha, g.mask1);
}

// Whether the ops in [begin, stop) include one that can draw outside the shape.
bool reaches_outside(const WordArray& words, std::uint64_t begin, std::uint64_t stop) {
    // Colours are not looked at, so a Stroke of alpha 0 counts too. An unknown number advances by
    // one word.
    for (std::uint64_t i = begin; i < stop;) {
        const std::uint32_t op = words.word(i);
        if (op == OpStroke || op == OpOuterShadow) {
            return true;
        }
        i = add_saturating(i, paint_op_words(op));
    }
    return false;
}

// The paint range of a program record, and where its walk stops (the end of the array at the
// latest).
struct PaintRange {
    std::uint64_t begin, end, stop;
};

PaintRange paint_range(const WordArray& words, std::uint64_t p) {
    const std::uint64_t n_shape = words.word(p);
    const std::uint64_t n_paint = words.word(add_saturating(p, 1));
    const std::uint64_t begin = add_saturating(add_saturating(p, 2), n_shape);
    const std::uint64_t end = add_saturating(begin, n_paint);
    // With p = 10, n_shape = 7, n_paint = 5 and 20 words, begin is 19, end 24 and stop 20.
    // Emptiness is judged by begin and end, the walk by stop.
    return {begin, end, end < words.count ? end : words.count};
}

} // namespace

PaintResult shade_pixels(const ShadeInput& in, std::uint8_t mask) noexcept {
    const WordArray& words = in.program_words;
    const auto [begin, end, stop] = paint_range(words, in.paint);

    Group g(in, mask);

    PaintResult result;
    // With no lane in mask1, only a Stroke or OuterShadow can still draw, and only if mask2 has
    // lanes.
    if (g.mask1 == 0) {
        if (begin >= end || g.mask2 == 0 || !reaches_outside(words, begin, stop)) {
            return result;
        }
    }
    // Set before the test for an empty range: a covered group with no paint still reports the
    // flag, as shade_sequence does.
    result.flag = true;
    if (begin >= end) {
        return result;
    }

    PaintAccumulator acc;
    for (std::uint64_t i = begin; i < stop;) {
        const std::uint32_t op = words.word(i);
        switch (op) {
        case OpFill:
        case OpGrain: {
            const Color c = unpack_color(words.word(i + 1));
            if (g.mask1 != 0 && c.a > 0.0f) {
                // The noise scales coverage, not colour, so it passes through the alpha rule with
                // the edge.
                const f32x8 coverage = op == OpFill ? g.cov : g.cov * grain_hash(in.px, in.py);
                composite_over(acc, c.r, c.g, c.b, coverage_alpha(c.a, coverage, g.mask1), g.mask1);
            }
            break;
        }
        case OpStroke:
            stroke(acc, g, words.word(i + 1), words.operand(i + 2), words.operand(i + 3));
            break;
        case OpOuterShadow:
        case OpInnerShadow:
            shadow(acc, g, words, i, op == OpInnerShadow);
            break;
        case OpLinearGradient:
        case OpRadialGradient: {
            if (g.mask1 == 0) {
                break;
            }
            const auto w = [&](std::uint64_t n) { return words.operand(i + n); };
            const f32x8 ramp = op == OpLinearGradient
                                   ? linear_ramp(in.u, in.v, w(3), w(4), w(5), w(6))
                                   : radial_ramp(in.u, in.v, w(3), w(4), w(5), w(6), w(7), w(8));
            const Rgba layer = gradient_layer(words.word(i + 1), words.word(i + 2), ramp,
                                              g.dither_terms_once(), g.cov, g.mask1);
            composite_over(acc, layer.r, layer.g, layer.b, layer.a, g.mask1);
            break;
        }
        case OpImage:
            image(acc, g, words, i);
            break;
        default:
            break;
        }
        // Steps over operands by the op table, so they are never read as op numbers; saturation
        // keeps the position from wrapping back.
        i = add_saturating(i, paint_op_words(op));
    }
    result.take(acc);
    return result;
}

// Each early return leaves decoded_ false, and shade() then ignores whatever ops_ holds. The box
// and reaches_outside_ are set before the walk, so shape_distance works either way.
PrimitiveShader::PrimitiveShader(const ShadeInput& in) noexcept : input_(in) {
    const WordArray& words = in.program_words;
    const PaintRange range = paint_range(words, in.paint);
    rounded_box_ = program_rounded_box(words, in.paint, box_);
    reaches_outside_ = range.begin < range.end && reaches_outside(words, range.begin, range.stop);
    for (std::uint64_t i = range.begin; i < range.stop;) {
        const std::uint32_t op = words.word(i);
        if (op == OpFill || op == OpStroke || op == OpOuterShadow) {
            const Color c = unpack_color(words.word(i + 1));
            // Ops of alpha 0 or less never draw.
            if (c.a > 0.0f) {
                // Only ops that can draw take a place, so a ninth one ends decoding but ops of
                // alpha 0 do not count.
                if (op_count_ == max_ops) {
                    return;
                }
                Op& decoded = ops_[op_count_++];
                decoded.color = c;
                if (op == OpFill) {
                    decoded.kind = OpKind::Fill;
                    decoded.alpha = UniformCoverageAlpha(c.a);
                } else if (op == OpStroke) {
                    decoded.kind = OpKind::Stroke;
                    decoded.alpha = UniformCoverageAlpha(c.a);
                    const BandLimits limits =
                        band_limits(words.operand(i + 2), words.operand(i + 3));
                    decoded.lo = limits.lo;
                    decoded.hi = limits.hi;
                } else {
                    // The alpha rule stays at its default here, since composite_shadow_op
                    // multiplies the colour's alpha by the weight itself.
                    decoded.kind = OpKind::OuterShadow;
                    decoded.blur = words.operand(i + 2);
                    decoded.spread = words.operand(i + 3);
                    decoded.dx = words.operand(i + 4);
                    decoded.dy = words.operand(i + 5);
                    // Written as a negation so that a NaN offset counts as shifted, matching
                    // Group::shifted_distance.
                    decoded.shifted = !(decoded.dx == 0.0f && decoded.dy == 0.0f);
                }
            }
        } else if (paint_op_words(op) != 1) {
            return; // an op that this path does not evaluate
        }
        i = add_saturating(i, paint_op_words(op));
    }
    decoded_ = true;
    // Matches the number, kinds and order of the kept ops exactly. A Fill followed by a Stroke of
    // alpha 0 therefore matches Fill alone.
    const auto kinds = [&](std::initializer_list<OpKind> list) {
        if (static_cast<int>(list.size()) != op_count_) {
            return false;
        }
        int n = 0;
        for (const OpKind kind : list) {
            if (ops_[n++].kind != kind) {
                return false;
            }
        }
        return true;
    };
    if (kinds({OpKind::Fill})) {
        sequence_ = Sequence::Fill;
    } else if (kinds({OpKind::OuterShadow, OpKind::Fill})) {
        sequence_ = Sequence::ShadowFill;
    } else if (kinds({OpKind::Fill, OpKind::Stroke})) {
        sequence_ = Sequence::FillStroke;
    } else if (kinds({OpKind::OuterShadow, OpKind::Fill, OpKind::Stroke})) {
        // Anything else, such as two Fills or no op at all, stays Any and runs the loop in
        // walk_decoded.
        sequence_ = Sequence::ShadowFillStroke;
    }
}

PaintResult PrimitiveShader::shade(f32x8 u, f32x8 v, f32x8 px, f32x8 py,
                                   std::uint8_t mask) const noexcept {
    if (!decoded_) {
        // Works on a copy, because input_ is shared by all groups of the primitive.
        ShadeInput in = input_;
        in.u = u;
        in.v = v;
        in.px = px;
        in.py = py;
        return shade_pixels(in, mask);
    }
    // This is the class's nested Group, which hides the struct of the same name above.
    const Group group{u, v, px, py, mask};
    PaintResult result;
    shade_decoded<1>({&group}, {&result});
    return result;
}

void PrimitiveShader::shade_pair(const Group& first, const Group& second, PaintResult& first_result,
                                 PaintResult& second_result) const noexcept {
    if (!decoded_) {
        // Without decoded ops nothing is interleaved; each group walks the words by itself.
        first_result = shade(first.u, first.v, first.px, first.py, first.mask);
        second_result = shade(second.u, second.v, second.px, second.py, second.mask);
        return;
    }
    shade_decoded<2>({&first, &second}, {&first_result, &second_result});
}

} // namespace cobrin::shade
