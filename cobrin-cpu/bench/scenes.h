// The benchmark scenes at 1920 x 1080, cleared to opaque black, positions from glibc rand() after
// srand(1): S1 translucent rectangles, S2 the same opaque, S3 rounded boxes with a 1-px border,
// S4 clear only, S5 many small opaque rectangles. The Cairo side of the benchmark draws the same
// records.
#pragma once

#include "../src/lib/tests/host_frame.h"

#include "cobrin_cpu.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace cobrin::bench {

constexpr int32_t scene_width = 1920, scene_height = 1080;

enum class SceneKind { translucent_rects, opaque_rects, rounded_boxes, clear_only, small_rects };

struct Rect {
    float x, y, w, h;
    test::Rgba colour;
};

// The scene's shapes in drawing order, as both renderers draw them.
inline std::vector<Rect> scene_rects(SceneKind kind) {
    std::vector<Rect> rects;
    std::srand(1);
    auto random_colour = [](uint8_t alpha) { // r, g, b drawn in that order
        const auto r = static_cast<uint8_t>(std::rand() % 256);
        const auto g = static_cast<uint8_t>(std::rand() % 256);
        const auto b = static_cast<uint8_t>(std::rand() % 256);
        return test::Rgba{r, g, b, alpha};
    };
    if (kind == SceneKind::translucent_rects || kind == SceneKind::opaque_rects) {
        const uint8_t alpha = kind == SceneKind::translucent_rects ? 128 : 255;
        for (int n = 0; n < 10000; ++n) {
            const int x = std::rand() % scene_width, y = std::rand() % scene_height;
            const int w = 8 + std::rand() % 120, h = 8 + std::rand() % 120;
            rects.push_back({float(x), float(y), float(w), float(h), random_colour(alpha)});
        }
    } else if (kind == SceneKind::small_rects) {
        // The cost of each primitive, as with glyphs and icons.
        for (int n = 0; n < 60000; ++n) {
            const int x = std::rand() % scene_width, y = std::rand() % scene_height;
            const int w = 3 + std::rand() % 12, h = 3 + std::rand() % 12;
            rects.push_back({float(x), float(y), float(w), float(h), random_colour(255)});
        }
    } else if (kind == SceneKind::rounded_boxes) {
        for (int n = 0; n < 2000; ++n) {
            const int x = std::rand() % scene_width, y = std::rand() % scene_height;
            const int w = 16 + std::rand() % 112, h = 16 + std::rand() % 112;
            rects.push_back(
                {float(x) + 0.5f, float(y) + 0.5f, float(w), float(h), random_colour(128)});
        }
    }
    return rects;
}

constexpr float box_radius = 8.0f;
constexpr test::Rgba border_colour{40, 40, 60, 255};

// One frame of a scene with everything it points at.
struct SceneFrame {
    std::array<uint8_t, 4> white{255, 255, 255, 255};
    cbr_texture texture{white.data(), 1, 1, 4, 0, 0, 0};
    test::LayerBuilder builder{scene_width, scene_height};
    cbr_layer layer{};
    cbr_frame frame{};

    explicit SceneFrame(SceneKind kind) {
        constexpr uint32_t op_rounded_box = 3, op_fill = 300, op_stroke = 301;
        for (const Rect& r : scene_rects(kind)) {
            if (kind == SceneKind::rounded_boxes) {
                const auto paint = static_cast<int32_t>(builder.program_words.size());
                // A 1-px stroke just inside the outline over the fill.
                builder.program_words.insert(
                    builder.program_words.end(),
                    {7, 6, op_rounded_box, test::bits(r.w), test::bits(r.h), test::bits(box_radius),
                     test::bits(box_radius), test::bits(box_radius), test::bits(box_radius),
                     op_fill, test::packed(r.colour), op_stroke, test::packed(border_colour),
                     test::bits(1.0f), test::bits(-0.5f)});
                // The quad reaches one pixel past the outline for its anti-aliased edge.
                constexpr float m = 1.0f;
                builder.command(1);
                builder.quad(r.x - m, r.y - m, r.x + r.w + m, r.y + r.h + m, {255, 255, 255, 255},
                             paint, -r.w * 0.5f - m, -r.h * 0.5f - m, r.w * 0.5f + m,
                             r.h * 0.5f + m);
            } else {
                builder.command(0);
                builder.quad(r.x, r.y, r.x + r.w, r.y + r.h, r.colour);
            }
        }
        layer = builder.build();
        frame.layers = builder.commands.empty() ? nullptr : &layer;
        frame.layer_count = builder.commands.empty() ? 0 : 1;
        frame.textures = &texture;
        frame.texture_count = 1;
        frame.width = scene_width;
        frame.height = scene_height;
        frame.clear = 1;
        frame.clear_color = test::packed({0, 0, 0, 255});
    }
    SceneFrame(const SceneFrame&) = delete;
    SceneFrame& operator=(const SceneFrame&) = delete;
};

// 64-bit FNV-1a over the frame's bytes.
inline uint64_t frame_hash(const std::vector<uint8_t>& pixels) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : pixels)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

} // namespace cobrin::bench
