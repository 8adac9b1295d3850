// The one-channel bilinear sample of distance-field glyphs: sample_texture_filtered's path for
// bilinear format-1 textures larger than one texel, inline so that the glyph rows compile it into
// their loop. Its common footprint, each pixel row of a group stepping one texel a lane along one
// texel row, reads each texel row once and can place a group against ramp limits from its taps
// alone.
#pragma once

#include "shade/shade.h"
#include "shade/wide.h"

#include <climits>
#include <cstdint>

namespace cobrin::shade {

namespace glyph_detail {

inline constexpr float weight_step = 1.0f / 256.0f;
inline constexpr float k65535 = 1.52590219e-05f;

// Largest size for which the float tap positions and the fast paths' bounds are exact.
inline constexpr std::int32_t exact_size = 1 << 24;

inline f32x8 lerp(f32x8 a, f32x8 b, f32x8 t) noexcept {
    return a + t * (b - a);
}

inline f32x8 bilinear(f32x8 c00, f32x8 c10, f32x8 c01, f32x8 c11, f32x8 fx, f32x8 fy) noexcept {
    const f32x8 top = lerp(c00, c10, fx);
    const f32x8 bottom = lerp(c01, c11, fx);
    return lerp(top, bottom, fy);
}

inline f32x8 round_to_16_bits(f32x8 v) noexcept {
    return rint(v * 65535.0f) * k65535;
}

// A filter coordinate's weight, from the coordinate t and its floor t0, in 1/256 steps.
inline f32x8 tap_weight(f32x8 t, f32x8 t0) noexcept {
    return rint((t - t0) * 256.0f) * weight_step;
}

} // namespace glyph_detail

// Texel bytes that settle where one-channel filtered samples lie against limits lo and hi
// without filtering: when every tap of a group is at most `low`, each of its samples is at most
// lo; when every tap is at least `high`, at least hi. -1 and 256 where no byte does.
struct SettlingBytes {
    std::int32_t low, high;
};
SettlingBytes settling_bytes(float lo, float hi) noexcept;

inline constexpr SettlingBytes never_settled = {-1, 256};

enum class Settled : std::uint8_t {
    No,        // the samples were formed
    AtMostLo,  // every sample of the group is at most lo
    AtLeastHi, // every sample of the group is at least hi
};

// The taps of groups the inline path does not read itself, from the floors x0, y0 of the filter
// coordinates and the weights fx, fy: 4-byte gathers where every lane's taps lie inside the grid
// (0 <= x0 <= W - 2, 0 <= y0 <= H - 3, rows at least W bytes apart, sizes exact), single bytes
// after wrapping elsewhere.
f32x8 glyph_sample_gathered(const cbr_texture& texture, f32x8 x0, f32x8 y0, f32x8 fx,
                            f32x8 fy) noexcept;
f32x8 glyph_sample_wrapped(const cbr_texture& texture, f32x8 x0, f32x8 y0, f32x8 fx,
                           f32x8 fy) noexcept;

class GlyphSampler {
  public:
    // Whether sample_texture_filtered takes this path for the texture.
    static bool applies(const cbr_texture& t) noexcept {
        return t.format == 1 && t.filter != 0 && !(t.width == 1 && t.height == 1);
    }

    // What the fast paths ask of the texture, formed once for any number of groups: rows at
    // least W bytes apart, sizes exact, every texel's offset below 2^31, and the largest first
    // taps W - 2 and H - 3 (at least 0, else no lane could take them).
    explicit GlyphSampler(const cbr_texture& t) noexcept
        : texture_(t), texels_(t.texels), width_(static_cast<float>(t.width)),
          height_(static_cast<float>(t.height)),
          in_grid_usable_(t.stride >= t.width && t.width <= glyph_detail::exact_size &&
                          t.height <= glyph_detail::exact_size && t.width >= 2 && t.height >= 3 &&
                          std::int64_t{t.stride} * t.height <= INT32_MAX),
          stride_(t.stride), strides_(_mm256_set1_epi32(t.stride)),
          last_ix_(_mm256_set1_epi32(t.width - 2)), last_iy_(_mm256_set1_epi32(t.height - 3)) {}

    // The samples of one group at (u, v), or, for a run group whose taps alone place all eight
    // samples against the limits of `bytes`, where they lie (`out` is then not written).
    [[gnu::always_inline]] Settled sample(f32x8 u, f32x8 v, const SettlingBytes& bytes,
                                          f32x8& out) const noexcept {
        using namespace glyph_detail;
        // bilinear_taps' steps, the weights formed only where they are used.
        const f32x8 x = u * width_ + (-0.5f);
        const f32x8 y = v * height_ + (-0.5f);
        const f32x8 x0 = floor(x);
        const f32x8 y0 = floor(y);
        const i32x8 ix = truncate_to_int(x0);
        const i32x8 iy = truncate_to_int(y0);
        if (!in_grid(ix, iy)) {
            out = glyph_sample_wrapped(texture_, x0, y0, tap_weight(x, x0), tap_weight(y, y0));
            return Settled::No;
        }
        if (!in_runs(ix, iy)) {
            out = glyph_sample_gathered(texture_, x0, y0, tap_weight(x, x0), tap_weight(y, y0));
            return Settled::No;
        }
        const RunTaps taps = run_taps(ix, iy);
        const Settled settled = settle(taps, bytes);
        if (settled != Settled::No)
            return settled;
        const auto value = [](i32x8 b) { return to_float(b) * k255; };
        const f32x8 fx = tap_weight(x, x0), fy = tap_weight(y, y0);
        // With both weights 0 in every lane (pixel centres on texel centres), each lerp
        // a + 0 * (b - a) of finite values is a exactly, so the blend is the first tap.
        if (((fx == 0.0f) & (fy == 0.0f)).all()) {
            out = round_to_16_bits(value(taps.c00));
            return Settled::No;
        }
        out = round_to_16_bits(
            bilinear(value(taps.c00), value(taps.c10), value(taps.c01), value(taps.c11), fx, fy));
        return Settled::No;
    }

  private:
    // The four taps of a run group as bytes in 32-bit lanes (c10 the next column, c01 the next
    // row).
    struct RunTaps {
        i32x8 c00, c10, c01, c11;
    };

    // Whether every lane's taps lie inside the grid with a row below the second: 0 <= x0 <= W - 2
    // and 0 <= y0 <= H - 3 for the floors x0, y0. Tested on the truncated floors: a floor below
    // 2^31 in magnitude truncates to itself, any other value (and NaN) to INT32_MIN, which as an
    // unsigned number lies past every last tap, so the unsigned tests 0 <= ix <= W - 2,
    // 0 <= iy <= H - 3 hold exactly where the float tests do.
    [[gnu::always_inline]] bool in_grid(i32x8 ix, i32x8 iy) const noexcept {
        const __m256i x_in = _mm256_cmpeq_epi32(_mm256_min_epu32(ix.v, last_ix_), ix.v);
        const __m256i y_in = _mm256_cmpeq_epi32(_mm256_min_epu32(iy.v, last_iy_), iy.v);
        return in_grid_usable_ && _mm256_movemask_epi8(_mm256_and_si256(x_in, y_in)) == -1;
    }

    // Whether each pixel row of the group steps one texel a lane along one texel row (x0 = x0 of
    // its first lane + column, y0 that of its first lane).
    [[gnu::always_inline]] static bool in_runs(i32x8 ix, i32x8 iy) noexcept {
        const __m256i first = _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4);
        const __m256i column = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
        const __m256i run_x = _mm256_add_epi32(_mm256_permutevar8x32_epi32(ix.v, first), column);
        const __m256i run_y = _mm256_permutevar8x32_epi32(iy.v, first);
        const __m256i same =
            _mm256_and_si256(_mm256_cmpeq_epi32(ix.v, run_x), _mm256_cmpeq_epi32(iy.v, run_y));
        return _mm256_movemask_epi8(same) == -1;
    }

    // Each texel row of a pixel row is one 8-byte read at its first lane's x0, which the grid
    // bounds keep at most W - 5 (its fourth lane's second tap is at most W - 1) on a row at most
    // H - 2: the read ends at most three bytes past the row, inside the next row of the grid,
    // rows being at least W >= 5 bytes apart. The offsets fit in 32 bits (checked once).
    [[gnu::always_inline]] RunTaps run_taps(i32x8 ix, i32x8 iy) const noexcept {
        const __m256i offsets = _mm256_add_epi32(_mm256_mullo_epi32(iy.v, strides_), ix.v);
        const std::uint8_t* top =
            texels_ + static_cast<std::uint32_t>(_mm256_cvtsi256_si32(offsets));
        const std::uint8_t* bottom =
            texels_ + static_cast<std::uint32_t>(_mm256_extract_epi32(offsets, 4));
        const std::int64_t stride = stride_;
        // The top pixel row's texel row in lanes 0-3, the bottom's in lanes 4-7.
        const auto rows = [](const std::uint8_t* a, const std::uint8_t* b) {
            const __m256i ra =
                _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
            const __m256i rb =
                _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
            return _mm256_blend_epi32(ra, rb, 0xF0);
        };
        const __m256i row0 = rows(top, bottom);
        const __m256i row1 = rows(top + stride, bottom + stride);
        const __m256i first =
            _mm256_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1, 0, -1, -1,
                             -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1);
        const __m256i second =
            _mm256_setr_epi8(1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1, 4, -1, -1, -1, 1, -1, -1,
                             -1, 2, -1, -1, -1, 3, -1, -1, -1, 4, -1, -1, -1);
        return {i32x8(_mm256_shuffle_epi8(row0, first)), i32x8(_mm256_shuffle_epi8(row0, second)),
                i32x8(_mm256_shuffle_epi8(row1, first)), i32x8(_mm256_shuffle_epi8(row1, second))};
    }

    // Whether the taps alone place all eight samples against the limits: each lerp
    // a + t * (b - a) of values in [0, 1] rounds three times by at most 2^-24 each, so the two
    // rounds of the bilinear blend end within 6 * 2^-24 of the exact blend, which lies between
    // the smallest and the largest tap; settling_bytes allows 2^-20 for that.
    [[gnu::always_inline]] static Settled settle(const RunTaps& c,
                                                 const SettlingBytes& bytes) noexcept {
        const __m256i all = _mm256_set1_epi32(-1);
        const __m256i most = _mm256_max_epi32(_mm256_max_epi32(c.c00.v, c.c10.v),
                                              _mm256_max_epi32(c.c01.v, c.c11.v));
        if (_mm256_testz_si256(_mm256_cmpgt_epi32(most, _mm256_set1_epi32(bytes.low)), all))
            return Settled::AtMostLo;
        const __m256i least = _mm256_min_epi32(_mm256_min_epi32(c.c00.v, c.c10.v),
                                               _mm256_min_epi32(c.c01.v, c.c11.v));
        if (_mm256_testz_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(bytes.high), least), all))
            return Settled::AtLeastHi;
        return Settled::No;
    }

    const cbr_texture& texture_;
    const std::uint8_t* texels_;
    float width_, height_;
    bool in_grid_usable_;
    std::int32_t stride_;
    __m256i strides_;
    __m256i last_ix_, last_iy_;
};

} // namespace cobrin::shade
