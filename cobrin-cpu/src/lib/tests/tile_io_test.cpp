// Tile loads and stores in either byte order: every width up to and around a vector of eight
// pixels and a tile of 64, rows at unaligned, padded and negative strides; tiles that nothing
// touches, written straight to the output, beside drawn ones.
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

// Pixel columns x0 to x1 - 1 and rows y0 to y1 - 1.
struct Box {
    int32_t x0, y0, x1, y1;

    bool holds(int32_t x, int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// One translucent quad over `box` (the whole frame of width x height unless given), blended over
// the cleared or the loaded pixels; an empty box makes a frame without layers.
struct QuadFrame {
    cbr_draw_cmd command{};
    std::vector<cbr_vertex> vertices;
    std::vector<uint32_t> indices{0, 1, 2, 0, 2, 3};
    std::vector<uint32_t> triangle_commands{0, 0};
    const uint8_t white[4] = {255, 255, 255, 255};
    cbr_texture texture{white, 1, 1, 4, 0, 0, 0};
    cbr_layer layer{};
    cbr_frame frame{};

    QuadFrame(int32_t width, int32_t height, bool clear)
        : QuadFrame(width, height, clear, {0, 0, width, height}) {}
    QuadFrame(int32_t width, int32_t height, bool clear, Box box) {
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
        const auto x0 = static_cast<float>(box.x0), y0 = static_cast<float>(box.y0);
        const auto x1 = static_cast<float>(box.x1), y1 = static_cast<float>(box.y1);
        const float xy[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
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
        const bool drawn = box.x0 < box.x1 && box.y0 < box.y1;
        frame.layers = drawn ? &layer : nullptr;
        frame.layer_count = drawn ? 1 : 0;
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

// A frame of width x height in a buffer of noise: row 0 `offset` bytes past a cache line
// boundary, rows `stride` bytes apart, every pixel a different start_pixel.
struct Output {
    static constexpr size_t line_bytes = 64;
    int32_t width, height, stride;
    std::vector<uint8_t> bytes;
    size_t first;

    Output(int32_t w, int32_t h, int32_t s, size_t offset)
        : width(w), height(h), stride(s),
          bytes(step() * static_cast<size_t>(h) + 2 * line_bytes + 64, noise) {
        const auto base = reinterpret_cast<uintptr_t>(bytes.data());
        first = line_bytes - base % line_bytes + offset + (s < 0 ? step() * (h - 1) : 0);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                put(bytes, x, y, start_pixel(x, y));
    }
    size_t step() const { return static_cast<size_t>(stride < 0 ? -int64_t{stride} : stride); }
    uint8_t* pixels() { return bytes.data() + first; }
    void put(std::vector<uint8_t>& into, int32_t x, int32_t y, Rgba c) const {
        const int64_t at = static_cast<int64_t>(first) + int64_t{y} * stride + 4 * x;
        for (int i = 0; i < 4; ++i)
            into[static_cast<size_t>(at) + i] = c[i];
    }
    // The buffer after drawing the quad frame over `quad`.
    std::vector<uint8_t> expected(bool bgra, bool clear, const Box& quad) const {
        std::vector<uint8_t> out = bytes;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                // The renderer's R, G, B, A view of the starting pixel.
                Rgba start = clear ? clear_colour : start_pixel(x, y);
                if (bgra && !clear)
                    start = swapped(start);
                Rgba pixel = quad.holds(x, y) ? blend(quad_colour, start) : start;
                put(out, x, y, bgra ? swapped(pixel) : pixel);
            }
        return out;
    }
};

// Tiles that no primitive touches take the clear colour, or keep their bytes when loading, while
// their neighbours are drawn: frames that end in partial tiles, rows that do and do not start on
// a vector boundary, and one thread as well as several.
TEST(TileLoadStore, EmptyTilesBesideDrawnOnes) {
    struct Case {
        int32_t width, height;
        Box quad;
    };
    const Case cases[] = {
        {200, 130, {70, 10, 150, 75}}, // drawn tiles 1, 2, 5, 6 of 4 x 3; the last column 8 wide
        {128, 64, {64, 0, 128, 64}},   // tile 0 empty, tile 1 drawn whole
        {65, 1, {0, 0, 10, 1}},        // tile 1, one pixel wide, empty
        {300, 70, {250, 66, 260, 70}}, // only the last row of tiles, 6 high, drawn in part
        {130, 70, {0, 0, 0, 0}},       // nothing drawn: no layers at all
    };
    for (const int32_t threads : {1, 3}) {
        cbr_context* context = cbr_create(threads);
        for (const Case& c : cases) {
            const int32_t tight = 4 * c.width;
            const int32_t padded = (tight + 63) / 64 * 64;
            for (int32_t stride : {tight, tight + 13, padded, -padded, -(tight + 4)})
                // Rows that start on and off 16- and 32-byte boundaries.
                for (size_t offset : {0, 4, 8, 16, 20, 28})
                    for (int32_t bgra : {0, 1})
                        for (bool clear : {false, true}) {
                            Output out(c.width, c.height, stride, offset);
                            const std::vector<uint8_t> expected = out.expected(bgra, clear, c.quad);
                            QuadFrame f(c.width, c.height, clear, c.quad);
                            ASSERT_EQ(cbr_render(context, &f.frame, out.pixels(), stride, bgra), 1);
                            ASSERT_EQ(out.bytes, expected)
                                << threads << " threads, " << c.width << " x " << c.height
                                << ", stride " << stride << ", offset " << offset << ", bgra "
                                << bgra << ", clear " << clear;
                        }
        }
        cbr_destroy(context);
    }
}

} // namespace
} // namespace cobrin::test
