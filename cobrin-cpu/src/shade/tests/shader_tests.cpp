/*
 * Checks the vector shader against a scalar reference that shades the same eight-pixel group one
 * lane at a time in plain floats. The first tests use small hand-worked programs with known alphas
 * and colours, and the next ones feed random programs to both sides and compare flag and channels
 * through result_difference. The last group takes shade_pixels as the expected result and holds
 * PrimitiveShader to it, one group at a time and in pairs. Random cases come from fixed seeds, and
 * tallies of drawn and skipped groups make a test fail if its inputs hardly exercise one of the
 * outcomes. The comparison helpers stop at a fatal failure, so their callers look for one after
 * each round.
 */
#include "support.h"

#include "shade/shader.h"

#include <array>
#include <memory>

namespace cobrin::shade_test {
namespace {

// --- Scalar reference of the shader, lane by lane on the model's helpers ------------------------

float fract(float v) {
    // The result lies in [0, 1], and negative input counts up from the floor below: -0.25 gives
    // 0.75. A tiny negative v can round up to exactly 1.
    return v - std::floor(v);
}

// Depends on the frame pixel alone, so the pattern stays put when a primitive moves over it. At
// (0, 0) both fractions are 0, hence dot, s and t are 0 and the hash is exactly 0.
float grain_hash(float px, float py) {
    float a = fract(px * 0.1031f);
    float b = fract(py * 0.1031f);
    // The grouping of the products and sums fixes the rounding. An algebraically equal rewrite
    // could change the last bits, which the final fract makes visible and the comparison with the
    // vector code would report.
    float dot = a * (a + 33.33f) + (b * (a + 33.33f) + a * (b + 33.33f));
    float s = a + dot;
    float t = b + dot;
    return fract(s * (s + t));
}

// Turns a constant layer alpha or colour into the per-lane form that coverage_alpha and the
// compositing lambda take.
Lanes fill(float v) {
    Lanes l;
    l.fill(v);
    return l;
}

// Everything one group needs, with plain pointers that own nothing: the word array and the
// textures must outlive the call to reference_shade.
struct Inputs {
    const void* words = nullptr;
    std::uint64_t count = 0;
    std::uint64_t p = 0;
    Lanes u{}, v{}, px{}, py{};
    // The slot lookup indexes this without a null check, so it must be set before a program with a
    // visible Image op is shaded over the shape.
    const model::Texture* textures = nullptr; // CBR_TEXTURE_SLOTS of them
    model::Texture fallback{};                // what a slot past them samples
    float width = 1.0f;
    std::int32_t slot_offset = 0;
    // Bit j stands for lane j. Lanes with a clear bit are not drawn, but their u and v still feed
    // the coordinate steps of their neighbours.
    std::uint8_t mask = 0xFF;
};

// With flag clear the group is skipped and color keeps its zeros. A set flag means the paint ops
// were walked, not that some lane received colour.
struct Shaded {
    bool flag = false;
    model::Accumulator color;
};

// Works in three stages: distances and per-lane coverage terms, the decision whether the group can
// be skipped, then the paint ops in program order, each composited onto the result of those before
// it.
Shaded reference_shade(const Inputs& in) {
    using model::add_saturating;
    using model::clamp;
    using model::max;
    using model::min;
    const auto word = [&](std::uint64_t i) { return model::read_word(in.words, in.count, i); };
    const auto operand = [&](std::uint64_t i) { return model::read_float(in.words, in.count, i); };

    // A record is laid out as n_shape, n_paint, the shape words, then the paint words. Reads past
    // the array give 0, so a record cut off after its first word has an empty paint range. The
    // saturating sums keep a huge count from wrapping round to the start of the array.
    const std::uint64_t n_shape = word(in.p);
    const std::uint64_t n_paint = word(add_saturating(in.p, 1));
    const std::uint64_t begin = add_saturating(add_saturating(in.p, 2), n_shape);
    const std::uint64_t end = add_saturating(begin, n_paint);

    Lanes D;
    for (int j = 0; j < 8; ++j) {
        // Distances are needed for all eight lanes, masked or not, because the steps below
        // subtract neighbouring lanes.
        D[j] = model::program_shape_distance(in.words, in.count, in.p, in.u[j], in.v[j]);
    }
    Lanes k, dn, h, cov, fw, grain;
    std::uint8_t mask1 = 0, mask2 = 0;
    for (int j = 0; j < 8; ++j) {
        // Lanes 0-3 are the upper row and 4-7 the lower one, so the group holds two 2 x 2 blocks
        // and q picks the block. Lane 6 has q = 1 and uses left 2, right 3 and below 6. All four
        // lanes of a block share the steps taken from its upper left pixel.
        const int q = (j % 4) / 2;
        const int left = 2 * q, right = 2 * q + 1, below = 4 + 2 * q;
        const float dxu = in.u[right] - in.u[left], dyu = in.u[below] - in.u[left];
        const float dxv = in.v[right] - in.v[left], dyv = in.v[below] - in.v[left];
        const float dxD = D[right] - D[left], dyD = D[below] - D[left];
        // Only the step along the row sets the pixel scale; the step down the column enters
        // through G and fw.
        const float L = std::sqrt(dxu * dxu + dxv * dxv);
        // Roughly 1 / L, pixels per program unit. The width cancels in exact arithmetic but takes
        // part in the rounding, so it has to stay for a match to the last bit. With u and v
        // constant along the row L is 0 and k becomes infinite, which makes h 0.
        k[j] = in.width / (in.width * L);
        const float G = std::sqrt(dxD * dxD + dyD * dyD);
        // Rescales the distance so that it changes by about one pixel per pixel even where the
        // shape's own distance is stretched. The floor of 1e-4 covers a flat distance. It also
        // covers infinite k times G = 0, since max yields its second operand when the first is
        // NaN.
        dn[j] = D[j] / max(k[j] * G, 1e-4f);
        // Half a pixel in program units, so a pixel spans dn - h to dn + h. At one unit per pixel
        // k is 1 and h is 0.5.
        h[j] = 0.5f * (1.0f / k[j]);
        // Coverage is a one-pixel ramp centred on the outline. With k = 1, dn = -0.5 gives 1, dn =
        // 0 gives 0.5 and dn = 0.5 gives 0. A NaN ends up as 0 through clamp.
        cov[j] = clamp(1.0f - (dn[j] * k[j] + 0.5f), 0.0f, 1.0f);
        const bool in_mask = (in.mask >> j) & 1u;
        // mask1 holds the lanes the shape reaches and mask2 those it does not fill completely, so
        // a lane on the outline is in both. A lane with a NaN distance fails both comparisons and
        // is in neither.
        mask1 |= static_cast<std::uint8_t>((in_mask && dn[j] < h[j]) << j);
        mask2 |= static_cast<std::uint8_t>((in_mask && dn[j] > -h[j]) << j);
        // The filter width for image borders: the larger of the total steps in u and in v to the
        // right and lower neighbours. An unrotated map of one unit per pixel gives 1; one turned
        // by 45 degrees gives about 1.41.
        fw[j] = max(std::fabs(dxu) + std::fabs(dyu), std::fabs(dxv) + std::fabs(dyv));
        grain[j] = cov[j] * grain_hash(in.px[j], in.py[j]);
    }

    Shaded out;
    if (mask1 == 0) {
        // Where the shape reaches no lane, fills, gradients, images and inner shadows cannot draw.
        // What remains needs some paint and at least one lane outside the shape. A zero mask also
        // ends here, since both masks are then empty.
        if (begin >= end || mask2 == 0) {
            return out;
        }
        bool reaches = false;
        // Stepping by whole ops keeps operand words from being taken for ops. The bound on
        // in.count ends the walk at the array when n_paint claims more words than there are.
        for (std::uint64_t i = begin; i < end && i < in.count;
             i += model::paint_op_words(word(i))) {
            // Op 301 is the stroke and 302 the outer shadow, the two ops that can draw outside the
            // shape. Finding one is enough, whether or not it gets as far as this group.
            reaches = reaches || word(i) == 301 || word(i) == 302;
        }
        if (!reaches) {
            return out;
        }
    }
    out.flag = true;
    model::Accumulator& acc = out.color;
    // Composites one layer onto the lanes given. A lane in the set with alpha 0 still goes through
    // composite_over and comes out with its alpha floor, while a lane outside the set stays
    // untouched, so the choice of lanes shows in the result.
    const auto over = [&](std::uint8_t lanes, const Lanes& alpha, const Lanes& r, const Lanes& g,
                          const Lanes& b) {
        for (int j = 0; j < 8; ++j) {
            if ((lanes >> j) & 1u) {
                model::composite_over(acc, j, alpha[j], r[j], g[j], b[j]);
            }
        }
    };
    const auto shifted = [&](float dx, float dy) {
        // An offset of zero, of either sign, reuses the distances already found. A NaN offset
        // compares unequal to 0 and goes on to the evaluation below.
        if (dx == 0.0f && dy == 0.0f) {
            return D;
        }
        Lanes out_d;
        for (int j = 0; j < 8; ++j) {
            // Moving the shape by (dx, dy) is the same as evaluating it at a point moved the other
            // way, hence the subtraction.
            out_d[j] =
                model::program_shape_distance(in.words, in.count, in.p, in.u[j] - dx, in.v[j] - dy);
        }
        return out_d;
    };

    for (std::uint64_t i = begin; i < end && i < in.count; i += model::paint_op_words(word(i))) {
        const std::uint32_t op = word(i);
        // w(n) is the float n words after the op word, so the first operand is w(1). Reads are
        // bounded by the array and not by the paint range: an op cut short by n_paint still sees
        // the words that follow it.
        const auto w = [&](std::uint64_t n) { return operand(i + n); };
        // Unpacked before the op is known. For ops 304, 305 and 307 the value is not used: the
        // gradients pass their colour words on packed, and an Image has its slot number here and
        // its tint in the next word.
        const model::Color c = model::unpack_color(word(i + 1));
        if (op == 300 || op == 306) {
            if (mask1 != 0 && c.a > 0.0f) {
                // Op 306 differs from the plain fill only in its coverage, which is scaled by the
                // grain hash. Passing mask1 limits coverage_alpha's uniform cases to the lanes
                // that will be drawn.
                Lanes alpha = model::coverage_alpha(fill(c.a), op == 300 ? cov : grain, mask1);
                over(mask1, alpha, fill(c.r), fill(c.g), fill(c.b));
            }
        } else if (op == 301) {
            // The band is centred on the outline moved by the offset w(3), with w(2) as its full
            // width. Width 2 and offset -1 give lo = -2 and hi = 0, a stroke lying wholly inside.
            const float hw = 0.5f * w(2);
            const float lo = w(3) - hw;
            const float hi = hw + w(3);
            Lanes sc;
            std::uint8_t band = 0;
            for (int j = 0; j < 8; ++j) {
                // The length shared by the pixel's span and the band, turned into a share of the
                // pixel by k. For dn = -1, h = 0.5 and a band from -1 to 1 this is min(-0.5, 1) -
                // max(-1.5, -1) = 0.5. Without overlap the difference is not positive and clamps
                // to 0.
                sc[j] = clamp((min(dn[j] + h[j], hi) - max(dn[j] - h[j], lo)) * k[j], 0.0f, 1.0f);
                // Tests the caller's mask and not mask1, because a stroke may lie outside the
                // shape. A NaN offset makes lo and hi NaN, the comparisons fail, and the stroke
                // draws nothing.
                const bool in_band =
                    ((in.mask >> j) & 1u) && dn[j] + h[j] > lo && dn[j] - h[j] < hi && sc[j] > 0.0f;
                band |= static_cast<std::uint8_t>(in_band << j);
            }
            if (c.a > 0.0f && band != 0) {
                over(band, model::coverage_alpha(fill(c.a), sc, band), fill(c.r), fill(c.g),
                     fill(c.b));
            }
        } else if (op == 302 || op == 303) {
            const bool inner = op == 303;
            // An inner shadow needs lanes the shape covers, an outer one lanes it leaves at least
            // partly open.
            const std::uint8_t K = inner ? mask1 : mask2;
            if (K == 0 || !(c.a > 0.0f)) {
                // The loop's own step still runs on continue, so a skipped op moves on by its full
                // length.
                continue;
            }
            Lanes d2 = shifted(w(4), w(5));
            model::ShadowWeight sw[8];
            bool any = false;
            for (int j = 0; j < 8; ++j) {
                // The inner shadow falls from outside the moved shape, so its distance is negated:
                // a point 3 units inside counts as 3 units away from the edge that casts it.
                sw[j] = model::shadow_weight((K >> j) & 1u, inner ? -d2[j] : d2[j], w(2), w(3));
                any = any || sw[j].active;
            }
            for (int j = 0; any && j < 8; ++j) {
                if (sw[j].active) {
                    const float weighted = c.a * sw[j].w;
                    // The coverage splits a pixel between the two kinds of shadow. At cov 0.25 an
                    // inner shadow gets a quarter of its weight and an outer one three quarters.
                    // An outer shadow is therefore absent under the shape, even where the fill is
                    // translucent.
                    const float alpha = inner ? cov[j] * weighted : (1.0f - cov[j]) * weighted;
                    // Shadows go through composite_shadow with a plain product as alpha;
                    // coverage_alpha has no part in them.
                    model::composite_shadow(acc, j, alpha, c.r, c.g, c.b);
                }
            }
        } else if (op == 304 || op == 305) {
            if (mask1 == 0) {
                continue;
            }
            Lanes g;
            model::Dither dither[8];
            for (int j = 0; j < 8; ++j) {
                // The ramps use program coordinates and so move with the primitive, while the
                // dither below uses frame pixels. Words 1 and 2 are the two colours, which is why
                // the geometry starts at w(3).
                g[j] = op == 304 ? model::linear_ramp(in.u[j], in.v[j], w(3), w(4), w(5), w(6))
                                 : model::radial_ramp(in.u[j], in.v[j], w(3), w(4), w(5), w(6),
                                                      w(7), w(8));
                dither[j] = model::dither_terms(in.px[j], in.py[j]);
            }
            // The accumulator serves here as a plain bundle of colour and alpha per lane. Its
            // alpha already includes cov, so it goes to the compositing step as it is.
            model::Accumulator layer =
                model::gradient_layer(word(i + 1), word(i + 2), g, dither, cov, mask1);
            over(mask1, layer.a, layer.r, layer.g, layer.b);
        } else if (op == 307) {
            const model::Color tint = model::unpack_color(word(i + 2));
            if (mask1 == 0 || !(tint.a > 0.0f)) {
                continue;
            }
            // The addition is unsigned and wraps modulo 2^32, which makes negative offsets work.
            // Slot 0xFFFFFFFF with offset 3 becomes 2, while slot 0 with offset -1 becomes
            // 0xFFFFFFFF and takes the fallback texture.
            const std::uint32_t slot = word(i + 1) + static_cast<std::uint32_t>(in.slot_offset);
            const model::Texture& tex = slot <= 13 ? in.textures[slot] : in.fallback;
            const float tex_w = static_cast<float>(tex.width);
            const float tex_h = static_cast<float>(tex.height);
            const float aw = std::fabs(w(7)), ah = std::fabs(w(8));
            // The smaller extent, with a NaN one ignored. The explicit tests are needed because
            // min returns its second operand when either is NaN, so it would drop a NaN on one
            // side only.
            const float m = std::isnan(aw) ? ah : (std::isnan(ah) ? aw : min(aw, ah));
            // f switches both axes together: 0 selects the texture's size, 1 the given extents.
            // For a 4 x 2 texture, extents (5, 0) give m = 0 and the image is drawn 4 x 2.
            const float f = m < 1e-4f ? 0.0f : 1.0f;
            // Kept as a blend even where f is 1, since tex_w + (w(7) - tex_w) can round
            // differently from w(7).
            const float sx = tex_w + f * (w(7) - tex_w);
            const float sy = tex_h + f * (w(8) - tex_h);
            const float s = sinf(w(11)), co = cosf(w(11));
            Lanes alpha0, cover, r, g, b;
            for (int j = 0; j < 8; ++j) {
                const float dx = in.u[j] - w(9), dy = in.v[j] - w(10);
                // Turns the point back by the image's angle about its centre (w(9), w(10)) and
                // scales it so that the image spans 0 to 1. For a width of 4 centred on 2, u = 0.5
                // gives -1.5 / 4 + 0.5 = 0.125.
                const float U = (dx * co + dy * s) / sx + 0.5f;
                const float V = (dy * co - dx * s) / sy + 0.5f;
                // Clamping keeps points beyond the image on the border of the source rectangle.
                // What lies outside is faded by edge, and U and V stay unclamped for that purpose.
                const float tu = w(3) + (w(5) - w(3)) * clamp(U, 0.0f, 1.0f);
                const float tv = w(4) + (w(6) - w(4)) * clamp(V, 0.0f, 1.0f);
                // The filter width as a fraction of the image, so each border fades over about one
                // pixel whatever the image's size. The floor keeps the divisions below defined
                // when the coordinates do not change across the block.
                const float ex = max(fw[j] / std::fabs(sx), 1e-5f);
                const float ey = max(fw[j] / std::fabs(sy), 1e-5f);
                // One ramp for each of the four sides, rising from 0 on the border to 1 one filter
                // width inside. The brackets set the order of multiplication, which affects the
                // last bit.
                const float edge = ((clamp(U / ex, 0.0f, 1.0f) * clamp(V / ey, 0.0f, 1.0f)) *
                                    clamp((1.0f - U) / ex, 0.0f, 1.0f)) *
                                   clamp((1.0f - V) / ey, 0.0f, 1.0f);
                const model::Color t = model::sample_texture(tex, tu, tv);
                // Alpha and coverage stay apart until coverage_alpha, which picks its rule from
                // the alpha and may not use the plain product.
                alpha0[j] = tint.a * t.a;
                cover[j] = cov[j] * edge;
                r[j] = tint.r * t.r;
                g[j] = tint.g * t.g;
                b[j] = tint.b * t.b;
            }
            over(mask1, model::coverage_alpha(alpha0, cover, mask1), r, g, b);
        }
    }
    return out;
}

// --- Fixtures -----------------------------------------------------------------------------------

int bytes_per_texel(std::int32_t format) {
    // Texel sizes by format: 1 byte for format 1, 16 for format 2 and 4 for the others. Rows are
    // sized from this, so it must agree with what the samplers read.
    return format == 1 ? 1 : (format == 2 ? 16 : 4);
}

// A texture whose grid fills a guarded buffer exactly, so a read outside it faults.
struct TestTexture {
    // The record holds a raw pointer into this buffer. Because the buffer object is on the heap
    // behind a unique_ptr, that pointer stays valid when the TestTexture itself is moved into or
    // within a vector.
    std::unique_ptr<GuardedBuffer> buffer;
    cbr_texture record{};

    TestTexture(std::int32_t format, std::int32_t width, std::int32_t height, std::int32_t filter) {
        // Rows are packed without padding, so the stride equals the row size and the last texel
        // ends where the buffer ends.
        const std::int32_t row = width * bytes_per_texel(format);
        buffer = std::make_unique<GuardedBuffer>(static_cast<std::size_t>(row * height));
        record = {buffer->data(), width, height, row, format, filter, 0};
    }
    unsigned char* bytes() { return buffer->data(); }
    model::Texture as_model() const {
        return {record.texels, record.width,  record.height,
                record.stride, record.format, record.filter};
    }
};

// Copies the fields and shares the texels, so model and shader sample the same memory.
model::Texture model_of(const cbr_texture& t) {
    return {t.texels, t.width, t.height, t.stride, t.format, t.filter};
}

// A layer's 14 texture slots, each a small texture of random format, size, filter and contents.
struct Slots {
    // Owns the texels that records and models point to. The two arrays describe the same textures,
    // one in the form the shader takes and one for the model.
    std::vector<TestTexture> owned;
    std::array<cbr_texture, CBR_TEXTURE_SLOTS> records{};
    std::array<model::Texture, CBR_TEXTURE_SLOTS> models{};

    explicit Slots(Rng& rng) {
        owned.reserve(CBR_TEXTURE_SLOTS);
        for (int s = 0; s < CBR_TEXTURE_SLOTS; ++s) {
            const std::int32_t format = static_cast<std::int32_t>(rng.below(4));
            owned.emplace_back(format, 1 + static_cast<std::int32_t>(rng.below(5)),
                               1 + static_cast<std::int32_t>(rng.below(4)),
                               static_cast<std::int32_t>(rng.below(2)));
            TestTexture& t = owned.back();
            const std::size_t size = t.buffer->size();
            for (std::size_t b = 0; b < size; b += 4) {
                // Formats 2 and 3 get float bit patterns, reaching somewhat below 0 and above 1,
                // so that unusual but finite channel values are sampled. The other formats take
                // any random bits.
                const std::uint32_t value =
                    format >= 2 ? bits(rng.uniform(-0.5f, 1.5f)) : rng.next();
                // The last copy is cut to what is left. A 5 x 1 texture of one-byte texels has 5
                // bytes, so the second round copies a single byte and stays inside the guarded
                // buffer.
                std::memcpy(t.bytes() + b, &value, size - b < 4 ? size - b : 4);
            }
            records[s] = t.record;
            models[s] = t.as_model();
        }
    }
};

struct Group {
    Lanes u{}, v{}, px{}, py{};
};

// Pixel group at column gx, row gy with program space an affine map of frame pixels:
// u = u0 + a * x + c * y, v = v0 + b * x + d * y at the pixel centres.
Group affine_group(std::int32_t gx, std::int32_t gy, float u0, float v0, float a, float b, float c,
                   float d) {
    Group g;
    for (int j = 0; j < 8; ++j) {
        // Lanes run along the upper row and then the lower one, the order reference_shade assumes
        // when it pairs neighbours. The half puts the point at the pixel's centre.
        g.px[j] = static_cast<float>(gx + j % 4) + 0.5f;
        g.py[j] = static_cast<float>(gy + j / 4) + 0.5f;
        g.u[j] = u0 + a * g.px[j] + c * g.py[j];
        g.v[j] = v0 + b * g.px[j] + d * g.py[j];
    }
    return g;
}

// One program unit per pixel.
Group pixel_group(std::int32_t gx, std::int32_t gy) {
    return affine_group(gx, gy, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f);
}

// The lane arrays are loaded into vectors and everything else is passed on. ShadeInput refers to
// the word array and the textures, so the caller keeps both alive until this returns.
shade::PaintResult run_vector(const Words& words, std::uint64_t p, const Group& g,
                              const cbr_texture* textures, float width, std::int32_t slot_offset,
                              std::uint8_t mask) {
    shade::ShadeInput in;
    in.u = vector_of(g.u);
    in.v = vector_of(g.v);
    in.px = vector_of(g.px);
    in.py = vector_of(g.py);
    in.paint = p;
    in.program_words = words.array();
    in.textures = textures;
    in.width = width;
    in.slot_offset = slot_offset;
    return shade::shade_pixels(in, mask);
}

// Returns an empty string for a match. The flag is compared first, and when both sides skip the
// group the colour channels are not looked at.
std::string result_difference(const Shaded& want, const shade::PaintResult& got) {
    if (want.flag != got.flag) {
        return std::string("flag: model ") + (want.flag ? "set" : "clear");
    }
    if (!want.flag) {
        return {};
    }
    const char* names[] = {"R ", "G ", "B ", "A "};
    const Lanes* w[] = {&want.color.r, &want.color.g, &want.color.b, &want.color.a};
    const f32x8* g[] = {&got.r, &got.g, &got.b, &got.a};
    for (int ch = 0; ch < 4; ++ch) {
        std::string d = lane_difference(*w[ch], lanes_of(*g[ch]));
        if (!d.empty()) {
            return names[ch] + d;
        }
    }
    return {};
}

// Words of a program record: n_shape, n_paint, shape, paint.
std::vector<std::uint32_t> record(const std::vector<std::uint32_t>& shape,
                                  const std::vector<std::uint32_t>& paint) {
    std::vector<std::uint32_t> out{static_cast<std::uint32_t>(shape.size()),
                                   static_cast<std::uint32_t>(paint.size())};
    out.insert(out.end(), shape.begin(), shape.end());
    out.insert(out.end(), paint.begin(), paint.end());
    return out;
}

// A box 5 wide and 100 high centred on the origin: at one unit per pixel, the group at (0, 0)
// has distances -2, -1, 0, 1 by column, exactly, in both rows.
const std::vector<std::uint32_t> edge_box = {2, f(5.0f), f(100.0f)};
// Its edges are 500 units from the origin, so groups near the origin have full coverage and a test
// sees only the effect of the paint op.
const std::vector<std::uint32_t> huge_box = {2, f(1000.0f), f(1000.0f)};

// Red is in the lowest byte and alpha in the highest, which makes all three colours opaque.
constexpr std::uint32_t red = 0xFF0000FFu;
constexpr std::uint32_t green = 0xFF00FF00u;
constexpr std::uint32_t white = 0xFFFFFFFFu;

// The parameters follow the operand order that reference_shade reads: slot w(1), tint w(2), source
// rectangle w(3) to w(6), size w(7) and w(8), centre w(9) and w(10), angle w(11).
std::vector<std::uint32_t> image_op(std::uint32_t slot, std::uint32_t tint, float left, float top,
                                    float right, float bottom, float width, float height, float cx,
                                    float cy, float angle) {
    return {307,       slot,     tint,      f(left), f(top), f(right),
            f(bottom), f(width), f(height), f(cx),   f(cy),  f(angle)};
}

std::vector<std::uint32_t> concat(std::initializer_list<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

struct Fixture {
    std::array<cbr_texture, CBR_TEXTURE_SLOTS> textures{};
    // With the default texture in all slots, a test replaces only the slots it cares about, and
    // sampling a wrong slot shows up as the default colour.
    Fixture() { textures.fill(shade::default_texture()); }

    shade::PaintResult shade(const std::vector<std::uint32_t>& words, const Group& g,
                             std::uint8_t mask = 0xFF, std::int32_t slot_offset = 0) {
        Words w(words);
        return run_vector(w, 0, g, textures.data(), 1920.0f, slot_offset, mask);
    }
};

// --- Coverage and masks -------------------------------------------------------------------------

// Fill and Stroke of width 2 around the box edge at one unit per pixel: D = 0 gives cov 0.5
// and sc 1; each further pixel inside or outside moves the stroke's share by a half.
TEST(ShadePixels, CoverageAndStrokeBandAcrossAnEdge) {
    Fixture fx;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> paint;
        std::array<float, 4> alpha_by_column;
    };
    const Case cases[] = {
        {"fill", {300, red}, {1.0f, 1.0f, 0.5f, 0.0f}},
        {"stroke on the outline", {301, red, f(2.0f), f(0.0f)}, {0.0f, 0.5f, 1.0f, 0.5f}},
        // Offset -1 moves the band one pixel inside: [-2, 0].
        {"stroke inside", {301, red, f(2.0f), f(-1.0f)}, {0.5f, 1.0f, 0.5f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const shade::PaintResult r = fx.shade(record(edge_box, c.paint), pixel_group(0, 0));
        ASSERT_TRUE(r.flag);
        const Lanes a = lanes_of(r.a), red_channel = lanes_of(r.r), g = lanes_of(r.g);
        for (int j = 0; j < 8; ++j) {
            // Exact comparison is possible because the coordinates and shares here are multiples
            // of a half, which floats hold without rounding.
            EXPECT_EQ(a[j], c.alpha_by_column[j % 4]) << "lane " << j;
            // Colour is not multiplied by alpha, so red reads 1 even at alpha 0.5. Columns with
            // alpha 0 lie outside the op's lanes and were not composited at all, hence 0 in both
            // channels.
            EXPECT_EQ(red_channel[j], c.alpha_by_column[j % 4] > 0.0f ? 1.0f : 0.0f)
                << "lane " << j;
            EXPECT_EQ(g[j], 0.0f) << "lane " << j;
        }
    }
}

// Lanes outside the caller's mask receive nothing, and the others are unchanged by it.
TEST(ShadePixels, OnlyMaskLanesAreDrawn) {
    Fixture fx;
    // Two ops with different lane sets, a stroke reaching outside the box and a fill over it, so
    // the mask has to be applied for each of them.
    const auto words = record(edge_box, {301, red, f(2.0f), f(0.0f), 300, green});
    const Lanes all = lanes_of(fx.shade(words, pixel_group(0, 0)).a);
    for (std::uint8_t mask : {0x01, 0x5A, 0xF0, 0x81}) {
        const shade::PaintResult r = fx.shade(words, pixel_group(0, 0), mask);
        ASSERT_TRUE(r.flag);
        const Lanes a = lanes_of(r.a);
        for (int j = 0; j < 8; ++j) {
            EXPECT_EQ(a[j], (mask >> j) & 1u ? all[j] : 0.0f)
                << "mask " << int(mask) << " lane " << j;
        }
    }
    // An empty mask leaves no lane to draw, so the group is skipped although it lies on the shape.
    EXPECT_FALSE(fx.shade(words, pixel_group(0, 0), 0).flag);
}

// u and v constant along a row: the coverage is a hard step, full inside the shape.
TEST(ShadePixels, ConstantCoordinatesGiveAHardStep) {
    Fixture fx;
    // With zero steps the scale k is infinite. The box distance at (1, 1) is 1 - 2.5 = -1.5, dn
    // becomes -15000, and 1 - (dn * k + 0.5) is plus infinity, clamped to 1. At u = 9 the distance
    // is 6.5 and the same steps end at 0.
    const Group inside = affine_group(0, 0, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    const shade::PaintResult r = fx.shade(record(edge_box, {300, red}), inside);
    ASSERT_TRUE(r.flag);
    EXPECT_EQ(lane_difference(fill(1.0f), lanes_of(r.a)), "");
    const Group outside = affine_group(0, 0, 9.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_FALSE(fx.shade(record(edge_box, {300, red}), outside).flag);
}

// --- Early exit ---------------------------------------------------------------------------------

TEST(ShadePixels, GroupOutsideTheShape) {
    Fixture fx;
    const Group far = pixel_group(40, 0); // D from 37.5 up
    const std::vector<std::uint32_t> fill_op = {300, red};
    const std::vector<std::uint32_t> shadow_op = {302, green, f(100.0f), f(0.0f), f(0.0f), f(0.0f)};
    const std::vector<std::uint32_t> wide_stroke = {301, green, f(200.0f), f(0.0f)};
    struct Case {
        const char* name;
        std::vector<std::uint32_t> paint;
        bool flag;
    };
    // The expected flag follows from which ops are present, wherever they stand in the paint
    // range. An op that cannot draw outside the shape does not set it.
    const Case cases[] = {
        {"fills only", concat({fill_op, fill_op}), false},
        {"no paint", {}, false},
        {"outer shadow after a fill", concat({fill_op, shadow_op}), true},
        {"stroke before a fill", concat({wide_stroke, fill_op}), true},
        // Operand words are not ops: an Image whose slot word reads 301 hides no stroke.
        {"301 as an operand", concat({image_op(301, red, 0, 0, 1, 1, 1, 1, 0, 0, 0), fill_op}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fx.shade(record(edge_box, c.paint), far).flag, c.flag);
    }
    // A stroke right after the end of the paint range does not count.
    auto cut = record(edge_box, concat({fill_op, wide_stroke}));
    // The paint range now ends after the fill's two words, while the stroke's words stay in the
    // array behind it.
    cut[1] = 2;
    EXPECT_FALSE(fx.shade(cut, far).flag);

    // With a shadow present the fills still add nothing: same result as the shadow alone.
    const shade::PaintResult both =
        fx.shade(record(edge_box, concat({fill_op, shadow_op, fill_op})), far);
    const shade::PaintResult alone = fx.shade(record(edge_box, shadow_op), far);
    ASSERT_TRUE(both.flag && alone.flag);
    // Makes sure the shadow really draws here; two empty results would also compare equal.
    EXPECT_GT(lanes_of(alone.a)[0], 0.0f);
    EXPECT_EQ(lane_difference(lanes_of(alone.r), lanes_of(both.r)), "");
    EXPECT_EQ(lane_difference(lanes_of(alone.g), lanes_of(both.g)), "");
    EXPECT_EQ(lane_difference(lanes_of(alone.a), lanes_of(both.a)), "");
}

TEST(ShadePixels, EmptyPaintOverTheShapeIsDrawnAsNothing) {
    Fixture fx;
    const shade::PaintResult r = fx.shade(record(edge_box, {}), pixel_group(0, 0));
    // The shape reaches the group, so the flag is set before any op is read. No layer is
    // composited, which leaves alpha at exactly 0 instead of the floor a transparent layer would
    // give.
    ASSERT_TRUE(r.flag);
    for (const f32x8& ch : {r.r, r.g, r.b, r.a}) {
        EXPECT_EQ(lane_difference(fill(0.0f), lanes_of(ch)), "");
    }
}

// --- Shadows ------------------------------------------------------------------------------------

TEST(ShadePixels, ShadowsOfAGroupWhollyInside) {
    Fixture fx;
    const Group inside = pixel_group(0, 0); // D about -496: cov 1, no lane below full coverage
    struct Case {
        const char* name;
        std::vector<std::uint32_t> paint;
        float alpha;
    };
    const Case cases[] = {
        {"outer shadow", {302, green, f(0.0f), f(0.0f), f(0.0f), f(0.0f)}, 0.0f},
        // Moved by 2000 the shape no longer reaches the group: full weight, times coverage 1.
        {"inner shadow, offset", {303, green, f(0.0f), f(0.0f), f(2000.0f), f(0.0f)}, 1.0f},
        {"inner shadow, no offset", {303, green, f(0.0f), f(0.0f), f(0.0f), f(0.0f)}, 0.0f},
        // Negated distance 496 - spread 500 < 0: inside the spread.
        {"inner shadow, spread", {303, green, f(0.0f), f(500.0f), f(0.0f), f(0.0f)}, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const shade::PaintResult r = fx.shade(record(huge_box, c.paint), inside);
        ASSERT_TRUE(r.flag);
        // The zeros are exact: a lane whose shadow weight is 0 is inactive and not composited, so
        // no alpha floor appears.
        EXPECT_EQ(lane_difference(fill(c.alpha), lanes_of(r.a)), "");
        EXPECT_EQ(lane_difference(fill(c.alpha > 0.0f ? 1.0f : 0.0f), lanes_of(r.g)), "");
    }
}

// An outer shadow is weighted by the uncovered fraction: nothing where the fill is full, half
// at the outline.
TEST(ShadePixels, OuterShadowWeightedByUncoveredPart) {
    Fixture fx;
    const shade::PaintResult r = fx.shade(
        record(edge_box, {302, white, f(0.0f), f(10.0f), f(0.0f), f(0.0f)}), pixel_group(0, 0));
    ASSERT_TRUE(r.flag);
    const Lanes a = lanes_of(r.a);
    // Spread 10 with no blur gives full weight at these distances of at most 1, so alpha is just 1
    // - cov for coverages 1, 1, 0.5 and 0.
    const float by_column[] = {0.0f, 0.0f, 0.5f, 1.0f};
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(a[j], by_column[j % 4]) << "lane " << j;
    }
}

// --- Grain --------------------------------------------------------------------------------------

TEST(ShadePixels, GrainIsFixedToFramePixels) {
    Fixture fx;
    const auto words = record(huge_box, {306, white});
    // Two primitives with different program spaces over the same frame pixels.
    const Group a = affine_group(8, 6, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    const Group b = affine_group(8, 6, -30.0f, 20.0f, 0.5f, 0.25f, -0.25f, 0.5f);
    const shade::PaintResult ra = fx.shade(words, a), rb = fx.shade(words, b);
    ASSERT_TRUE(ra.flag && rb.flag);
    // Both maps stay deep inside the huge box, where cov is 1, so alpha depends only on the hash
    // of the shared frame pixels.
    EXPECT_EQ(lane_difference(lanes_of(ra.a), lanes_of(rb.a)), "");
    EXPECT_NE(lanes_of(ra.a)[0], lanes_of(ra.a)[1]) << "grain does not vary between pixels";
    // Hash 0 at the frame origin: a layer of alpha 0, which leaves colour 0 and the alpha floor.
    Group origin = a;
    // Only the frame position of lane 0 moves. Its u and v stay inside the shape, so the lane is
    // still covered and composited.
    origin.px[0] = 0.0f;
    origin.py[0] = 0.0f;
    const shade::PaintResult r0 = fx.shade(words, origin);
    EXPECT_EQ(lanes_of(r0.a)[0], 1e-5f);
    EXPECT_EQ(lanes_of(r0.r)[0], 0.0f);
}

// --- Image --------------------------------------------------------------------------------------

// A 4 x 2 nearest-filtered texture whose texel (x, y) has red x * 64 and green y * 128.
struct RampTexture : TestTexture {
    RampTexture() : TestTexture(0, 4, 2, 0) {
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4; ++x) {
                // Four bytes per texel and four texels per row. The largest values are 3 * 64 =
                // 192 and 128, so both fit a byte.
                unsigned char* t = bytes() + (y * 4 + x) * 4;
                t[0] = static_cast<unsigned char>(x * 64);
                t[1] = static_cast<unsigned char>(y * 128);
                t[2] = 0;
                t[3] = 255;
            }
        }
    }
};

TEST(ShadePixels, ImagePlacementAndSlots) {
    Fixture fx;
    RampTexture ramp;
    // The other slots keep the default texture, whose full red matches none of the expected bytes,
    // so a wrong slot cannot pass.
    fx.textures[2] = ramp.record;
    // Group inside the shape at one unit per pixel; program points u = 0.5 ... 3.5, v = 0.5, 1.5.
    const Group g = pixel_group(0, 0);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> op;
        std::int32_t slot_offset;
        std::array<std::uint8_t, 8> red_byte; // expected red byte per lane
        std::array<std::uint8_t, 8> green_byte;
    };
    const Case cases[] = {
        // Size (0, 0): the texture's own 4 x 2 texels, centred on (2, 1): one texel per pixel.
        {"texture size",
         image_op(2, white, 0, 0, 1, 1, 0, 0, 2, 1, 0),
         0,
         {0, 64, 128, 192, 0, 64, 128, 192},
         {0, 0, 0, 0, 128, 128, 128, 128}},
        {"slot wraps with the offset",
         image_op(0xFFFFFFFFu, white, 0, 0, 1, 1, 0, 0, 2, 1, 0),
         3,
         {0, 64, 128, 192, 0, 64, 128, 192},
         {0, 0, 0, 0, 128, 128, 128, 128}},
        // One extent below 1e-4 makes the texture's size replace both.
        {"one extent zero",
         image_op(2, white, 0, 0, 1, 1, 5, 0, 2, 1, 0),
         0,
         {0, 64, 128, 192, 0, 64, 128, 192},
         {0, 0, 0, 0, 128, 128, 128, 128}},
        // An empty source rectangle samples one texture point everywhere: (0.6, 0.7) -> (2, 1).
        {"empty source",
         image_op(2, white, 0.6f, 0.7f, 0.6f, 0.7f, 0, 0, 2, 1, 0),
         0,
         {128, 128, 128, 128, 128, 128, 128, 128},
         {128, 128, 128, 128, 128, 128, 128, 128}},
        // Half a turn: the image is mirrored in both axes about its centre.
        {"rotated",
         image_op(2, white, 0, 0, 1, 1, 0, 0, 2, 1, 3.14159265f),
         0,
         {192, 128, 64, 0, 192, 128, 64, 0},
         {128, 128, 128, 128, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const shade::PaintResult r = fx.shade(record(huge_box, c.op), g, 0xFF, c.slot_offset);
        ASSERT_TRUE(r.flag);
        const Lanes red_channel = lanes_of(r.r), green_channel = lanes_of(r.g);
        for (int j = 0; j < 8; ++j) {
            // The edge weight scales alpha only; the colour is the texel's up to rounding.
            EXPECT_NEAR(red_channel[j], static_cast<float>(c.red_byte[j]) * shade::k255, 1e-6)
                << "lane " << j;
            EXPECT_NEAR(green_channel[j], static_cast<float>(c.green_byte[j]) * shade::k255, 1e-6)
                << "lane " << j;
        }
    }
}

// A slot past the layer's slots samples the opaque magenta default texel, times the tint.
TEST(ShadePixels, ImageSlotPastTheLayerSamplesTheDefault) {
    Fixture fx;
    RampTexture ramp;
    // All of the layer's slots hold the ramp, so the default colour can only come from the lookup
    // past them. Slot 14 is the first number beyond the range.
    fx.textures.fill(ramp.record);
    const std::uint32_t tint = 0xFF80FFFFu; // blue byte 0x80
    const shade::PaintResult r = fx.shade(
        record(huge_box, image_op(14, tint, 0, 0, 1, 1, 1000, 1000, 0, 0, 0)), pixel_group(0, 0));
    ASSERT_TRUE(r.flag);
    EXPECT_EQ(lane_difference(fill(1.0f), lanes_of(r.r)), "");
    EXPECT_EQ(lane_difference(fill(0.0f), lanes_of(r.g)), "");
    EXPECT_EQ(lane_difference(fill(128.0f * shade::k255), lanes_of(r.b)), "");
    EXPECT_EQ(lane_difference(fill(1.0f), lanes_of(r.a)), "");
}

// The image's border is smoothed over one filter width (here one unit): an image 2 units wide
// centred between columns 1 and 2 reaches U = 0.25 and 0.75 in those columns, edge weight 0.5,
// and nothing beyond them (a layer of alpha 0 leaves the alpha floor).
TEST(ShadePixels, ImageEdgeFadesOverOneFilterWidth) {
    Fixture fx;
    // The height of 1000 keeps the upper and lower borders far away, so only the left and right
    // ramps act on the result.
    const shade::PaintResult r = fx.shade(
        record(huge_box, image_op(20, white, 0, 0, 1, 1, 2, 1000, 2, 0, 0)), pixel_group(0, 0));
    ASSERT_TRUE(r.flag);
    const Lanes a = lanes_of(r.a);
    // U at columns 0..3: -0.25, 0.25, 0.75, 1.25; ex = 1/2: edge 0, 0.5, 0.5, 0.
    const float by_column[] = {0.0f, 0.5f, 0.5f, 0.0f};
    for (int j = 0; j < 8; ++j) {
        // Columns 0 and 3 are inside the huge box and so belong to mask1. The image is composited
        // there with alpha 0, which leaves 1e-5 and not 0.
        EXPECT_EQ(a[j], by_column[j % 4] == 0.0f ? 1e-5f : by_column[j % 4]) << "lane " << j;
    }
}

// --- Against the reference ----------------------------------------------------------------------

Group random_group(Rng& rng) {
    // Groups start on multiples of 4 columns and 2 rows, anywhere up to column 4092 and row 2046,
    // so the hash and dither also see large coordinates.
    const std::int32_t gx = static_cast<std::int32_t>(rng.below(1024)) * 4;
    const std::int32_t gy = static_cast<std::int32_t>(rng.below(1024)) * 2;
    Group g;
    // One case in five uses unrelated lanes, one uses special planes, and the remaining three look
    // like real transformed primitives.
    switch (rng.below(5)) {
    case 0: // arbitrary lanes
        // The all-zero map serves only to fill px and py; u and v are replaced next.
        g = affine_group(gx, gy, 0, 0, 0, 0, 0, 0);
        g.u = rng.points(20.0f);
        g.v = rng.points(20.0f);
        break;
    case 1: // degenerate or special planes
        g = affine_group(gx, gy, rng.operand(20.0f), rng.operand(20.0f),
                         rng.chance(50) ? 0.0f : rng.operand(2.0f),
                         rng.chance(50) ? 0.0f : rng.operand(2.0f), rng.operand(2.0f),
                         rng.operand(2.0f));
        break;
    default: { // a transformed primitive near the shape
        const float s = rng.uniform(0.05f, 3.0f);
        const float angle = rng.uniform(0.0f, 6.2831853f);
        const float a = s * std::cos(angle), b = s * std::sin(angle);
        const float u0 = rng.uniform(-20.0f, 20.0f), v0 = rng.uniform(-20.0f, 20.0f);
        // Supplies px and py. The loop then recomputes u and v from offsets within the group,
        // since a map from frame coordinates in the thousands would throw the points far from the
        // shape.
        g = affine_group(gx, gy, 0, 0, a, b, -b, a);
        for (int j = 0; j < 8; ++j) {
            g.u[j] = u0 + a * (g.px[j] - static_cast<float>(gx)) -
                     b * (g.py[j] - static_cast<float>(gy));
            g.v[j] = v0 + b * (g.px[j] - static_cast<float>(gx)) +
                     a * (g.py[j] - static_cast<float>(gy));
        }
        break;
    }
    }
    return g;
}

std::vector<std::uint32_t> random_shape(Rng& rng) {
    switch (rng.below(4)) {
    case 0: // the rounded-box shortcut
        return {3,
                f(rng.uniform(1, 30)),
                f(rng.uniform(1, 30)),
                f(rng.uniform(0, 5)),
                f(rng.uniform(0, 5)),
                f(rng.uniform(0, 5)),
                f(rng.uniform(0, 5))};
    case 1:
        return {1, f(rng.uniform(1.0f, 15.0f))};
    default:
        return random_shape_program(rng, 1 + static_cast<int>(rng.below(4)));
    }
}

// Counts outcomes over many cases, so that a test can show it did not pass merely because its
// groups were empty.
struct Tally {
    int drawn = 0;   // flag set with some lane above zero alpha
    int skipped = 0; // flag clear
};

// Runs one random group through the model and the vector code with the same words, textures and
// mask. The textures come from one Slots object, so a difference cannot stem from the contents.
void compare_with_reference(Rng& rng, const Slots& slots, const ProgramRecord& rec, Tally& tally) {
    Words words(rec.words, rng.below(4));
    const Group g = random_group(rng);
    Inputs in;
    in.words = words.data();
    in.count = words.count();
    in.p = rec.p;
    in.u = g.u;
    in.v = g.v;
    in.px = g.px;
    in.py = g.py;
    in.textures = slots.models.data();
    in.fallback = model_of(shade::default_texture());
    in.width = static_cast<float>(1 + rng.below(4096));
    // Mostly -2 to 1, so that the sum lands in or just beside the slot range, and otherwise any
    // 32-bit value to exercise the wrap.
    in.slot_offset = rng.chance(70) ? static_cast<std::int32_t>(rng.below(4)) - 2
                                    : static_cast<std::int32_t>(rng.next());
    in.mask = rng.mask();
    const Shaded want = reference_shade(in);
    const shade::PaintResult got =
        run_vector(words, in.p, g, slots.records.data(), in.width, in.slot_offset, in.mask);
    const std::string diff = result_difference(want, got);
    // A failed ASSERT leaves only this function. Test bodies check HasFatalFailure after the call,
    // or the loop would go on and report every later mismatch as well.
    ASSERT_EQ(diff, "") << "p " << in.p << ", mask " << int(in.mask) << ", width " << in.width;
    if (!want.flag) {
        ++tally.skipped;
    } else {
        for (float a : want.color.a) {
            // The threshold is the alpha floor: a lane composited with nothing but transparent
            // layers holds 1e-5 and does not count as drawn.
            if (a > 1e-5f) {
                ++tally.drawn;
                break;
            }
        }
    }
}

// Every op alone (with a fill under it half the time) over random shapes and placements.
TEST(ShadePixelsReference, EachOpMatchesBitForBit) {
    Rng rng(0x5AD3u);
    Slots slots(rng);
    for (std::uint32_t op = 300; op <= 307; ++op) {
        SCOPED_TRACE("op " + std::to_string(op));
        Tally tally;
        for (int iter = 0; iter < 600; ++iter) {
            std::vector<std::uint32_t> paint;
            if (rng.chance(50)) {
                paint = {300, random_colour(rng)};
            }
            std::vector<std::uint32_t> one;
            // Draws random ops until the wanted one comes up, so append_paint_op must be able to
            // produce each number from 300 to 307; the loop would not end otherwise.
            do {
                one.clear();
                append_paint_op(rng, one, 10.0f);
            } while (one[0] != op);
            paint.insert(paint.end(), one.begin(), one.end());
            ProgramRecord rec;
            rec.words = record(random_shape(rng), paint);
            rec.p = 0;
            compare_with_reference(rng, slots, rec, tally);
            if (HasFatalFailure()) {
                return;
            }
        }
        // At least a tenth of the 600 rounds must draw. An op whose random operands almost always
        // miss would otherwise be compared on empty groups only.
        EXPECT_GT(tally.drawn, 60) << "too few groups drew anything";
        EXPECT_GT(tally.skipped, 30) << "too few groups were skipped";
    }
}

// Mixed programs with lying counts, cut-off arrays and records at the end of the array.
TEST(ShadePixelsReference, RandomProgramsMatchBitForBit) {
    Rng rng(0x5E1Fu);
    Slots slots(rng);
    Tally tally;
    for (int iter = 0; iter < 4000; ++iter) {
        std::vector<std::uint32_t> paint;
        const std::uint32_t ops = rng.below(6);
        for (std::uint32_t k = 0; k < ops; ++k) {
            append_paint_op(rng, paint, 10.0f);
        }
        compare_with_reference(rng, slots, random_record(rng, random_shape(rng), paint), tally);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_GT(tally.drawn, 400);
    EXPECT_GT(tally.skipped, 400);
}

// --- The per-primitive shader against shade_pixels ----------------------------------------------

std::string paint_difference(const shade::PaintResult& want, const shade::PaintResult& got) {
    if (want.flag != got.flag) {
        return std::string("flag: shade_pixels ") + (want.flag ? "set" : "clear");
    }
    if (!want.flag) {
        return {};
    }
    const char* names[] = {"R ", "G ", "B ", "A "};
    const f32x8* w[] = {&want.r, &want.g, &want.b, &want.a};
    const f32x8* g[] = {&got.r, &got.g, &got.b, &got.a};
    for (int ch = 0; ch < 4; ++ch) {
        std::string d = lane_difference(lanes_of(*w[ch]), lanes_of(*g[ch]));
        if (!d.empty()) {
            return names[ch] + d;
        }
    }
    return {};
}

// Alpha bytes at the edges of coverage_alpha's rules: 0 never draws, up to 242 (0.95) the power
// rule, 243 to 254 the eased one, 255 the product.
std::uint32_t rule_edge_colour(Rng& rng) {
    static const std::uint32_t alphas[] = {0, 1, 128, 242, 243, 250, 254, 255};
    // Keeps 24 random colour bits and puts the chosen alpha in the top byte; the shift binds
    // tighter than the or.
    return (rng.next() & 0x00FFFFFFu) | alphas[rng.below(8)] << 24;
}

// Fill and Stroke ops (with now and then an op number outside the table): strokes inside, on and
// outside the outline, thin and wide.
std::vector<std::uint32_t> fill_and_stroke_paint(Rng& rng, int ops) {
    std::vector<std::uint32_t> paint;
    for (int k = 0; k < ops; ++k) {
        const std::uint32_t colour = rng.chance(70) ? rule_edge_colour(rng) : random_colour(rng);
        if (rng.chance(5)) {
            // An unknown op is a single word without operands, matching the one word by which the
            // walk moves past such a number.
            paint.push_back(random_unknown_op(rng));
        } else if (rng.chance(45)) {
            paint.insert(paint.end(), {300, colour});
        } else {
            const float width = rng.chance(40) ? 1.0f : rng.uniform(0.0f, 6.0f);
            // An offset of minus half the width puts the band's outer edge on the outline: width 1
            // gives the band from -1 to 0, a border drawn inside the box.
            const float offset = rng.chance(40) ? -0.5f * width : rng.uniform(-4.0f, 4.0f);
            paint.insert(paint.end(), {301, colour, f(width), f(rng.chance(5) ? nan : offset)});
        }
    }
    return paint;
}

// Mostly the rounded-box shortcut: one radius, or radii that differ (also only by the sign of a
// zero).
std::vector<std::uint32_t> box_shape(Rng& rng) {
    const float w = rng.uniform(1.0f, 40.0f), h = rng.uniform(1.0f, 40.0f);
    float r[4];
    r[0] = rng.chance(10) ? 0.0f : rng.uniform(0.0f, 10.0f);
    for (int k = 1; k < 4; ++k) {
        r[k] = rng.chance(70) ? r[0] : rng.uniform(0.0f, 10.0f);
    }
    if (rng.chance(10)) {
        // 0.0f and -0.0f compare equal but differ in their bits, so a test for equal radii can go
        // either way depending on how it is made.
        r[0] = 0.0f;
        r[1] = r[2] = r[3] = -0.0f;
    }
    return {3, f(w), f(h), f(r[0]), f(r[1]), f(r[2]), f(r[3])};
}

// Every group of a primitive that reaches 24 pixels around the program origin, u and v an affine
// map of the pixel centres (scaled, sometimes rotated), shaded by one PrimitiveShader (alone and
// in pairs of neighbours) and by shade_pixels.
void compare_over_primitive(Rng& rng, const Slots& slots, const ProgramRecord& rec, Tally& tally) {
    Words words(rec.words, rng.below(4));
    shade::ShadeInput in;
    in.paint = rec.p;
    in.program_words = words.array();
    in.textures = slots.records.data();
    in.width = rng.chance(50) ? 1920.0f : static_cast<float>(1 + rng.below(4096));
    in.slot_offset = static_cast<std::int32_t>(rng.below(4)) - 2;
    // Built before u, v, px and py are set, so its preparation can rest only on the program,
    // textures, width and slot offset. The positions arrive with each shade call.
    const shade::PrimitiveShader shader(in);

    const float s = rng.chance(50) ? 1.0f : rng.uniform(0.25f, 3.0f);
    const float angle = rng.chance(70) ? 0.0f : rng.uniform(0.0f, 6.2831853f);
    const float a = s * std::cos(angle), b = s * std::sin(angle);
    const float u0 = rng.chance(50) ? 0.0f : rng.uniform(-0.5f, 0.5f);
    // Covers 24 rows by 12 columns of groups, 288 for each program, all through the one shader
    // object so that whatever it keeps between groups is tested too.
    for (std::int32_t gy = -24; gy < 24; gy += 2) {
        shade::PrimitiveShader::Group previous;
        shade::PaintResult previous_want;
        for (std::int32_t gx = -24; gx < 24; gx += 4) {
            const Group g = affine_group(gx, gy, u0, u0, a, b, -b, a);
            in.u = vector_of(g.u);
            in.v = vector_of(g.v);
            in.px = vector_of(g.px);
            in.py = vector_of(g.py);
            const std::uint8_t mask = rng.chance(70) ? 0xFF : rng.mask();
            const shade::PaintResult want = shade::shade_pixels(in, mask);
            const shade::PaintResult got = shader.shade(in.u, in.v, in.px, in.py, mask);
            ASSERT_EQ(paint_difference(want, got), "")
                << "group (" << gx << ", " << gy << "), mask " << int(mask) << ", p " << rec.p;
            const shade::PrimitiveShader::Group current{in.u, in.v, in.px, in.py, mask};
            // The decoded path is entered only for a program the shader has decoded and a mask
            // with some lane set; both conditions are checked before each call.
            if (shader.decoded() && mask != 0) {
                shade::PaintResult shadows;
                // Checks the shadow step by itself against eval_outer_shadows, so a mismatch there
                // is reported apart from the fills and strokes above it.
                shader.outer_shadows_decoded<1>({&current}, {&shadows});
                ASSERT_EQ(paint_difference(shade::eval_outer_shadows(in.program_words, in.paint,
                                                                     in.u, in.v, mask),
                                           shadows),
                          "")
                    << "outer shadows of group (" << gx << ", " << gy << "), mask " << int(mask);
            }
            // True for every second group of a row: -24 is skipped and -20 pairs with it, since
            // -20 % 8 is -4 in C++. The first group of a row has no neighbour yet, so previous is
            // not read before it is set.
            if (gx % 8 != 0) {
                shade::PaintResult first, second;
                // Each half must equal what shade_pixels gave for that group alone, whatever the
                // masks of the two, which are drawn independently.
                shader.shade_pair(previous, current, first, second);
                ASSERT_EQ(paint_difference(previous_want, first), "")
                    << "first of the pair at (" << gx << ", " << gy << ")";
                ASSERT_EQ(paint_difference(want, second), "")
                    << "second of the pair at (" << gx << ", " << gy << ")";
                if (shader.decoded() && previous.mask != 0 && mask != 0) {
                    // first and second have been checked by now and are reused for the shadow
                    // results.
                    shader.outer_shadows_decoded<2>({&previous, &current}, {&first, &second});
                    ASSERT_EQ(paint_difference(shade::eval_outer_shadows(in.program_words, in.paint,
                                                                         previous.u, previous.v,
                                                                         previous.mask),
                                               first),
                              "")
                        << "outer shadows of the pair's first at (" << gx << ", " << gy << ")";
                    ASSERT_EQ(paint_difference(shade::eval_outer_shadows(in.program_words, in.paint,
                                                                         in.u, in.v, mask),
                                               second),
                              "")
                        << "outer shadows of the pair's second at (" << gx << ", " << gy << ")";
                }
            }
            // Has to come after the pair checks, which still need the group to the left and its
            // expected result.
            previous = current;
            previous_want = want;
            if (!want.flag) {
                ++tally.skipped;
            } else if (((want.a > 1e-5f).bits() & mask) != 0) {
                ++tally.drawn;
            }
        }
    }
}

// The program alone from word 0 four times in five, else inside a random record.
ProgramRecord mostly_plain_record(Rng& rng, const std::vector<std::uint32_t>& shape,
                                  const std::vector<std::uint32_t>& paint) {
    if (!rng.chance(80)) {
        return random_record(rng, shape, paint);
    }
    ProgramRecord rec;
    rec.words = record(shape, paint);
    rec.p = 0;
    return rec;
}

TEST(PrimitiveShader, FillAndStrokeProgramsMatchShadePixels) {
    Rng rng(0xB0DEu);
    Slots slots(rng);
    Tally tally;
    for (int iter = 0; iter < 400; ++iter) {
        std::vector<std::uint32_t> shape = rng.chance(80) ? box_shape(rng) : random_shape(rng);
        // Up to ten ops: more that draw than the shader decodes fall back to shade_pixels.
        std::vector<std::uint32_t> paint =
            fill_and_stroke_paint(rng, static_cast<int>(rng.below(rng.chance(90) ? 4 : 11)));
        compare_over_primitive(rng, slots, mostly_plain_record(rng, shape, paint), tally);
        if (HasFatalFailure()) {
            return;
        }
    }
    // The 400 programs give 115200 groups, so these bounds ask only for a modest share of each
    // outcome.
    EXPECT_GT(tally.drawn, 10000);
    EXPECT_GT(tally.skipped, 20000);
}

// Outer shadows under fills and strokes, as cards are drawn: blur 0 or not, offsets of 0 (also
// -0), whole or fractional, NaN spread or offset; one shadow first, or several anywhere.
TEST(PrimitiveShader, ShadowedProgramsMatchShadePixels) {
    Rng rng(0x5AD0u);
    Slots slots(rng);
    Tally tally;
    // Appends one outer shadow, op 302, with blur, spread and offset in the operand order the
    // reference reads as w(2) to w(5).
    auto shadow_op = [&](std::vector<std::uint32_t>& paint) {
        const std::uint32_t colour = rng.chance(70) ? rule_edge_colour(rng) : random_colour(rng);
        const float blur = rng.chance(20) ? 0.0f : rng.uniform(0.5f, 12.0f);
        const float spread = rng.chance(50) ? 0.0f : rng.uniform(-3.0f, 3.0f);
        float dx = rng.chance(30) ? 0.0f : std::floor(rng.uniform(-4.0f, 4.0f));
        // Negative zero has to behave like zero, since the unshifted distances are reused for
        // both.
        float dy = rng.chance(30) ? (rng.chance(50) ? -0.0f : 0.0f) : rng.uniform(-4.0f, 4.0f);
        if (rng.chance(3)) {
            dx = nan;
        }
        paint.insert(paint.end(),
                     {302, colour, f(blur), f(rng.chance(3) ? nan : spread), f(dx), f(dy)});
    };
    for (int iter = 0; iter < 300; ++iter) {
        std::vector<std::uint32_t> paint;
        // Most programs follow the usual order of a shadow below a fill and stroke. The others put
        // shadows at any place, so that they also land on top of other layers.
        if (rng.chance(60)) {
            shadow_op(paint);
            const std::vector<std::uint32_t> rest =
                fill_and_stroke_paint(rng, rng.chance(70) ? 2 : static_cast<int>(rng.below(4)));
            paint.insert(paint.end(), rest.begin(), rest.end());
        } else {
            const int ops = static_cast<int>(rng.below(6));
            for (int k = 0; k < ops; ++k) {
                if (rng.chance(35)) {
                    shadow_op(paint);
                } else {
                    const std::vector<std::uint32_t> one = fill_and_stroke_paint(rng, 1);
                    paint.insert(paint.end(), one.begin(), one.end());
                }
            }
        }
        const std::vector<std::uint32_t> shape =
            rng.chance(85) ? box_shape(rng) : random_shape(rng);
        compare_over_primitive(rng, slots, mostly_plain_record(rng, shape, paint), tally);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_GT(tally.drawn, 10000);
    EXPECT_GT(tally.skipped, 5000);
}

// The shader keeps the pixel terms of the last row steps it saw: groups whose steps differ from
// the previous group's in every lane, in v only, or in a single lane still match shade_pixels.
TEST(PrimitiveShader, PixelTermsFollowEachGroupsRowSteps) {
    Rng rng(0x5CA1Eu);
    Slots slots(rng);
    // A translucent fill with alpha 0x80 below an opaque stroke that lies just inside the outline,
    // on a box with equal radii.
    const std::vector<std::uint32_t> words =
        record({3, f(14.0f), f(10.0f), f(3.0f), f(3.0f), f(3.0f), f(3.0f)},
               {300, 0x80FF4020u, 301, 0xFF3C2828u, f(1.0f), f(-0.5f)});
    Words array(words, 0);
    shade::ShadeInput in;
    in.program_words = array.array();
    in.textures = slots.records.data();
    in.width = 1920.0f;
    // One shader for all groups, because the test is about what it carries from one to the next.
    // The order of the groups below therefore matters.
    const shade::PrimitiveShader shader(in);
    Group nudged = affine_group(4, -6, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    // Lane 3 is the right pixel of the second block's upper row, so the step changes for lanes 2,
    // 3, 6 and 7 and stays the same for the others.
    nudged.u[3] += 0.125f; // only block 1's step changes
    const Group groups[] = {
        affine_group(4, -6, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f),
        affine_group(4, -6, 0.0f, 0.0f, 1.0f, 0.25f, 0.0f, 1.0f), // v steps along the row
        affine_group(4, -6, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f),
        nudged,
        affine_group(-8, 2, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f),
        affine_group(-8, 2, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f),
    };
    shade::PaintResult previous_want;
    shade::PrimitiveShader::Group previous;
    int drawn = 0;
    for (std::size_t n = 0; n < std::size(groups); ++n) {
        in.u = vector_of(groups[n].u);
        in.v = vector_of(groups[n].v);
        in.px = vector_of(groups[n].px);
        in.py = vector_of(groups[n].py);
        const shade::PaintResult want = shade::shade_pixels(in, 0xFF);
        drawn += want.flag ? 1 : 0;
        EXPECT_EQ(paint_difference(want, shader.shade(in.u, in.v, in.px, in.py, 0xFF)), "")
            << "group " << n;
        const shade::PrimitiveShader::Group current{in.u, in.v, in.px, in.py, 0xFF};
        if (n > 0) {
            shade::PaintResult first, second;
            // The single call just before has left the shader with the current group's steps,
            // while the pair starts with the previous group, so terms reused without a check would
            // show in first.
            shader.shade_pair(previous, current, first, second);
            EXPECT_EQ(paint_difference(previous_want, first), "") << "pair ending at " << n;
            EXPECT_EQ(paint_difference(want, second), "") << "pair ending at " << n;
        }
        previous = current;
        previous_want = want;
    }
    // Requires each group to have its flag set. For a skipped group only the flags are compared,
    // which would say nothing about the pixel terms.
    EXPECT_EQ(drawn, static_cast<int>(std::size(groups)));
}

// Programs with any op: those the shader does not decode are shaded by shade_pixels itself.
TEST(PrimitiveShader, OtherProgramsMatchShadePixels) {
    Rng rng(0x0DDBu);
    Slots slots(rng);
    Tally tally;
    for (int iter = 0; iter < 150; ++iter) {
        std::vector<std::uint32_t> paint;
        const std::uint32_t ops = rng.below(5);
        for (std::uint32_t k = 0; k < ops; ++k) {
            append_paint_op(rng, paint, 10.0f);
        }
        const std::vector<std::uint32_t> shape =
            rng.chance(50) ? box_shape(rng) : random_shape(rng);
        // Every program goes through random_record here, so the per-primitive shader also meets
        // records away from word 0 and counts that do not fit the array.
        compare_over_primitive(rng, slots, random_record(rng, shape, paint), tally);
        if (HasFatalFailure()) {
            return;
        }
    }
    // The bounds are lower than in the tests above because there are fewer programs, 150 with 288
    // groups each, and the mix includes many that draw little.
    EXPECT_GT(tally.drawn, 3000);
    EXPECT_GT(tally.skipped, 10000);
}
} // namespace
} // namespace cobrin::shade_test
