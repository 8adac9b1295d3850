#include "raster/setup.h"

#include "raster/glyph_ramp.h"
#include "raster/pixel_group.h"
#include "shade/shade.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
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

// The vertex and command of index position p; false when a reference does not resolve.
bool find_vertex(const LayerState& layer, uint32_t p, const cbr_vertex*& vertex,
                 uint32_t& command_index) noexcept {
    const uint64_t entry = p / 3;
    if (entry >= layer.triangle_commands.size())
        return false;
    command_index = layer.triangle_commands[entry];
    if (command_index >= layer.commands.size())
        return false;
    const cbr_draw_cmd& cmd = layer.commands[command_index];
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

// The vertex transformed by its command and snapped; false when it cannot be drawn.
bool place_corner(const FrameState& frame, const cbr_draw_cmd& cmd, const cbr_vertex* vertex,
                  Corner& out) noexcept {
    const float* m = cmd.transform;
    const float x = vertex->x;
    const float y = vertex->y;
    const float w = (x * m[3] + y * m[7]) + m[15];
    if (!(w > 0.0f))
        return false;
    const float tx = (x * m[0] + y * m[4]) + m[12];
    const float ty = (x * m[1] + y * m[5]) + m[13];

    const auto width = static_cast<float>(frame.width);
    const auto height = static_cast<float>(frame.height);
    // Without perspective w is 1, and a division by 1 returns its dividend (a NaN stays a NaN).
    const float ndc_x = w == 1.0f ? tx : tx / w;
    const float ndc_y = w == 1.0f ? ty : ty / w;
    float sx = ((ndc_x + 1.0f) * 0.5f) * width * 256.0f;
    float sy = ((1.0f - ndc_y) * 0.5f) * height * 256.0f;
    sx = std::nearbyint(sx); // ties to even in the default rounding mode
    sy = std::nearbyint(sy);
    if (!(std::fabs(sx) < kPositionLimit) || !(std::fabs(sy) < kPositionLimit))
        return false;

    out.x = static_cast<int64_t>(sx);
    out.y = static_cast<int64_t>(sy);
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

// The memo's corner of this vertex, command and layer, if it has one: the same vertex under the
// same command transforms and snaps to the same corner.
bool reuse_corner(const SetupMemo* memo, uint32_t layer, uint32_t command_index,
                  const cbr_vertex* vertex, Corner& out) noexcept {
    if (memo == nullptr)
        return false;
    for (const Corner& c : memo->corners)
        if (c.vertex == vertex && c.command_index == command_index && c.layer == layer) {
            out = c;
            return true;
        }
    return false;
}

// Directed edge from (xs, ys) to (xe, ye) with the top-left rule: a centre on a top or left
// edge is inside, one on a bottom or right edge is not.
Edge make_edge(int64_t xs, int64_t ys, int64_t xe, int64_t ye) noexcept {
    const int64_t dx = xe - xs;
    const int64_t dy = ye - ys;
    const int64_t bias = (dy < 0 || (dy == 0 && dx > 0)) ? 1 : 0;
    return {-256 * dy, 256 * dx, dx * (128 - ys) + dy * (xs - 128) + bias};
}

// Alpha 255 after quantisation, with nothing (clip shape, region mask) limiting coverage.
Opacity opacity(const Primitive& prim, const LayerState& layer) noexcept {
    return quantize(prim.color[3]) == 255 && !prim.names_clip_shape() &&
                   layer.region_mask == kAllCells
               ? Opacity::Opaque
               : Opacity::Translucent;
}

// The verdict is read in place: a copy of the record would be stored whole and reloaded a
// field at a time, a load the store cannot forward.
const ConstantTexture& constant_texture(const cbr_texture& texture, TextureMemo* memo,
                                        ConstantTexture& own) noexcept {
    if (memo == nullptr) {
        own = texture_is_constant(texture);
        return own;
    }
    if (memo->texture != &texture) {
        memo->texture = &texture;
        memo->verdict = texture_is_constant(texture);
    }
    return memo->verdict;
}

void classify_paint(Primitive& prim, const LayerState& layer, const cbr_draw_cmd& cmd,
                    TextureMemo* memo) noexcept {
    prim.paint_class = static_cast<uint8_t>(PaintClass::General);
    for (float& c : prim.color)
        c = 0.0f;
    prim.limits.shape = {0.0f, 0.0f, kInf, 0.0f};
    prim.varying_paint = 0;
    prim.opaque = Opacity::Translucent;

    if (prim.perspective)
        return;
    for (int i = PlaneR; i <= PlaneA; ++i)
        if (!(prim.planes[i].dx == 0.0f) || !(prim.planes[i].dy == 0.0f))
            return;
    const float k[4] = {prim.planes[PlaneR].c, prim.planes[PlaneG].c, prim.planes[PlaneB].c,
                        prim.planes[PlaneA].c};
    const float du_dx = prim.planes[PlaneU].dx;
    const float dv_dx = prim.planes[PlaneV].dx;
    const float du_dy = prim.planes[PlaneU].dy;
    const float dv_dy = prim.planes[PlaneV].dy;

    if (prim.kind == CommandKind::Textured) {
        const uint32_t slot = cmd.texture_slot + static_cast<uint32_t>(layer.slot_offset);
        ConstantTexture own;
        const ConstantTexture& texture =
            constant_texture(shade::slot_texture(layer.textures, slot), memo, own);
        if (!texture.constant)
            return;
        prim.paint_class = static_cast<uint8_t>(PaintClass::ConstantColor);
        for (int ch = 0; ch < 4; ++ch)
            prim.color[ch] = k[ch] * texture.color[ch];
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
        for (int ch = 0; ch < 4; ++ch)
            prim.color[ch] = k[ch] * paint.color[ch];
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
    for (int ch = 0; ch < 4; ++ch)
        prim.color[ch] = k[ch];
    prim.limits.ramp = {ramp.lo, ramp.hi, {kInf, 0.0f}};
    prim.opaque = opacity(prim, layer);
}

// |p - s| <= (max(|p|, |s|) + 1) * 1e-5 in each lane; false for a NaN.
m32x8 agree(f32x8 p, f32x8 s) noexcept {
    return abs(p - s) <= (max(abs(p), abs(s)) + 1.0f) * 1e-5f;
}

// One field of the planes u to a in lanes 0 to 5; lanes 6 and 7 are 0, which agrees with 0.
f32x8 plane_lanes(const Primitive& prim, float Plane::*field) noexcept {
    const Plane* p = prim.planes;
    return f32x8(_mm256_setr_ps(p[PlaneU].*field, p[PlaneV].*field, p[PlaneR].*field,
                                p[PlaneG].*field, p[PlaneB].*field, p[PlaneA].*field, 0.0f, 0.0f));
}

// The gradients of a and b agree, and a's values agree with b's plane taken at a's origin, for
// every plane but q.
bool planes_agree(const Primitive& a, const Primitive& b) noexcept {
    const f32x8 ox = a.origin[0] - b.origin[0];
    const f32x8 oy = a.origin[1] - b.origin[1];
    const f32x8 b_dx = plane_lanes(b, &Plane::dx);
    const f32x8 b_dy = plane_lanes(b, &Plane::dy);
    const f32x8 b_at_a = (ox * b_dx + plane_lanes(b, &Plane::c)) + oy * b_dy;
    return (agree(plane_lanes(a, &Plane::dx), b_dx) & agree(plane_lanes(a, &Plane::dy), b_dy) &
            agree(plane_lanes(a, &Plane::c), b_at_a))
        .all();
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
f64x4 widen(const float* four) noexcept {
    return {_mm256_cvtps_pd(_mm_loadu_ps(four))};
}
// (a, b, 0, 0), built in registers: four floats stored one by one and loaded as a vector would
// wait for the stores.
f64x4 widen(float a, float b) noexcept {
    return {_mm256_cvtps_pd(_mm_setr_ps(a, b, 0.0f, 0.0f))};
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

// The plane gradients n_dx / det and n_dy / det of four attributes. det is finite (the corners
// are bounded), so when every numerator is a zero, as for attributes constant over the corners,
// each quotient is the zero whose sign is the xor of theirs, which is exactly their product:
// the divisions are skipped. A det of 0 still divides (0 / 0 is a NaN).
Gradients gradients(f64x4 n_dx, f64x4 n_dy, double det) noexcept {
    const f64x4 d = broadcast(det);
    if (det != 0.0 && all_zero(n_dx, n_dy))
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

int64_t cross(int64_t ax, int64_t ay, int64_t bx, int64_t by) noexcept {
    return ax * by - ay * bx;
}

// The primitive of three resolved corners with a non-zero area and a non-empty clipped box. Its
// only return is the named primitive, so it is built in the caller's place, not copied there.
Primitive build_primitive(const LayerState& layer, uint32_t layer_index, const Corner (&corner)[3],
                          const cbr_draw_cmd& cmd, int64_t area, const int64_t (&box)[4],
                          TextureMemo* memo) noexcept {
    Primitive prim; // every field is set below
    for (int i = 0; i < 4; ++i)
        prim.bbox[i] = static_cast<int32_t>(box[i]);

    // Edges in an order that makes the inside positive for either winding.
    const int order[3] = {0, area > 0 ? 1 : 2, area > 0 ? 2 : 1};
    for (int i = 0; i < 3; ++i) {
        prim.vx[i] = corner[order[i]].x;
        prim.vy[i] = corner[order[i]].y;
    }
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        prim.edges[i] = make_edge(prim.vx[i], prim.vy[i], prim.vx[j], prim.vy[j]);
    }
    prim.edges[3] = {0, 0, 1};

    prim.layer = layer_index;
    prim.command = corner[0].command_index;
    prim.paint = corner[0].paint;
    prim.kind = command_kind(cmd.kind);
    prim.clip_named = cmd.clip_shape >= 0 ? 1 : 0;

    // Attribute planes, in the submission order of the corners.
    double px[3], py[3], q[3];
    prim.perspective = (corner[0].w != corner[1].w) || (corner[2].w != corner[1].w) ? 1 : 0;
    for (int k = 0; k < 3; ++k) {
        px[k] = static_cast<double>(corner[k].x) / 256.0;
        py[k] = static_cast<double>(corner[k].y) / 256.0;
        q[k] = prim.perspective ? 1.0 / static_cast<double>(corner[k].w) : 1.0;
    }
    const double e1x = px[1] - px[0], e1y = py[1] - py[0];
    const double e2x = px[2] - px[0], e2y = py[2] - py[0];
    const double det = e1x * e2y - e1y * e2x;
    // Fk = qk * fk for u, v, r, g (lanes 0-3) and b, a (lanes 4, 5); lane 6 is qk itself.
    f64x4 f_low[3], f_high[3];
    for (int k = 0; k < 3; ++k) {
        const f64x4 qk = broadcast(q[k]);
        f_low[k] = qk * widen(corner[k].attr);
        f_high[k] = {
            _mm256_blend_pd((qk * widen(corner[k].attr[4], corner[k].attr[5])).v, qk.v, 0b0100)};
    }
    const f64x4 e1x4 = broadcast(e1x), e1y4 = broadcast(e1y);
    const f64x4 e2x4 = broadcast(e2x), e2y4 = broadcast(e2y);
    const f64x4 d1_low = f_low[1] - f_low[0], d2_low = f_low[2] - f_low[0];
    const f64x4 d1_high = f_high[1] - f_high[0], d2_high = f_high[2] - f_high[0];
    store_planes(&prim.planes[PlaneU], rounded(f_low[0]),
                 gradients(e2y4 * d1_low - e1y4 * d2_low, e1x4 * d2_low - e2x4 * d1_low, det),
                 false);
    store_planes(&prim.planes[PlaneB], rounded(f_high[0]),
                 gradients(e2y4 * d1_high - e1y4 * d2_high, e1x4 * d2_high - e2x4 * d1_high, det),
                 true);
    prim.origin[0] = static_cast<float>(px[0]);
    prim.origin[1] = static_cast<float>(py[0]);
    prim.merged = 0;

    classify_paint(prim, layer, cmd, memo);
    return prim;
}

// a made into the quad with corners (qx, qy) of a and b.
void make_quad(Primitive& a, const Primitive& b, const int64_t (&qx)[4],
               const int64_t (&qy)[4]) noexcept {
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        a.edges[i] = make_edge(qx[i], qy[i], qx[j], qy[j]);
    }
    a.bbox[0] = a.bbox[0] < b.bbox[0] ? a.bbox[0] : b.bbox[0];
    a.bbox[1] = a.bbox[1] < b.bbox[1] ? a.bbox[1] : b.bbox[1];
    a.bbox[2] = a.bbox[2] > b.bbox[2] ? a.bbox[2] : b.bbox[2];
    a.bbox[3] = a.bbox[3] > b.bbox[3] ? a.bbox[3] : b.bbox[3];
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

uint64_t resolvable_position_end(const LayerState& layer) noexcept {
    constexpr uint64_t all_positions = uint64_t{1} << 32;
    if (layer.commands.empty())
        return 0;
    // Entry p / 3 of triangle_commands names the command of position p (a count below 2^62).
    uint64_t end = 3 * uint64_t{layer.triangle_commands.size()};
    if (end > all_positions)
        end = all_positions;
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

TriangleRange live_triangles(const LayerState& layer, uint64_t t) noexcept {
    constexpr uint64_t all_positions = uint64_t{1} << 32;
    const uint64_t count = layer.index_count / 3;
    const uint64_t end = layer.position_end;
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

Primitive setup_triangle(const FrameState& frame, uint32_t layer_index, uint32_t t,
                         SetupMemo* memo) noexcept {
    if (layer_index >= frame.layer_count)
        return no_primitive();
    const LayerState& layer = frame.layers[layer_index];

    Corner corner[3];
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t p = layer.first_index + 3u * t + k; // wraps modulo 2^32
        const cbr_vertex* vertex = nullptr;
        uint32_t command_index = 0;
        if (!find_vertex(layer, p, vertex, command_index))
            return no_primitive();
        if (!reuse_corner(memo, layer_index, command_index, vertex, corner[k])) {
            corner[k].vertex = vertex;
            corner[k].layer = layer_index;
            corner[k].command_index = command_index;
            if (!place_corner(frame, layer.commands[command_index], vertex, corner[k]))
                return no_primitive();
        }
    }
    if (memo != nullptr)
        for (int k = 0; k < 3; ++k)
            memo->corners[k] = corner[k];
    const cbr_draw_cmd& cmd = *corner[0].command;

    const int64_t area = (corner[1].x - corner[0].x) * (corner[2].y - corner[0].y) -
                         (corner[2].x - corner[0].x) * (corner[1].y - corner[0].y);
    if (area == 0)
        return no_primitive();

    // Command clip: pixel centres in [origin, origin + size).
    float cx0 = std::ceil(cmd.clip_origin[0] + (-0.5f));
    float cy0 = std::ceil(cmd.clip_origin[1] + (-0.5f));
    float cx1 = std::ceil((cmd.clip_origin[0] + cmd.clip_size[0]) + (-0.5f));
    float cy1 = std::ceil((cmd.clip_origin[1] + cmd.clip_size[1]) + (-0.5f));
    if (!(cx0 < cx1) || !(cy0 < cy1))
        return no_primitive(); // also every NaN
    // Bounded both ways so that the conversion to integers is defined; a bound beyond 1e9 on the
    // far side leaves the box empty either way.
    cx0 = clamp(cx0, -1e9f, 1e9f);
    cy0 = clamp(cy0, -1e9f, 1e9f);
    cx1 = clamp(cx1, -1e9f, 1e9f);
    cy1 = clamp(cy1, -1e9f, 1e9f);

    int64_t min_x = corner[0].x, max_x = corner[0].x, min_y = corner[0].y, max_y = corner[0].y;
    for (int k = 1; k < 3; ++k) {
        min_x = std::min<int64_t>(min_x, corner[k].x);
        max_x = std::max<int64_t>(max_x, corner[k].x);
        min_y = std::min<int64_t>(min_y, corner[k].y);
        max_y = std::max<int64_t>(max_y, corner[k].y);
    }
    const int64_t bx0 = -((128 - min_x) >> 8);
    const int64_t bx1 = ((max_x - 128) >> 8) + 1;
    const int64_t by0 = -((128 - min_y) >> 8);
    const int64_t by1 = ((max_y - 128) >> 8) + 1;
    const int64_t x0 = std::max<int64_t>(
        std::max<int64_t>(std::max<int64_t>(bx0, static_cast<int64_t>(cx0)), layer.clip_rect[0]),
        0);
    const int64_t y0 = std::max<int64_t>(
        std::max<int64_t>(std::max<int64_t>(by0, static_cast<int64_t>(cy0)), layer.clip_rect[1]),
        0);
    const int64_t x1 = std::min<int64_t>(
        std::min<int64_t>(std::min<int64_t>(bx1, static_cast<int64_t>(cx1)), layer.clip_rect[2]),
        frame.width);
    const int64_t y1 = std::min<int64_t>(
        std::min<int64_t>(std::min<int64_t>(by1, static_cast<int64_t>(cy1)), layer.clip_rect[3]),
        frame.height);
    if (x0 >= x1 || y0 >= y1)
        return no_primitive();

    const int64_t box[4] = {x0, y0, x1, y1};
    return build_primitive(layer, layer_index, corner, cmd, area, box,
                           memo != nullptr ? &memo->texture : nullptr);
}

bool merge_into(Primitive& a, const Primitive& b) noexcept {
    if (a.opaque == Opacity::Absent || b.opaque == Opacity::Absent)
        return false;
    if (a.merged || b.merged || a.perspective || b.perspective)
        return false;
    if (a.layer != b.layer || a.command != b.command || a.paint != b.paint || a.kind != b.kind ||
        a.paint_class != b.paint_class || a.varying_paint != b.varying_paint)
        return false;
    for (int ch = 0; ch < 4; ++ch)
        if (!(a.color[ch] == b.color[ch]))
            return false;
    // The first two limits, which every class's limits begin with.
    if (!(a.limits.shape.inner == b.limits.shape.inner) ||
        !(a.limits.shape.outer == b.limits.shape.outer))
        return false;

    if (!planes_agree(a, b))
        return false;

    // Two shared corners; f is a's other corner, p is b's.
    int shared = 0;
    bool a_shared[3] = {false, false, false};
    int p = -1;
    for (int j = 0; j < 3; ++j) {
        int match = -1;
        for (int i = 0; i < 3; ++i)
            if (b.vx[j] == a.vx[i] && b.vy[j] == a.vy[i])
                match = i;
        if (match >= 0) {
            a_shared[match] = true;
            ++shared;
        } else {
            p = j;
        }
    }
    if (shared != 2)
        return false;
    int f = 0;
    while (a_shared[f])
        ++f;

    const int64_t qx[4] = {a.vx[(f + 1) % 3], b.vx[p], a.vx[(f + 2) % 3], a.vx[f]};
    const int64_t qy[4] = {a.vy[(f + 1) % 3], b.vy[p], a.vy[(f + 2) % 3], a.vy[f]};
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        const int k = (i + 2) % 4;
        if (!(cross(qx[j] - qx[i], qy[j] - qy[i], qx[k] - qx[i], qy[k] - qy[i]) > 0))
            return false;
    }

    make_quad(a, b, qx, qy);
    return true;
}

} // namespace cobrin
