// Texture sampling: four texel formats, repeat wrapping, nearest and bilinear filtering.
#include "shade/glyph_sample.h"
#include "shade/shade.h"

#include <cmath>
#include <cstring>

namespace cobrin::shade {

namespace {

using namespace glyph_detail;

enum TexelFormat : std::int32_t { Rgba8 = 0, R8 = 1, RgbaF32 = 2 };

// Byte offsets of eight texels as two vectors of four signed 64-bit values (lanes 0-3, 4-7).
struct Offsets {
    __m256i lo, hi;

    Offsets plus(std::int64_t bytes) const {
        const __m256i b = _mm256_set1_epi64x(bytes);
        return {_mm256_add_epi64(lo, b), _mm256_add_epi64(hi, b)};
    }
    void store(std::int64_t out[8]) const {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), hi);
    }
};

// iy * stride + ix * bytes_per_texel, in 64 bits. ix and iy are in-grid indices (>= 0).
Offsets texel_offsets(i32x8 ix, i32x8 iy, std::int32_t stride, int texel_shift) {
    const __m256i s = _mm256_set1_epi64x(stride);
    const __m128i shift = _mm_cvtsi32_si128(texel_shift);
    const auto half = [&](__m128i x, __m128i y) {
        const __m256i row = _mm256_mul_epi32(_mm256_cvtepi32_epi64(y), s);
        const __m256i col = _mm256_sll_epi64(_mm256_cvtepi32_epi64(x), shift);
        return _mm256_add_epi64(row, col);
    };
    return {half(_mm256_castsi256_si128(ix.v), _mm256_castsi256_si128(iy.v)),
            half(_mm256_extracti128_si256(ix.v, 1), _mm256_extracti128_si256(iy.v, 1))};
}

// 32-bit words at eight byte offsets (unaligned reads are fine for gathers).
i32x8 gather_words(const std::uint8_t* base, const Offsets& at) {
    const int* b = reinterpret_cast<const int*>(base);
    const __m128i lo = _mm256_i64gather_epi32(b, at.lo, 1);
    const __m128i hi = _mm256_i64gather_epi32(b, at.hi, 1);
    return i32x8(_mm256_set_m128i(hi, lo));
}

// Single bytes at eight byte offsets, zero-extended.
i32x8 gather_bytes(const std::uint8_t* base, const Offsets& at) {
    alignas(32) std::int64_t off[8];
    at.store(off);
    alignas(32) std::int32_t bytes[8];
    for (int j = 0; j < 8; ++j) {
        bytes[j] = base[off[j]];
    }
    return i32x8::load(bytes);
}

f32x8 byte_channel(i32x8 word, int shift) {
    return to_float(shift_right_logical(word, shift) & i32x8(0xFF)) * k255;
}

int texel_shift(std::int32_t format) {
    switch (format) {
    case Rgba8:
        return 2;
    case R8:
        return 0;
    case RgbaF32:
        return 4;
    default:
        return 2;
    }
}

Rgba fetch(const cbr_texture& t, const Offsets& at) {
    switch (t.format) {
    case Rgba8: {
        const i32x8 w = gather_words(t.texels, at);
        return {byte_channel(w, 0), byte_channel(w, 8), byte_channel(w, 16), byte_channel(w, 24)};
    }
    case R8:
        return {to_float(gather_bytes(t.texels, at)) * k255, 0.0f, 0.0f, 1.0f};
    case RgbaF32:
        return {float_from_bits(gather_words(t.texels, at)),
                float_from_bits(gather_words(t.texels, at.plus(4))),
                float_from_bits(gather_words(t.texels, at.plus(8))),
                float_from_bits(gather_words(t.texels, at.plus(12)))};
    default:
        return {float_from_bits(gather_words(t.texels, at)), 0.0f, 0.0f, 1.0f};
    }
}

Rgba fetch(const cbr_texture& t, i32x8 ix, i32x8 iy) {
    return fetch(t, texel_offsets(ix, iy, t.stride, texel_shift(t.format)));
}

// Filter coordinate x = u * n + (-0.5), its floor and its weight in 1/256 steps.
struct Taps {
    f32x8 first; // floor
    f32x8 weight;
};
Taps bilinear_taps(f32x8 u, std::int32_t n) {
    const f32x8 x = u * static_cast<float>(n) + (-0.5f);
    const f32x8 x0 = floor(x);
    return {x0, rint((x - x0) * 256.0f) * weight_step};
}

bool single_texel(const cbr_texture& t) {
    return t.width == 1 && t.height == 1;
}

constexpr std::uint8_t magenta_texel[4] = {0xFF, 0x00, 0xFF, 0xFF};
constexpr cbr_texture magenta = {magenta_texel, 1, 1, 4, Rgba8, 1, 0};

} // namespace

const cbr_texture& default_texture() noexcept {
    return magenta;
}

const cbr_texture& slot_texture(const cbr_texture* textures, std::uint32_t slot) noexcept {
    return slot < CBR_TEXTURE_SLOTS ? textures[slot] : magenta;
}

i32x8 wrap_texel_index(f32x8 t, std::int32_t n) noexcept {
    const float N = static_cast<float>(n);
    const float r = 1.0f / N;
    f32x8 m = t - floor(t * r) * N;
    m = select(m >= N, m - N, m);
    m = select(m < 0.0f, m + N, m);
    m = clamp(m, 0.0f, N + (-1.0f));
    // m is now >= 0 and not NaN, so a negative truncation means it exceeded the int32 range.
    const i32x8 index = truncate_to_int(m);
    const i32x8 last = n - 1;
    return select(index < 0, last, min(index, last));
}

Rgba sample_texture(const cbr_texture& texture, f32x8 u, f32x8 v) noexcept {
    if (single_texel(texture)) {
        return fetch(texture, i32x8(0), i32x8(0));
    }
    const std::int32_t W = texture.width;
    const std::int32_t H = texture.height;
    if (texture.filter == 0) {
        const i32x8 ix = wrap_texel_index(floor(u * static_cast<float>(W)), W);
        const i32x8 iy = wrap_texel_index(floor(v * static_cast<float>(H)), H);
        return fetch(texture, ix, iy);
    }
    const Taps tx = bilinear_taps(u, W);
    const Taps ty = bilinear_taps(v, H);
    const i32x8 ix0 = wrap_texel_index(tx.first, W);
    const i32x8 ix1 = wrap_texel_index(tx.first + 1.0f, W);
    const i32x8 iy0 = wrap_texel_index(ty.first, H);
    const i32x8 iy1 = wrap_texel_index(ty.first + 1.0f, H);
    const Rgba c00 = fetch(texture, ix0, iy0);
    const Rgba c10 = fetch(texture, ix1, iy0);
    const Rgba c01 = fetch(texture, ix0, iy1);
    const Rgba c11 = fetch(texture, ix1, iy1);
    Rgba out = {bilinear(c00.r, c10.r, c01.r, c11.r, tx.weight, ty.weight),
                bilinear(c00.g, c10.g, c01.g, c11.g, tx.weight, ty.weight),
                bilinear(c00.b, c10.b, c01.b, c11.b, tx.weight, ty.weight),
                bilinear(c00.a, c10.a, c01.a, c11.a, tx.weight, ty.weight)};
    if (texture.format == Rgba8 || texture.format == R8) {
        out = {round_to_16_bits(out.r), round_to_16_bits(out.g), round_to_16_bits(out.b),
               round_to_16_bits(out.a)};
    }
    return out;
}

// Both rows' two taps by one 4-byte read per lane: the read runs two bytes past the second tap,
// and the grid bounds keep it before the last row, which begins at least W bytes later.
f32x8 glyph_sample_gathered(const cbr_texture& t, f32x8 x0, f32x8 y0, f32x8 fx, f32x8 fy) noexcept {
    const i32x8 ix = truncate_to_int(x0);
    const i32x8 iy = truncate_to_int(y0);
    const Offsets top = texel_offsets(ix, iy, t.stride, 0);
    const Offsets bottom = top.plus(t.stride);
    const i32x8 row0 = gather_words(t.texels, top);
    const i32x8 row1 = gather_words(t.texels, bottom);
    const f32x8 c00 = byte_channel(row0, 0);
    const f32x8 c10 = byte_channel(row0, 8);
    const f32x8 c01 = byte_channel(row1, 0);
    const f32x8 c11 = byte_channel(row1, 8);
    return round_to_16_bits(bilinear(c00, c10, c01, c11, fx, fy));
}

f32x8 glyph_sample_wrapped(const cbr_texture& texture, f32x8 x0, f32x8 y0, f32x8 fx,
                           f32x8 fy) noexcept {
    const std::int32_t W = texture.width;
    const std::int32_t H = texture.height;
    const i32x8 ix0 = wrap_texel_index(x0, W);
    const i32x8 ix1 = wrap_texel_index(x0 + 1.0f, W);
    const i32x8 iy0 = wrap_texel_index(y0, H);
    const i32x8 iy1 = wrap_texel_index(y0 + 1.0f, H);
    const auto tap = [&](i32x8 column, i32x8 row) {
        return to_float(
                   gather_bytes(texture.texels, texel_offsets(column, row, texture.stride, 0))) *
               k255;
    };
    return round_to_16_bits(
        bilinear(tap(ix0, iy0), tap(ix1, iy0), tap(ix0, iy1), tap(ix1, iy1), fx, fy));
}

namespace {

// The 2^-20 that the settling of run groups allows for the blend's rounding, and the 16-bit
// rounding of a value (both monotone).
constexpr float blend_slack = 0x1p-20f;

float rounded_16_bits(float v) {
    return std::nearbyint(v * 65535.0f) * k65535;
}

// The most and the least that a sample whose taps are all at most (at least) `byte` can be.
float sample_at_most(std::int32_t byte) {
    return rounded_16_bits(static_cast<float>(byte) * k255 + blend_slack);
}
float sample_at_least(std::int32_t byte) {
    return rounded_16_bits(static_cast<float>(byte) * k255 - blend_slack);
}

// A byte near limit * 255, where the searches below start.
std::int32_t byte_near(float limit) {
    const float b = limit * 255.0f;
    if (!(b >= 0.0f)) {
        return 0;
    }
    return b >= 255.0f ? 255 : static_cast<std::int32_t>(b);
}

// The bounds of eight bytes at once, each as its scalar form forms it.
f32x8 rounded_16_bits(f32x8 v) {
    return rint(v * 65535.0f) * k65535;
}
f32x8 samples_at_most(i32x8 bytes) {
    return rounded_16_bits(to_float(bytes) * k255 + blend_slack);
}
f32x8 samples_at_least(i32x8 bytes) {
    return rounded_16_bits(to_float(bytes) * k255 - blend_slack);
}

// Eight bytes around `limit` * 255, clamped to the bytes: the bounds change by about 1/255 a
// byte and lie within 2^-16 of byte / 255, so the byte sought is nearly always among them.
i32x8 bytes_around(float limit) {
    const i32x8 steps(_mm256_setr_epi32(-3, -2, -1, 0, 1, 2, 3, 4));
    return min(max(i32x8(byte_near(limit)) + steps, i32x8(0)), i32x8(255));
}

std::int32_t search_low(float lo) {
    std::int32_t low = byte_near(lo);
    while (low >= 0 && !(sample_at_most(low) <= lo)) {
        --low;
    }
    while (low < 255 && sample_at_most(low + 1) <= lo) {
        ++low;
    }
    return low;
}

std::int32_t search_high(float hi) {
    std::int32_t high = byte_near(hi);
    while (high <= 255 && !(sample_at_least(high) >= hi)) {
        ++high;
    }
    while (high > 0 && sample_at_least(high - 1) >= hi) {
        --high;
    }
    return high;
}

} // namespace

SettlingBytes settling_bytes(float lo, float hi) noexcept {
    // Both bounds rise with the byte. Of eight bytes around each limit, the last that holds for
    // lo and the first that holds for hi are the answers unless the search may go on past the
    // eight (then the scalar searches step to them).
    const i32x8 around_lo = bytes_around(lo);
    const unsigned low_bits = (samples_at_most(around_lo) <= lo).bits();
    std::int32_t low;
    if (low_bits == 0) {
        low = around_lo.lane(0) == 0 ? -1 : search_low(lo);
    } else if (low_bits == 0xFF) {
        low = around_lo.lane(7) == 255 ? 255 : search_low(lo);
    } else {
        low = around_lo.lane(31 - __builtin_clz(low_bits));
    }
    const i32x8 around_hi = bytes_around(hi);
    const unsigned high_bits = (samples_at_least(around_hi) >= hi).bits();
    std::int32_t high;
    if (high_bits == 0) {
        high = around_hi.lane(7) == 255 ? 256 : search_high(hi);
    } else if (high_bits == 0xFF) {
        high = around_hi.lane(0) == 0 ? 0 : search_high(hi);
    } else {
        high = around_hi.lane(__builtin_ctz(high_bits));
    }
    return {low, high};
}

f32x8 sample_texture_filtered(const cbr_texture& texture, f32x8 u, f32x8 v) noexcept {
    if (!GlyphSampler::applies(texture)) {
        return sample_texture(texture, u, v).r;
    }
    f32x8 out;
    GlyphSampler(texture).sample(u, v, never_settled, out);
    return out;
}

} // namespace cobrin::shade
