// Scalar reference model of the shade layer: one lane at a time in plain floats, each function
// named after its vector counterpart and written step by step in the same order, so that a
// differential test failure points at one step. Only the decisions that span a pixel group
// (coverage_alpha's uniform cases, the shadow weight's skip, the outer-shadow flag) take arrays
// of eight lanes.
#pragma once

#include <array>
#include <cstdint>

namespace cobrin::model {

using Lanes = std::array<float, 8>;

struct Color {
    float r, g, b, a;
};

// --- Arithmetic conventions ---------------------------------------------------------------------

// A NaN operand yields the second operand.
inline float min(float a, float b) {
    return a < b ? a : b;
}
inline float max(float a, float b) {
    return a > b ? a : b;
}
// Maps NaN to lo.
inline float clamp(float v, float lo, float hi) {
    return min(max(v, lo), hi);
}
inline float sign(float v) {
    return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
}

// --- Word arrays ---------------------------------------------------------------------------------

// A word at or past the end reads as 0; any alignment.
std::uint32_t read_word(const void* words, std::uint64_t count, std::uint64_t pos);
float read_float(const void* words, std::uint64_t count, std::uint64_t pos);
// 64-bit sum that saturates instead of wrapping.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b);

// --- Shape programs ------------------------------------------------------------------------------

// Words an op occupies, op word included; 1 for a number outside the table.
std::uint64_t shape_op_words(std::uint32_t op);

// Distance of one lane's point under the ops at [start, end) of the array.
float eval_shape(const void* words, std::uint64_t count, float x, float y, std::uint64_t start,
                 std::uint64_t end);

// The `RoundedBox` formula over operands (width, height, r1, r2, r3, r4).
float rounded_box_distance(float x, float y, const float operands[6]);

// Distance of a program record's shape part at offset p (rounded-box shortcut when it applies).
float program_shape_distance(const void* words, std::uint64_t count, std::uint64_t p, float x,
                             float y);

// Distance of the clip shape at `offset` (which must be clipping) at frame-pixel point (px, py).
float clip_shape_distance(const void* clip_words, std::uint64_t count, std::int32_t offset,
                          float px, float py);
// Clip-shape coverage of the eight pixel centres of the group at column gx, row y.
struct ClipCoverage {
    bool clipped = false; // false: the command has no clip shape
    Lanes coverage{};
};
ClipCoverage clip_shape_coverage(const void* clip_words, std::uint64_t count, std::int32_t offset,
                                 std::int32_t gx, std::int32_t y);

// --- Paint helpers -------------------------------------------------------------------------------

inline constexpr float k255 = 1.0f / 255.0f;

// Channels of a packed RGBA8 word (R in bits 0-7), each byte times k255.
Color unpack_color(std::uint32_t word);

// Words a paint op occupies, op word included; 1 for a number outside the table.
std::uint64_t paint_op_words(std::uint32_t op);

float fast_log2(float v);
float fast_exp2(float y);
float fast_pow(float v, float k);

// alpha of a layer of alpha a[j] over coverage c[j]; the uniform cases look at the lanes of
// `active` only. Lanes outside `active` get the value of the case chosen.
Lanes coverage_alpha(const Lanes& a, const Lanes& c, std::uint8_t active);

struct Dither {
    float r, g, b, a;
};
Dither dither_terms(float px, float py);

float linear_ramp(float x, float y, float x0, float y0, float angle, float length);
float radial_ramp(float x, float y, float rx, float ry, float cx, float cy, float angle,
                  float inner);

// A stop channel in gamma space and back.
float gamma_encode(float channel);
float gamma_decode(float w);

struct Accumulator {
    Lanes r{}, g{}, b{}, a{};
};
void composite_over(Accumulator& acc, int lane, float alpha, float r, float g, float b);
void composite_shadow(Accumulator& acc, int lane, float alpha, float r, float g, float b);

// Squared shadow weight of one lane, and whether the lane takes part (lane in K, E < o when o > 0,
// and w > 0).
struct ShadowWeight {
    bool active;
    float w;
};
ShadowWeight shadow_weight(bool in_mask, float distance, float blur, float spread);

// One gradient layer: colour (gamma-interpolated stops plus dither) and alpha per lane.
Accumulator gradient_layer(std::uint32_t color1, std::uint32_t color2, const Lanes& g,
                           const Dither d[8], const Lanes& coverage, std::uint8_t active);

Accumulator eval_paint(const void* words, std::uint64_t count, std::uint64_t p, const Lanes& x,
                       const Lanes& y, const Lanes& px, const Lanes& py);

struct ShadowResult {
    bool flag = false;
    Accumulator color;
};
ShadowResult eval_outer_shadows(const void* words, std::uint64_t count, std::uint64_t p,
                                const Lanes& x, const Lanes& y, std::uint8_t mask);

// --- Texture sampling ----------------------------------------------------------------------------

struct Texture {
    const void* texels;
    std::int32_t width, height, stride, format, filter;
};

// Index of coordinate t on an axis of `size` texels, before the clamp to [0, size - 1].
std::int64_t wrap_unclamped(float t, std::int32_t size);
std::int32_t wrap_texel_index(float t, std::int32_t size);

Color texel(const Texture& texture, std::int32_t ix, std::int32_t iy);
Color sample_texture(const Texture& texture, float u, float v);
float sample_texture_filtered(const Texture& texture, float u, float v);

// --- Constant-paint test -------------------------------------------------------------------------

struct ConstantPaint {
    float color[4];
    float limits[4]; // T0, T1, T2, e
    std::uint8_t result;
};
ConstantPaint paint_is_constant(const void* words, std::uint64_t count, std::uint64_t p, float a,
                                float b, float c, float d);

} // namespace cobrin::model
