// Tile loads and stores in either byte order: every width up to and around a vector of eight
// pixels and a tile of 64, rows at unaligned, padded and negative strides.
#include "host_frame.h"

#include "cobrin_cpu.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace cobrin::test {
namespace {

Rgba swapped(Rgba c) {
    return {c[2], c[1], c[0], c[3]};
}

// A different value in every byte of the frame.
Rgba start_pixel(int32_t x, int32_t y) {
    return {static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(x * 5 + y * 101 + 1),
            static_cast<uint8_t>(x * 73 + y * 3 + 2), static_cast<uint8_t>(x * 13 + y * 59 + 3)};
}

constexpr uint8_t noise = 0xA7;
constexpr Rgba quad_colour = {200, 40, 90, 100};
constexpr Rgba clear_colour = {9, 120, 250, 77};

// One translucent quad over the whole frame of width x height, blended over the cleared or the
// loaded pixels.
struct QuadFrame {
    cbr_draw_cmd command{};
    std::vector<cbr_vertex> vertices;
    std::vector<uint32_t> indices{0, 1, 2, 0, 2, 3};
    std::vector<uint32_t> triangle_commands{0, 0};
    const uint8_t white[4] = {255, 255, 255, 255};
    cbr_texture texture{white, 1, 1, 4, 0, 0, 0};
    cbr_layer layer{};
    cbr_frame frame{};

    QuadFrame(int32_t width, int32_t height, bool clear) {
        const auto w = static_cast<float>(width), h = static_cast<float>(height);
        for (float& s : command.color_scale)
            s = 1.0f;
        command.clip_size[0] = w;
        command.clip_size[1] = h;
        command.transform[0] = 2.0f / w;
        command.transform[5] = -2.0f / h;
        command.transform[12] = -1.0f;
        command.transform[13] = 1.0f;
        command.transform[15] = 1.0f;
        command.clip_shape = -1;
        const float xy[8] = {0, 0, w, 0, w, h, 0, h};
        for (int k = 0; k < 4; ++k) {
            cbr_vertex v{};
            v.x = xy[2 * k];
            v.y = xy[2 * k + 1];
            for (int i = 0; i < 4; ++i)
                v.color[i] = quad_colour[i];
            vertices.push_back(v);
        }
        layer.commands = {&command, sizeof command};
        layer.triangle_commands = {triangle_commands.data(), 4 * triangle_commands.size()};
        layer.indices0 = {indices.data(), 4 * indices.size()};
        layer.vertices0 = {vertices.data(), sizeof(cbr_vertex) * vertices.size()};
        layer.index_count = 6;
        layer.clip_rect[2] = layer.clip_rect[3] = INT32_MAX;
        layer.region_mask = ~uint64_t{0};
        frame.layers = &layer;
        frame.layer_count = 1;
        frame.textures = &texture;
        frame.texture_count = 1;
        frame.width = width;
        frame.height = height;
        frame.clear = clear ? 1 : 0;
        frame.clear_color = clear_colour[0] | clear_colour[1] << 8 | clear_colour[2] << 16 |
                            static_cast<uint32_t>(clear_colour[3]) << 24;
    }
};

TEST(TileLoadStore, EveryWidthAndStrideInEitherByteOrder) {
    cbr_context* context = cbr_create(2);
    const int32_t height = 3;
    for (int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 63, 64, 65, 130}) {
        const int32_t tight = 4 * width;
        for (int32_t stride : {tight, tight + 1, tight + 13, -(tight + 3)}) {
            for (int32_t bgra : {0, 1}) {
                for (bool clear : {false, true}) {
                    // Row y at first + y * stride, with noise before, between and after rows.
                    const int32_t step = stride < 0 ? -stride : stride;
                    std::vector<uint8_t> bytes(size_t(step) * height + 64, noise);
                    const size_t first = 32 + (stride < 0 ? size_t(step) * (height - 1) : 0);
                    auto at = [&](int32_t x, int32_t y) {
                        return first + static_cast<int64_t>(y) * stride + 4 * x;
                    };
                    for (int32_t y = 0; y < height; ++y)
                        for (int32_t x = 0; x < width; ++x) {
                            const Rgba c = start_pixel(x, y);
                            for (int i = 0; i < 4; ++i)
                                bytes[at(x, y) + i] = c[i];
                        }
                    QuadFrame f(width, height, clear);
                    ASSERT_EQ(cbr_render(context, &f.frame, bytes.data() + first, stride, bgra), 1);

                    std::vector<uint8_t> expected(bytes.size(), noise);
                    for (int32_t y = 0; y < height; ++y)
                        for (int32_t x = 0; x < width; ++x) {
                            // The buffer holds B, G, R, A when bgra is set; the clear colour is
                            // always R, G, B, A.
                            Rgba start = clear ? clear_colour : start_pixel(x, y);
                            if (bgra && !clear)
                                start = swapped(start);
                            Rgba out = blend(quad_colour, start);
                            if (bgra)
                                out = swapped(out);
                            for (int i = 0; i < 4; ++i)
                                expected[at(x, y) + i] = out[i];
                        }
                    ASSERT_EQ(bytes, expected) << "width " << width << ", stride " << stride
                                               << ", bgra " << bgra << ", clear " << clear;
                }
            }
        }
    }
    cbr_destroy(context);
}

} // namespace
} // namespace cobrin::test
