// Throughput of the per-group shading functions the tile loop calls most.
#include "shade/shade.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using cobrin::f32x8;
using namespace cobrin::shade;

std::uint32_t bits(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

struct Program {
    std::vector<std::uint32_t> words;
    Program& op(std::uint32_t w) {
        words.push_back(w);
        return *this;
    }
    Program& f(float v) { return op(bits(v)); }
    WordArray array() const { return {words.data(), words.size()}; }
};

const f32x8 lane_x = f32x8::lanes(0.5f, 1.5f, 2.5f, 3.5f, 0.5f, 1.5f, 2.5f, 3.5f);
const f32x8 lane_y = f32x8::lanes(0.5f, 0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 1.5f);

void RoundedBoxShortcut(benchmark::State& state) {
    Program p;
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
        if (u > 0.8f) {
            u = 0.1f;
        }
    }
}
BENCHMARK(GlyphSample);

} // namespace

BENCHMARK_MAIN();
