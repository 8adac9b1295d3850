#include "raster/draw.h"

#include "raster/glyph_ramp.h"
#include "raster/pixel_group.h"
#include "raster/row_span.h"
#include "shade/glyph_sample.h"
#include "shade/shade.h"
#include "shade/shader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace cobrin {
namespace {

// Offsets of the lanes' pixel centres from the group's left column and its top row.
f32x8 column_centres() noexcept {
    return f32x8::lanes(0.5f, 1.5f, 2.5f, 3.5f, 0.5f, 1.5f, 2.5f, 3.5f);
}
f32x8 row_centres() noexcept {
    return f32x8::lanes(0.5f, 0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 1.5f);
}

// The kind-1 shader of one call, made at the first group that needs it. Its storage stays
// untouched until then: an empty std::optional of it was zero-filled on every call, kind 0 too.
class LazyShader {
  public:
    LazyShader() noexcept {}
    ~LazyShader() {
        if (made_)
            get().~PrimitiveShader();
    }
    LazyShader(const LazyShader&) = delete;
    LazyShader& operator=(const LazyShader&) = delete;

    bool made() const noexcept { return made_; }
    const shade::PrimitiveShader& get() const noexcept {
        return *std::launder(reinterpret_cast<const shade::PrimitiveShader*>(storage_));
    }
    const shade::PrimitiveShader& make(const shade::ShadeInput& in) noexcept {
        ::new (static_cast<void*>(storage_)) shade::PrimitiveShader(in);
        made_ = true;
        return get();
    }

  private:
    alignas(shade::PrimitiveShader) unsigned char storage_[sizeof(shade::PrimitiveShader)];
    bool made_ = false;
};

// How a primitive is drawn into one tile: decided once per call by plan_drawing, run by the one
// switch in draw_primitive. The fast paths are named for what they handle; each sits next to the
// path it shortcuts and says why its bytes are that path's.
enum class Strategy : uint8_t {
    OpaqueSpans,    // ConstantColor, opaque: each row's covered span written with K
    BlendedSpans,   // ConstantColor, translucent, neither region nor clip shape: spans blended
    ConstantGroups, // ConstantColor narrowed by a region or a clip shape: K group by group
    ShapeGroups,    // ConstantPaint: groups sorted by the shape distance at their centres
    ShadedPairs,    // General kind 1: groups shaded two at a time by the primitive's shader
    GlyphRows,      // Glyph: one filtered sample and the ramp per pixel, one colour
    General,        // General kind 0 (textured) and distance-field text
};

// What a ShapeGroups group inside the shape (centre distance at most the inner bound) gets.
enum class Inside : uint8_t {
    Fill,      // opaque K, written without blending (whole spans when the box is covered)
    Blend,     // translucent K that neither region nor clip shape narrows, blended
    Composite, // translucent K narrowed by a region or a clip shape: a ConstantGroups group
    Paint,     // a varying paint: eval_paint per lane
};

struct Plan {
    Strategy strategy;
    Inside inside; // ShapeGroups only
};

Plan plan_drawing(const Primitive& prim, bool region_restricted) noexcept {
    // An opaque primitive has neither region nor clip shape (setup makes it opaque only then).
    const auto paint_class = static_cast<PaintClass>(prim.paint_class);
    if (paint_class == PaintClass::ConstantColor) {
        if (prim.is_opaque())
            return {Strategy::OpaqueSpans, Inside::Fill};
        const bool narrowed = region_restricted || prim.names_clip_shape();
        return {narrowed ? Strategy::ConstantGroups : Strategy::BlendedSpans, Inside::Fill};
    }
    if (paint_class == PaintClass::ConstantPaint) {
        // A varying paint is never opaque.
        const bool narrowed = region_restricted || prim.names_clip_shape();
        const Inside inside = prim.varying_paint != 0 ? Inside::Paint
                              : prim.is_opaque()      ? Inside::Fill
                              : narrowed              ? Inside::Composite
                                                      : Inside::Blend;
        return {Strategy::ShapeGroups, inside};
    }
    if (paint_class == PaintClass::Glyph)
        return {Strategy::GlyphRows, Inside::Fill};
    // General, and any other value.
    return {prim.kind == CommandKind::Shaded ? Strategy::ShadedPairs : Strategy::General,
            Inside::Fill};
}

// Everything a call forms once.
struct Drawing {
    const Primitive& prim;
    const LayerState& layer;
    uint32_t* tile;
    int32_t tx0, ty0;
    int32_t xs, ys, xe, ye; // the primitive's box clipped to the tile
    bool full;              // every pixel of [xs, xe) x [ys, ye) is inside the edges
    Plan plan;
    uint32_t packed; // K: the constant colour as a packed pixel
    bool region_restricted;
    const FrameState& frame;
    LazyShader* shader;

    const cbr_draw_cmd& command() const noexcept { return layer.commands[prim.command]; }
    shade::WordArray program_words() const noexcept {
        return {layer.program_words.data(), layer.program_words.size()};
    }
};

const shade::PrimitiveShader& make_kind1_shader(const Drawing& d) noexcept {
    shade::ShadeInput in;
    const auto paint = static_cast<int32_t>(d.prim.paint);
    in.paint = paint < 0 ? 0 : static_cast<uint64_t>(paint);
    in.program_words = d.program_words();
    in.textures = d.layer.textures;
    in.width = static_cast<float>(d.frame.width);
    in.slot_offset = d.layer.slot_offset;
    return d.shader->make(in);
}

inline const shade::PrimitiveShader& kind1_shader(const Drawing& d) noexcept {
    return d.shader->made() ? d.shader->get() : make_kind1_shader(d);
}

// The terms of a row pair: the plane terms dy * yy of both rows, and the pixel centres' rows.
struct RowPair {
    int32_t y;
    f32x8 dy_yy[PlaneCount];
    f32x8 py;
};

// The terms of planes 0 ... planes - 1 only, where the path reads no other plane.
RowPair row_pair(const Drawing& d, int32_t y, int planes = PlaneCount) noexcept {
    RowPair row;
    row.y = y;
    const float base = static_cast<float>(y) - d.prim.origin[1];
    const float yy0 = base + 0.5f, yy1 = base + 1.5f;
    for (int p = 0; p < planes; ++p) {
        const float dy = d.prim.planes[p].dy;
        const float top = dy * yy0, bottom = dy * yy1;
        row.dy_yy[p] = f32x8::lanes(top, top, top, top, bottom, bottom, bottom, bottom);
    }
    row.py = f32x8(static_cast<float>(y)) + row_centres();
    return row;
}

struct Attributes {
    f32x8 u, v, r, g, b, a;
};

// The lanes' x offsets from the planes' origin.
f32x8 plane_columns(const Drawing& d, int32_t gx) noexcept {
    return f32x8(static_cast<float>(gx) - d.prim.origin[0]) + column_centres();
}

f32x8 plane_value(const Drawing& d, const RowPair& row, int p, f32x8 xx) noexcept {
    const auto& plane = d.prim.planes[p];
    return (xx * plane.dx + plane.c) + row.dy_yy[p];
}

// u and v at the pixel centres, without the perspective division.
void plane_uv(const Drawing& d, const RowPair& row, int32_t gx, f32x8& u, f32x8& v) noexcept {
    const f32x8 xx = plane_columns(d, gx);
    u = plane_value(d, row, PlaneU, xx);
    v = plane_value(d, row, PlaneV, xx);
}

Attributes attributes(const Drawing& d, const RowPair& row, int32_t gx) noexcept {
    const f32x8 xx = plane_columns(d, gx);
    Attributes at{plane_value(d, row, PlaneU, xx), plane_value(d, row, PlaneV, xx),
                  plane_value(d, row, PlaneR, xx), plane_value(d, row, PlaneG, xx),
                  plane_value(d, row, PlaneB, xx), plane_value(d, row, PlaneA, xx)};
    if (d.prim.perspective != 0) {
        const f32x8 w = f32x8(1.0f) / plane_value(d, row, PlaneQ, xx);
        at.u = at.u * w;
        at.v = at.v * w;
        at.r = at.r * w;
        at.g = at.g * w;
        at.b = at.b * w;
        at.a = at.a * w;
    }
    return at;
}

f32x8 pixel_columns(int32_t gx) noexcept {
    return f32x8(static_cast<float>(gx)) + column_centres();
}

// The lanes of group (gx, y) that its bounds and the edges allow.
uint8_t group_lanes(const Drawing& d, int32_t gx, int32_t y) noexcept {
    uint8_t mask = bounds_mask(gx, y, d.xs, d.ys, d.xe, d.ye);
    if (mask != 0 && !d.full)
        mask &= edge_mask(d.prim, gx, y);
    return mask;
}

struct Clip {
    bool clipped = false;
    f32x8 coverage = 1.0f;
};

// Narrows the mask by the layer's region and the command's clip shape; false when no lane is
// left.
bool region_and_clip(const Drawing& d, int32_t gx, int32_t y, uint8_t& mask, Clip& clip) noexcept {
    if (d.region_restricted) {
        mask &= region_mask_bits(d.layer.region_mask, d.frame.width, d.frame.height, gx, y);
        if (mask == 0)
            return false;
    }
    // A negative clip_shape names no clip: the common case skips the call.
    if (!d.prim.names_clip_shape())
        return mask != 0;
    const shade::ClipCoverage coverage = clip_coverage(d.layer, d.command(), gx, y);
    if (coverage.clipped) {
        mask &= coverage.lanes;
        clip.clipped = true;
        clip.coverage = coverage.coverage;
    }
    return mask != 0;
}

void composite(const Drawing& d, int32_t gx, int32_t y, f32x8 r, f32x8 g, f32x8 b, f32x8 a,
               const Clip& clip, uint8_t mask) noexcept {
    if (clip.clipped)
        a = a * clip.coverage;
    composite_group(d.tile, d.tx0, d.ty0, gx, y, pack_pixels(r, g, b, a), mask);
}

// The groups of the pair at row y, gx = xs rounded down to a multiple of 4 onwards.
int32_t first_group_column(const Drawing& d) noexcept {
    return d.xs & ~3;
}

// ---- General: every attribute at the pixel centres, the source by the command kind.

void general_group(const Drawing& d, const RowPair& row, int32_t gx, uint8_t mask,
                   const Clip& clip) noexcept {
    const Attributes at = attributes(d, row, gx);
    const int32_t y = row.y;
    if (d.prim.kind == CommandKind::Textured) {
        const uint32_t slot = d.command().texture_slot + static_cast<uint32_t>(d.layer.slot_offset);
        const shade::Rgba t =
            shade::sample_texture(shade::slot_texture(d.layer.textures, slot), at.u, at.v);
        composite(d, gx, y, at.r * t.r, at.g * t.g, at.b * t.b, t.a * at.a, clip, mask);
        return;
    }
    // Distance-field text: the ramp's width follows the texture-space step along the top row.
    const cbr_texture& texture = shade::slot_texture(d.layer.textures, d.prim.paint);
    const float texture_width = static_cast<float>(texture.width);
    const __m256i right = _mm256_setr_epi32(1, 1, 3, 3, 1, 1, 3, 3);
    const __m256i left = _mm256_setr_epi32(0, 0, 2, 2, 0, 0, 2, 2);
    const f32x8 du(_mm256_sub_ps(_mm256_permutevar8x32_ps(at.u.v, right),
                                 _mm256_permutevar8x32_ps(at.u.v, left)));
    const f32x8 dv(_mm256_sub_ps(_mm256_permutevar8x32_ps(at.v.v, right),
                                 _mm256_permutevar8x32_ps(at.v.v, left)));
    const GlyphRampLimits<f32x8> limits = glyph_ramp(du, dv, texture_width);
    const f32x8 s = shade::sample_texture_filtered(texture, at.u, at.v);
    const f32x8 ramp = clamp((s - limits.lo) / (limits.hi - limits.lo), 0.0f, 1.0f);
    if (((ramp > 0.0f).bits() & mask) == 0)
        return;
    composite(d, gx, y, at.r, at.g, at.b, ramp * at.a, clip, mask);
}

void draw_textured(const Drawing& d) noexcept;

void draw_general(const Drawing& d) noexcept {
    if (d.prim.kind == CommandKind::Textured) {
        draw_textured(d);
        return;
    }
    for (int32_t y = d.ys & ~1; y < d.ye; y += 2) {
        const RowPair row = row_pair(d, y);
        for (int32_t gx = first_group_column(d); gx < d.xe; gx += 4) {
            uint8_t mask = group_lanes(d, gx, y);
            if (mask == 0)
                continue;
            Clip clip;
            if (region_and_clip(d, gx, y, mask, clip))
                general_group(d, row, gx, mask, clip);
        }
    }
}

// ---- GlyphRows: the text path of General without its per-lane ramp (setup formed the limits
// once, by the same rule, from the constant step), region or clip (setup gives the class only
// without them) and colour planes (constant: K's bytes).

// Room for N objects of an implicit-lifetime type, each written before it is read. An array of
// f32x8 would be zeroed by its constructor on every call, which cost a glyph's call a quarter of
// its time; f32x8 is trivially copyable, so the storage holds vectors once they are written.
template <typename T, int N> class UnsetArray {
  public:
    UnsetArray() noexcept {}
    T* data() noexcept { return std::launder(reinterpret_cast<T*>(bytes_)); }
    T& operator[](int i) noexcept { return data()[i]; }

  private:
    alignas(T) unsigned char bytes_[N * sizeof(T)];
};
template <int N> using UnsetVectors = UnsetArray<f32x8, N>;

// What a glyph call's groups share, formed once a call.
struct GlyphPaint {
    float lo;
    f32x8 span;       // hi - lo
    f32x8 alpha;      // color.a
    __m256i source;   // composite_group's source terms in 16-bit lanes: K's R, G, B and 255
    uint32_t covered; // K's colour with alpha q(1 * color.a): the pixel where the ramp is 1
    shade::SettlingBytes settling;
};

// A group whose samples are all at most lo has every ramp at 0 (s - lo <= 0 over a span that is
// not negative: 0, or 0 / 0 = NaN, which the clamp maps to 0), so it is skipped. One whose samples
// are all at least hi has every ramp at 1 (s - lo >= hi - lo = span, and a finite positive span
// gives a quotient of at least 1), so its source is `covered` in every lane. Only such a span
// lets the sampler settle groups.
GlyphPaint glyph_paint(const Drawing& d) noexcept {
    const float lo = d.prim.limits.ramp.lo, hi = d.prim.limits.ramp.hi;
    const float span = hi - lo;
    const bool settles = span > 0.0f && span < std::numeric_limits<float>::infinity();
    return {lo,
            span,
            d.prim.color[3],
            _mm256_set1_epi64x(static_cast<int64_t>(d.packed & 0xFFu) |
                               static_cast<int64_t>(d.packed >> 8 & 0xFFu) << 16 |
                               static_cast<int64_t>(d.packed >> 16 & 0xFFu) << 32 |
                               int64_t{255} << 48),
            (d.packed & 0x00FFFFFFu) | quantize(d.prim.color[3]) << 24,
            settles ? shade::settling_bytes(lo, hi) : shade::never_settled};
}

// composite_group of the sources K | alpha << 24 (alpha in 0 ... 255 per lane), whose colour is
// the call's: the same sums in 16-bit lanes, a source alpha of 255 included (it yields the source
// exactly), without forming the packed sources.
[[gnu::always_inline]] inline void blend_glyph_group(const Drawing& d, const GlyphPaint& paint,
                                                     int32_t gx, int32_t y, i32x8 alpha,
                                                     uint8_t mask) noexcept {
    using namespace group_detail;
    uint32_t* top = group_row(d.tile, d.tx0, d.ty0, gx, y);
    const __m256i dst = load_group(top);
    const __m256i zero = _mm256_setzero_si256();
    // Each pixel's alpha in its four 16-bit lanes, for the pixels that unpacklo (lanes 0, 1 of
    // each half) and unpackhi (lanes 2, 3) spread.
    const __m256i alpha_lo = _mm256_shuffle_epi8(
        alpha.v, _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 4, -1, 4, -1, 4, -1, 4, -1, 0, -1, 0,
                                  -1, 0, -1, 0, -1, 4, -1, 4, -1, 4, -1, 4, -1));
    const __m256i alpha_hi = _mm256_shuffle_epi8(
        alpha.v, _mm256_setr_epi8(8, -1, 8, -1, 8, -1, 8, -1, 12, -1, 12, -1, 12, -1, 12, -1, 8, -1,
                                  8, -1, 8, -1, 8, -1, 12, -1, 12, -1, 12, -1, 12, -1));
    const __m256i full = _mm256_set1_epi16(255);
    const auto half = [&](__m256i a, __m256i d16) {
        // (s * a + d * (255 - a) + 128) * 257 >> 16; the sum is at most 65153.
        const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(paint.source, a),
                                             _mm256_mullo_epi16(d16, _mm256_sub_epi16(full, a)));
        return _mm256_mulhi_epu16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)),
                                  _mm256_set1_epi16(257));
    };
    const __m256i blended = _mm256_packus_epi16(half(alpha_lo, _mm256_unpacklo_epi8(dst, zero)),
                                                half(alpha_hi, _mm256_unpackhi_epi8(dst, zero)));
    store_group(top, _mm256_blendv_epi8(dst, blended, m32x8::from_bits(mask).as_int()));
}

// The ramp of the group's samples and its blend.
[[gnu::always_inline]] inline void draw_glyph_group(const Drawing& d, const GlyphPaint& paint,
                                                    shade::Settled settled, f32x8 s, int32_t gx,
                                                    int32_t y, uint8_t mask) noexcept {
    if (settled == shade::Settled::AtMostLo)
        return;
    if (settled == shade::Settled::AtLeastHi) {
        // composite_group writes a source of alpha 255 unblended.
        if (paint.covered >> 24 == 255)
            store_lanes(d.tile, d.tx0, d.ty0, gx, y, paint.covered, mask);
        else
            blend_glyph_group(d, paint, gx, y, i32x8(static_cast<int32_t>(paint.covered >> 24)),
                              mask);
        return;
    }
    const f32x8 ramp = clamp((s - paint.lo) / paint.span, 0.0f, 1.0f);
    if (((ramp > 0.0f).bits() & mask) == 0)
        return;
    blend_glyph_group(d, paint, gx, y, quantize(ramp * paint.alpha), mask);
}

// Groups with lanes, held to be sampled and drawn a batch at a time: the samples of a batch are
// formed in one loop and the groups drawn in the next. Each group's chain from its u and v to
// its pixels is long; formed group by group it stalls the next, in loops of their own the
// groups of each loop overlap. No two groups of a call share a pixel, so the order in which they
// are drawn does not matter.
struct GlyphBatch {
    static constexpr int most = tile_pixels;
    int count = 0;
    int32_t x[most], y[most];
    uint8_t lanes[most];
    shade::Settled settled[most];
    UnsetVectors<most> u, v, s;
};

template <class Sample>
void draw_glyph_batch(const Drawing& d, const GlyphPaint& paint, const Sample& sample,
                      GlyphBatch& b) noexcept {
    for (int i = 0; i < b.count; ++i)
        b.settled[i] = sample(b.u[i], b.v[i], b.s[i]);
    for (int i = 0; i < b.count; ++i)
        draw_glyph_group(d, paint, b.settled[i], b.s[i], b.x[i], b.y[i], b.lanes[i]);
    b.count = 0;
}

// The groups of the call, sampled by `sample` (u, v, out) -> Settled.
template <class Sample>
[[gnu::always_inline]] inline void glyph_rows(const Drawing& d, const GlyphPaint& paint,
                                              const Sample& sample) noexcept {
    const Plane& pu = d.prim.planes[PlaneU];
    const Plane& pv = d.prim.planes[PlaneV];

    // Per group column, what does not change from row to row: the lanes' columns inside the
    // box and the column terms (xx * dx + c) of u and v, to which each row adds its dy * yy:
    // plane_value's sums, in its order.
    constexpr int most_columns = tile_pixels / 4;
    const int32_t first = first_group_column(d);
    const int columns = static_cast<int>((d.xe - first + 3) / 4);
    uint8_t column_lanes[most_columns];
    UnsetVectors<most_columns> u_column, v_column;
    for (int k = 0; k < columns; ++k) {
        const int32_t gx = first + 4 * k;
        // A pair inside both rows of the box: the bounds mask is the columns alone.
        column_lanes[k] = bounds_mask(gx, d.ys, d.xs, d.ys, d.xe, d.ys + 2);
        const f32x8 xx = plane_columns(d, gx);
        u_column[k] = xx * pu.dx + pu.c;
        v_column[k] = xx * pv.dx + pv.c;
    }

    // The row pairs are taken as many at a time as a batch holds.
    GlyphBatch batch;
    const int64_t batch_rows = 2 * (GlyphBatch::most / columns);
    const f32x8 dy_u = pu.dy, dy_v = pv.dy;
    for (int32_t y = d.ys & ~1; y < d.ye;) {
        const int64_t batch_end = std::min<int64_t>(d.ye, y + batch_rows);
        for (; y < batch_end; y += 2) {
            const uint8_t row_lanes =
                static_cast<uint8_t>((y >= d.ys ? 0x0F : 0) | (int64_t{y} + 1 < d.ye ? 0xF0 : 0));
            // dy * yy of both rows, yy = (y - origin.y) + 0.5 and + 1.5.
            const f32x8 yy = f32x8(static_cast<float>(y) - d.prim.origin[1]) + row_centres();
            const f32x8 u_row = dy_u * yy, v_row = dy_v * yy;
            for (int k = 0; k < columns; ++k) {
                const int32_t gx = first + 4 * k;
                uint8_t mask = static_cast<uint8_t>(row_lanes & column_lanes[k]);
                if (mask != 0 && !d.full)
                    mask &= edge_mask(d.prim, gx, y);
                if (mask == 0)
                    continue;
                const int i = batch.count++;
                batch.x[i] = gx;
                batch.y[i] = y;
                batch.lanes[i] = mask;
                batch.u[i] = u_column[k] + u_row;
                batch.v[i] = v_column[k] + v_row;
            }
        }
        draw_glyph_batch(d, paint, sample, batch);
    }
}

// Textures the inline sampler does not take (one texel): out of line, as they are rare.
[[gnu::noinline]] void draw_glyph_rows_apart(const Drawing& d, const GlyphPaint& paint,
                                             const cbr_texture& texture) noexcept {
    glyph_rows(d, paint, [&](f32x8 u, f32x8 v, f32x8& s) {
        s = shade::sample_texture_filtered(texture, u, v);
        return shade::Settled::No;
    });
}

// Out of line, so that the calls of other classes keep their frame. The tile's stores could
// alias the caller's Drawing, so the loops read a copy of their own.
[[gnu::noinline]] void draw_glyph_rows(const Drawing& drawing) noexcept {
    const Drawing d = drawing;
    const GlyphPaint paint = glyph_paint(d);
    const cbr_texture& texture = d.layer.textures[d.prim.paint];
    if (!shade::GlyphSampler::applies(texture)) {
        draw_glyph_rows_apart(d, paint, texture);
        return;
    }
    const shade::GlyphSampler sampler(texture);
    glyph_rows(d, paint,
               [&](f32x8 u, f32x8 v, f32x8& s) { return sampler.sample(u, v, paint.settling, s); });
}

// ---- General kind 0 (textured): general_group's steps, with the texture resolved once per call
// and sampled for the groups of a row pair in one call. No two groups of a call share a pixel,
// so drawing a pair's groups after all of them are sampled leaves the bytes as they are.

struct TexturedGroup {
    int32_t gx;
    uint8_t mask;
};

// Whether the colour planes have no gradients (and no perspective divides them): every lane's
// (xx * dx + c) + dy * yy is then c, or for c = 0 a zero of either sign, which quantizes alike
// in every product with it; xx and yy are finite.
bool flat_colour(const Primitive& prim) noexcept {
    if (prim.perspective != 0)
        return false;
    for (int p = PlaneR; p <= PlaneA; ++p) {
        if (!(prim.planes[p].dx == 0.0f && prim.planes[p].dy == 0.0f))
            return false;
    }
    return true;
}

void draw_textured(const Drawing& d) noexcept {
    const Primitive& prim = d.prim;
    const uint32_t slot = d.command().texture_slot + static_cast<uint32_t>(d.layer.slot_offset);
    const cbr_texture& texture = shade::slot_texture(d.layer.textures, slot);
    const bool flat = flat_colour(prim);
    const f32x8 cr = prim.planes[PlaneR].c, cg = prim.planes[PlaneG].c, cb = prim.planes[PlaneB].c,
                ca = prim.planes[PlaneA].c;
    // A flat white colour: 1 * t is t.
    const bool white = flat && prim.planes[PlaneR].c == 1.0f && prim.planes[PlaneG].c == 1.0f &&
                       prim.planes[PlaneB].c == 1.0f && prim.planes[PlaneA].c == 1.0f;
    const bool narrowed = d.region_restricted || prim.names_clip_shape();
    constexpr int most = tile_pixels / 4; // the groups of a row pair
    // bounds_mask's columns of each group, which do not change from row to row: columns
    // max(xs - gx, 0) ... min(xe - gx, 4) - 1 (in 64 bits, as there).
    const int32_t first = first_group_column(d);
    const int columns = static_cast<int>((d.xe - first + 3) / 4);
    uint8_t column_lanes[most];
    for (int k = 0; k < columns; ++k) {
        const int64_t x = int64_t{first} + 4 * k;
        const int64_t lo = d.xs > x ? d.xs - x : 0;
        const int64_t hi = d.xe - x < 4 ? d.xe - x : 4;
        column_lanes[k] = static_cast<uint8_t>(((0xFu >> (4 - (hi - lo))) << lo) * 0x11);
    }
    TexturedGroup group[most];
    UnsetArray<Clip, most> clips; // written only when a region or a clip shape narrows
    UnsetVectors<most> u, v, r, g, b, a;
    UnsetArray<shade::Rgba, most> sample;
    const auto prefetch_pair = [&](int64_t pair) noexcept {
        if (pair >= d.ye)
            return;
        const auto y = static_cast<int32_t>(pair);
        const auto at = [&](int p, float xx, float yy) {
            const Plane& plane = prim.planes[p];
            return (xx * plane.dx + plane.c) + plane.dy * yy;
        };
        const float x0 = static_cast<float>(first) - prim.origin[0] + 0.5f;
        const float x1 = static_cast<float>(int64_t{first} + 4 * columns) - prim.origin[0] - 0.5f;
        const float y0 = static_cast<float>(y) - prim.origin[1] + 0.5f;
        const float y1 = y0 + 1.0f;
        float u0 = at(PlaneU, x0, y0), v0 = at(PlaneV, x0, y0);
        float u1 = at(PlaneU, x1, y1), v1 = at(PlaneV, x1, y1);
        if (prim.perspective != 0) {
            const float w0 = 1.0f / at(PlaneQ, x0, y0), w1 = 1.0f / at(PlaneQ, x1, y1);
            u0 *= w0;
            v0 *= w0;
            u1 *= w1;
            v1 *= w1;
        }
        shade::prefetch_texture_span(texture, u0, v0, u1, v1);
    };
    prefetch_pair(d.ys & ~1);
    prefetch_pair(int64_t{d.ys & ~1} + 2);
    for (int32_t y = d.ys & ~1; y < d.ye; y += 2) {
        prefetch_pair(int64_t{y} + 4);
        const RowPair row = row_pair(d, y);
        const uint8_t row_lanes =
            static_cast<uint8_t>((y >= d.ys ? 0x0F : 0) | (int64_t{y} + 1 < d.ye ? 0xF0 : 0));
        int count = 0;
        for (int k = 0; k < columns; ++k) {
            const int32_t gx = first + 4 * k;
            uint8_t mask = static_cast<uint8_t>(row_lanes & column_lanes[k]);
            if (mask != 0 && !d.full)
                mask &= edge_mask(d.prim, gx, y);
            if (mask == 0)
                continue;
            Clip clip;
            if (narrowed && !region_and_clip(d, gx, y, mask, clip))
                continue;
            if (flat) {
                plane_uv(d, row, gx, u[count], v[count]);
            } else {
                const Attributes at = attributes(d, row, gx);
                u[count] = at.u;
                v[count] = at.v;
                r[count] = at.r;
                g[count] = at.g;
                b[count] = at.b;
                a[count] = at.a;
            }
            if (narrowed)
                clips[count] = clip;
            group[count++] = {gx, mask};
        }
        shade::sample_texture(texture, u.data(), v.data(), sample.data(), count);
        // composite()'s steps, kept apart from it so that its other callers keep it inlined.
        const auto blend = [&](int i, f32x8 sr, f32x8 sg, f32x8 sb, f32x8 sa) {
            if (narrowed && clips[i].clipped)
                sa = sa * clips[i].coverage;
            composite_group(d.tile, d.tx0, d.ty0, group[i].gx, y, pack_pixels(sr, sg, sb, sa),
                            group[i].mask);
        };
        for (int i = 0; i < count; ++i) {
            const shade::Rgba& t = sample[i];
            if (white && !(narrowed && clips[i].clipped) && (t.a == 1.0f).all()) {
                // An alpha of 1 quantizes to 255, and composite_group stores a source whose
                // alphas are all 255 as it is.
                using namespace group_detail;
                const i32x8 source = quantize(t.r) | shift_left(quantize(t.g), 8) |
                                     shift_left(quantize(t.b), 16) | i32x8(int32_t(0xFF000000u));
                uint32_t* top = group_row(d.tile, d.tx0, d.ty0, group[i].gx, y);
                store_group(top, _mm256_blendv_epi8(load_group(top), source.v,
                                                    m32x8::from_bits(group[i].mask).as_int()));
            } else if (white) {
                blend(i, t.r, t.g, t.b, t.a);
            } else if (flat) {
                blend(i, cr * t.r, cg * t.g, cb * t.b, t.a * ca);
            } else {
                blend(i, r[i] * t.r, g[i] * t.g, b[i] * t.b, t.a * a[i]);
            }
        }
    }
}

// ---- ShadedPairs: the general path of kind 1, whose source is shade_pixels. Groups whose masks
// are final are held back so that two are shaded at once and their work overlaps; the
// PrimitiveShader gives shade_pixels' results bit for bit, for one group or two. A group's
// attributes and pixel centres are formed when it is queued, so that a group left over at the end
// of one row pair pairs with one of the next. No two groups of a call share a pixel, so the order
// in which they are drawn does not matter.

struct Kind1Group {
    shade::PrimitiveShader::Group shading; // u, v, the pixel centres and the lane mask
    f32x8 r, g, b, a;                      // the colour attributes
    int32_t gx, y;
    Clip clip;
};

struct Kind1Groups {
    int count = 0;
    Kind1Group group[2];
    // When set, the colour attributes of every group: the queued groups then carry only u and v.
    const Attributes* colour = nullptr;
};

// The shaded colour times the colour attributes, as composite() blends it.
void composite_kind1(const Drawing& d, const Kind1Groups& groups, const Kind1Group& g,
                     const shade::PaintResult& s) noexcept {
    if (!s.flag)
        return;
    const bool constant = groups.colour != nullptr;
    const f32x8 cr = constant ? groups.colour->r : g.r, cg = constant ? groups.colour->g : g.g,
                cb = constant ? groups.colour->b : g.b, ca = constant ? groups.colour->a : g.a;
    f32x8 a = s.a * ca;
    if (g.clip.clipped)
        a = a * g.clip.coverage;
    composite_group(d.tile, d.tx0, d.ty0, g.gx, g.y, pack_pixels(cr * s.r, cg * s.g, cb * s.b, a),
                    g.shading.mask);
}

void draw_kind1_pair(const Drawing& d, const Kind1Groups& groups) noexcept {
    const Kind1Group& g0 = groups.group[0];
    const Kind1Group& g1 = groups.group[1];
    shade::PaintResult s0, s1;
    kind1_shader(d).shade_pair(g0.shading, g1.shading, s0, s1);
    composite_kind1(d, groups, g0, s0);
    composite_kind1(d, groups, g1, s1);
}

// Queues a kind-1 group; every second one draws the pair.
void add_kind1_group(const Drawing& d, const RowPair& row, Kind1Groups& groups, int32_t gx,
                     uint8_t mask, const Clip& clip) noexcept {
    Kind1Group& g = groups.group[groups.count];
    if (groups.colour != nullptr) {
        plane_uv(d, row, gx, g.shading.u, g.shading.v);
    } else {
        const Attributes at = attributes(d, row, gx);
        g.shading.u = at.u;
        g.shading.v = at.v;
        g.r = at.r;
        g.g = at.g;
        g.b = at.b;
        g.a = at.a;
    }
    g.shading.px = pixel_columns(gx);
    g.shading.py = row.py;
    g.shading.mask = mask;
    g.gx = gx;
    g.y = row.y;
    g.clip = clip;
    if (++groups.count == 2) {
        draw_kind1_pair(d, groups);
        groups.count = 0;
    }
}

// Draws a group left alone in the queue.
void flush_kind1_groups(const Drawing& d, Kind1Groups& groups) noexcept {
    if (groups.count == 1) {
        const shade::PrimitiveShader::Group& g = groups.group[0].shading;
        composite_kind1(d, groups, groups.group[0],
                        kind1_shader(d).shade(g.u, g.v, g.px, g.py, g.mask));
    }
    groups.count = 0;
}

void draw_shaded_pairs(const Drawing& d) noexcept {
    Kind1Groups queue;
    for (int32_t y = d.ys & ~1; y < d.ye; y += 2) {
        const RowPair row = row_pair(d, y);
        for (int32_t gx = first_group_column(d); gx < d.xe; gx += 4) {
            uint8_t mask = group_lanes(d, gx, y);
            if (mask == 0)
                continue;
            Clip clip;
            if (region_and_clip(d, gx, y, mask, clip))
                add_kind1_group(d, row, queue, gx, mask, clip);
        }
    }
    flush_kind1_groups(d, queue);
}

// ---- ConstantGroups: K composited group by group, the lanes narrowed by region and clip; with
// clip coverage the alpha is color.a times the coverage, quantised per lane, and the colour bytes
// are K's.

void composite_constant_group(const Drawing& d, int32_t gx, int32_t y, uint8_t mask) noexcept {
    Clip clip;
    if (!region_and_clip(d, gx, y, mask, clip))
        return;
    i32x8 source(static_cast<int32_t>(d.packed));
    if (clip.clipped) {
        const float* c = d.prim.color;
        source = pack_pixels(c[0], c[1], c[2], f32x8(c[3]) * clip.coverage);
    }
    composite_group(d.tile, d.tx0, d.ty0, gx, y, source, mask);
}

void draw_constant_groups(const Drawing& d) noexcept {
    for (int32_t y = d.ys & ~1; y < d.ye; y += 2) {
        for (int32_t gx = first_group_column(d); gx < d.xe; gx += 4) {
            const uint8_t mask = group_lanes(d, gx, y);
            if (mask != 0)
                composite_constant_group(d, gx, y, mask);
        }
    }
}

// The columns [x0, x1) of row y, within [xs, xe), whose pixels lie inside all four edges: each
// edge a * x + k > 0 (k = b * y + c) bounds x from below when a > 0 and from above when a < 0,
// and keeps or empties the whole row when a = 0. Empty when x0 >= x1.
struct Span {
    int32_t x0, x1;
};

// floor(n / d) and ceil(n / d) for d > 0: the quotient truncates towards 0, and the remainder
// takes the sign of n.
int64_t floor_div(int64_t n, int64_t d) noexcept {
    return n / d - (n % d < 0 ? 1 : 0);
}
int64_t ceil_div(int64_t n, int64_t d) noexcept {
    return n / d + (n % d > 0 ? 1 : 0);
}

[[gnu::always_inline]] inline Span covered_span(const Primitive& prim, int32_t y, int32_t xs,
                                                int32_t xe) noexcept {
    int64_t lo = xs, hi = xe;
    for (const Edge& e : prim.edges) {
        const int64_t k = e.b * y + e.c; // edge_at(e, 0, y)
        if (e.a > 0)
            lo = std::max(lo, floor_div(-k, e.a) + 1);
        else if (e.a < 0)
            hi = std::min(hi, ceil_div(k, -e.a));
        else if (k <= 0)
            return {xs, xs};
    }
    return lo < hi ? Span{static_cast<int32_t>(lo), static_cast<int32_t>(hi)} : Span{xs, xs};
}

// Whether the clipped box spans the tile's whole width: its covered rows are then one run of
// pixels in the tile, drawn as one span (the pixels and what each receives are the rows').
bool spans_tile_width(const Drawing& d) noexcept {
    return d.xs == d.tx0 && int64_t{d.xe} == int64_t{d.tx0} + tile_pixels;
}

// OpaqueSpans shortcuts ConstantGroups: each row's covered span holds exactly the lanes the edge
// masks pass (the whole clipped row when the edges cover the box), and an opaque K (never
// narrowed) is what composite_group stores over any pixel.
void draw_opaque_spans(const Drawing& d) noexcept {
    if (d.full && spans_tile_width(d)) {
        fill_tile_rows(d.tile, d.ty0, d.ys, d.ye, d.packed);
        return;
    }
    if (d.full) {
        for (int32_t y = d.ys; y < d.ye; ++y)
            fill_row(d.tile, d.tx0, d.ty0, y, d.xs, d.xe, d.packed);
        return;
    }
    for (int32_t y = d.ys; y < d.ye; ++y) {
        const Span span = covered_span(d.prim, y, d.xs, d.xe);
        if (span.x0 < span.x1)
            fill_row(d.tile, d.tx0, d.ty0, y, span.x0, span.x1, d.packed);
    }
}

// BlendedSpans shortcuts ConstantGroups: the same lanes, and blend_row's terms are K's in
// composite_group's formula, formed once. Rows share no pixel, so the order does not matter.
void draw_blended_spans(const Drawing& d) noexcept {
    const ConstantBlend blend = constant_blend(d.packed);
    // The blend's form is chosen once for all rows; the bounds are read into locals, as the
    // tile's stores could alias the call's fields.
    uint32_t* const tile = d.tile;
    const int32_t tx0 = d.tx0, ty0 = d.ty0, xs = d.xs, ys = d.ys, xe = d.xe, ye = d.ye;
    with_blend_form(
        blend, [&](auto form) __attribute__((always_inline)) {
            if (d.full && spans_tile_width(d)) {
                blend_tile_rows(form, tile, ty0, ys, ye, blend);
                return;
            }
            if (d.full) {
                for (int32_t y = ys; y < ye; ++y)
                    blend_row(form, tile, tx0, ty0, y, xs, xe, blend);
                return;
            }
            for (int32_t y = ys; y < ye; ++y) {
                const Span span = covered_span(d.prim, y, xs, xe);
                if (span.x0 < span.x1)
                    blend_row(form, tile, tx0, ty0, y, span.x0, span.x1, blend);
            }
        });
}

// ---- ShapeGroups: a ConstantPaint primitive's groups sorted by the shape distance at their
// centres: outside (skipped), shadow only (eval_outer_shadows), inside (by plan.inside) or on the
// border (the ShadedPairs queue, whose shading is the General path of kind 1, or BorderGroups,
// its shortcut for decoded programs such as a rounded box's fill and stroke). Setup gives the
// class only without perspective and with constant colour planes, so every group's colour
// attributes are the planes' constant terms.

// The bounds mask's row bits of the row pair at y.
uint8_t pair_rows(const Drawing& d, int32_t y) noexcept {
    return static_cast<uint8_t>((y >= d.ys ? 0x0F : 0) | (int64_t{y} + 1 < d.ye ? 0xF0 : 0));
}

// group_lanes with the row pair's row bits formed once: columns max(xs, gx) ... min(xe, gx + 4)
// - 1 of the rows.
uint8_t pair_group_lanes(const Drawing& d, uint8_t rows, int32_t gx, int32_t y) noexcept {
    // In 64 bits: the group's last columns may lie past the largest int32.
    const int64_t x = gx;
    const int64_t lo = d.xs > x ? d.xs - x : 0;
    const int64_t hi = d.xe - x < 4 ? d.xe - x : 4;
    if (hi <= lo)
        return 0;
    const auto columns = static_cast<uint8_t>((0xFu >> (4 - (hi - lo))) << lo);
    uint8_t mask = rows & static_cast<uint8_t>(columns * 0x11);
    if (mask != 0 && !d.full)
        mask &= edge_mask(d.prim, gx, y);
    return mask;
}

// Writes K to columns x0 ... x1 - 1 of the rows of the pair inside the box.
void fill_pair(const Drawing& d, int32_t y, int32_t x0, int32_t x1) noexcept {
    const int32_t first = std::max(d.ys, y);
    const auto end = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + 2, d.ye));
    for (int32_t row = first; row < end; ++row)
        fill_row(d.tile, d.tx0, d.ty0, row, x0, x1, d.packed);
}

// K blended over columns x0 ... x1 - 1 of the rows of the pair inside the box.
void blend_pair(const Drawing& d, const ConstantBlend& blend, int32_t y, int32_t x0,
                int32_t x1) noexcept {
    const int32_t first = std::max(d.ys, y);
    const auto end = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + 2, d.ye));
    for (int32_t row = first; row < end; ++row)
        blend_row(d.tile, d.tx0, d.ty0, row, x0, x1, blend);
}

// Inside::Blend shortcuts Inside::Composite, which without region or clip shape composites K:
// blend_constant is composite_group's formula with K's terms formed once.
void blend_group(const Drawing& d, const ConstantBlend& blend, int32_t gx, int32_t y,
                 uint8_t mask) noexcept {
    using namespace group_detail;
    uint32_t* top = group_row(d.tile, d.tx0, d.ty0, gx, y);
    const __m256i dst = load_group(top);
    store_group(
        top, _mm256_blendv_epi8(dst, blend_constant(dst, blend), m32x8::from_bits(mask).as_int()));
}

// A group inside the shape.
template <Inside I>
void inside_group(const Drawing& d, const ConstantBlend& blend, const RowPair& row, int32_t gx,
                  uint8_t mask) noexcept {
    const int32_t y = row.y;
    if constexpr (I == Inside::Fill) {
        // An opaque K is never narrowed, and composite_group stores it unblended.
        store_lanes(d.tile, d.tx0, d.ty0, gx, y, d.packed, mask);
    } else if constexpr (I == Inside::Blend) {
        blend_group(d, blend, gx, y, mask);
    } else if constexpr (I == Inside::Composite) {
        composite_constant_group(d, gx, y, mask);
    } else {
        Clip clip;
        if (!region_and_clip(d, gx, y, mask, clip))
            return;
        const Primitive& prim = d.prim;
        f32x8 u, v;
        plane_uv(d, row, gx, u, v);
        const shade::Rgba p =
            shade::eval_paint(d.program_words(), prim.paint, u, v, pixel_columns(gx), row.py);
        composite(d, gx, y, prim.planes[PlaneR].c * p.r, prim.planes[PlaneG].c * p.g,
                  prim.planes[PlaneB].c * p.b, prim.planes[PlaneA].c * p.a, clip, mask);
    }
}

// A group that only the program's outer shadows reach.
void shadow_group(const Drawing& d, const RowPair& row, int32_t gx, uint8_t mask) noexcept {
    Clip clip;
    if (!region_and_clip(d, gx, row.y, mask, clip))
        return;
    const Primitive& prim = d.prim;
    f32x8 u, v;
    plane_uv(d, row, gx, u, v);
    const shade::PaintResult s =
        shade::eval_outer_shadows(d.program_words(), prim.paint, u, v, mask);
    if (s.flag)
        composite(d, gx, row.y, prim.planes[PlaneR].c * s.r, prim.planes[PlaneG].c * s.g,
                  prim.planes[PlaneB].c * s.b, prim.planes[PlaneA].c * s.a, clip, mask);
}

// The groups k ... k + n - 1 of a span as lane bits.
uint32_t group_run(int k, int n) noexcept {
    return ((1u << n) - 1u) << k;
}

// Border groups of a decoded program that neither region nor clip shape narrows shortcut the
// Kind1Groups queue: they are listed by position and lanes only, and drawn a batch at a time,
// two by two, with the same shader steps (shade_decoded's, inlined here), the same product with
// the colour planes' constants, the same packing and blend, each group's u and v formed in
// registers where it is shaded by plane_uv's operations. No two groups of a call share a pixel,
// so drawing them after the rest leaves the bytes as they are.
struct BorderGroups {
    static constexpr int capacity = 64;
    int count = 0;
    struct Entry {
        int32_t gx, y;
        uint8_t mask;
    } entry[capacity];
};

// u and v of group (gx, y) as plane_uv forms them through row_pair.
[[gnu::always_inline]] inline void border_uv(const Drawing& d, int32_t gx, int32_t y, f32x8& u,
                                             f32x8& v) noexcept {
    const float base = static_cast<float>(y) - d.prim.origin[1];
    const float yy0 = base + 0.5f, yy1 = base + 1.5f;
    const f32x8 xx = plane_columns(d, gx);
    const auto& pu = d.prim.planes[PlaneU];
    const auto& pv = d.prim.planes[PlaneV];
    const float u0 = pu.dy * yy0, u1 = pu.dy * yy1, v0 = pv.dy * yy0, v1 = pv.dy * yy1;
    u = (xx * pu.dx + pu.c) + f32x8::lanes(u0, u0, u0, u0, u1, u1, u1, u1);
    v = (xx * pv.dx + pv.c) + f32x8::lanes(v0, v0, v0, v0, v1, v1, v1, v1);
}

// composite_kind1 of a group whose colour attributes are the constants in `colour`.
[[gnu::always_inline]] inline void composite_border(const Drawing& d, const Attributes& colour,
                                                    const BorderGroups::Entry& g,
                                                    const shade::PaintResult& s) noexcept {
    if (!s.flag)
        return;
    const f32x8 a = s.a * colour.a;
    composite_group(d.tile, d.tx0, d.ty0, g.gx, g.y,
                    pack_pixels(colour.r * s.r, colour.g * s.g, colour.b * s.b, a), g.mask);
}

template <shade::PrimitiveShader::Sequence S>
void draw_border_sequence(const Drawing& d, const Attributes& colour,
                          const BorderGroups& groups) noexcept {
    const shade::PrimitiveShader& shader = d.shader->get();
    const int n = groups.count;
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const BorderGroups::Entry& e0 = groups.entry[i];
        const BorderGroups::Entry& e1 = groups.entry[i + 1];
        shade::PrimitiveShader::Group g0, g1;
        border_uv(d, e0.gx, e0.y, g0.u, g0.v);
        border_uv(d, e1.gx, e1.y, g1.u, g1.v);
        g0.mask = e0.mask;
        g1.mask = e1.mask;
        shade::PaintResult s0, s1;
        shader.shade_sequence<2, S>({&g0, &g1}, {&s0, &s1});
        composite_border(d, colour, e0, s0);
        composite_border(d, colour, e1, s1);
    }
    if (i < n) {
        const BorderGroups::Entry& e0 = groups.entry[i];
        shade::PrimitiveShader::Group g0;
        border_uv(d, e0.gx, e0.y, g0.u, g0.v);
        g0.mask = e0.mask;
        shade::PaintResult s0;
        shader.shade_sequence<1, S>({&g0}, {&s0});
        composite_border(d, colour, e0, s0);
    }
}

// The shader's sequence is chosen once for the batch.
void draw_border_groups(const Drawing& d, const Attributes& colour, BorderGroups& groups) noexcept {
    using Sequence = shade::PrimitiveShader::Sequence;
    switch (d.shader->get().sequence()) {
    case Sequence::Fill:
        draw_border_sequence<Sequence::Fill>(d, colour, groups);
        break;
    case Sequence::ShadowFill:
        draw_border_sequence<Sequence::ShadowFill>(d, colour, groups);
        break;
    case Sequence::FillStroke:
        draw_border_sequence<Sequence::FillStroke>(d, colour, groups);
        break;
    case Sequence::ShadowFillStroke:
        draw_border_sequence<Sequence::ShadowFillStroke>(d, colour, groups);
        break;
    case Sequence::Any:
        draw_border_sequence<Sequence::Any>(d, colour, groups);
        break;
    }
    groups.count = 0;
}

// Shadow groups of a decoded program that neither region nor clip shape narrows shortcut
// shadow_group in the same way: outer_shadows_decoded gives eval_outer_shadows' results, and the
// product with the colour planes' constants, the packing and the blend are shadow_group's.
[[gnu::always_inline]] inline void composite_shadow_group(const Drawing& d,
                                                          const BorderGroups::Entry& g,
                                                          const shade::PaintResult& s) noexcept {
    if (!s.flag)
        return;
    const Primitive& prim = d.prim;
    composite_group(d.tile, d.tx0, d.ty0, g.gx, g.y,
                    pack_pixels(prim.planes[PlaneR].c * s.r, prim.planes[PlaneG].c * s.g,
                                prim.planes[PlaneB].c * s.b, prim.planes[PlaneA].c * s.a),
                    g.mask);
}

void draw_shadow_groups(const Drawing& d, BorderGroups& groups) noexcept {
    const shade::PrimitiveShader& shader = d.shader->get();
    const int n = groups.count;
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const BorderGroups::Entry& e0 = groups.entry[i];
        const BorderGroups::Entry& e1 = groups.entry[i + 1];
        shade::PrimitiveShader::Group g0, g1;
        border_uv(d, e0.gx, e0.y, g0.u, g0.v);
        border_uv(d, e1.gx, e1.y, g1.u, g1.v);
        g0.mask = e0.mask;
        g1.mask = e1.mask;
        shade::PaintResult s0, s1;
        shader.outer_shadows_decoded<2>({&g0, &g1}, {&s0, &s1});
        composite_shadow_group(d, e0, s0);
        composite_shadow_group(d, e1, s1);
    }
    if (i < n) {
        const BorderGroups::Entry& e0 = groups.entry[i];
        shade::PrimitiveShader::Group g0;
        border_uv(d, e0.gx, e0.y, g0.u, g0.v);
        g0.mask = e0.mask;
        shade::PaintResult s0;
        shader.outer_shadows_decoded<1>({&g0}, {&s0});
        composite_shadow_group(d, e0, s0);
    }
    groups.count = 0;
}

// The decoded program's listed groups: on the border and in the shadow only.
struct ListedGroups {
    BorderGroups border, shadow;
};

// I is d.plan.inside.
template <Inside I>
[[gnu::always_inline]] inline void draw_shape_pair(const Drawing& d, const RowPair& row,
                                                   const ConstantBlend& blend, Kind1Groups& border,
                                                   ListedGroups* listed) noexcept {
    // The fields the loop reads are held in locals: the lists' stores (a lane mask is a byte)
    // could otherwise alias them and make every group read them again.
    const Primitive& prim = d.prim;
    const shade::PrimitiveShader& shader = kind1_shader(d);
    const int32_t xs = d.xs, xe = d.xe;
    const bool full = d.full;
    const bool fill_spans = I == Inside::Fill && full;
    const bool blend_runs = I == Inside::Blend && full;
    const f32x8 group_centres = f32x8::lanes(0, 4, 8, 12, 16, 20, 24, 28);
    const float cy = (static_cast<float>(row.y) + 1.0f) - prim.origin[1];
    const float origin_x = prim.origin[0];
    const auto pu = prim.planes[PlaneU];
    const auto pv = prim.planes[PlaneV];
    const auto limits = prim.limits.shape;
    const uint8_t rows = pair_rows(d, row.y);
    for (int32_t sx = first_group_column(d); sx < xe; sx += 32) {
        const int32_t se = static_cast<int32_t>(std::min<int64_t>(int64_t{sx} + 32, xe));
        const f32x8 cx = f32x8((static_cast<float>(sx) + 2.0f) - origin_x) + group_centres;
        const f32x8 u = (cx * pu.dx + pu.c) + f32x8(pu.dy * cy);
        const f32x8 v = (cx * pv.dx + pv.c) + f32x8(pv.dy * cy);
        // The setup gives this class only to a paint that is not negative as an int32, so the
        // shader's program record is the one at paint.
        const f32x8 dist = shader.shape_distance(u, v);
        const uint8_t inner = (dist <= limits.inner).bits();
        const uint8_t outer = (dist >= limits.outer).bits();
        const uint8_t shadow = (dist >= limits.shadow).bits();
        const int32_t groups = (se - sx + 3) / 4;
        const auto span_groups = static_cast<uint8_t>((1u << groups) - 1);
        // Inside groups of a covered box whose colour is K alone, as whole spans or runs of rows:
        // the fill and the blend write per pixel what the group forms write.
        if (fill_spans && (inner & span_groups) == span_groups) {
            fill_pair(d, row.y, std::max(xs, sx), se);
            continue;
        }
        const uint8_t plain_inside = inner & ~shadow;
        if (blend_runs && (plain_inside & span_groups) == span_groups) {
            blend_pair(d, blend, row.y, std::max(xs, sx), se);
            continue;
        }
        uint32_t todo = span_groups & ~outer;
        // Runs of such groups inside a span: on a covered box each group's lanes are its columns
        // of the pair's rows inside the box, so a run is one range of columns.
        for (uint32_t runs = blend_runs || fill_spans ? plain_inside & todo : 0; runs != 0;) {
            const int k = __builtin_ctz(runs);
            const int n = __builtin_ctz(~(runs >> k));
            runs &= ~group_run(k, n);
            if (n < 2)
                continue;
            const int32_t x0 = std::max(xs, sx + 4 * k);
            const auto x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{sx} + 4 * (k + n), xe));
            if (fill_spans)
                fill_pair(d, row.y, x0, x1);
            else
                blend_pair(d, blend, row.y, x0, x1);
            todo &= ~group_run(k, n);
        }
        // A group of whole columns of a covered box has the pair's rows as its lanes.
        const auto lanes_of = [&](int32_t gx) __attribute__((always_inline)) {
            return full && gx >= xs && int64_t{gx} + 4 <= xe ? rows
                                                             : pair_group_lanes(d, rows, gx, row.y);
        };
        if (listed != nullptr) {
            BorderGroups& list = listed->border;
            int count = list.count;
            for (uint32_t b = todo & ~(shadow | inner); b != 0; b &= b - 1) {
                const int32_t gx = sx + 4 * __builtin_ctz(b);
                const uint8_t mask = lanes_of(gx);
                if (mask == 0)
                    continue;
                if (count == BorderGroups::capacity) {
                    list.count = count;
                    draw_border_groups(d, *border.colour, list);
                    count = 0;
                }
                list.entry[count++] = {gx, row.y, mask};
            }
            list.count = count;
            todo &= shadow | inner;
        }
        for (; todo != 0; todo &= todo - 1) {
            const int k = __builtin_ctz(todo);
            const int32_t gx = sx + 4 * k;
            uint8_t mask = lanes_of(gx);
            if (mask == 0)
                continue;
            if (shadow >> k & 1) {
                if (listed == nullptr) {
                    shadow_group(d, row, gx, mask);
                    continue;
                }
                if (listed->shadow.count == BorderGroups::capacity)
                    draw_shadow_groups(d, listed->shadow);
                listed->shadow.entry[listed->shadow.count++] = {gx, row.y, mask};
            } else if (inner >> k & 1) {
                inside_group<I>(d, blend, row, gx, mask);
            } else {
                Clip clip;
                if (region_and_clip(d, gx, row.y, mask, clip))
                    add_kind1_group(d, row, border, gx, mask, clip);
            }
        }
    }
}

// Of the planes only u and v are read per group (the colour is the planes' constant terms), so
// a row pair forms only their terms. Queued border groups pair up across row pairs, the one
// left over drawn at the end; listed ones are drawn when the list fills and at the end.
// The row pair's plane terms are read only by the groups that are not listed (and by a varying
// paint's inside groups); listed groups form their u and v themselves.
template <Inside I>
void draw_shape_rows(const Drawing& d, const ConstantBlend& blend, Kind1Groups& border,
                     ListedGroups* listed) noexcept {
    const int planes = listed == nullptr || I == Inside::Paint ? PlaneV + 1 : 0;
    for (int32_t y = d.ys & ~1; y < d.ye; y += 2)
        draw_shape_pair<I>(d, row_pair(d, y, planes), blend, border, listed);
}

// Kept out of draw_primitive: its forms would crowd the other strategies there.
[[gnu::noinline]] void draw_shape_groups(const Drawing& d) noexcept {
    const Primitive& prim = d.prim;
    const Attributes colour{0.0f,
                            0.0f,
                            prim.planes[PlaneR].c,
                            prim.planes[PlaneG].c,
                            prim.planes[PlaneB].c,
                            prim.planes[PlaneA].c};
    Kind1Groups border;
    border.colour = &colour;
    const ConstantBlend blend = constant_blend(d.packed);
    ListedGroups listed;
    const bool list =
        kind1_shader(d).decoded() && !d.region_restricted && !d.prim.names_clip_shape();
    ListedGroups* const lists = list ? &listed : nullptr;
    switch (d.plan.inside) {
    case Inside::Fill:
        draw_shape_rows<Inside::Fill>(d, blend, border, lists);
        break;
    case Inside::Blend:
        draw_shape_rows<Inside::Blend>(d, blend, border, lists);
        break;
    case Inside::Composite:
        draw_shape_rows<Inside::Composite>(d, blend, border, lists);
        break;
    case Inside::Paint:
        draw_shape_rows<Inside::Paint>(d, blend, border, lists);
        break;
    }
    flush_kind1_groups(d, border);
    draw_border_groups(d, colour, listed.border);
    draw_shadow_groups(d, listed.shadow);
}

// Whether no pixel of column x, rows y0 ... y1 - 1, is inside one of the edges.
bool column_uncovered(const Primitive& prim, int32_t x, int32_t y0, int32_t y1) noexcept {
    for (const Edge& e : prim.edges) {
        if (edge_greatest(e, edge_at(e, x, y0), 0, int64_t{y1} - y0 - 1) <= 0)
            return true;
    }
    return false;
}

// Whether no pixel of row y, columns x0 ... x1 - 1, is inside one of the edges.
bool row_uncovered(const Primitive& prim, int32_t x0, int32_t x1, int32_t y) noexcept {
    for (const Edge& e : prim.edges) {
        if (edge_greatest(e, edge_at(e, x0, y), int64_t{x1} - x0 - 1, 0) <= 0)
            return true;
    }
    return false;
}

// A box whose last column or row holds no covered pixel (corners on pixel centres) may still
// cover the rest: then that column or row is dropped from [xs, xe) x [ys, ye) and the result is
// true.
[[gnu::always_inline]] inline bool trim_uncovered_end(const Primitive& prim, int32_t xs, int32_t ys,
                                                      int32_t& xe, int32_t& ye) noexcept {
    const bool column = xe - xs > 1 && column_uncovered(prim, xe - 1, ys, ye);
    const bool row = ye - ys > 1 && row_uncovered(prim, xs, xe, ye - 1);
    if (!column && !row)
        return false;
    const int32_t x1 = column ? xe - 1 : xe, y1 = row ? ye - 1 : ye;
    if (!covers_rect(prim, xs, ys, x1, y1))
        return false;
    xe = x1;
    ye = y1;
    return true;
}

// The trim out of line, for the spans' entry: most boxes are covered whole.
[[gnu::noinline]] bool trim_out_of_line(const Primitive& prim, int32_t xs, int32_t ys, int32_t& xe,
                                        int32_t& ye) noexcept {
    return trim_uncovered_end(prim, xs, ys, xe, ye);
}

// OpaqueSpans of a covered box at most 16 pixels wide: K written to [xs, xe) x [ys, ye) with the
// store form chosen once for all its rows, two overlapping stores a row of 8, 4 or 2 pixels, or
// one pixel. Every store writes K, so each row holds fill_row's bytes.
[[gnu::always_inline]] inline void fill_small_box(uint32_t* tile, int32_t tx0, int32_t ty0,
                                                  int32_t xs, int32_t ys, int32_t xe, int32_t ye,
                                                  uint32_t pixel) noexcept {
    uint32_t* row = tile + (ys - ty0) * tile_pixels + (xs - tx0);
    uint32_t* const end = row + (ye - ys) * tile_pixels;
    const int32_t n = xe - xs;
    if (n >= 8) {
        const __m256i value = _mm256_set1_epi32(static_cast<int32_t>(pixel));
        for (; row != end; row += tile_pixels) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), value);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + n - 8), value);
        }
    } else if (n >= 4) {
        const __m128i value = _mm_set1_epi32(static_cast<int32_t>(pixel));
        for (; row != end; row += tile_pixels) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row), value);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + n - 4), value);
        }
    } else if (n >= 2) {
        const uint64_t two = uint64_t{pixel} << 32 | pixel;
        for (; row != end; row += tile_pixels) {
            std::memcpy(row, &two, sizeof two);
            std::memcpy(row + n - 2, &two, sizeof two);
        }
    } else {
        for (; row != end; row += tile_pixels)
            *row = pixel;
    }
}

} // namespace

void draw_primitive(const FrameState& frame, const Primitive& prim, uint32_t* tile, int32_t tx0,
                    int32_t ty0) noexcept {
    // In 64 bits: the last tile of the widest frame ends at 2^31.
    const int32_t xs = std::max(prim.bbox[0], tx0);
    const int32_t ys = std::max(prim.bbox[1], ty0);
    auto xe = static_cast<int32_t>(std::min<int64_t>(prim.bbox[2], int64_t{tx0} + tile_pixels));
    auto ye = static_cast<int32_t>(std::min<int64_t>(prim.bbox[3], int64_t{ty0} + tile_pixels));
    if (xs >= xe || ys >= ye)
        return;
    const bool full = covers_rect(prim, xs, ys, xe, ye) || trim_uncovered_end(prim, xs, ys, xe, ye);
    const LayerState& layer = frame.layers[prim.layer];
    const bool region_restricted = layer.region_mask != ~uint64_t{0};
    // K: an opaque primitive's alpha byte is 255 whatever its colour's alpha quantises to.
    const uint32_t packed = pack_pixel(prim.color) | (prim.is_opaque() ? 0xFF000000u : 0u);
    LazyShader shader;
    const Drawing d{prim,
                    layer,
                    tile,
                    tx0,
                    ty0,
                    xs,
                    ys,
                    xe,
                    ye,
                    full,
                    plan_drawing(prim, region_restricted),
                    packed,
                    region_restricted,
                    frame,
                    &shader};

    switch (d.plan.strategy) {
    case Strategy::OpaqueSpans:
        draw_opaque_spans(d);
        return;
    case Strategy::BlendedSpans:
        draw_blended_spans(d);
        return;
    case Strategy::ConstantGroups:
        draw_constant_groups(d);
        return;
    case Strategy::ShapeGroups:
        draw_shape_groups(d);
        return;
    case Strategy::ShadedPairs:
        draw_shaded_pairs(d);
        return;
    case Strategy::GlyphRows:
        draw_glyph_rows(d);
        return;
    case Strategy::General:
        draw_general(d);
        return;
    }
}

// Flattened: the span paths are inlined, so that their rows read the call's bounds from
// registers, and no shader or group queue is made. The same set-up as draw_primitive's.
[[gnu::flatten]] bool draw_constant_spans(const FrameState& frame, const Primitive& prim,
                                          uint32_t* tile, int32_t tx0, int32_t ty0) noexcept {
    const int32_t xs = std::max(prim.bbox[0], tx0);
    const int32_t ys = std::max(prim.bbox[1], ty0);
    auto xe = static_cast<int32_t>(std::min<int64_t>(prim.bbox[2], int64_t{tx0} + tile_pixels));
    auto ye = static_cast<int32_t>(std::min<int64_t>(prim.bbox[3], int64_t{ty0} + tile_pixels));
    if (xs >= xe || ys >= ye)
        return true;
    const LayerState& layer = frame.layers[prim.layer];
    const bool region_restricted = layer.region_mask != ~uint64_t{0};
    const Plan plan = plan_drawing(prim, region_restricted);
    if (plan.strategy != Strategy::OpaqueSpans && plan.strategy != Strategy::BlendedSpans)
        return false;
    const bool full = covers_rect(prim, xs, ys, xe, ye) || trim_out_of_line(prim, xs, ys, xe, ye);
    const uint32_t packed = pack_pixel(prim.color) | (prim.is_opaque() ? 0xFF000000u : 0u);
    const Drawing d{
        prim,  layer,  tile, tx0, ty0, xs, ys, xe, ye, full, plan, packed, region_restricted,
        frame, nullptr};
    if (plan.strategy == Strategy::BlendedSpans)
        draw_blended_spans(d);
    else if (full && xe - xs <= 16)
        fill_small_box(tile, tx0, ty0, xs, ys, xe, ye, packed);
    else
        draw_opaque_spans(d);
    return true;
}

} // namespace cobrin
