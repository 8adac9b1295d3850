// Whole user-interface frames at 1920 x 1080 through the C interface, per thread count: solid
// rectangles, rounded boxes with fills, strokes and shadows, an image quad and glyph runs.
#include "host_frame.h"

#include "cobrin_cpu.h"

#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int32_t frame_width = 1920, frame_height = 1080;

constexpr uint32_t op_rounded_box = 3, op_fill = 300, op_stroke = 301, op_outer_shadow = 302;

using cobrin::test::bits;
using cobrin::test::packed;
using cobrin::test::Rgba;

// Pixel coordinates of the 1920 x 1080 frame mapped to clip space.
struct Layer : cobrin::test::LayerBuilder {
    Layer() : LayerBuilder(frame_width, frame_height) {}
};

// Frame textures: 0 one white texel, 1 an RGBA8 photo, 2 a one-channel glyph atlas.
struct Textures {
    std::array<uint8_t, 4> white{255, 255, 255, 255};
    std::vector<uint8_t> photo, atlas;
    std::vector<cbr_texture> records;

    Textures() {
        constexpr int32_t pw = 512, ph = 384, aw = 512, ah = 512;
        std::mt19937 random(7);
        photo.resize(size_t{4} * pw * ph);
        for (size_t i = 0; i < photo.size(); ++i)
            photo[i] = (i & 3) == 3 ? 255 : static_cast<uint8_t>(random());
        atlas.resize(size_t{aw} * ah);
        for (int32_t y = 0; y < ah; ++y)
            for (int32_t x = 0; x < aw; ++x) // soft glyph-like blobs in 16 x 16 cells
                atlas[size_t(y) * aw + x] = static_cast<uint8_t>(
                    ((x & 15) * (15 - (x & 15)) * (y & 15) * (15 - (y & 15))) / 13 % 256);
        records = {{white.data(), 1, 1, 4, 0, 0, 0},
                   {photo.data(), pw, ph, 4 * pw, 0, 1, 0},
                   {atlas.data(), aw, ah, aw, 1, 1, 0}};
    }
};

// Rounded-box record for a box of w x h: fill, then optionally a stroke and an outer shadow.
int32_t add_box_program(Layer& layer, float w, float h, float radius, Rgba fill, bool stroke,
                        bool shadow) {
    const auto at = static_cast<int32_t>(layer.program_words.size());
    std::vector<uint32_t> paint;
    if (shadow)
        paint.insert(paint.end(), {op_outer_shadow, packed({0, 0, 0, 90}), bits(8.0f), bits(0.0f),
                                   bits(2.0f), bits(3.0f)});
    paint.insert(paint.end(), {op_fill, packed(fill)});
    if (stroke)
        paint.insert(paint.end(), {op_stroke, packed({40, 40, 60, 255}), bits(1.5f), bits(0.0f)});
    layer.program_words.insert(layer.program_words.end(),
                               {7, static_cast<uint32_t>(paint.size()), op_rounded_box, bits(w),
                                bits(h), bits(radius), bits(radius), bits(radius), bits(radius)});
    layer.program_words.insert(layer.program_words.end(), paint.begin(), paint.end());
    return at;
}

// Shape quads extend past the box by a margin that the shadow and the anti-aliasing reach.
void add_box(Layer& layer, float x, float y, float w, float h, float radius, Rgba fill, bool stroke,
             bool shadow) {
    const int32_t paint = add_box_program(layer, w, h, radius, fill, stroke, shadow);
    const float m = shadow ? 16.0f : 2.0f;
    layer.command(1);
    layer.quad(x - m, y - m, x + w + m, y + h + m, {255, 255, 255, 255}, paint, -w * 0.5f - m,
               -h * 0.5f - m, w * 0.5f + m, h * 0.5f + m);
}

// Parts of a desktop-like frame, chosen by a bit set.
enum Part : unsigned {
    background = 1, // one opaque rectangle over the whole frame, hiding the clear or the load
    rectangles = 2, // 3000 small solid rectangles, half of them translucent
    boxes = 4,      // 150 rounded cards and buttons, some stroked, some with an outer shadow
    image = 8,      // a 640 x 480 bilinear photo quad
    glyphs = 16,    // 4000 glyphs of 9 x 14 pixels in 50 lines
    everything = 31,
};

std::vector<Layer> ui_frame(unsigned parts) {
    std::mt19937 random(11);
    auto pick = [&](uint32_t n) { return static_cast<float>(random() % n); };
    auto colour = [&](uint8_t alpha) {
        return Rgba{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                    static_cast<uint8_t>(random()), alpha};
    };
    std::vector<Layer> layers(2);
    Layer& base = layers[0];
    if (parts & background) {
        base.command(0);
        base.quad(0, 0, frame_width, frame_height, {236, 238, 242, 255}, 0, 0, 0, 1, 1);
    }
    if (parts & rectangles) {
        for (int n = 0; n < 3000; ++n) {
            const float x = pick(frame_width - 40), y = pick(frame_height - 20);
            base.command(0);
            base.quad(x, y, x + 2.0f + pick(36), y + 2.0f + pick(18), colour(n % 2 ? 255 : 140), 0,
                      0, 0, 1, 1);
        }
    }
    if (parts & boxes) {
        for (int n = 0; n < 150; ++n) {
            const float w = 40.0f + pick(220), h = 24.0f + pick(120);
            add_box(base, 20.0f + pick(frame_width - 300), 20.0f + pick(frame_height - 170), w, h,
                    4.0f + pick(10), colour(n % 4 ? 255 : 200), n % 2 == 0, n % 3 == 0);
        }
    }
    if (parts & image) {
        base.command(0).texture_slot = 1;
        base.quad(1100, 140, 1740, 620, {255, 255, 255, 255}, 0, 0, 0, 1, 1);
    }
    if (parts & glyphs) {
        Layer& text = layers[1];
        constexpr float gw = 9.0f, gh = 14.0f;
        for (int line = 0; line < 50; ++line) {
            text.command(2);
            const float y = 30.0f + static_cast<float>(line) * 20.0f;
            float x = 40.0f + pick(200);
            for (int g = 0; g < 80; ++g, x += gw) {
                const float cu = static_cast<float>(random() % 32) * 16.0f / 512.0f;
                const float cv = static_cast<float>(random() % 32) * 16.0f / 512.0f;
                text.quad(x, y, x + gw, y + gh, {20, 20, 30, 255}, 2, cu, cv, cu + gw / 512.0f,
                          cv + gh / 512.0f);
            }
        }
    }
    return layers;
}

struct Scene {
    Textures textures;
    std::vector<Layer> builders;
    std::vector<cbr_layer> layers;
    cbr_frame frame{};

    Scene(unsigned parts, bool clear) : builders(ui_frame(parts)) {
        for (const Layer& l : builders)
            layers.push_back(l.build());
        frame.layers = layers.data();
        frame.layer_count = static_cast<uint32_t>(layers.size());
        frame.textures = textures.records.data();
        frame.texture_count = static_cast<uint32_t>(textures.records.size());
        frame.width = frame_width;
        frame.height = frame_height;
        frame.clear = clear ? 1 : 0;
        frame.clear_color = packed({30, 30, 40, 255});
    }
};

// Arg: thread count.
void BM_Frame(benchmark::State& state, unsigned parts, bool clear, int32_t bgra) {
    const Scene scene(parts, clear);
    cbr_context* context = cbr_create(static_cast<int32_t>(state.range(0)));
    std::vector<uint8_t> pixels(size_t{4} * frame_width * frame_height, 0x80);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            cbr_render(context, &scene.frame, pixels.data(), 4 * frame_width, bgra));
        benchmark::ClobberMemory();
    }
    cbr_destroy(context);
}

// The desktop frame with every layer declaring 0xFFFFFFFF indices, far more than its arrays
// hold: the triangles that cannot resolve are passed over, so the time follows the arrays (the
// chunks grow with the declared count, so binning spreads less across threads).
void BM_FrameDeclaringTooManyIndices(benchmark::State& state) {
    Scene scene(everything, true);
    for (cbr_layer& layer : scene.layers)
        layer.index_count = 0xFFFFFFFF;
    cbr_context* context = cbr_create(static_cast<int32_t>(state.range(0)));
    std::vector<uint8_t> pixels(size_t{4} * frame_width * frame_height, 0x80);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            cbr_render(context, &scene.frame, pixels.data(), 4 * frame_width, 0));
        benchmark::ClobberMemory();
    }
    cbr_destroy(context);
}
BENCHMARK(BM_FrameDeclaringTooManyIndices)->Arg(1)->Arg(4)->Arg(8)->UseRealTime();

constexpr unsigned overlay = everything & ~background;

} // namespace

#define CBR_FRAME_BENCH(name, ...)                                                                 \
    BENCHMARK_CAPTURE(BM_Frame, name, __VA_ARGS__)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()

CBR_FRAME_BENCH(desktop_clear_rgba, everything, true, 0);
CBR_FRAME_BENCH(overlay_clear_rgba, overlay, true, 0);
CBR_FRAME_BENCH(overlay_clear_bgra, overlay, true, 1);
CBR_FRAME_BENCH(overlay_load_rgba, overlay, false, 0);
CBR_FRAME_BENCH(overlay_load_bgra, overlay, false, 1);
// Nothing drawn: the cost of starting and storing every tile.
CBR_FRAME_BENCH(empty_clear_rgba, 0, true, 0);
CBR_FRAME_BENCH(empty_clear_bgra, 0, true, 1);
CBR_FRAME_BENCH(empty_load_rgba, 0, false, 0);
CBR_FRAME_BENCH(empty_load_bgra, 0, false, 1);
CBR_FRAME_BENCH(rectangles, rectangles, true, 0);
CBR_FRAME_BENCH(boxes, boxes, true, 0);
CBR_FRAME_BENCH(image, image, true, 0);
CBR_FRAME_BENCH(glyphs, glyphs, true, 0);

BENCHMARK_MAIN();
