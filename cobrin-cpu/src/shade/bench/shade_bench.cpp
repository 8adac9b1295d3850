// Throughput of the per-group shading functions the tile loop calls most.
#include "shade/shade.h"
#include "shade/shader.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using cobrin::f32x8;
using namespace cobrin::shade;

// Copies the bytes, since reading a float through an integer pointer would be undefined behaviour;
// 1.0f becomes 0x3F800000.
std::uint32_t bits(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// Builds a shape program word by word. The first two words count the shape words and the paint
// words that follow, so adding or removing an op means updating the matching count.
struct Program {
    std::vector<std::uint32_t> words;
    Program& op(std::uint32_t w) {
        words.push_back(w);
        return *this;
    }
    Program& f(float v) { return op(bits(v)); }
    // Holds the vector's data pointer, which a later op() can invalidate by reallocating, so take
    // it once the program is complete.
    WordArray array() const { return {words.data(), words.size()}; }
};

// Lanes 0 to 3 are one row of four pixel centres and lanes 4 to 7 the row at the next y, giving a
// 4 x 2 group.
const f32x8 lane_x = f32x8::lanes(0.5f, 1.5f, 2.5f, 3.5f, 0.5f, 1.5f, 2.5f, 3.5f);
const f32x8 lane_y = f32x8::lanes(0.5f, 0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 1.5f);

void RoundedBoxShortcut(benchmark::State& state) {
    Program p;
    // Seven shape words are the op plus six floats (size, then four radii); two paint words are
    // the fill and its colour.
    p.op(7).op(2).op(OpRoundedBox).f(40).f(20).f(4).f(4).f(4).f(4).op(OpFill).op(0xFF336699u);
    float x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(program_shape_distance(p.array(), 0, lane_x + x, lane_y));
        x += 0.25f;
    }
}
BENCHMARK(RoundedBoxShortcut);

void InterpretedShape(benchmark::State& state) {
    Program p;
    p.op(0).op(0);
    p.op(OpTranslate).f(3).f(-2).op(OpRotate).f(0.3f).op(OpCircle).f(10);
    p.op(OpBox).f(12).f(30).op(OpSmoothUnion).f(2).op(OpTriangle).f(0).f(0).f(8).f(0).f(4).f(6);
    p.op(OpSubtract).op(OpOnion).f(1);
    // Fills in the shape count left as 0 above: 24 words in total less the two counts gives 22.
    // The paint count stays 0 because only the distance is measured.
    p.words[0] = static_cast<std::uint32_t>(p.words.size() - 2);
    float x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(program_shape_distance(p.array(), 0, lane_x + x, lane_y));
        x += 0.25f;
    }
}
BENCHMARK(InterpretedShape);

void GradientPaint(benchmark::State& state) {
    Program p;
    // No shape words, then 2 for the fill, 7 for the linear gradient and 9 for the radial one,
    // which makes 18.
    p.op(0).op(18);
    p.op(OpFill).op(0xFF202020u);
    p.op(OpLinearGradient).op(0xFF0000FFu).op(0x80FF0000u).f(0).f(0).f(0.7f).f(50);
    p.op(OpRadialGradient).op(0x4000FF00u).op(0x00000000u).f(40).f(30).f(5).f(5).f(0).f(0.2f);
    float x = 0;
    for (auto _ : state) {
        const f32x8 X = lane_x + x;
        benchmark::DoNotOptimize(eval_paint(p.array(), 0, X, lane_y, X, lane_y));
        x += 0.25f;
    }
}
BENCHMARK(GradientPaint);

void TextureBilinearRgba8(benchmark::State& state) {
    std::vector<std::uint8_t> texels(64 * 64 * 4);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        texels[i] = static_cast<std::uint8_t>(i * 37);
    }
    // 256 is 64 texels of 4 bytes; the glyph texture below has the same figure from 256 texels of
    // one byte.
    const cbr_texture t{texels.data(), 64, 64, 256, 0, 1, 0};
    float u = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sample_texture(t, lane_x * (1.0f / 64) + u, lane_y * (1.0f / 64)));
        u += 0.001f;
    }
}
BENCHMARK(TextureBilinearRgba8);

void GlyphSample(benchmark::State& state) {
    std::vector<std::uint8_t> texels(256 * 64);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        texels[i] = static_cast<std::uint8_t>(i * 13);
    }
    const cbr_texture t{texels.data(), 256, 64, 256, 1, 1, 0};
    float u = 0.1f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            sample_texture_filtered(t, lane_x * (1.0f / 256) + u, lane_y * (1.0f / 64) + 0.2f));
        u += 0.0001f;
        // Wrapping at 0.8 keeps the sampled range inside the texture, as the widest lane adds only
        // 3.5 / 256, about 0.014.
        if (u > 0.8f) {
            u = 0.1f;
        }
    }
}
BENCHMARK(GlyphSample);

// The groups of a 72 x 72 rounded box (radius 8) with a translucent fill and a 1-pixel border
// just inside its outline, at one program unit per pixel, whose centres lie within 4 pixels of
// the outline: the groups a constant-paint primitive hands to the general shader.
struct BorderedBox {
    Program p;
    std::vector<f32x8> u, v, px, py;
    std::array<cbr_texture, CBR_TEXTURE_SLOTS> textures{};

    BorderedBox() {
        p.op(7).op(6).op(OpRoundedBox).f(72).f(72).f(8).f(8).f(8).f(8);
        p.op(OpFill).op(0x80336699u).op(OpStroke).op(0xFF3C2828u).f(1.0f).f(-0.5f);
        for (int gy = -40; gy < 40; gy += 2) {
            for (int gx = -40; gx < 40; gx += 4) {
                const float cx = static_cast<float>(gx) + 2.0f, cy = static_cast<float>(gy) + 1.0f;
                const float d = lanes_of(program_shape_distance(p.array(), 0, cx, cy))[0];
                // Distances are negative inside. With gy = 0, the group at gx = -40 has its centre
                // at x = -38, 2 units outside the edge at -36, and is kept; gx = -32 gives -6 and
                // is skipped.
                if (d < -4.0f || d > 2.5f) {
                    continue;
                }
                const f32x8 x = lane_x + static_cast<float>(gx) + 0.5f;
                const f32x8 y = lane_y + static_cast<float>(gy) + 0.5f;
                u.push_back(x);
                v.push_back(y);
                px.push_back(x + 100.0f);
                py.push_back(y + 100.0f);
            }
        }
    }
    // The buffer is shared by every call, so read the result before calling again. The constructor
    // needs only lane 0, because the same centre goes into all eight lanes.
    static float* lanes_of(f32x8 d) {
        static float out[8];
        d.store(out);
        return out;
    }
    // Points into this box's program and texture array, so the box must outlive the input. The
    // coordinates are left for the caller to set per group.
    ShadeInput input() const {
        ShadeInput in;
        in.program_words = p.array();
        in.textures = textures.data();
        in.width = 1920.0f;
        return in;
    }
};

void BorderGroupsShadePixels(benchmark::State& state) {
    const BorderedBox box;
    ShadeInput in = box.input();
    for (auto _ : state) {
        for (std::size_t g = 0; g < box.u.size(); ++g) {
            in.u = box.u[g];
            in.v = box.v[g];
            in.px = box.px[g];
            in.py = box.py[g];
            benchmark::DoNotOptimize(shade_pixels(in, 0xFF));
        }
    }
    // An item is one group of eight pixels, not one pixel, in both border benchmarks, so their
    // rates compare directly.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * box.u.size()));
}
BENCHMARK(BorderGroupsShadePixels);

void BorderGroupsPrimitiveShader(benchmark::State& state) {
    const BorderedBox box;
    for (auto _ : state) {
        // Built inside the timed loop so that each pass pays the setup once and spreads it over
        // all the groups, as drawing one primitive would.
        const PrimitiveShader shader(box.input());
        for (std::size_t g = 0; g < box.u.size(); ++g) {
            benchmark::DoNotOptimize(shader.shade(box.u[g], box.v[g], box.px[g], box.py[g], 0xFF));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * box.u.size()));
}
BENCHMARK(BorderGroupsPrimitiveShader);

} // namespace

BENCHMARK_MAIN();
