#include "raster/setup.h"

#include "raster/glyph_ramp.h"
#include "raster/pixel_group.h"
#include "shade/shade.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace cobrin {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Fixed-point corners stay below this magnitude so that every edge value over the box fits in
// int64.
constexpr float kPositionLimit = 268435456.0f; // 2^28
constexpr uint64_t kAllCells = ~uint64_t{0};

using Corner = SetupCorner;

Primitive no_primitive() noexcept {
    Primitive none{};
    none.opaque = Opacity::Absent;
    return none;
}

// The command of index position p; false when a reference does not resolve.
bool find_command(const LayerState& layer, uint32_t p, uint32_t& command_index) noexcept {
    const uint64_t entry = p / 3;
    if (entry >= layer.triangle_commands.size())
        return false;
    command_index = layer.triangle_commands[entry];
    return command_index < layer.commands.size();
}

// The vertex of index position p in the stream of its command; false when it does not resolve.
bool find_vertex(const LayerState& layer, const cbr_draw_cmd& cmd, uint32_t p,
                 const cbr_vertex*& vertex) noexcept {
    const int64_t o = int64_t{p} - int64_t{cmd.first_index};
    if (o < 0)
        return false;
    const uint64_t offset = static_cast<uint64_t>(o);

    const CommandKind kind = command_kind(cmd.kind);
    if (kind == CommandKind::Textured) {
        if (offset >= layer.indices0.size())
            return false;
        const int64_t index = int64_t{layer.indices0[offset]} + int64_t{cmd.base_vertex};
        if (index < 0 || static_cast<uint64_t>(index) >= layer.vertices0.size())
            return false;
        vertex = &layer.vertices0[static_cast<uint64_t>(index)];
    } else {
        const bool shaded = kind == CommandKind::Shaded;
        const auto& indices = shaded ? layer.indices1 : layer.indices2;
        const auto& vertices = shaded ? layer.vertices1 : layer.vertices2;
        if (offset >= indices.size())
            return false;
        const uint32_t index = indices[offset];
        if (index >= vertices.size())
            return false;
        vertex = &vertices[index];
    }
    return true;
}

// The vertex transformed by its command and snapped; false when it cannot be drawn. X, Y and W
// are formed in lanes 0, 1 and 3 with the scalar form's operations (lane 2, the third row, is not
// used), and the snap of x and y in lanes 0 and 1: 1 - ndc_y is 1 + (-ndc_y), the same sum.
bool place_corner(const FrameState& frame, const cbr_draw_cmd& cmd, const cbr_vertex* vertex,
                  Corner& out) noexcept {
    const float* m = cmd.transform; // column-major: column c is m[4c] to m[4c + 3]
    const __m128 clip =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(vertex->x), _mm_loadu_ps(m)),
                              _mm_mul_ps(_mm_set1_ps(vertex->y), _mm_loadu_ps(m + 4))),
                   _mm_loadu_ps(m + 12));
    const float w = _mm_cvtss_f32(_mm_shuffle_ps(clip, clip, _MM_SHUFFLE(3, 3, 3, 3)));
    if (!(w > 0.0f))
        return false;
    // Without perspective w is 1, and a division by 1 returns its dividend (a NaN stays a NaN).
    const __m128 ndc = w == 1.0f ? clip : _mm_div_ps(clip, _mm_set1_ps(w));
    const __m128 size =
        _mm_setr_ps(static_cast<float>(frame.width), static_cast<float>(frame.height), 0.0f, 0.0f);
    const __m128 flipped = _mm_xor_ps(ndc, _mm_setr_ps(0.0f, -0.0f, 0.0f, 0.0f));
    const __m128 scaled = _mm_mul_ps(
        _mm_mul_ps(_mm_mul_ps(_mm_add_ps(flipped, _mm_set1_ps(1.0f)), _mm_set1_ps(0.5f)), size),
        _mm_set1_ps(256.0f));
    // Ties to even in the default rounding mode, as nearbyint.
    const __m128 snapped = _mm_round_ps(scaled, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), snapped);
    const __m128 inside = _mm_cmplt_ps(magnitude, _mm_set1_ps(kPositionLimit)); // false for NaN
    if ((_mm_movemask_ps(inside) & 3) != 3)
        return false;
    // Whole numbers below 2^28 in magnitude: exact as int32.
    const __m128i position = _mm_cvtepi32_epi64(_mm_cvtps_epi32(snapped));
    out.x = _mm_cvtsi128_si64(position);
    out.y = _mm_extract_epi64(position, 1);
    out.w = w;
    // scale x (byte x k255) on four lanes. u, v, r, g go out in one store and b, a in another,
    // so that setup's vector load of the first four is served by one store.
    uint32_t bytes;
    std::memcpy(&bytes, vertex->color, sizeof bytes);
    const __m128 channels =
        _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(bytes))));
    const __m128 rgba =
        _mm_mul_ps(_mm_loadu_ps(cmd.color_scale), _mm_mul_ps(channels, _mm_set1_ps(shade::k255)));
    const __m128 uv = _mm_setr_ps(vertex->u, vertex->v, 0.0f, 0.0f);
    _mm_storeu_ps(out.attr, _mm_movelh_ps(uv, rgba));
    _mm_storel_pi(reinterpret_cast<__m64*>(out.attr + 4), _mm_movehl_ps(rgba, rgba));
    out.command = &cmd;
    out.paint = static_cast<uint32_t>(vertex->paint);
    return true;
}

// The three vertices of positions first to first + 2, which all belong to `cmd`; false when one
// does not resolve. Offsets o to o + 2 are in the stream when o >= 0 and o + 2 is inside it.
bool find_vertices(const LayerState& layer, const cbr_draw_cmd& cmd, uint32_t first,
                   const cbr_vertex* (&vertex)[3]) noexcept {
    const int64_t o = int64_t{first} - int64_t{cmd.first_index};
    if (o < 0)
        return false;
    const auto offset = static_cast<uint64_t>(o);
    const CommandKind kind = command_kind(cmd.kind);
    if (kind == CommandKind::Textured) {
        if (offset + 2 >= layer.indices0.size())
            return false;
        const uint64_t count = layer.vertices0.size();
        for (int k = 0; k < 3; ++k) {
            const int64_t index = int64_t{layer.indices0[offset + k]} + int64_t{cmd.base_vertex};
            if (index < 0 || static_cast<uint64_t>(index) >= count)
                return false;
            vertex[k] = &layer.vertices0[static_cast<uint64_t>(index)];
        }
        return true;
    }
    const bool shaded = kind == CommandKind::Shaded;
    const auto& indices = shaded ? layer.indices1 : layer.indices2;
    const auto& vertices = shaded ? layer.vertices1 : layer.vertices2;
    if (offset + 2 >= indices.size())
        return false;
    for (int k = 0; k < 3; ++k) {
        const uint32_t index = indices[offset + k];
        if (index >= vertices.size())
            return false;
        vertex[k] = &vertices[index];
    }
    return true;
}

// A triangle's three corners in registers, corner k in lane k (lane 3 repeats corner 0, which
// changes no minimum, maximum or test): positions as int32 (below 2^28 in magnitude), x in the low
// half and y in the high half; w; and per corner the attributes u, v, r, g and b, a, 0, 0.
struct Placed {
    __m256i position; // x0 x1 x2 x0 y0 y1 y2 y0
    __m128 w;         // w0 w1 w2 w0
    __m128 low[3];    // u v r g
    __m128 high[3];   // b a 0 0
    uint32_t command_index;
    uint32_t paint; // corner 0's
};

// Corners placed one by one, in registers.
Placed placed(const Corner* corner) noexcept {
    Placed p;
    auto x = [&](int k) noexcept { return static_cast<int32_t>(corner[k].x); };
    auto y = [&](int k) noexcept { return static_cast<int32_t>(corner[k].y); };
    p.position = _mm256_setr_epi32(x(0), x(1), x(2), x(0), y(0), y(1), y(2), y(0));
    p.w = _mm_setr_ps(corner[0].w, corner[1].w, corner[2].w, corner[0].w);
    for (int k = 0; k < 3; ++k) {
        p.low[k] = _mm_loadu_ps(corner[k].attr);
        p.high[k] = _mm_setr_ps(corner[k].attr[4], corner[k].attr[5], 0.0f, 0.0f);
    }
    p.command_index = corner[0].command_index;
    p.paint = corner[0].paint;
    return p;
}

// place_corner for the three vertices of one command at once, X and Y of corner k in lanes 2k and
// 2k + 1 (lanes 6 and 7 repeat corner 0, which changes no test) and W in both, each lane with the
// operations of the one-corner form. A lane with W = 1 divides by 1, which returns its dividend.
bool place_corners(const FrameState& frame, const cbr_draw_cmd& cmd,
                   const cbr_vertex* const (&vertex)[3], Placed& out) noexcept {
    static_assert(offsetof(cbr_vertex, y) == 4 && offsetof(cbr_vertex, u) == 8 &&
                      offsetof(cbr_vertex, v) == 12,
                  "a vertex begins with x, y, u, v");
    __m128 p[3];
    for (int k = 0; k < 3; ++k)
        p[k] = _mm_loadu_ps(&vertex[k]->x);
    const __m256 xy = _mm256_set_m128(_mm_movelh_ps(p[2], p[0]), _mm_movelh_ps(p[0], p[1]));
    const __m256 xs = _mm256_moveldup_ps(xy); // x0 x0 x1 x1 x2 x2 x0 x0
    const __m256 ys = _mm256_movehdup_ps(xy); // y0 y0 ...
    // Two adjacent floats (for X and Y) in every pair of lanes.
    auto pair = [](const float* two) noexcept {
        double both;
        std::memcpy(&both, two, sizeof both);
        return _mm256_castpd_ps(_mm256_set1_pd(both));
    };
    const float* m = cmd.transform;
    const __m256 clip =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(xs, pair(m + 0)), _mm256_mul_ps(ys, pair(m + 4))),
                      pair(m + 12));
    const __m256 w = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(xs, _mm256_set1_ps(m[3])),
                                                 _mm256_mul_ps(ys, _mm256_set1_ps(m[7]))),
                                   _mm256_set1_ps(m[15]));
    if (_mm256_movemask_ps(_mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_GT_OQ)) != 0xFF)
        return false;
    const __m256 ndc = _mm256_div_ps(clip, w);
    const __m256 flipped = _mm256_xor_ps(
        ndc, _mm256_castpd_ps(_mm256_set1_pd(std::bit_cast<double>(uint64_t{1} << 63))));
    static_assert(offsetof(FrameState, height) == offsetof(FrameState, width) + 4,
                  "the frame's height follows its width");
    const __m128 width_height =
        _mm_cvtepi32_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&frame.width)));
    const __m256 size = _mm256_castpd_ps(_mm256_broadcastsd_pd(_mm_castps_pd(width_height)));
    const __m256 scaled =
        _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(flipped, _mm256_set1_ps(1.0f)),
                                                  _mm256_set1_ps(0.5f)),
                                    size),
                      _mm256_set1_ps(256.0f));
    const __m256 snapped = _mm256_round_ps(scaled, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), snapped);
    if (_mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(kPositionLimit), _CMP_LT_OQ)) !=
        0xFF)
        return false;
    // x0 x1 x2 x0 y0 y1 y2 y0, and w0 w1 w2 w0.
    const __m256i apart = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    out.position = _mm256_permutevar8x32_epi32(_mm256_cvtps_epi32(snapped), apart);
    out.w = _mm256_castps256_ps128(_mm256_permutevar8x32_ps(w, apart));
    const __m128 scale = _mm_loadu_ps(cmd.color_scale);
    for (int k = 0; k < 3; ++k) {
        uint32_t bytes;
        std::memcpy(&bytes, vertex[k]->color, sizeof bytes);
        const __m128 channels =
            _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(bytes))));
        const __m128 rgba = _mm_mul_ps(scale, _mm_mul_ps(channels, _mm_set1_ps(shade::k255)));
        out.low[k] = _mm_movelh_ps(_mm_movehl_ps(p[k], p[k]), rgba);
        out.high[k] = _mm_movehl_ps(_mm_setzero_ps(), rgba);
    }
    out.paint = static_cast<uint32_t>(vertex[0]->paint);
    return true;
}

// The memo's corner of this vertex, command and layer, if it has one: the same vertex under the
// same command transforms and snaps to the same corner.
bool reuse_corner(const SetupMemo* memo, uint32_t layer, uint32_t command_index,
                  const cbr_vertex* vertex, Corner& out) noexcept {
    if (memo == nullptr)
        return false;
    for (const Corner& c : memo->corners[memo->last])
        if (c.vertex == vertex && c.command_index == command_index && c.layer == layer) {
            out = c;
            return true;
        }
    return false;
}

// Alpha 255 after quantisation, with nothing (clip shape, region mask) limiting coverage.
Opacity opacity(const Primitive& prim, const LayerState& layer) noexcept {
    return quantize(prim.color[3]) == 255 && !prim.names_clip_shape() &&
                   layer.region_mask == kAllCells
               ? Opacity::Opaque
               : Opacity::Translucent;
}

// The verdict on the texture of a kind-0 command's slot. It is read in place: a copy of the
// record would be stored whole and reloaded a field at a time, a load the store cannot forward.
const ConstantTexture& constant_texture(const LayerState& layer, const cbr_draw_cmd& cmd,
                                        TextureMemo* memo, ConstantTexture& own) noexcept {
    if (memo != nullptr && memo->layer == &layer && memo->texture_slot == cmd.texture_slot)
        return memo->verdict;
    const uint32_t slot = cmd.texture_slot + static_cast<uint32_t>(layer.slot_offset);
    const cbr_texture& texture = shade::slot_texture(layer.textures, slot);
    if (memo == nullptr) {
        own = texture_is_constant(texture);
        return own;
    }
    memo->texture_slot = cmd.texture_slot;
    memo->layer = &layer;
    if (memo->texture != &texture) {
        memo->texture = &texture;
        memo->verdict = texture_is_constant(texture);
    }
    return memo->verdict;
}

// constant_colour: the gradients of the r, g, b and a planes are all exactly 0; k: the c values
// of those planes, the vertex colour K.
void classify_paint(Primitive& prim, const LayerState& layer, const cbr_draw_cmd& cmd,
                    bool constant_colour, __m128 k, TextureMemo* memo) noexcept {
    prim.paint_class = static_cast<uint8_t>(PaintClass::General);
    for (float& c : prim.color)
        c = 0.0f;
    prim.limits.shape = {0.0f, 0.0f, kInf, 0.0f};
    prim.varying_paint = 0;
    prim.opaque = Opacity::Translucent;

    if (prim.perspective || !constant_colour)
        return;
    const float du_dx = prim.planes[PlaneU].dx;
    const float dv_dx = prim.planes[PlaneV].dx;
    const float du_dy = prim.planes[PlaneU].dy;
    const float dv_dy = prim.planes[PlaneV].dy;

    if (prim.kind == CommandKind::Textured) {
        ConstantTexture own;
        const ConstantTexture& texture = constant_texture(layer, cmd, memo, own);
        if (!texture.constant)
            return;
        prim.paint_class = static_cast<uint8_t>(PaintClass::ConstantColor);
        _mm_storeu_ps(prim.color, _mm_mul_ps(k, _mm_loadu_ps(texture.color)));
        prim.opaque = opacity(prim, layer);
        return;
    }

    if (prim.kind == CommandKind::Shaded) {
        if (static_cast<int32_t>(prim.paint) < 0)
            return;
        const shade::WordArray words{layer.program_words.data(), layer.program_words.size()};
        const shade::ConstantPaint paint =
            shade::paint_is_constant(words, prim.paint, du_dx, dv_dx, du_dy, dv_dy);
        if (paint.result == shade::PaintVerdict::General)
            return;
        prim.paint_class = static_cast<uint8_t>(PaintClass::ConstantPaint);
        _mm_storeu_ps(prim.color, _mm_mul_ps(k, _mm_loadu_ps(paint.color)));
        prim.limits.shape = {paint.limits[0], paint.limits[1], paint.limits[2], paint.limits[3]};
        if (paint.result == shade::PaintVerdict::Varying) {
            prim.varying_paint = 1;
            return;
        }
        prim.opaque = opacity(prim, layer);
        return;
    }

    if (prim.paint >= CBR_TEXTURE_SLOTS)
        return;
    const cbr_texture& glyphs = layer.textures[prim.paint];
    if (glyphs.format != 1 || glyphs.filter == 0 || prim.names_clip_shape() ||
        layer.region_mask != kAllCells)
        return;
    const GlyphRampLimits<float> ramp = glyph_ramp(du_dx, dv_dx, static_cast<float>(glyphs.width));
    prim.paint_class = static_cast<uint8_t>(PaintClass::Glyph);
    _mm_storeu_ps(prim.color, k);
    prim.limits.ramp = {ramp.lo, ramp.hi, {kInf, 0.0f}};
    prim.opaque = opacity(prim, layer);
}

// |p - s| <= (max(|p|, |s|) + 1) * 1e-5 in each lane; false for a NaN.
m32x8 agree(f32x8 p, f32x8 s) noexcept {
    return abs(p - s) <= (max(abs(p), abs(s)) + 1.0f) * 1e-5f;
}

// The planes u to a are 18 consecutive floats, c, dx and dy of each. They are read in the
// 16-byte pieces that setup stores them in (floats 4k to 4k + 3), so that a record set up just
// before is read from those stores while they are still in flight; b's plane taken at a's origin
// needs b's dx and dy in the lane of its c, floats shifted by one and two places in registers.
__m128 plane_piece(const Primitive& p, int k) noexcept {
    return _mm_loadu_ps(&p.planes[0].c + 4 * k);
}
__m256 joined(__m128 low, __m128 high) noexcept {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}
// Floats `by` (1 or 2) places further on than those of v, the next eight floats being `next`.
template <int by> f32x8 shifted(__m256 v, __m256 next) noexcept {
    const __m256i middle =
        _mm256_castps_si256(_mm256_permute2f128_ps(v, next, 0x21)); // floats 4 to 11
    return f32x8(_mm256_castsi256_ps(_mm256_alignr_epi8(middle, _mm256_castps_si256(v), 4 * by)));
}

// The gradients of a and b agree, and a's values agree with b's plane taken at a's origin, for
// every plane but q.
bool planes_agree(const Primitive& a, const Primitive& b) noexcept {
    const __m256 b_low = joined(plane_piece(b, 0), plane_piece(b, 1));  // floats 0 to 7
    const __m256 b_high = joined(plane_piece(b, 2), plane_piece(b, 3)); // floats 8 to 15
    const __m128 b_rest = plane_piece(b, 4);                            // floats 16 to 19
    const __m256 b_after = joined(b_rest, b_rest); // floats 16 to 19, then 16 to 19 unused
    const f32x8 ox = a.origin[0] - b.origin[0];
    const f32x8 oy = a.origin[1] - b.origin[1];
    // Floats 0 to 7 hold c in lanes 0, 3, 6; floats 8 to 15 in lanes 1, 4, 7.
    const f32x8 at_a_low =
        (ox * shifted<1>(b_low, b_high) + f32x8(b_low)) + oy * shifted<2>(b_low, b_high);
    const f32x8 at_a_high =
        (ox * shifted<1>(b_high, b_after) + f32x8(b_high)) + oy * shifted<2>(b_high, b_after);
    const f32x8 s_low = select(m32x8::from_bits(0b01001001), at_a_low, f32x8(b_low));
    const f32x8 s_high = select(m32x8::from_bits(0b10010010), at_a_high, f32x8(b_high));
    const f32x8 a_low(joined(plane_piece(a, 0), plane_piece(a, 1)));
    const f32x8 a_high(joined(plane_piece(a, 2), plane_piece(a, 3)));
    // Floats 16 and 17, plane a's dx and dy, compared as they are.
    const f32x8 a_rest(joined(plane_piece(a, 4), plane_piece(a, 4)));
    const uint32_t rest = agree(a_rest, f32x8(b_after)).bits() & 0b11;
    return agree(a_low, s_low).all() && agree(a_high, s_high).all() && rest == 0b11;
}

// Four doubles, each operation rounded once as its scalar form: the seven attribute planes are
// computed four at a time, u, v, r, g in one vector and b, a, q and a spare lane in the other.
struct f64x4 {
    __m256d v;
};
f64x4 operator-(f64x4 a, f64x4 b) noexcept {
    return {_mm256_sub_pd(a.v, b.v)};
}
f64x4 operator*(f64x4 a, f64x4 b) noexcept {
    return {_mm256_mul_pd(a.v, b.v)};
}
f64x4 operator/(f64x4 a, f64x4 b) noexcept {
    return {_mm256_div_pd(a.v, b.v)};
}
f64x4 broadcast(double x) noexcept {
    return {_mm256_set1_pd(x)};
}
f64x4 widen(__m128 four) noexcept {
    return {_mm256_cvtps_pd(four)};
}
bool all_zero(f64x4 a, f64x4 b) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(a.v, zero, _CMP_EQ_OQ),
                                            _mm256_cmp_pd(b.v, zero, _CMP_EQ_OQ))) == 0xF;
}
__m128 rounded(f64x4 a) noexcept {
    return _mm256_cvtpd_ps(a.v);
}

struct Gradients {
    __m128 dx; // rounded to single precision
    __m128 dy;
};

// The plane gradients n_dx / det and n_dy / det of four attributes, det in every lane of d. det is
// finite (the corners are bounded), so when every numerator is a zero, as for attributes constant
// over the corners, each quotient is the zero whose sign is the xor of theirs, which is exactly
// their product: the divisions are skipped. A det of 0 still divides (0 / 0 is a NaN).
Gradients gradients(f64x4 n_dx, f64x4 n_dy, f64x4 d) noexcept {
    if (_mm256_cvtsd_f64(d.v) != 0.0 && all_zero(n_dx, n_dy))
        return {rounded(n_dx * d), rounded(n_dy * d)};
    return {rounded(n_dx / d), rounded(n_dy / d)};
}

static_assert(sizeof(Plane) == 3 * sizeof(float), "planes are consecutive c, dx, dy triples");

// Planes from `planes` on, four of them (or three when `three`) from lanes of c, dx and dy,
// interleaved in registers into c, dx, dy triples.
void store_planes(Plane* planes, __m128 c, Gradients g, bool three) noexcept {
    const __m128 c_dx_low = _mm_unpacklo_ps(c, g.dx);      // c0 dx0 c1 dx1
    const __m128 c_dx_high = _mm_unpackhi_ps(c, g.dx);     // c2 dx2 c3 dx3
    const __m128 dx_dy_low = _mm_unpacklo_ps(g.dx, g.dy);  // dx0 dy0 dx1 dy1
    const __m128 dy_c_low = _mm_unpacklo_ps(g.dy, c);      // dy0 c0 dy1 c1
    const __m128 dy_c_high = _mm_unpackhi_ps(g.dy, c);     // dy2 c2 dy3 c3
    const __m128 dx_dy_high = _mm_unpackhi_ps(g.dx, g.dy); // dx2 dy2 dx3 dy3
    float* out = &planes[0].c;
    _mm_storeu_ps(out, _mm_shuffle_ps(c_dx_low, dy_c_low, _MM_SHUFFLE(3, 0, 1, 0)));
    _mm_storeu_ps(out + 4, _mm_shuffle_ps(dx_dy_low, c_dx_high, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128 last = _mm_shuffle_ps(dy_c_high, dx_dy_high, _MM_SHUFFLE(3, 2, 3, 0));
    if (three)
        _mm_store_ss(out + 8, last); // dy2
    else
        _mm_storeu_ps(out + 8, last);
}

// Pixel centres in [origin, origin + size).
CommandClip command_clip(const cbr_draw_cmd& cmd) noexcept {
    CommandClip clip;
    std::memcpy(clip.key, cmd.clip_origin, sizeof cmd.clip_origin);
    std::memcpy(clip.key + 2, cmd.clip_size, sizeof cmd.clip_size);
    clip.known = true;
    float cx0 = std::ceil(cmd.clip_origin[0] + (-0.5f));
    float cy0 = std::ceil(cmd.clip_origin[1] + (-0.5f));
    float cx1 = std::ceil((cmd.clip_origin[0] + cmd.clip_size[0]) + (-0.5f));
    float cy1 = std::ceil((cmd.clip_origin[1] + cmd.clip_size[1]) + (-0.5f));
    clip.empty = !(cx0 < cx1) || !(cy0 < cy1); // also every NaN
    if (clip.empty)
        return clip;
    // Bounded both ways so that the conversion to integers is defined; a bound beyond 1e9 on the
    // far side leaves the box empty either way.
    clip.box[0] = static_cast<int32_t>(clamp(cx0, -1e9f, 1e9f));
    clip.box[1] = static_cast<int32_t>(clamp(cy0, -1e9f, 1e9f));
    clip.box[2] = static_cast<int32_t>(clamp(cx1, -1e9f, 1e9f));
    clip.box[3] = static_cast<int32_t>(clamp(cy1, -1e9f, 1e9f));
    return clip;
}

// Whether the clip's key holds the bits of the command's clip_origin and clip_size.
bool same_clip(const CommandClip& clip, const cbr_draw_cmd& cmd) noexcept {
    static_assert(offsetof(cbr_draw_cmd, clip_size) ==
                      offsetof(cbr_draw_cmd, clip_origin) + sizeof cmd.clip_origin,
                  "clip_size follows clip_origin");
    const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(clip.key));
    const __m128i bounds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
        reinterpret_cast<const char*>(&cmd) + offsetof(cbr_draw_cmd, clip_origin)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(key, bounds)) == 0xFFFF;
}

// Lane k of v broadcast to all four 64-bit lanes.
template <int k> f64x4 lane(f64x4 v) noexcept {
    return {_mm256_permute4x64_pd(v.v, _MM_SHUFFLE(k, k, k, k))};
}

// The primitive of three resolved corners with a non-zero area (positive when `counter`) and a
// non-empty clipped box, built in `prim` (whose old contents are not read) with every field but
// the edges.
void build_primitive(const LayerState& layer, uint32_t layer_index, const Placed& corner,
                     const cbr_draw_cmd& cmd, bool counter, __m128i box, TextureMemo* memo,
                     Primitive& prim) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prim.bbox), box);

    // Corners 0, 1, 2, or 0, 2, 1 when the area is negative: the order that makes the inside of
    // the edges positive for either winding.
    // vx and vy are six consecutive int64, stored as x0 xa xb y0 and ya yb: two plain stores,
    // from which merge's loads of single corners are forwarded.
    static_assert(offsetof(Primitive, vy) == offsetof(Primitive, vx) + 3 * sizeof(int64_t),
                  "vy follows vx");
    const __m256i order = counter ? _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0)
                                  : _mm256_setr_epi32(0, 2, 1, 4, 6, 5, 0, 0);
    const __m256i ordered = _mm256_permutevar8x32_epi32(corner.position, order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(prim.vx),
                        _mm256_cvtepi32_epi64(_mm256_castsi256_si128(ordered)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prim.vy + 1),
                     _mm_cvtepi32_epi64(_mm256_extracti128_si256(ordered, 1)));

    prim.layer = layer_index;
    prim.command = corner.command_index;
    prim.paint = corner.paint;
    prim.kind = command_kind(cmd.kind);
    prim.clip_named = cmd.clip_shape >= 0 ? 1 : 0;

    // Attribute planes, in the submission order of the corners: x, y and q of corner k in
    // 64-bit lane k. x / 256 is exact, as its product with 1 / 256.
    const __m128 w1 = _mm_shuffle_ps(corner.w, corner.w, _MM_SHUFFLE(1, 1, 1, 1));
    prim.perspective = (_mm_movemask_ps(_mm_cmp_ps(corner.w, w1, _CMP_NEQ_UQ)) & 0b101) != 0;
    const f64x4 inverse_unit = broadcast(1.0 / 256.0);
    const f64x4 px =
        f64x4{_mm256_cvtepi32_pd(_mm256_castsi256_si128(corner.position))} * inverse_unit;
    const f64x4 py =
        f64x4{_mm256_cvtepi32_pd(_mm256_extracti128_si256(corner.position, 1))} * inverse_unit;
    const f64x4 q = prim.perspective ? f64x4{_mm256_div_pd(_mm256_set1_pd(1.0), widen(corner.w).v)}
                                     : broadcast(1.0);
    const f64x4 ex = px - lane<0>(px); // 0, e1.x, e2.x, 0
    const f64x4 ey = py - lane<0>(py);
    const f64x4 e1x4 = lane<1>(ex), e1y4 = lane<1>(ey);
    const f64x4 e2x4 = lane<2>(ex), e2y4 = lane<2>(ey);
    const f64x4 det = e1x4 * e2y4 - e1y4 * e2x4;
    // Fk = qk * fk for u, v, r, g (lanes 0-3) and b, a (lanes 4, 5); lane 6 is qk itself.
    const f64x4 qk[3] = {lane<0>(q), lane<1>(q), lane<2>(q)};
    f64x4 f_low[3], f_high[3];
    for (int k = 0; k < 3; ++k) {
        f_low[k] = qk[k] * widen(corner.low[k]);
        f_high[k] = {_mm256_blend_pd((qk[k] * widen(corner.high[k])).v, qk[k].v, 0b0100)};
    }
    const f64x4 d1_low = f_low[1] - f_low[0], d2_low = f_low[2] - f_low[0];
    const f64x4 d1_high = f_high[1] - f_high[0], d2_high = f_high[2] - f_high[0];
    const Gradients g_low =
        gradients(e2y4 * d1_low - e1y4 * d2_low, e1x4 * d2_low - e2x4 * d1_low, det);
    const Gradients g_high =
        gradients(e2y4 * d1_high - e1y4 * d2_high, e1x4 * d2_high - e2x4 * d1_high, det);
    const __m128 c_low = rounded(f_low[0]);   // u v r g
    const __m128 c_high = rounded(f_high[0]); // b a q
    store_planes(&prim.planes[PlaneU], c_low, g_low, false);
    store_planes(&prim.planes[PlaneB], c_high, g_high, true);
    // The colour gradients, r, g in lanes 2, 3 of the first set and b, a in lanes 0, 1 of the
    // second, all exactly 0 (a NaN is not).
    const __m128 zero = _mm_setzero_ps();
    const int low_zero =
        _mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(g_low.dx, zero), _mm_cmpeq_ps(g_low.dy, zero)));
    const int high_zero =
        _mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(g_high.dx, zero), _mm_cmpeq_ps(g_high.dy, zero)));
    const bool constant_colour = (low_zero & 0b1100) == 0b1100 && (high_zero & 0b0011) == 0b0011;
    // origin = (x0, y0) rounded to single precision.
    const __m128 origin = _mm256_cvtpd_ps(_mm256_unpacklo_pd(px.v, py.v)); // x0 y0 x2 y2
    _mm_storel_pi(reinterpret_cast<__m64*>(prim.origin), origin);
    prim.merged = 0;

    classify_paint(prim, layer, cmd, constant_colour,
                   _mm_shuffle_ps(c_low, c_high, _MM_SHUFFLE(1, 0, 3, 2)), memo);
}

// Four directed edges at once, edge i from (xs, ys) to (xe, ye) of 64-bit lane i, stored as
// edges[0] to edges[3]: (a, b, c) = (-256 dy, 256 dx, dx (128 - ys) + dy (xs - 128) + bias) with
// the top-left rule's bias of 1 when dy < 0, or dy = 0 and dx > 0, so that a centre on a top or
// left edge is inside and one on a bottom or right edge is not. Every coordinate is below 2^28 in
// magnitude, so dx, dy, 128 - ys and xs - 128 fit in 32 bits and the signed 32 x 32-bit
// multiplies form the 64-bit products exactly.
void make_edges(__m256i xs, __m256i ys, __m256i xe, __m256i ye, Edge (&edges)[4]) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i dx = _mm256_sub_epi64(xe, xs);
    const __m256i dy = _mm256_sub_epi64(ye, ys);
    const __m256i a = _mm256_slli_epi64(_mm256_sub_epi64(zero, dy), 8);
    const __m256i b = _mm256_slli_epi64(dx, 8);
    const __m256i k128 = _mm256_set1_epi64x(128);
    const __m256i c_unbiased = _mm256_add_epi64(_mm256_mul_epi32(dx, _mm256_sub_epi64(k128, ys)),
                                                _mm256_mul_epi32(dy, _mm256_sub_epi64(xs, k128)));
    // bias 1 (all ones in the mask, subtracted) when dy < 0, or dy = 0 and dx > 0.
    const __m256i biased = _mm256_or_si256(
        _mm256_cmpgt_epi64(zero, dy),
        _mm256_and_si256(_mm256_cmpeq_epi64(dy, zero), _mm256_cmpgt_epi64(dx, zero)));
    const __m256i c = _mm256_sub_epi64(c_unbiased, biased);
    // (a0 b0 c0 a1) (b1 c1 a2 b2) (c2 a3 b3 c3)
    const __m256i ab_even = _mm256_unpacklo_epi64(a, b); // a0 b0 a2 b2
    const __m256i ab_odd = _mm256_unpackhi_epi64(a, b);  // a1 b1 a3 b3
    const __m256i ca = _mm256_unpacklo_epi64(c, ab_odd); // c0 a1 c2 a3
    const __m256i bc = _mm256_unpackhi_epi64(b, c);      // b1 c1 b3 c3
    static_assert(sizeof(Edge) == 3 * sizeof(int64_t), "edges are consecutive a, b, c triples");
    auto* out = reinterpret_cast<__m256i*>(&edges[0]);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(ab_even, ca, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(bc, ab_even, 0x30));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(ca, bc, 0x31));
}

// Lanes 1, 2, 3, 0 of v.
__m256i rotated(__m256i v) noexcept {
    return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(0, 3, 2, 1));
}

// a made into the quad with corners (qx, qy) of a and b, in 64-bit lanes.
void make_quad(Primitive& a, const Primitive& b, __m256i qx, __m256i qy) noexcept {
    make_edges(qx, qy, rotated(qx), rotated(qy), a.edges);
    // The union of the boxes: the least x0 and y0, the greatest x1 and y1.
    const __m128i box_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.bbox));
    const __m128i box_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.bbox));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(a.bbox),
        _mm_blend_epi32(_mm_min_epi32(box_a, box_b), _mm_max_epi32(box_a, box_b), 0b1100));
    a.merged = 1;
}

} // namespace

ConstantTexture texture_is_constant(const cbr_texture& texture) noexcept {
    ConstantTexture result;
    if (texture.width != 1 || texture.height != 1)
        return result;
    const shade::Rgba texel = shade::sample_texture(texture, 0.0f, 0.0f);
    result.constant = true;
    result.color[0] = texel.r.lane(0);
    result.color[1] = texel.g.lane(0);
    result.color[2] = texel.b.lane(0);
    result.color[3] = texel.a.lane(0);
    return result;
}

uint64_t declared_position_end(const LayerState& layer) noexcept {
    constexpr uint64_t all_positions = uint64_t{1} << 32;
    if (layer.commands.empty())
        return 0;
    // Entry p / 3 of triangle_commands names the command of position p (a count below 2^62).
    const uint64_t end = 3 * uint64_t{layer.triangle_commands.size()};
    return end < all_positions ? end : all_positions;
}

uint64_t resolvable_position_end(const LayerState& layer) noexcept {
    const uint64_t end = declared_position_end(layer);
    if (end == 0)
        return 0;
    // A position's offset p - first_index must lie inside its command's stream. Finding the
    // largest end reads every command: only worth it when more triangles could remain than there
    // are commands.
    const uint64_t commands = layer.commands.size();
    if (layer.index_count / 3 <= commands || end / 3 <= commands)
        return end;
    int64_t stream_end = 0;
    for (const cbr_draw_cmd& cmd : layer.commands) {
        const CommandKind kind = command_kind(cmd.kind);
        const uint64_t length = kind == CommandKind::Textured ? layer.indices0.size()
                                : kind == CommandKind::Shaded ? layer.indices1.size()
                                                              : layer.indices2.size();
        const int64_t command_end = int64_t{cmd.first_index} + static_cast<int64_t>(length);
        if (command_end > stream_end)
            stream_end = command_end;
    }
    return static_cast<uint64_t>(stream_end) < end ? static_cast<uint64_t>(stream_end) : end;
}

bool narrow_position_end(const LayerState& layer) noexcept {
    std::atomic_ref<uint32_t> narrowed(layer.position_end_narrowed);
    if (narrowed.load(std::memory_order_relaxed) != 0)
        return false;
    std::atomic_ref<uint64_t>(layer.position_end)
        .store(resolvable_position_end(layer), std::memory_order_relaxed);
    narrowed.store(1, std::memory_order_relaxed);
    return true;
}

TriangleRange live_triangles(const LayerState& layer, uint64_t t) noexcept {
    constexpr uint64_t all_positions = uint64_t{1} << 32;
    const uint64_t count = layer.index_count / 3;
    const uint64_t end =
        std::atomic_ref<uint64_t>(layer.position_end).load(std::memory_order_relaxed);
    if (t >= count)
        return {count, count};
    if (end >= all_positions)
        return {t, count};
    // Triangle t's positions are first + 3t to first + 3t + 2 until they pass 2^32 (3 x count
    // is below 2^32, so they wrap at most once); a triangle across the wrap has position
    // 2^32 - 1, which is not below end.
    const uint64_t first = layer.first_index;
    uint64_t before = end >= first ? (end - first) / 3 : 0;
    if (before > count)
        before = count;
    if (t < before)
        return {t, before};
    const uint64_t wrapped = (all_positions - first + 2) / 3; // first + 3t >= 2^32 from here
    uint64_t after = (end + all_positions - first) / 3;
    if (after > count)
        after = count;
    const uint64_t from = t > wrapped ? t : wrapped;
    if (from < after)
        return {from, after};
    return {count, count};
}

void build_triangle_edges(Primitive& prim) noexcept {
    // Corners 0, 1, 2 and a fourth edge from (0, 0) to (0, 0), which make_edges gives as
    // (0, 0, 0): its c becomes 1.
    const __m256i xs = _mm256_setr_epi64x(prim.vx[0], prim.vx[1], prim.vx[2], 0);
    const __m256i ys = _mm256_setr_epi64x(prim.vy[0], prim.vy[1], prim.vy[2], 0);
    const __m256i xe = _mm256_setr_epi64x(prim.vx[1], prim.vx[2], prim.vx[0], 0);
    const __m256i ye = _mm256_setr_epi64x(prim.vy[1], prim.vy[2], prim.vy[0], 0);
    make_edges(xs, ys, xe, ye, prim.edges);
    prim.edges[3].c = 1;
}

Primitive setup_triangle(const FrameState& frame, uint32_t layer_index, uint32_t t,
                         SetupMemo* memo) noexcept {
    Primitive prim;
    if (!setup_triangle_in_place(frame, layer_index, t, memo, prim))
        return no_primitive();
    build_triangle_edges(prim);
    return prim;
}

bool setup_triangle_in_place(const FrameState& frame, uint32_t layer_index, uint32_t t,
                             SetupMemo* memo, Primitive& out) noexcept {
    if (memo == nullptr) {
        // A memo that remembers nothing yet gives what no memo gives.
        SetupMemo fresh;
        return setup_triangle_in_place(frame, layer_index, t, &fresh, out);
    }
    if (layer_index >= frame.layer_count)
        return false;
    const LayerState& layer = frame.layers[layer_index];

    const uint32_t first = layer.first_index + 3u * t; // wraps modulo 2^32
    // Positions first to first + 2 share one triangle_commands entry unless they wrap or first is
    // not a multiple of 3: the entry, and so the command, is then looked up once.
    uint32_t shared_command = 0;
    const bool shared = first <= UINT32_MAX - 2 && first % 3 == 0;
    if (shared && !find_command(layer, first, shared_command))
        return false;
    Placed corners;
    if (shared) {
        // One command for all three: its vertices found and placed together.
        const cbr_draw_cmd& command = layer.commands[shared_command];
        const cbr_vertex* vertex[3];
        if (!find_vertices(layer, command, first, vertex) ||
            !place_corners(frame, command, vertex, corners))
            return false;
        corners.command_index = shared_command;
    } else {
        // The corners are placed in the memo's free set, which becomes the last one once all
        // three resolve.
        Corner* corner = memo->corners[memo->last ^ 1];
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t p = first + k;
            uint32_t command_index = 0;
            if (!find_command(layer, p, command_index))
                return false;
            const cbr_draw_cmd& command = layer.commands[command_index];
            const cbr_vertex* vertex = nullptr;
            if (!find_vertex(layer, command, p, vertex))
                return false;
            if (!reuse_corner(memo, layer_index, command_index, vertex, corner[k])) {
                corner[k].vertex = vertex;
                corner[k].layer = layer_index;
                corner[k].command_index = command_index;
                if (!place_corner(frame, command, vertex, corner[k]))
                    return false;
            }
        }
        memo->last ^= 1;
        corners = placed(corner);
    }
    const cbr_draw_cmd& cmd = layer.commands[corners.command_index];

    // Area = (X1 - X0)(Y2 - Y0) - (X2 - X0)(Y1 - Y0): differences below 2^29 in 32-bit lanes,
    // their products from signed 32 x 32-bit multiplies in lanes 0 and 2, exact in int64.
    const __m256i from0 =
        _mm256_sub_epi32(corners.position, _mm256_shuffle_epi32(corners.position, 0));
    const __m128i dx = _mm256_castsi256_si128(from0);      // 0 X1-X0 X2-X0 0
    const __m128i dy = _mm256_extracti128_si256(from0, 1); // 0 Y1-Y0 Y2-Y0 0
    const __m128i products = _mm_mul_epi32(_mm_shuffle_epi32(dx, _MM_SHUFFLE(3, 2, 3, 1)),
                                           _mm_shuffle_epi32(dy, _MM_SHUFFLE(3, 1, 3, 2)));
    const int64_t area = _mm_cvtsi128_si64(products) - _mm_extract_epi64(products, 1);
    if (area == 0)
        return false;

    // x0 and y0 raised to a lower bound, x1 and y1 lowered to an upper one.
    auto bound = [](__m128i v, __m128i bounds) noexcept {
        return _mm_blend_epi32(_mm_max_epi32(v, bounds), _mm_min_epi32(v, bounds), 0b1100);
    };
    CommandClip& clip = memo->clip;
    if (!clip.known || !same_clip(clip, cmd) || clip.layer != &layer) {
        if (!clip.known || !same_clip(clip, cmd))
            clip = command_clip(cmd);
        clip.layer = &layer;
        __m128i bounds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(clip.box));
        bounds = bound(bounds, _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer.clip_rect)));
        bounds = bound(bounds, _mm_setr_epi32(0, 0, frame.width, frame.height));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(clip.bounds), bounds);
    }
    if (clip.empty)
        return false;

    // The box x0, y0, x1, y1 in 32-bit lanes: corners stay below 2^28 in magnitude and the
    // command clip within 1e9, so every value of the scalar form fits. (-min x, -min y, max x,
    // max y) from the maxima over the lanes of -x, -y and x, y.
    auto lanes_max = [](__m256i v) noexcept {
        v = _mm256_max_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        return _mm256_max_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    };
    const __m256i highest = lanes_max(corners.position);
    const __m256i lowest = lanes_max(_mm256_sub_epi32(_mm256_setzero_si256(), corners.position));
    const __m256i paired = _mm256_unpacklo_epi32(lowest, highest); // -min x, max x | -min y, max y
    const __m128i extremes =
        _mm_unpacklo_epi32(_mm256_castsi256_si128(paired), _mm256_extracti128_si256(paired, 1));
    const __m128i sign = _mm_setr_epi32(-1, -1, 1, 1);
    // bx0 = -((128 - min x) >> 8) and bx1 = ((max x - 128) >> 8) + 1, arithmetic shifts.
    const __m128i shifted =
        _mm_srai_epi32(_mm_add_epi32(extremes, _mm_setr_epi32(128, 128, -128, -128)), 8);
    __m128i box = _mm_add_epi32(_mm_sign_epi32(shifted, sign), _mm_setr_epi32(0, 0, 1, 1));
    // The command clip, the layer clip and the frame at once: maxima and minima of integers.
    box = bound(box, _mm_loadu_si128(reinterpret_cast<const __m128i*>(clip.bounds)));
    const __m128i ends = _mm_shuffle_epi32(box, _MM_SHUFFLE(3, 2, 3, 2)); // x1, y1 in lanes 0, 1
    if ((_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(ends, box))) & 3) != 3)
        return false;

    build_primitive(layer, layer_index, corners, cmd, area > 0, box, &memo->texture, out);
    return true;
}

bool merge_into(Primitive& a, const Primitive& b) noexcept {
    if (a.opaque == Opacity::Absent || b.opaque == Opacity::Absent)
        return false;
    if ((a.merged | b.merged | a.perspective | b.perspective) != 0)
        return false;
    static_assert(offsetof(Primitive, command) == offsetof(Primitive, layer) + 4 &&
                      offsetof(Primitive, paint) == offsetof(Primitive, layer) + 8 &&
                      offsetof(Primitive, kind) == offsetof(Primitive, layer) + 12,
                  "layer, command, paint and kind are consecutive");
    auto same_ids = [](const Primitive& p) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&p.layer));
    };
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(same_ids(a), same_ids(b))) != 0xFFFF ||
        a.paint_class != b.paint_class || a.varying_paint != b.varying_paint)
        return false;
    // Equal colours and the first two limits, which every class's limits begin with, compared
    // as floats (a NaN is never equal).
    auto first_two_limits = [](const Primitive& p) noexcept {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&p.limits)));
    };
    const __m128 limits_a = first_two_limits(a);
    const __m128 limits_b = first_two_limits(b);
    const __m128 same_colour = _mm_cmpeq_ps(_mm_loadu_ps(a.color), _mm_loadu_ps(b.color));
    if ((_mm_movemask_ps(same_colour) &
         (_mm_movemask_ps(_mm_cmpeq_ps(limits_a, limits_b)) | 0b1100)) != 0b1111)
        return false;

    if (!planes_agree(a, b))
        return false;

    // Two shared corners; f is a's other corner, p is b's. a's corners in 64-bit lanes 0 to 2,
    // gathered by single loads, each of which setup's stores of the corners can serve.
    const __m256i ax = _mm256_setr_epi64x(a.vx[0], a.vx[1], a.vx[2], 0);
    const __m256i ay = _mm256_setr_epi64x(a.vy[0], a.vy[1], a.vy[2], 0);
    int shared = 0;
    uint32_t a_shared = 0;
    int p = -1;
    for (int j = 0; j < 3; ++j) {
        const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi64(ax, _mm256_set1_epi64x(b.vx[j])),
                                              _mm256_cmpeq_epi64(ay, _mm256_set1_epi64x(b.vy[j])));
        const auto matches =
            static_cast<uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(same))) & 0b111;
        if (matches != 0) {
            a_shared |= 1u << (31 - std::countl_zero(matches)); // the last matching corner
            ++shared;
        } else {
            p = j;
        }
    }
    if (shared != 2)
        return false;
    const int f = std::countr_one(a_shared);

    // The quad's corners a[f + 1], b[p], a[f + 2], a[f] (indices modulo 3), as 32-bit halves.
    alignas(32) static constexpr int32_t order[3][8] = {
        {2, 3, 0, 0, 4, 5, 0, 1}, {4, 5, 0, 0, 0, 1, 2, 3}, {0, 1, 0, 0, 2, 3, 4, 5}};
    const __m256i pick = _mm256_load_si256(reinterpret_cast<const __m256i*>(order[f]));
    const __m256i qx = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(ax, pick),
                                          _mm256_set1_epi64x(b.vx[p]), 0b00001100);
    const __m256i qy = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(ay, pick),
                                          _mm256_set1_epi64x(b.vy[p]), 0b00001100);
    // Strictly convex with the orientation of setup: cross(V[i + 1] - V[i], V[i + 2] - V[i]) > 0
    // for every i. The differences stay below 2^29 in magnitude, so the signed 32 x 32-bit
    // multiplies form the products exactly.
    const __m256i step_x = _mm256_sub_epi64(rotated(qx), qx);
    const __m256i step_y = _mm256_sub_epi64(rotated(qy), qy);
    const __m256i skip_x =
        _mm256_sub_epi64(_mm256_permute4x64_epi64(qx, _MM_SHUFFLE(1, 0, 3, 2)), qx);
    const __m256i skip_y =
        _mm256_sub_epi64(_mm256_permute4x64_epi64(qy, _MM_SHUFFLE(1, 0, 3, 2)), qy);
    const __m256i crosses =
        _mm256_sub_epi64(_mm256_mul_epi32(step_x, skip_y), _mm256_mul_epi32(step_y, skip_x));
    const __m256i positive = _mm256_cmpgt_epi64(crosses, _mm256_setzero_si256());
    if (_mm256_movemask_pd(_mm256_castsi256_pd(positive)) != 0b1111)
        return false;

    make_quad(a, b, qx, qy);
    return true;
}

} // namespace cobrin
