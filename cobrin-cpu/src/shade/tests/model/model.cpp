/*
 * Scalar reference for the shading code: it interprets shape and paint programs one point or one
 * lane at a time, samples textures, and decides whether a paint is constant. Programs are arrays
 * of 32-bit words, and reads past the end yield 0, so a cut-off program still has a defined
 * result. Shape ops work on a moving point and a small stack of distances, while paint ops
 * composite layers into an accumulator of eight lanes. paint_is_constant walks the same words
 * without a point and derives one colour and distance limits from them. The tests compare its
 * results bit for bit with the vector code, so the grouping of float operations is part of the
 * behaviour.
 */
#include "model.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace cobrin::model {

namespace {

// Clears the sign bit and nothing else, so -0 becomes +0 and a NaN keeps its payload.
float abs(float v) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) & 0x7FFFFFFFu);
}
// Flips the sign bit, so zero changes sign too, which 0 - v would not do for v = +0.
float neg(float v) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) ^ 0x80000000u);
}
float square(float v) {
    return v * v;
}

constexpr float sqrt2 = 1.41421354f;

} // namespace

// pos counts words, not bytes. The bounds check comes before pos * 4, so a saturated position
// cannot wrap back into the array. memcpy makes no demand on the alignment of words.
std::uint32_t read_word(const void* words, std::uint64_t count, std::uint64_t pos) {
    if (pos >= count) {
        return 0;
    }
    std::uint32_t w;
    std::memcpy(&w, static_cast<const unsigned char*>(words) + pos * 4, 4);
    return w;
}

float read_float(const void* words, std::uint64_t count, std::uint64_t pos) {
    return std::bit_cast<float>(read_word(words, count, pos));
}

// An unsigned sum that wraps is smaller than either operand. Returning the maximum instead keeps a
// broken offset past the end, where read_word gives 0: the maximum plus 2 stays the maximum rather
// than becoming 1.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    std::uint64_t s = a + b;
    return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// --- Shape programs ------------------------------------------------------------------------------

std::uint64_t shape_op_words(std::uint32_t op) {
    struct Entry {
        std::uint32_t op, words;
    };
    // Counts include the op word itself, so op 3 with its six operands has 7. The program walkers
    // rely on them to find the next op.
    static constexpr Entry table[] = {
        {1, 2},   {2, 3},   {3, 7},   {4, 5},   {5, 4},   {6, 7},    {7, 3},
        {100, 1}, {101, 1}, {102, 1}, {103, 2}, {200, 2}, {201, 3},  {202, 7},
        {203, 1}, {204, 2}, {205, 2}, {206, 2}, {207, 2}, {208, 10},
    };
    for (const Entry& e : table) {
        if (e.op == op) {
            return e.words;
        }
    }
    // An unknown op is stepped over as a single word, so what may be its operands are then read as
    // ops.
    return 1;
}

// w holds width, height and four corner radii, in the order x <= 0 with y <= 0, x > 0 with y <= 0,
// x > 0 with y > 0, x <= 0 with y > 0. For a 4 x 2 box with radii 0.5 and the point (3, 0), qx is
// 1.5 and qy is -0.5, so the distance is 1.5 - 0.5 = 1.
float rounded_box_distance(float x, float y, const float w[6]) {
    float hx = 0.5f * w[0];
    float hy = 0.5f * w[1];
    float r;
    if (y > 0.0f) {
        r = x > 0.0f ? w[4] : w[5];
    } else {
        r = x > 0.0f ? w[3] : w[2];
    }
    float qx = (abs(x) - hx) + r;
    float qy = (abs(y) - hy) + r;
    float ox = max(qx, 0.0f);
    float oy = max(qy, 0.0f);
    // Outside the inset box the first term is 0 and the root gives the distance; inside, the root
    // is 0 and the first term gives the negative depth.
    return (min(max(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy)) - r;
}

namespace {

float circle(float x, float y, float r) {
    return std::sqrt(x * x + y * y) - r;
}

float box(float x, float y, float width, float height) {
    float hx = 0.5f * width;
    float hy = 0.5f * height;
    float qx = abs(x) - hx;
    float qy = abs(y) - hy;
    float ox = max(qx, 0.0f);
    float oy = max(qy, 0.0f);
    return min(max(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy);
}

// The arc is centred on the +y axis and mirrored in x. (s, c) is the sine and cosine of its half
// angle, ra the radius of the centre line and rb half the thickness.
float arc(float x, float y, float s, float c, float ra, float rb) {
    float px = abs(x);
    float d0;
    // True if the point lies outside the arc's angle, so that the end point (s * ra, c * ra) is
    // nearest. With s = 1, c = 0 and ra = 3, the point (0, 5) is 2 from the ring, while (0, -5) is
    // measured to the end (3, 0), about 5.83 away.
    if (c * px > s * y) {
        d0 = std::sqrt(square(px - s * ra) + square(y - c * ra));
    } else {
        d0 = abs(std::sqrt(px * px + y * y) - ra);
    }
    return d0 - rb;
}

// The wedge opens along +x and is mirrored in y, with (s, c) the sine and cosine of its half
// angle. t is the place on the straight edge nearest the point, kept between the tip and the rim,
// and m is the distance to it. k is positive outside the wedge, so the larger of circle and edge
// distance is the result.
float pie(float x, float y, float s, float c, float r) {
    float yy = abs(y);
    float l = std::sqrt(x * x + yy * yy) - r;
    float t = min(max(c * x + s * yy, 0.0f), r);
    float m = std::sqrt(square(yy - s * t) + square(x - c * t));
    float k = c * yy - s * x;
    return max(l, m * sign(k));
}

float triangle(float x, float y, const float w[6]) {
    const float px[3] = {w[0], w[2], w[4]};
    const float py[3] = {w[1], w[3], w[5]};
    float ex[3], ey[3], vx[3], vy[3];
    for (int j = 0; j < 3; ++j) {
        int next = (j + 1) % 3;
        ex[j] = px[next] - px[j];
        ey[j] = py[next] - py[j];
        vx[j] = x - px[j];
        vy[j] = y - py[j];
    }
    float q[3];
    for (int j = 0; j < 3; ++j) {
        // Position of the nearest point along edge j, held between its two corners.
        float h =
            clamp((vx[j] * ex[j] + vy[j] * ey[j]) / (ex[j] * ex[j] + ey[j] * ey[j]), 0.0f, 1.0f);
        q[j] = square(vx[j] - ex[j] * h) + square(vy[j] - ey[j] * h);
    }
    float dd = min(min(q[0], q[1]), q[2]);
    // The sign of o tells which way round the corners are given. Multiplying by it makes all three
    // values of s positive inside, for either winding.
    float o = ex[0] * ey[2] - ey[0] * ex[2];
    float s[3];
    for (int j = 0; j < 3; ++j) {
        s[j] = o * (vx[j] * ey[j] - vy[j] * ex[j]);
    }
    float m = min(min(s[0], s[1]), s[2]);
    // The smallest s is negative as soon as the point is beyond one edge, which turns the negated
    // root into a positive distance.
    return sign(m) * neg(std::sqrt(dd));
}

float ellipse(float x, float y, float a, float b) {
    float px = abs(x);
    float py = abs(y);
    float cx, cy;
    // Picks a starting direction close to one axis or the other, from where the point lies
    // relative to the two vertices.
    if (a * (px - a) < b * (py - b)) {
        cx = 0.01f;
        cy = 1.0f;
    } else {
        cx = 1.0f;
        cy = 0.01f;
    }
    // Each round turns (cx, cy) by an angle whose sine is big_a / big_c, so its length is kept.
    // big_a is the offset to the point projected on the ellipse's tangent; it is 0 at the nearest
    // point, where the turning stops. The number of rounds is fixed, with no test for convergence.
    for (int round = 0; round < 5; ++round) {
        float ux = a * cx;
        float uy = b * cy;
        float vx = neg(cy) * a;
        float vy = b * cx;
        float big_a = (px - ux) * vx + (py - uy) * vy;
        float big_c = (vy * vy + vx * vx) + (ux * (px - ux) + uy * (py - uy));
        float big_b = std::sqrt(big_c * big_c - big_a * big_a);
        float ncx = (big_b * cx - cy * big_a) / big_c;
        float ncy = (cx * big_a + big_b * cy) / big_c;
        cx = ncx;
        cy = ncy;
    }
    float dist = std::sqrt(square(px - a * cx) + square(py - b * cy));
    // a and b are half axes, so this sum is above 1 exactly where the point lies outside.
    float inside = square(px / a) + square(py / b);
    return inside > 1.0f ? dist : neg(dist);
}

} // namespace

float eval_shape(const void* words, std::uint64_t count, float x, float y, std::uint64_t start,
                 std::uint64_t end) {
    // Zeroed so that a program which pushes nothing returns 0.
    float stack[16] = {};
    std::uint64_t depth = 0;
    auto push = [&](float d) {
        // A push beyond 16 entries is counted but not stored. From then on binary and unary do
        // nothing, and as only binary lowers depth, it stays above 16 for the rest of the program.
        if (depth < 16) {
            stack[depth] = d;
        }
        ++depth;
    };
    auto binary = [&](auto combine) {
        if (depth >= 2 && depth <= 16) {
            stack[depth - 2] = combine(stack[depth - 2], stack[depth - 1]);
            --depth;
        }
    };
    auto unary = [&](auto change) {
        if (depth >= 1 && depth <= 16) {
            stack[depth - 1] = change(stack[depth - 1]);
        }
    };

    std::uint64_t i = start;
    // end limits where an op may start, not where its operands lie: those are read up to count.
    while (i < end && i < count) {
        std::uint32_t op = read_word(words, count, i);
        float w[9];
        // Nine operands are enough for the longest op, 208. Shorter ops read words beyond their
        // own and leave them unused.
        for (int k = 0; k < 9; ++k) {
            w[k] = read_float(words, count, i + 1 + static_cast<std::uint64_t>(k));
        }
        switch (op) {
        case 1:
            push(circle(x, y, w[0]));
            break;
        case 2:
            push(box(x, y, w[0], w[1]));
            break;
        case 3:
            push(rounded_box_distance(x, y, w));
            break;
        case 4:
            push(arc(x, y, w[0], w[1], w[2], w[3]));
            break;
        case 5:
            push(pie(x, y, w[0], w[1], w[2]));
            break;
        case 6:
            push(triangle(x, y, w));
            break;
        case 7:
            push(ellipse(x, y, w[0], w[1]));
            break;
        case 100:
            binary([](float a, float b) { return min(b, a); });
            break;
        case 101:
            binary([](float a, float b) { return max(a, b); });
            break;
        // Subtracts the second shape: the negated distance is that of its outside.
        case 102:
            binary([](float a, float b) { return max(a, neg(b)); });
            break;
        // Smooth union with blend width k. Where the distances differ by k or more, h is 0 and the
        // plain minimum remains. For a = b = 1 and k = 2, h is 1 and the result is 1 - 0.5 = 0.5.
        case 103:
            binary([k = w[0]](float a, float b) {
                float h = max(k - abs(b - a), 0.0f) / k;
                return min(b, a) + (k * (h * h)) * -0.25f;
            });
            break;
        case 206:
            binary([t = w[0]](float a, float b) { return a + t * (b - a); });
            break;
        case 203:
            unary([](float d) { return neg(d); });
            break;
        case 204:
            unary([r = w[0]](float d) { return d - r; });
            break;
        // Turns the shape into a shell around its outline, reaching r to either side.
        case 205:
            unary([r = w[0]](float d) { return abs(d) - r; });
            break;
        // Transforms change the point for all later shapes in the program and are not undone. nx
        // and ny are needed because both lines use the old x and y.
        case 200: {
            float s = sinf(w[0]);
            float c = cosf(w[0]);
            float nx = x * c - y * s;
            float ny = x * s + y * c;
            x = nx;
            y = ny;
            break;
        }
        case 201:
            x = w[0] + x;
            y = w[1] + y;
            break;
        // The matrix is stored by columns: w[0], w[1] is the image of the x axis, w[2], w[3] that
        // of the y axis, and w[4], w[5] the shift.
        case 202: {
            float nx = w[4] + (w[0] * x + w[2] * y);
            float ny = w[5] + (w[1] * x + w[3] * y);
            x = nx;
            y = ny;
            break;
        }
        // The point is scaled but the distance is not scaled back. With w[0] = 2 a distance can
        // change by 2 per unit moved, so this op cannot keep the bound that paint_is_constant
        // relies on.
        case 207:
            x = x * w[0];
            y = y * w[0];
            break;
        case 208: {
            float bx = w[6] + (w[0] * x + w[3] * y);
            float by = w[7] + (w[1] * x + w[4] * y);
            float q = w[8] + (w[2] * x + w[5] * y);
            x = bx / q;
            y = by / q;
            break;
        }
        default:
            break;
        }
        i += shape_op_words(op);
    }
    // The bottom entry, not the top: if several distances are left uncombined, the first one
    // pushed is the result.
    return stack[0];
}

// The branch takes a shape part that is a single rounded box lying wholly in the array, two counts
// and seven words. eval_shape would give the same value. p <= count is tested first because count
// - p would wrap otherwise.
float program_shape_distance(const void* words, std::uint64_t count, std::uint64_t p, float x,
                             float y) {
    std::uint64_t n_shape = read_word(words, count, p);
    std::uint64_t start = add_saturating(p, 2);
    if (n_shape == 7 && p <= count && count - p >= 9 && read_word(words, count, start) == 3) {
        float w[6];
        for (int k = 0; k < 6; ++k) {
            w[k] = read_float(words, count, start + 1 + static_cast<std::uint64_t>(k));
        }
        return rounded_box_distance(x, y, w);
    }
    return eval_shape(words, count, x, y, start, add_saturating(start, n_shape));
}

// A clip entry holds a word count, an origin x and y, and then the shape words, so the shape
// starts three words in. offset must not be negative, since the cast would turn it into a huge
// position; clip_shape_coverage checks that beforehand.
float clip_shape_distance(const void* clip_words, std::uint64_t count, std::int32_t offset,
                          float px, float py) {
    std::uint64_t o = static_cast<std::uint64_t>(offset);
    std::uint64_t n = read_word(clip_words, count, o);
    float x = px - read_float(clip_words, count, o + 1);
    float y = py - read_float(clip_words, count, o + 2);
    if (n == 7 && o + 10 <= count && read_word(clip_words, count, o + 3) == 3) {
        float w[6];
        for (int k = 0; k < 6; ++k) {
            w[k] = read_float(clip_words, count, o + 4 + static_cast<std::uint64_t>(k));
        }
        return rounded_box_distance(x, y, w);
    }
    return eval_shape(clip_words, count, x, y, o + 3, o + 3 + n);
}

ClipCoverage clip_shape_coverage(const void* clip_words, std::uint64_t count, std::int32_t offset,
                                 std::int32_t gx, std::int32_t y) {
    ClipCoverage result;
    // A negative offset, one past the end, or an empty shape means there is no clip, and the
    // result is returned as constructed.
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= count ||
        read_word(clip_words, count, static_cast<std::uint64_t>(offset)) == 0) {
        return result;
    }
    result.clipped = true;
    for (int lane = 0; lane < 8; ++lane) {
        // The lanes are two rows of four pixels sampled at their centres: lane 5 is at (gx + 1.5,
        // y + 1.5).
        float px = static_cast<float>(gx) + (static_cast<float>(lane % 4) + 0.5f);
        float py = static_cast<float>(y) + (lane < 4 ? 0.5f : 1.5f);
        float d = clip_shape_distance(clip_words, count, offset, px, py);
        // A ramp one unit wide centred on the edge: distance -0.5 gives 1, 0 gives 0.5 and 0.5
        // gives 0.
        result.coverage[lane] = clamp(1.0f - (d + 0.5f), 0.0f, 1.0f);
    }
    return result;
}

// --- Paint helpers -------------------------------------------------------------------------------

float fast_log2(float v) {
    // Meant for positive normal values: the sign bit would end up in the exponent. Zero gives -127
    // rather than minus infinity.
    std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    std::int32_t e = static_cast<std::int32_t>(bits >> 23);
    float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    // Moves the mantissa from [1, 2) to about [0.707, 1.414], which keeps t small and the short
    // series accurate. 1.5 becomes 0.75 with the exponent raised by one.
    if (m > sqrt2) {
        m = m * 0.5f;
        e = e + 1;
    }
    e = e - 127;
    float t = (m + -1.0f) / (1.0f + m);
    float t2 = t * t;
    // Series for ln m in t = (m - 1) / (m + 1), with coefficients 2/9, 2/7, 2/5, 2/3 and 2. The
    // factor 1.44269502 turns it into a base-2 logarithm.
    float series = t2 * 0.222222224f + 0.285714298f;
    series = t2 * series + 0.4f;
    series = t2 * series + 0.666666687f;
    series = t2 * series + 2.0f;
    return (t * series) * 1.44269502f + static_cast<float>(e);
}

float fast_exp2(float y) {
    // Keeps n + 127 between 1 and 253, so the shifted bits below form a normal power of two.
    y = clamp(y, -126.0f, 126.0f);
    // Splits y into a whole part and a rest within [-0.5, 0.5]: 2.75 becomes 3 and -0.25, and the
    // result is 2^-0.25 * 8, about 6.727.
    float n = std::nearbyint(y);
    float f = y - n;
    float poly = 0.00133335579f + f * 0.000154035297f;
    poly = 0.00961812865f + f * poly;
    poly = 0.0555041097f + f * poly;
    poly = 0.240226507f + f * poly;
    poly = 0.693147182f + f * poly;
    poly = f * poly;
    std::int32_t ni = static_cast<std::int32_t>(n);
    float scale = std::bit_cast<float>(static_cast<std::uint32_t>(ni + 127) << 23);
    return (1.0f + poly) * scale;
}

// v has to be positive because of the logarithm. For v = 1 the result is exactly 1 with any finite
// k.
float fast_pow(float v, float k) {
    return fast_exp2(k * fast_log2(v));
}

Lanes coverage_alpha(const Lanes& a, const Lanes& c, std::uint8_t active) {
    // The formula is chosen for the active lanes together, so a lane's result can depend on its
    // neighbours. Inactive lanes have no say but still get a value. If no lane is active, both
    // flags stay true and the plain product is used.
    bool all_opaque = true;
    bool none_above = true;
    for (int j = 0; j < 8; ++j) {
        if (active & (1u << j)) {
            all_opaque = all_opaque && a[j] >= 1.0f;
            none_above = none_above && a[j] <= 0.95f;
        }
    }
    Lanes result;
    for (int j = 0; j < 8; ++j) {
        if (all_opaque) {
            result[j] = a[j] * c[j];
            continue;
        }
        // Coverage works as an exponent on the transparency: a = 0.5 with c = 0.5 gives 1 -
        // sqrt(0.5), about 0.293. The floor of 1e-7 keeps the logarithm's argument positive when a
        // reaches 1.
        float p = 1.0f - fast_pow(max(1.0f - a[j], 1e-7f), c[j]);
        if (none_above) {
            result[j] = p;
            continue;
        }
        // Between alpha 0.95 and 1 the result eases from the power form to the product. At 0.975 s
        // is 0.5 and ease is 0.5, halfway between them.
        float s = clamp((a[j] + -0.95f) / (1.0f - 0.95f), 0.0f, 1.0f);
        float ease = (s * s) * (3.0f - (s + s));
        result[j] = p + (a[j] * c[j] - p) * ease;
    }
    return result;
}

Dither dither_terms(float px, float py) {
    float q1 = px * 171.0f + py * 231.0f;
    float q2 = px * 113.0f + py * 157.0f;
    auto dith = [](float q, float k) {
        float qk = q * k;
        // The fractional part less 0.5, so the offset stays within half of one k255 step to either
        // side of zero.
        return ((qk - std::floor(qk)) + -0.5f) * k255;
    };
    return {dith(q1, 1.0f / 103.0f), dith(q1, 1.0f / 71.0f), dith(q1, 1.0f / 97.0f),
            dith(q2, 1.0f / 83.0f)};
}

float linear_ramp(float x, float y, float x0, float y0, float angle, float length) {
    float s = sinf(angle);
    float c = cosf(angle);
    // Position along the direction (sin, cos), so angle 0 runs along +y. It is 0.5 at (x0, y0) and
    // covers 0 to 1 over length. With angle 0, length 10 and y 2.5 above y0, t is 0.75 and the
    // smoothed result 0.84375.
    float t = 0.5f + (c * (y - y0) + s * (x - x0)) / length;
    t = clamp(t, 0.0f, 1.0f);
    return (t * t) * (3.0f - (t + t));
}

float radial_ramp(float x, float y, float rx, float ry, float cx, float cy, float angle,
                  float inner) {
    float s = sinf(angle);
    float c = cosf(angle);
    float dx = x - cx;
    float dy = y - cy;
    float u = (c * dx - s * dy) / rx;
    float v = (s * dx + c * dy) / ry;
    // The doubling makes rx and ry full widths: a point rx / 2 from the centre along the rotated x
    // axis has r = 1. Within r = inner the ramp stays at 0.
    float r = clamp(std::sqrt((u + u) * (u + u) + (v + v) * (v + v)), 0.0f, 1.0f);
    float t = clamp((r - inner) / (1.0f - inner), 0.0f, 1.0f);
    return (t + t) - t * t;
}

float gamma_encode(float channel) {
    // fast_pow cannot take 0 or less, so such channels are mapped to 0 directly; gamma_decode does
    // the same.
    return channel > 0.0f ? fast_pow(channel, 0.454545438f) : 0.0f;
}

float gamma_decode(float w) {
    return w > 0.0f ? fast_pow(w, 2.2f) : 0.0f;
}

// Puts the new layer over what lane j has so far. Colours are stored undivided by nothing but
// alpha, that is not premultiplied, hence the division by den. The floor of 1e-5 avoids dividing
// by 0, at the price that a fully transparent layer on an empty lane leaves alpha 1e-5, so callers
// skip transparent colours.
void composite_over(Accumulator& acc, int j, float alpha, float r, float g, float b) {
    float den = max(acc.a[j] + alpha * (1.0f - acc.a[j]), 1e-5f);
    float keep = acc.a[j] * (1.0f - alpha);
    float inv = 1.0f / den;
    acc.r[j] = inv * (alpha * r + acc.r[j] * keep);
    acc.g[j] = inv * (alpha * g + acc.g[j] * keep);
    acc.b[j] = inv * (alpha * b + acc.b[j] * keep);
    acc.a[j] = den;
}

void composite_shadow(Accumulator& acc, int j, float alpha, float r, float g, float b) {
    // Taken before composite_over replaces acc.a. Shadow alphas add up to at most 1: two shadows
    // of 0.5 give 1, where ordinary compositing would give 0.75.
    float sum = min(acc.a[j] + alpha, 1.0f);
    composite_over(acc, j, alpha, r, g, b);
    acc.a[j] = sum;
}

ShadowWeight shadow_weight(bool in_mask, float distance, float blur, float spread) {
    float e = distance - spread;
    if (blur > 0.0f) {
        in_mask = in_mask && e < blur;
    }
    // The weight falls from 1 at e = 0 to 0 at e = blur and is then squared, so halfway it is
    // 0.25. With blur 0 the division gives an infinity of either sign, and the clamp turns that
    // into a hard edge at e = 0.
    float w = clamp((e - blur) / neg(blur), 0.0f, 1.0f);
    w = w * w;
    return {in_mask && w > 0.0f, w};
}

std::uint64_t paint_op_words(std::uint32_t op) {
    static constexpr std::uint64_t words[] = {2, 4, 6, 6, 7, 9, 2, 12};
    return op >= 300 && op <= 307 ? words[op - 300] : 1;
}

Color unpack_color(std::uint32_t w) {
    return {static_cast<float>(w & 0xFF) * k255, static_cast<float>((w >> 8) & 0xFF) * k255,
            static_cast<float>((w >> 16) & 0xFF) * k255, static_cast<float>(w >> 24) * k255};
}

namespace {

struct PaintRange {
    std::uint64_t start, end;
};

// The sums saturate, so a count or offset that overflows gives an empty range at the far end
// instead of one that wraps to the start.
PaintRange paint_range(const void* words, std::uint64_t count, std::uint64_t p) {
    std::uint64_t n_shape = read_word(words, count, p);
    std::uint64_t n_paint = read_word(words, count, add_saturating(p, 1));
    std::uint64_t start = add_saturating(add_saturating(p, 2), n_shape);
    return {start, add_saturating(start, n_paint)};
}

} // namespace

Accumulator gradient_layer(std::uint32_t color1, std::uint32_t color2, const Lanes& g,
                           const Dither d[8], const Lanes& coverage, std::uint8_t active) {
    Color c1 = unpack_color(color1);
    Color c2 = unpack_color(color2);
    Lanes alpha0;
    for (int j = 0; j < 8; ++j) {
        // Alpha is interpolated as it stands, while the colour channels below are interpolated
        // gamma-encoded and then decoded. Dither is added after decoding, so it is not distorted
        // by the curve.
        alpha0[j] = (c1.a + (c2.a - c1.a) * g[j]) + d[j].a;
    }
    Accumulator layer;
    layer.a = coverage_alpha(alpha0, coverage, active);
    const float e1[3] = {gamma_encode(c1.r), gamma_encode(c1.g), gamma_encode(c1.b)};
    const float e2[3] = {gamma_encode(c2.r), gamma_encode(c2.g), gamma_encode(c2.b)};
    Lanes* out[3] = {&layer.r, &layer.g, &layer.b};
    for (int j = 0; j < 8; ++j) {
        const float dith[3] = {d[j].r, d[j].g, d[j].b};
        for (int ch = 0; ch < 3; ++ch) {
            float w = e1[ch] + (e2[ch] - e1[ch]) * g[j];
            (*out[ch])[j] = gamma_decode(w) + dith[ch];
        }
    }
    return layer;
}

namespace {

void composite_gradient(Accumulator& acc, std::uint32_t color1, std::uint32_t color2,
                        const Lanes& g, const Dither d[8]) {
    Lanes ones;
    ones.fill(1.0f);
    // Full coverage with all eight lanes active; a shape's own coverage is not applied here.
    Accumulator layer = gradient_layer(color1, color2, g, d, ones, 0xFF);
    for (int j = 0; j < 8; ++j) {
        composite_over(acc, j, layer.a[j], layer.r[j], layer.g[j], layer.b[j]);
    }
}

} // namespace

Accumulator eval_paint(const void* words, std::uint64_t count, std::uint64_t p, const Lanes& x,
                       const Lanes& y, const Lanes& px, const Lanes& py) {
    Accumulator acc;
    PaintRange range = paint_range(words, count, p);
    // Also skips the dither work for an empty paint.
    if (range.start >= range.end) {
        return acc;
    }
    Dither d[8];
    for (int j = 0; j < 8; ++j) {
        d[j] = dither_terms(px[j], py[j]);
    }
    std::uint64_t i = range.start;
    while (i < range.end && i < count) {
        std::uint32_t op = read_word(words, count, i);
        auto w = [&](std::uint64_t k) { return read_word(words, count, i + k); };
        auto wf = [&](std::uint64_t k) { return read_float(words, count, i + k); };
        if (op == 300) {
            Color c = unpack_color(w(1));
            // A transparent fill has to be skipped, as compositing it on an empty lane would leave
            // alpha 1e-5 instead of 0.
            if (c.a > 0.0f) {
                Lanes a, ones;
                a.fill(c.a);
                ones.fill(1.0f);
                Lanes alpha = coverage_alpha(a, ones, 0xFF);
                for (int j = 0; j < 8; ++j) {
                    composite_over(acc, j, alpha[j], c.r, c.g, c.b);
                }
            }
        } else if (op == 304) {
            Lanes g;
            for (int j = 0; j < 8; ++j) {
                g[j] = linear_ramp(x[j], y[j], wf(3), wf(4), wf(5), wf(6));
            }
            composite_gradient(acc, w(1), w(2), g, d);
        } else if (op == 305) {
            Lanes g;
            for (int j = 0; j < 8; ++j) {
                g[j] = radial_ramp(x[j], y[j], wf(3), wf(4), wf(5), wf(6), wf(7), wf(8));
            }
            composite_gradient(acc, w(1), w(2), g, d);
        }
        // Strokes, shadows and other ops paint nothing here, but their length still has to be
        // stepped over to find the next layer.
        i += paint_op_words(op);
    }
    return acc;
}

ShadowResult eval_outer_shadows(const void* words, std::uint64_t count, std::uint64_t p,
                                const Lanes& x, const Lanes& y, std::uint8_t mask) {
    ShadowResult result;
    PaintRange range = paint_range(words, count, p);
    if (range.start >= range.end) {
        return result;
    }
    std::uint64_t i = range.start;
    while (i < range.end && i < count) {
        std::uint32_t op = read_word(words, count, i);
        if (op == 302) {
            Color c = unpack_color(read_word(words, count, i + 1));
            float blur = read_float(words, count, i + 2);
            float spread = read_float(words, count, i + 3);
            float dx = read_float(words, count, i + 4);
            float dy = read_float(words, count, i + 5);
            if (c.a > 0.0f) {
                ShadowWeight sw[8];
                bool any = false;
                for (int j = 0; j < 8; ++j) {
                    bool unshifted = dx == 0.0f && dy == 0.0f;
                    // Sampling the shape at the point moved back by (dx, dy) shifts the shadow
                    // forward by that amount.
                    float sx = unshifted ? x[j] : x[j] - dx;
                    float sy = unshifted ? y[j] : y[j] - dy;
                    float distance = program_shape_distance(words, count, p, sx, sy);
                    sw[j] = shadow_weight((mask >> j) & 1u, distance, blur, spread);
                    any = any || sw[j].active;
                }
                // The flag records that at least one lane received some shadow; a shadow that
                // misses all lanes leaves the result untouched.
                if (any) {
                    for (int j = 0; j < 8; ++j) {
                        if (sw[j].active) {
                            composite_shadow(result.color, j, c.a * sw[j].w, c.r, c.g, c.b);
                        }
                    }
                    result.flag = true;
                }
            }
        }
        i += paint_op_words(op);
    }
    return result;
}

// --- Texture sampling ----------------------------------------------------------------------------

std::int64_t wrap_unclamped(float t, std::int32_t size) {
    float n = static_cast<float>(size);
    float r = 1.0f / n;
    // Remainder for a repeating texture: with size 4, t = 5 gives 1 and t = -1 gives 3. Rounding
    // in t * r can leave m equal to n or just below 0, which the next two steps correct.
    float m = t - std::floor(t * r) * n;
    if (m >= n) {
        m = m - n;
    }
    if (m < 0.0f) {
        m = m + n;
    }
    m = clamp(m, 0.0f, n + -1.0f);
    // m lies in [0, 2^31]; truncation toward zero.
    return static_cast<std::int64_t>(m);
}

std::int32_t wrap_texel_index(float t, std::int32_t size) {
    std::int64_t index = wrap_unclamped(t, size);
    // Needed for huge sizes. 2147483647 becomes 2147483648.0f, and subtracting 1 from that rounds
    // back to the same float, so the index can exceed size - 1. The 64-bit type holds it until it
    // is capped.
    return static_cast<std::int32_t>(index > size - 1 ? size - 1 : index);
}

Color texel(const Texture& texture, std::int32_t ix, std::int32_t iy) {
    const auto* base = static_cast<const unsigned char*>(texture.texels);
    // stride is in bytes. The product is formed in 64 bits, as it may not fit in 32.
    std::int64_t row = static_cast<std::int64_t>(iy) * texture.stride;
    switch (texture.format) {
    case 0: {
        const unsigned char* t = base + row + static_cast<std::int64_t>(ix) * 4;
        return {static_cast<float>(t[0]) * k255, static_cast<float>(t[1]) * k255,
                static_cast<float>(t[2]) * k255, static_cast<float>(t[3]) * k255};
    }
    // Formats with one channel fill only red; green and blue are 0 and alpha is 1.
    case 1:
        return {static_cast<float>(base[row + ix]) * k255, 0.0f, 0.0f, 1.0f};
    case 2: {
        float c[4];
        std::memcpy(c, base + row + static_cast<std::int64_t>(ix) * 16, 16);
        return {c[0], c[1], c[2], c[3]};
    }
    // Any other format value is read as one float per texel.
    default: {
        float c;
        std::memcpy(&c, base + row + static_cast<std::int64_t>(ix) * 4, 4);
        return {c, 0.0f, 0.0f, 1.0f};
    }
    }
}

namespace {

float lerp_bilinear(float c00, float c10, float c01, float c11, float fx, float fy) {
    float top = c00 + fx * (c10 - c00);
    float bottom = c01 + fx * (c11 - c01);
    return top + fy * (bottom - top);
}

float round_16(float v) {
    return std::nearbyint(v * 65535.0f) * (1.0f / 65535.0f);
}

} // namespace

Color sample_texture(const Texture& texture, float u, float v) {
    const std::int32_t w = texture.width;
    const std::int32_t h = texture.height;
    // With a single texel the coordinates do not matter, and the value skips the rounding to 16
    // bits at the end.
    if (w == 1 && h == 1) {
        return texel(texture, 0, 0);
    }
    const float nw = static_cast<float>(w);
    const float nh = static_cast<float>(h);
    if (texture.filter == 0) {
        float x = std::floor(u * nw);
        float y = std::floor(v * nh);
        return texel(texture, wrap_texel_index(x, w), wrap_texel_index(y, h));
    }
    // Texel centres lie at half positions. For width 4 and u = 0.5, x is 1.5, so texels 1 and 2
    // are mixed half and half.
    float x = u * nw + -0.5f;
    float y = v * nh + -0.5f;
    float x0 = std::floor(x);
    float y0 = std::floor(y);
    // The weights are rounded to steps of 1/256 and may become 1, which selects the second texel
    // entirely.
    float fx = std::nearbyint((x - x0) * 256.0f) * (1.0f / 256.0f);
    float fy = std::nearbyint((y - y0) * 256.0f) * (1.0f / 256.0f);
    std::int32_t ix0 = wrap_texel_index(x0, w);
    // The neighbour wraps as well: right of the last column comes column 0.
    std::int32_t ix1 = wrap_texel_index(x0 + 1.0f, w);
    std::int32_t iy0 = wrap_texel_index(y0, h);
    std::int32_t iy1 = wrap_texel_index(y0 + 1.0f, h);
    Color c00 = texel(texture, ix0, iy0);
    Color c10 = texel(texture, ix1, iy0);
    Color c01 = texel(texture, ix0, iy1);
    Color c11 = texel(texture, ix1, iy1);
    Color out{lerp_bilinear(c00.r, c10.r, c01.r, c11.r, fx, fy),
              lerp_bilinear(c00.g, c10.g, c01.g, c11.g, fx, fy),
              lerp_bilinear(c00.b, c10.b, c01.b, c11.b, fx, fy),
              lerp_bilinear(c00.a, c10.a, c01.a, c11.a, fx, fy)};
    // Only the byte formats are rounded to multiples of 1/65535; float texels keep the full
    // result.
    if (texture.format == 0 || texture.format == 1) {
        out = {round_16(out.r), round_16(out.g), round_16(out.b), round_16(out.a)};
    }
    return out;
}

// The one-channel path computes the same bilinear value, so the model has a single definition.
float sample_texture_filtered(const Texture& texture, float u, float v) {
    return sample_texture(texture, u, v).r;
}

// --- Constant-paint test -------------------------------------------------------------------------

namespace {

// Ops whose distance changes by at most one unit per unit moved, with their word counts; 0 for
// ops the test cannot reason about.
std::uint64_t bounded_shape_op_words(std::uint32_t op) {
    bool allowed = (op >= 1 && op <= 6) || (op >= 100 && op <= 103) || op == 200 || op == 201 ||
                   (op >= 203 && op <= 206);
    // shape_op_words is at least 1 for any op, so 0 is free to mean refusal.
    return allowed ? shape_op_words(op) : 0;
}

// A rounded box whose radius changes across an axis jumps there unless every radius fits inside
// the half extent on both axes. A NaN radius or extent counts as not fitting: a NaN quadrant next
// to finite ones is a jump too.
bool rounded_box_jumps(const float w[6]) {
    const float* r = w + 2;
    bool equal = r[0] == r[1] && r[1] == r[2] && r[2] == r[3];
    if (equal) {
        return false;
    }
    float hx = 0.5f * w[0];
    float hy = 0.5f * w[1];
    for (int k = 0; k < 4; ++k) {
        // For a 2 x 10 box the half extents are 1 and 5, so among unequal radii one of 3 counts as
        // a jump.
        if (!(r[k] <= hx && r[k] <= hy)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Checks the mapping, then that the program fits the array, then each shape op, and finally
// gathers colour and reach from the paint ops. (a, b) and (c, d) are the program-space steps per
// pixel in x and y.
ConstantPaint paint_is_constant(const void* words, std::uint64_t count, std::uint64_t p, float a,
                                float b, float c, float d) {
    // Starts out as unusable with zeros, so every early return gives result 2.
    ConstantPaint out{{0, 0, 0, 0}, {0, 0, 0, 0}, 2};
    float s2 = a * a + b * b;
    // These comparisons are written negated so that a NaN, which fails every comparison, is
    // refused as well.
    if (!(s2 > 0.0f)) {
        return out;
    }
    float e = std::sqrt(s2);
    float e2 = std::sqrt(c * c + d * d);
    if (!(e * 0.001f >= abs(e - e2))) {
        return out;
    }
    // The two steps at right angles, to 0.1 % of their lengths' product.
    double dot = double(a) * double(c) + double(b) * double(d);
    if (!(std::fabs(dot) <= double(0.001f) * double(e) * double(e2))) {
        return out;
    }

    std::uint64_t n_shape = read_word(words, count, p);
    // For the largest p, p + 1 would wrap to 0 and read the first word. The checks that follow
    // refuse such a p anyway.
    std::uint64_t n_paint =
        p == std::numeric_limits<std::uint64_t>::max() ? 0 : read_word(words, count, p + 1);
    if (p > std::numeric_limits<std::uint64_t>::max() - 2) {
        return out;
    }
    std::uint64_t shape_start = p + 2;
    // Compares before adding, so no sum can wrap: a > max - b holds exactly when a + b would
    // overflow.
    if (shape_start > std::numeric_limits<std::uint64_t>::max() - n_shape) {
        return out;
    }
    std::uint64_t shape_end = shape_start + n_shape;
    if (shape_end > std::numeric_limits<std::uint64_t>::max() - n_paint) {
        return out;
    }
    std::uint64_t paint_end = shape_end + n_paint;
    if (paint_end > count) {
        return out;
    }

    for (std::uint64_t i = shape_start; i < shape_end;) {
        std::uint32_t op = read_word(words, count, i);
        std::uint64_t n = bounded_shape_op_words(op);
        if (n == 0) {
            return out;
        }
        // A weight outside [0, 1] extrapolates and can make the distance change faster than the
        // point moves.
        if (op == 206) {
            float t = read_float(words, count, i + 1);
            if (!(t >= 0.0f && t <= 1.0f)) {
                return out;
            }
        }
        if (op == 4 || op == 5) {
            // (s, c) must be the sine and cosine of the angle, the sine not negative.
            float sine = read_float(words, count, i + 1);
            float cosine = read_float(words, count, i + 2);
            if (!(sine >= 0.0f && abs((sine * sine + cosine * cosine) - 1.0f) <= 0.001f)) {
                return out;
            }
        }
        if (op == 3) {
            float w[6];
            for (int k = 0; k < 6; ++k) {
                w[k] = read_float(words, count, i + 1 + static_cast<std::uint64_t>(k));
            }
            if (rounded_box_jumps(w)) {
                return out;
            }
        }
        i += n;
    }

    // f is the outer reach without shadows, s the one with them, and inner the lowest distance the
    // paint affects. All are in program units and start from the scale alone.
    float f = e * 0.7072f;
    float s = f;
    float inner = e * -0.7072f;
    Accumulator acc;
    bool shadow = false;
    bool varying = false;
    // A transparent op is skipped before its other operands are read, so a transparent shadow with
    // blur -1 does not refuse the program.
    auto has_colour = [&](std::uint64_t pos, Color& colour) {
        if (pos >= count) {
            return false;
        }
        colour = unpack_color(read_word(words, count, pos));
        return colour.a > 0.0f;
    };
    for (std::uint64_t i = shape_end; i < paint_end;) {
        std::uint32_t op = read_word(words, count, i);
        Color colour{};
        switch (op) {
        case 300:
            if (has_colour(i + 1, colour)) {
                Lanes alpha_in, ones;
                alpha_in.fill(colour.a);
                ones.fill(1.0f);
                // Lane 0 alone stands for the constant colour. All lanes would hold the same
                // alpha, so the formula chosen is the one eval_paint would choose.
                float alpha = coverage_alpha(alpha_in, ones, 0x01)[0];
                composite_over(acc, 0, alpha, colour.r, colour.g, colour.b);
            }
            break;
        case 301:
            if (has_colour(i + 1, colour)) {
                // For width 2, offset 1 and e = 1 the reach is (0.5 + 2) * sqrt2, about 3.536. Its
                // inner edge at (0 - 0.5) * sqrt2 = -0.7071 is just above the base of -0.7072 and
                // changes nothing.
                float hw = 0.5f * read_float(words, count, i + 2);
                float off = read_float(words, count, i + 3);
                float reach = (e * 0.5f + (hw + off)) * sqrt2;
                // A NaN reach is ignored, while an infinite one is kept and refused by the finite
                // check at the end. Strokes raise both f and s, shadows only s.
                if (!std::isnan(reach)) {
                    f = max(f, reach);
                    s = max(s, reach);
                }
                float in = min(((off - hw) - e * 0.5f) * sqrt2, 0.0f);
                inner = min(inner, in);
            }
            break;
        case 302:
        case 303:
            if (has_colour(i + 1, colour)) {
                float o = read_float(words, count, i + 2);
                float t = read_float(words, count, i + 3);
                float dx = read_float(words, count, i + 4);
                float dy = read_float(words, count, i + 5);
                float r = std::sqrt(dx * dx + dy * dy);
                // A negative or NaN blur makes the whole program unusable. The offset's length r
                // is added to the reach because the shadow may be shifted in any direction.
                if (o < 0.0f || std::isnan(o)) {
                    return out;
                }
                float q = o + t;
                if (op == 302) {
                    float reach = q + r;
                    if (!std::isnan(reach)) {
                        s = max(s, reach);
                    }
                    shadow = true;
                } else {
                    float reach = neg(q) - r;
                    if (!std::isnan(reach)) {
                        inner = min(inner, reach);
                    }
                }
            }
            break;
        case 304:
        case 305:
            // Gradients leave the limits as they are and are not part of the colour, which then
            // holds the fills alone.
            varying = true;
            break;
        // Ops 306, 307 and unknown ones are refused whatever their colour.
        default:
            return out;
        }
        i += paint_op_words(op);
    }
    // f needs no check of its own: it is raised together with s and so never exceeds it.
    if (!std::isfinite(inner) || !std::isfinite(s)) {
        return out;
    }
    float big_a = e * 1.5812f;
    float big_b = e * 0.05f;
    // For e = 1 and a single fill the limits are (-0.7072 - 1.5812) - 0.05 = -2.3384 and +2.3384.
    // The brackets fix the order of rounding and must stay as they are for the bits to match.
    out.limits[0] = (inner - big_a) - big_b;
    out.limits[1] = big_b + (big_a + s);
    // Without an outer shadow there is no second bound, and infinity lets every finite distance
    // pass below it.
    out.limits[2] = shadow ? big_b + (big_a + f) : std::numeric_limits<float>::infinity();
    out.limits[3] = e;
    out.color[0] = acc.r[0];
    out.color[1] = acc.g[0];
    out.color[2] = acc.b[0];
    out.color[3] = acc.a[0];
    out.result = varying ? 1 : 0;
    return out;
}

} // namespace cobrin::model
