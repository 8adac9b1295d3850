// Shape-program interpreter, rounded-box shortcut and clip shapes.
#include "shade/shade.h"

#include <math.h>

namespace cobrin::shade {

namespace {

// Computes signed distances, negative inside, for eight points at a time by walking words in
// postfix order: shapes push a distance onto a small stack, operators rewrite its top entries, and
// transforms change the point that later shapes see. Paint programs and clip records have
// different headers, but both end in eval_shape unless their shape is a lone rounded box, which is
// evaluated directly. Clip distances are finally turned into per-lane coverage. No state is kept
// between calls.
constexpr int stack_slots = 16;

// 1 for v > 0, -1 for v < 0, 0 otherwise (zeros and NaN).
f32x8 sign(f32x8 v) {
    return select(v > 0.0f, f32x8(1.0f), select(v < 0.0f, f32x8(-1.0f), f32x8(0.0f)));
}

f32x8 square(f32x8 v) {
    return v * v;
}

f32x8 circle(f32x8 x, f32x8 y, float r) {
    return sqrt(x * x + y * y) - r;
}

// Folding both axes leaves one corner to measure against, so the helper receives signed offsets
// from that corner.
f32x8 box(f32x8 x, f32x8 y, float w, float h) {
    const float hx = 0.5f * w;
    const float hy = 0.5f * h;
    return box_corner_distance(abs(x) - hx, abs(y) - hy);
}

// Folding x makes the arc symmetric about the y axis, with (s, c) pointing at its end and rb as
// half its thickness. For s = 1, c = 0, ra = 10, rb = 2, the point (0, 13) gives |13 - 10| - 2 =
// 1.
f32x8 arc(f32x8 x, f32x8 y, float s, float c, float ra, float rb) {
    const f32x8 px = abs(x);
    const f32x8 cap = sqrt(square(px - s * ra) + square(y - c * ra));
    const f32x8 ring = abs(sqrt(px * px + y * y) - ra);
    // Beyond the end direction the distance is to the rounded end's centre; within the arc's span
    // it is to the centre line.
    const f32x8 d0 = select(f32x8(c) * px > f32x8(s) * y, cap, ring);
    return d0 - rb;
}

// Symmetric about the x axis, unlike arc, with (c, s) along the straight edge. The result is the
// larger of the disc distance and the signed edge distance.
f32x8 pie(f32x8 x, f32x8 y, float s, float c, float r) {
    const f32x8 Y = abs(y);
    const f32x8 l = sqrt(x * x + Y * Y) - r;
    // Limits the projection onto the edge to its length, so points behind the apex or past the rim
    // measure to an end point.
    const f32x8 t = min(max(f32x8(c) * x + f32x8(s) * Y, 0.0f), r);
    const f32x8 m = sqrt(square(Y - f32x8(s) * t) + square(x - f32x8(c) * t));
    const f32x8 k = f32x8(c) * Y - f32x8(s) * x;
    return max(l, m * sign(k));
}

struct TriangleEdge {
    float px, py; // corner p_j
    float ex, ey; // edge e_j
};

f32x8 triangle(f32x8 x, f32x8 y, float x0, float y0, float x1, float y1, float x2, float y2) {
    const TriangleEdge edges[3] = {
        {x0, y0, x1 - x0, y1 - y0},
        {x1, y1, x2 - x1, y2 - y1},
        {x2, y2, x0 - x2, y0 - y2},
    };
    // The sign of o follows the corner order. Multiplying each side test by it makes all three
    // positive inside, whether the corners run clockwise or not.
    const float o = edges[0].ex * edges[2].ey - edges[0].ey * edges[2].ex;
    f32x8 q[3];
    f32x8 s[3];
    for (int j = 0; j < 3; ++j) {
        const TriangleEdge& e = edges[j];
        const f32x8 vx = x - e.px;
        const f32x8 vy = y - e.py;
        const float len2 = e.ex * e.ex + e.ey * e.ey;
        const f32x8 h = clamp((vx * e.ex + vy * e.ey) / len2, 0.0f, 1.0f);
        q[j] = square(vx - f32x8(e.ex) * h) + square(vy - f32x8(e.ey) * h);
        s[j] = f32x8(o) * (vx * e.ey - vy * e.ex);
    }
    // Comparing squared distances leaves a single square root. For corners (0,0), (4,0), (0,4) and
    // point (1,1), the smallest square is 1 and all side tests are positive, giving -1.
    const f32x8 dd = min(min(q[0], q[1]), q[2]);
    const f32x8 m = min(min(s[0], s[1]), s[2]);
    return sign(m) * (-sqrt(dd));
}

f32x8 ellipse(f32x8 x, f32x8 y, float a, float b) {
    const f32x8 px = abs(x);
    const f32x8 py = abs(y);
    // Picks the starting guess near the top or the side of the folded quadrant. The small 0.01
    // keeps the start slightly off the axis.
    const m32x8 tall = f32x8(a) * (px - a) < f32x8(b) * (py - b);
    f32x8 cx = select(tall, f32x8(0.01f), f32x8(1.0f));
    f32x8 cy = select(tall, f32x8(1.0f), f32x8(0.01f));
    for (int round = 0; round < 5; ++round) {
        const f32x8 ux = f32x8(a) * cx;
        const f32x8 uy = f32x8(b) * cy;
        const f32x8 vx = (-cy) * a;
        const f32x8 vy = f32x8(b) * cx;
        // A is the offset from the current curve point projected on the tangent, so it reaches
        // zero at the nearest point. A / C is the Newton step, applied below as the sine of a
        // rotation with cosine B / C, which preserves the length of (cx, cy).
        const f32x8 A = (px - ux) * vx + (py - uy) * vy;
        const f32x8 C = (vy * vy + vx * vx) + (ux * (px - ux) + uy * (py - uy));
        const f32x8 B = sqrt(C * C - A * A);
        const f32x8 ncx = (B * cx - cy * A) / C;
        const f32x8 ncy = (cx * A + B * cy) / C;
        cx = ncx;
        cy = ncy;
    }
    const f32x8 dist = sqrt(square(px - f32x8(a) * cx) + square(py - f32x8(b) * cy));
    // The iteration yields an unsigned distance, so the side comes from the ellipse equation.
    const m32x8 outside = square(px / a) + square(py / b) > 1.0f;
    return select(outside, dist, -dist);
}

// Equal to the plain minimum once the distances differ by k or more. For a = 1, b = 5, k = 8, h is
// 0.5 and the result is 1 - 0.5 = 0.5.
f32x8 smooth_union(f32x8 a, f32x8 b, float k) {
    const f32x8 h = max(f32x8(k) - abs(b - a), 0.0f) / k;
    return min(b, a) + (f32x8(k) * (h * h)) * (-0.25f);
}

} // namespace

// Counts the opcode itself plus its operands, so it must agree with the operands eval_shape reads.
// It is never 0, which keeps that loop advancing.
std::uint32_t shape_op_words(std::uint32_t op) noexcept {
    switch (op) {
    case OpCircle:
        return 2;
    case OpBox:
        return 3;
    case OpRoundedBox:
        return 7;
    case OpArc:
        return 5;
    case OpPie:
        return 4;
    case OpTriangle:
        return 7;
    case OpEllipse:
        return 3;
    case OpSmoothUnion:
        return 2;
    case OpRotate:
        return 2;
    case OpTranslate:
        return 3;
    case OpAffine:
        return 7;
    case OpOffset:
        return 2;
    case OpOnion:
        return 2;
    case OpLerp:
        return 2;
    case OpScale:
        return 2;
    case OpProjective:
        return 10;
    default:
        return 1; // Union, Intersect, Subtract, Negate and unknown numbers
    }
}

f32x8 rounded_box_distance(f32x8 x, f32x8 y, float width, float height, float r1, float r2,
                           float r3, float r4) noexcept {
    return RoundedBox(width, height, r1, r2, r3, r4).distance(x, y);
}

f32x8 eval_shape(WordArray words, f32x8 x, f32x8 y, std::uint64_t start,
                 std::uint64_t end) noexcept {
    f32x8 stack[stack_slots];
    // An empty program, or one that pushes nothing, returns this 0.
    stack[0] = 0.0f;
    std::uint64_t depth = 0;

    const auto push = [&](f32x8 d) {
        if (depth < stack_slots) {
            stack[depth] = d;
        }
        // Depth grows even when the value is dropped. Beyond 16 the operator guards below fail, so
        // depth can no longer fall and later operators are skipped.
        ++depth;
    };

    const std::uint64_t stop = end < words.count ? end : words.count;
    std::uint64_t i = start;
    while (i < stop) {
        const std::uint32_t op = words.word(i);
        const auto w = [&](std::uint64_t k) { return words.operand(i + k); };
        const bool binary = depth >= 2 && depth <= stack_slots;
        const bool unary = depth >= 1 && depth <= stack_slots;
        switch (op) {
        case OpCircle:
            push(circle(x, y, w(1)));
            break;
        case OpBox:
            push(box(x, y, w(1), w(2)));
            break;
        case OpRoundedBox:
            push(rounded_box_distance(x, y, w(1), w(2), w(3), w(4), w(5), w(6)));
            break;
        case OpArc:
            push(arc(x, y, w(1), w(2), w(3), w(4)));
            break;
        case OpPie:
            push(pie(x, y, w(1), w(2), w(3)));
            break;
        case OpTriangle:
            push(triangle(x, y, w(1), w(2), w(3), w(4), w(5), w(6)));
            break;
        case OpEllipse:
            push(ellipse(x, y, w(1), w(2)));
            break;
        case OpUnion:
        case OpIntersect:
        case OpSubtract:
        case OpSmoothUnion:
        case OpLerp:
            if (binary) {
                const f32x8 a = stack[depth - 2];
                const f32x8 b = stack[depth - 1];
                f32x8 r;
                if (op == OpUnion) {
                    r = min(b, a);
                } else if (op == OpIntersect) {
                    r = max(a, b);
                } else if (op == OpSubtract) {
                    // Order matters: the later operand is cut out of the earlier one.
                    r = max(a, -b);
                } else if (op == OpSmoothUnion) {
                    r = smooth_union(a, b, w(1));
                } else {
                    r = a + f32x8(w(1)) * (b - a);
                }
                stack[depth - 2] = r;
                --depth;
            }
            break;
        case OpNegate:
            if (unary) {
                stack[depth - 1] = -stack[depth - 1];
            }
            break;
        case OpOffset:
            if (unary) {
                // Positive operands grow the shape.
                stack[depth - 1] = stack[depth - 1] - w(1);
            }
            break;
        case OpOnion:
            if (unary) {
                // Turns the outline into a band: a circle of radius 10 with operand 1 covers radii
                // 9 to 11.
                stack[depth - 1] = abs(stack[depth - 1]) - w(1);
            }
            break;
        case OpRotate: {
            const float angle = w(1);
            const f32x8 s = ::sinf(angle);
            const f32x8 c = ::cosf(angle);
            // Both results need the old x and y, hence the temporaries.
            const f32x8 nx = x * c - y * s;
            const f32x8 ny = x * s + y * c;
            x = nx;
            y = ny;
            break;
        }
        case OpTranslate:
            // Moves the point, not the shape: an x operand of 10 puts a following circle's centre
            // at x = -10. Transforms accumulate and are not undone.
            x = f32x8(w(1)) + x;
            y = f32x8(w(2)) + y;
            break;
        case OpAffine: {
            // The matrix is stored by columns, with the translation last.
            const f32x8 nx = f32x8(w(5)) + (f32x8(w(1)) * x + f32x8(w(3)) * y);
            const f32x8 ny = f32x8(w(6)) + (f32x8(w(2)) * x + f32x8(w(4)) * y);
            x = nx;
            y = ny;
            break;
        }
        case OpScale: {
            const float s = w(1);
            x = x * s;
            y = y * s;
            break;
        }
        case OpProjective: {
            const f32x8 X = f32x8(w(7)) + (f32x8(w(1)) * x + f32x8(w(4)) * y);
            const f32x8 Y = f32x8(w(8)) + (f32x8(w(2)) * x + f32x8(w(5)) * y);
            const f32x8 Q = f32x8(w(9)) + (f32x8(w(3)) * x + f32x8(w(6)) * y);
            x = X / Q;
            y = Y / Q;
            break;
        }
        default:
            break;
        }
        i = add_saturating(i, shape_op_words(op));
    }
    // The bottom entry is the result; anything left above it is ignored.
    return stack[0];
}

bool program_rounded_box(WordArray program_words, std::uint64_t p, RoundedBox& box) noexcept {
    // The position test precedes the subtraction, which would otherwise wrap. Nine words are two
    // of header and seven of op: with p = 10, count must be at least 19.
    if (program_words.word(p) != 7 || p > program_words.count || program_words.count - p < 9 ||
        program_words.word(p + 2) != OpRoundedBox) {
        return false;
    }
    box = RoundedBox(program_words.operand(p + 3), program_words.operand(p + 4),
                     program_words.operand(p + 5), program_words.operand(p + 6),
                     program_words.operand(p + 7), program_words.operand(p + 8));
    return true;
}

f32x8 program_shape_distance(WordArray program_words, std::uint64_t p, f32x8 x, f32x8 y) noexcept {
    RoundedBox box;
    if (program_rounded_box(program_words, p, box)) {
        return box.distance(x, y);
    }
    const std::uint64_t n_shape = program_words.word(p);
    const std::uint64_t start = add_saturating(p, 2);
    return eval_shape(program_words, x, y, start, add_saturating(start, n_shape));
}

namespace {

bool clip_present(WordArray clip_words, std::int32_t clip_shape) {
    return clip_shape >= 0 && static_cast<std::uint64_t>(clip_shape) < clip_words.count &&
           clip_words.word(static_cast<std::uint64_t>(clip_shape)) != 0;
}

} // namespace

// The record holds a length, an origin x and y, then the shape words. A negative index reads
// record 0, so callers test for presence first.
f32x8 clip_shape_distance(WordArray clip_words, std::int32_t clip_shape, f32x8 px,
                          f32x8 py) noexcept {
    const std::uint64_t o = clip_shape < 0 ? 0 : static_cast<std::uint64_t>(clip_shape);
    const std::uint64_t n = clip_words.word(o);
    const f32x8 x = px - clip_words.operand(o + 1);
    const f32x8 y = py - clip_words.operand(o + 2);
    if (n == 7 && o + 10 <= clip_words.count && clip_words.word(o + 3) == OpRoundedBox) {
        return rounded_box_distance(x, y, clip_words.operand(o + 4), clip_words.operand(o + 5),
                                    clip_words.operand(o + 6), clip_words.operand(o + 7),
                                    clip_words.operand(o + 8), clip_words.operand(o + 9));
    }
    return eval_shape(clip_words, x, y, o + 3, o + 3 + n);
}

ClipCoverage clip_shape_coverage(WordArray clip_words, std::int32_t clip_shape, std::int32_t gx,
                                 std::int32_t gy) noexcept {
    ClipCoverage result;
    // A negative or out-of-range index or a zero length means no clip, so every lane passes.
    if (!clip_present(clip_words, clip_shape)) {
        result.lanes = 0xFF;
        return result;
    }
    const float fx = static_cast<float>(gx);
    const float fy = static_cast<float>(gy);
    const f32x8 px = f32x8(fx) + f32x8::lanes(0.5f, 1.5f, 2.5f, 3.5f, 0.5f, 1.5f, 2.5f, 3.5f);
    const f32x8 py = f32x8(fy) + f32x8::lanes(0.5f, 0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 1.5f);
    const f32x8 d = clip_shape_distance(clip_words, clip_shape, px, py);
    result.clipped = true;
    // Coverage falls linearly over one pixel: d = -0.5 gives 1, d = 0 gives 0.5, d = 0.5 gives 0.
    result.coverage = clamp(1.0f - (d + 0.5f), 0.0f, 1.0f);
    result.lanes = (result.coverage > 0.0f).bits();
    return result;
}

} // namespace cobrin::shade
