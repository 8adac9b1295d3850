// Whole frames through the C interface: triangles set up, binned, scanned for occlusion, drawn
// and stored, on one thread and on several.
#include "host_frame.h"

#include "cobrin_cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace cobrin::test {
namespace {

constexpr uint8_t noise = 0x5C;

struct Context {
    cbr_context* context;
    explicit Context(int32_t threads) : context(cbr_create(threads)) {}
    ~Context() { cbr_destroy(context); }
};

// Pixels with a margin of noise around the frame and at the end of every row.
struct Image {
    int32_t width, height, stride;
    std::vector<uint8_t> bytes;
    static constexpr int32_t margin = 64;

    Image(int32_t w, int32_t h) : width(w), height(h), stride(w * 4 + 8) {
        bytes.assign(static_cast<size_t>(2 * margin + stride * h), noise);
    }
    uint8_t* first_row() { return bytes.data() + margin; }
    Rgba at(int32_t x, int32_t y) const {
        const uint8_t* p = bytes.data() + margin + y * stride + 4 * x;
        return {p[0], p[1], p[2], p[3]};
    }
    void set(int32_t x, int32_t y, Rgba c) {
        uint8_t* p = first_row() + y * stride + 4 * x;
        for (int i = 0; i < 4; ++i)
            p[i] = c[i];
    }
    bool in_frame(size_t offset) const {
        if (offset < size_t{margin} || offset >= size_t{margin} + size_t(stride) * height)
            return false;
        return (offset - margin) % stride < size_t(width) * 4;
    }
};

// Empty when every frame pixel is what `expected` says (no value: anything goes) and every byte
// outside the frame is untouched noise; else the first difference.
std::string image_difference(const Image& image,
                             const std::function<std::optional<Rgba>(int32_t, int32_t)>& expected) {
    for (size_t i = 0; i < image.bytes.size(); ++i)
        if (!image.in_frame(i) && image.bytes[i] != noise)
            return "byte " + std::to_string(i) + " outside the frame was written";
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            const std::optional<Rgba> want = expected(x, y);
            const Rgba got = image.at(x, y);
            if (want && got != *want) {
                std::ostringstream text;
                text << "pixel (" << x << ", " << y << "): " << std::hex << packed(got)
                     << ", expected " << packed(*want);
                return text.str();
            }
        }
    }
    return {};
}

// Frame texture 0: one opaque white texel, so kind-0 quads are constant colours.
const uint8_t white_texel[4] = {255, 255, 255, 255};

struct Frame {
    std::vector<cbr_layer> layers;
    std::vector<cbr_texture> textures{{white_texel, 1, 1, 4, 0, 0, 0}};
    cbr_frame frame{};

    const cbr_frame* of(const std::vector<LayerBuilder>& builders, int32_t width, int32_t height,
                        bool clear, Rgba clear_color) {
        layers.clear();
        for (const LayerBuilder& b : builders)
            layers.push_back(b.build());
        frame.layers = layers.data();
        frame.layer_count = static_cast<uint32_t>(layers.size());
        frame.textures = textures.data();
        frame.texture_count = static_cast<uint32_t>(textures.size());
        frame.width = width;
        frame.height = height;
        frame.clear = clear ? 1 : 0;
        frame.clear_color = packed(clear_color);
        return &frame;
    }
};

int render(Context& c, Frame& f, const std::vector<LayerBuilder>& layers, Image& image, bool clear,
           Rgba clear_color, int32_t bgra = 0) {
    return cbr_render(c.context, f.of(layers, image.width, image.height, clear, clear_color),
                      image.first_row(), image.stride, bgra);
}

constexpr Rgba clear_colour = {10, 20, 30, 255};
constexpr Rgba stale_colour = {0x11, 0x22, 0x33, 0xFF};

// Fills every tile buffer of the context with stale_colour, so that a tile that is neither
// cleared, loaded nor fully covered shows it.
void leave_stale_tiles(Context& c, int32_t width, int32_t height) {
    LayerBuilder layer(width, height);
    layer.command(0);
    layer.quad(0, 0, static_cast<float>(width), static_cast<float>(height), stale_colour);
    Image image(width, height);
    Frame f;
    ASSERT_EQ(render(c, f, {layer}, image, true, clear_colour), 1);
    ASSERT_EQ(image.at(width - 1, height - 1), stale_colour);
}

TEST(FrameRender, LaterOpaqueRectangleHidesEarlierWork) {
    const Rgba red = {255, 0, 0, 255}, green = {0, 255, 0, 120}, blue = {0, 0, 255, 255};
    for (int32_t bgra : {0, 1}) {
        Context c(1);
        LayerBuilder layer(100, 70);
        layer.command(0);
        layer.quad(0, 0, 100, 70, red);
        layer.command(0);
        layer.quad(10, 10, 90, 60, green);
        layer.command(0);
        layer.quad(0, 0, 100, 70, blue);
        Image image(100, 70);
        Frame f;
        ASSERT_EQ(render(c, f, {layer}, image, true, clear_colour, bgra), 1);
        const Rgba expected = bgra ? Rgba{255, 0, 0, 255} : blue;
        EXPECT_EQ(image_difference(image, [&](int32_t, int32_t) { return expected; }), "")
            << "bgra " << bgra;
    }
}

TEST(FrameRender, TranslucentQuadsBlendOverLoadedPixelsInEitherByteOrder) {
    const Rgba green = {0, 200, 40, 100};
    for (int32_t bgra : {0, 1}) {
        Context c(3);
        LayerBuilder layer(100, 70);
        layer.command(0);
        layer.quad(3, 5, 97, 66, green);
        Image image(100, 70);
        Image before(100, 70);
        for (int32_t y = 0; y < 70; ++y)
            for (int32_t x = 0; x < 100; ++x) {
                const Rgba c0 = {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 3),
                                 static_cast<uint8_t>(x + y), static_cast<uint8_t>(x * y)};
                image.set(x, y, c0);
                before.set(x, y, c0);
            }
        Frame f;
        ASSERT_EQ(render(c, f, {layer}, image, false, clear_colour, bgra), 1);
        EXPECT_EQ(image_difference(image,
                                   [&](int32_t x, int32_t y) {
                                       Rgba old = before.at(x, y);
                                       if (x < 3 || x >= 97 || y < 5 || y >= 66)
                                           return old;
                                       if (bgra)
                                           std::swap(old[0], old[2]);
                                       Rgba out = blend(green, old);
                                       if (bgra)
                                           std::swap(out[0], out[2]);
                                       return out;
                                   }),
                  "")
            << "bgra " << bgra;
    }
}

// Primitives that must not end the occlusion scan: the tiles are cleared, so the stale contents
// of the tile buffers never show.
TEST(FrameRender, PrimitivesThatDoNotCoverATileLeaveItCleared) {
    const Rgba opaque = {200, 100, 50, 255};
    struct Case {
        const char* name;
        std::function<void(LayerBuilder&)> build;
        std::function<std::optional<Rgba>(int32_t, int32_t)> expected;
    } cases[] = {
        {"vertex alpha below 255",
         [](LayerBuilder& l) {
             l.command(0);
             l.quad(0, 0, 128, 128, {200, 100, 50, 250});
         },
         [](int32_t, int32_t) {
             return blend({200, 100, 50, 250}, clear_colour);
         }},
        {"clip shape over the left half",
         [&](LayerBuilder& l) {
             // A Box 128 wide centred on x = 0: pixels left of 63 are inside.
             l.clip_words = {3, bits(0.0f), bits(64.0f), 2, bits(128.0f), bits(1000.0f)};
             l.command(0).clip_shape = 0;
             l.quad(0, 0, 128, 128, opaque);
         },
         [&](int32_t x, int32_t) -> std::optional<Rgba> {
             if (x < 63)
                 return opaque;
             if (x > 64)
                 return clear_colour;
             return std::nullopt;
         }},
        {"one pixel row short",
         [&](LayerBuilder& l) {
             l.command(0);
             l.quad(0, 0, 128, 127, opaque);
         },
         [&](int32_t, int32_t y) { return y == 127 ? clear_colour : opaque; }},
        {"one corner pixel short",
         [&](LayerBuilder& l) {
             // The left edge leans right towards the bottom: column 0 from row 64 down is
             // outside, although the box still holds the whole frame.
             l.command(0);
             l.quad_corners({0, 0, 128, 0, 128, 128, 1, 128}, opaque, 0, 0, 0, 1, 1);
         },
         [&](int32_t x, int32_t y) { return x == 0 && y >= 64 ? clear_colour : opaque; }},
        {"region mask",
         [&](LayerBuilder& l) {
             l.region_mask = 0x0F0F0F0F0F0F0F0Full; // the left half of every cell row
             l.command(0);
             l.quad(0, 0, 128, 128, opaque);
         },
         [&](int32_t x, int32_t) { return x < 64 ? opaque : clear_colour; }},
    };
    for (const Case& k : cases) {
        Context c(1);
        leave_stale_tiles(c, 128, 128);
        LayerBuilder layer(128, 128);
        k.build(layer);
        Image image(128, 128);
        Frame f;
        ASSERT_EQ(render(c, f, {layer}, image, true, clear_colour), 1);
        EXPECT_EQ(image_difference(image, k.expected), "") << k.name;
    }
}

TEST(FrameRender, GlyphQuadsNeverEndTheScan) {
    // An opaque colour over a glyph texture whose single value lies below the ramp: the tile is
    // cleared and the glyph draws nothing.
    Context c(1);
    leave_stale_tiles(c, 128, 128);
    const uint8_t glyph_texel = 0;
    LayerBuilder layer(128, 128);
    layer.command(2);
    layer.quad(0, 0, 128, 128, {255, 255, 255, 255}, 1);
    Frame f;
    f.textures.push_back({&glyph_texel, 1, 1, 1, 1, 1, 0});
    Image image(128, 128);
    ASSERT_EQ(render(c, f, {layer}, image, true, clear_colour), 1);
    EXPECT_EQ(image_difference(image, [](int32_t, int32_t) { return clear_colour; }), "");
}

constexpr uint32_t op_rounded_box = 3, op_fill = 300;

TEST(FrameRender, RoundedBoxShapesEndTheScanOnlyWhereTheyCoverTheTile) {
    // A constant-paint rounded box centred on the frame, filled opaque; u, v = pixel - (64, 64).
    const Rgba fill = {0, 128, 255, 255};
    for (float size : {400.0f, 100.0f}) {
        Context c(1);
        leave_stale_tiles(c, 128, 128);
        LayerBuilder layer(128, 128);
        layer.program_words = {7,          2,          op_rounded_box, bits(size),
                               bits(size), bits(4.0f), bits(4.0f),     bits(4.0f),
                               bits(4.0f), op_fill,    packed(fill)};
        layer.command(1);
        layer.quad(0, 0, 128, 128, {255, 255, 255, 255}, 0, -64, -64, 64, 64);
        Frame f;
        Image image(128, 128);
        ASSERT_EQ(render(c, f, {layer}, image, true, clear_colour), 1);
        const float half = size * 0.5f;
        EXPECT_EQ(image_difference(image,
                                   [&](int32_t x, int32_t y) -> std::optional<Rgba> {
                                       const float dx = std::abs(x + 0.5f - 64.0f);
                                       const float dy = std::abs(y + 0.5f - 64.0f);
                                       if (dx < half - 5.0f && dy < half - 5.0f)
                                           return fill;
                                       if (dx > half + 1.0f || dy > half + 1.0f)
                                           return clear_colour;
                                       return std::nullopt;
                                   }),
                  "")
            << "box " << size;
    }
}

constexpr uint32_t op_circle = 1, op_arc = 4, op_pie = 5, op_grain = 306;

// Shape programs under mappings that the constant-paint shortcut cannot bound: sheared pixel
// steps, and arcs and pies whose (s, c) is no unit direction. Each frame must render exactly as
// on the general path (the same program with a transparent Grain, which draws nothing but rules
// the shortcut out): no tile is taken as covered where the shape leaves part of it uncovered, so
// every pixel outside the shape keeps the cleared or the loaded colour, whatever a tile buffer
// held before, and the border is the general shader's.
TEST(FrameRender, ShapesTheShortcutCannotBoundRenderAsOnTheGeneralPath) {
    const int32_t size = 256;
    const Rgba fill = {0, 128, 255, 255};
    struct Case {
        const char* name;
        float a, b, c, d; // program-space step per pixel in x, then in y
        std::vector<uint32_t> shape;
    };
    const Case cases[] = {
        // Radii at which tiles whose centre lies deep enough inside have corners outside.
        {"circle r 105, sheared (1, 0) and (0.6, 0.8)", 1, 0, 0.6f, 0.8f, {op_circle, bits(105)}},
        {"circle r 165, sheared (1, 0) and (0.6, 0.8)", 1, 0, 0.6f, 0.8f, {op_circle, bits(165)}},
        {"circle r 105, 60 degree rhombus", 1, 0, 0.5f, 0.8660254f, {op_circle, bits(105)}},
        {"circle r 175, du/dx = du/dy = 1", 1, 0, 1, 0, {op_circle, bits(175)}},
        {"pie with (s, c) 2.5 times a unit direction", 1, 0, 0, 1,
         {op_pie, bits(1.5f), bits(2.0f), bits(400)}},
        {"pie with a negative sine", 1, 0, 0, 1, {op_pie, bits(-0.6f), bits(0.8f), bits(400)}},
        {"arc with (s, c) half a unit direction", 1, 0, 0, 1,
         {op_arc, bits(0.3f), bits(0.4f), bits(120), bits(40)}},
        {"arc with a negative sine", 1, 0, 0, 1,
         {op_arc, bits(-0.6f), bits(-0.8f), bits(120), bits(40)}},
    };
    auto loaded = [](int32_t x, int32_t y) {
        return Rgba{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 77, 255};
    };
    auto render_case = [&](Context& c, const Case& k, bool clear, bool general) {
        // u, v = the steps applied to the pixel position relative to the frame centre.
        auto uv = [&](float x, float y) {
            const float dx = x - 128.0f, dy = y - 128.0f;
            return std::array<float, 2>{k.a * dx + k.c * dy, k.b * dx + k.d * dy};
        };
        LayerBuilder layer(size, size);
        layer.program_words = {static_cast<uint32_t>(k.shape.size()), general ? 4u : 2u};
        layer.program_words.insert(layer.program_words.end(), k.shape.begin(), k.shape.end());
        layer.program_words.insert(layer.program_words.end(), {op_fill, packed(fill)});
        if (general)
            layer.program_words.insert(layer.program_words.end(), {op_grain, 0});
        layer.command(1);
        const std::array<float, 8> corners = {0, 0, 256, 0, 256, 256, 0, 256};
        std::array<float, 8> coordinates;
        for (int i = 0; i < 4; ++i) {
            const auto p = uv(corners[2 * i], corners[2 * i + 1]);
            coordinates[2 * i] = p[0];
            coordinates[2 * i + 1] = p[1];
        }
        layer.quad_mapped(corners, coordinates, {255, 255, 255, 255}, 0);
        Image image(size, size);
        for (int32_t y = 0; y < size; ++y)
            for (int32_t x = 0; x < size; ++x)
                image.set(x, y, loaded(x, y));
        Frame f;
        EXPECT_EQ(render(c, f, {layer}, image, clear, clear_colour), 1);
        return image;
    };
    for (int32_t threads : {1, 4}) {
        Context c(threads);
        for (const Case& k : cases) {
            for (bool clear : {true, false}) {
                SCOPED_TRACE(std::string(k.name) + (clear ? ", cleared, " : ", loaded, ") +
                             std::to_string(threads) + " threads");
                leave_stale_tiles(c, size, size);
                const Image general = render_case(c, k, clear, true);
                leave_stale_tiles(c, size, size);
                const Image image = render_case(c, k, clear, false);
                EXPECT_EQ(image_difference(image,
                                           [&](int32_t x, int32_t y) { return general.at(x, y); }),
                          "");
                // The shape leaves a good part of the frame, and covers one.
                int background = 0, filled = 0;
                for (int32_t y = 0; y < size; ++y)
                    for (int32_t x = 0; x < size; ++x) {
                        background += general.at(x, y) == (clear ? clear_colour : loaded(x, y));
                        filled += general.at(x, y) == fill;
                    }
                EXPECT_GT(background, 2000);
                EXPECT_GT(filled, 2000);
            }
        }
    }
}

TEST(FrameRender, SubmissionOrderHoldsAcrossChunks) {
    // One thread: chunks of 256 triangles. The layer's triangles 0 and 1 cover the frame in red;
    // degenerate triangles fill chunk 0; chunk 1 blends green over it, then covers it in blue
    // and blends white over that; the second layer is drawn after all of it.
    const Rgba red = {255, 0, 0, 255}, green = {0, 255, 0, 128}, blue = {0, 0, 255, 255},
               white = {255, 255, 255, 64}, black = {0, 0, 0, 100};
    Context c(1);
    LayerBuilder first(96, 80);
    first.command(0);
    first.quad(0, 0, 96, 80, red);
    first.command(0);
    first.degenerate_triangles(253);
    first.command(0);
    first.quad(0, 0, 96, 40, green); // triangles 255 and 256: one in each chunk, never merged
    first.command(0);
    first.quad(0, 40, 96, 80, blue);
    first.command(0);
    first.quad(0, 40, 96, 80, white);
    LayerBuilder second(96, 80);
    second.command(0);
    second.quad(0, 0, 48, 80, black);
    Frame f;
    Image image(96, 80);
    ASSERT_EQ(render(c, f, {first, second}, image, true, clear_colour), 1);
    EXPECT_EQ(image_difference(image,
                               [&](int32_t x, int32_t y) {
                                   Rgba out = y < 40 ? blend(green, red) : blend(white, blue);
                                   return x < 48 ? blend(black, out) : out;
                               }),
              "");
}

// Layers that declare far more triangles than their arrays hold: only what the arrays hold is
// drawn, in submission order, and the frame renders in the time its data takes.
TEST(FrameRender, TrianglesBeyondTheArraysDrawNothing) {
    const int32_t width = 96, height = 80;
    const Rgba red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 128},
               white = {255, 255, 255, 255};
    LayerBuilder background(width, height);
    background.command(0);
    background.quad(0, 0, 96, 80, red);
    // Positions 2^32 - 6 onwards: triangles 2 and 3 wrap to positions 0 to 5, the green quad.
    LayerBuilder wrapped(width, height);
    wrapped.command(0);
    wrapped.quad(0, 0, 48, 80, green);
    // triangle_commands far longer than the index stream, which holds one quad.
    LayerBuilder long_commands(width, height);
    long_commands.command(0);
    long_commands.quad(60, 50, 90, 70, white);
    long_commands.triangle_commands.resize(3000, 0);
    LayerBuilder last(width, height);
    last.command(0);
    last.quad(0, 0, 96, 40, blue);

    std::vector<cbr_layer> layers;
    cbr_layer empty{};
    empty.index_count = 0xFFFFFFFF;
    empty.region_mask = ~uint64_t{0};
    empty.clip_rect[2] = empty.clip_rect[3] = INT32_MAX;
    layers.push_back(empty);
    layers.push_back(background.build());
    layers.push_back(wrapped.build());
    layers.back().first_index = 0xFFFFFFFA;
    layers.push_back(long_commands.build());
    layers.push_back(empty);
    for (cbr_layer& layer : layers)
        layer.index_count = 0xFFFFFFFF;
    layers.push_back(last.build());
    Frame f;
    f.frame = {layers.data(), static_cast<uint32_t>(layers.size()), {}, f.textures.data(),
               static_cast<uint32_t>(f.textures.size()), width, height, 1, packed(clear_colour),
               {}};
    for (int32_t threads : {1, 4}) {
        Context c(threads);
        Image image(width, height);
        ASSERT_EQ(cbr_render(c.context, &f.frame, image.first_row(), image.stride, 0), 1);
        EXPECT_EQ(image_difference(image,
                                   [&](int32_t x, int32_t y) {
                                       Rgba out = x < 48 ? green : red;
                                       if (x >= 60 && x < 90 && y >= 50 && y < 70)
                                           out = white;
                                       return y < 40 ? blend(blue, out) : out;
                                   }),
                  "")
            << threads << " threads";
    }
}

// 12 threads cut 20 000 quads into 96 chunks, each with a list for both tiles of the frame: more
// than the tile loop reads at a time. Small translucent quads everywhere, and an opaque quad over
// the whole frame in chunk 1 (found past the first lists read), or in chunk 93: in order, the
// same bytes as on one thread, whose 8 chunks the tile loop reads at once.
TEST(FrameRender, ManyChunksPerTileDrawInSubmissionOrder) {
    const int32_t width = 128, height = 64;
    for (const int cover_at : {-1, 400, 19500}) {
        std::mt19937 random(5);
        LayerBuilder layer(width, height);
        layer.command(0);
        for (int n = 0; n < 20000; ++n) {
            if (n == cover_at) {
                layer.quad(0, 0, 128, 64, {200, 100, 50, 255});
                continue;
            }
            const auto x = static_cast<float>(random() % 120), y = static_cast<float>(random() % 56);
            const uint8_t r = static_cast<uint8_t>(random());
            layer.quad(x, y, x + 8.5f, y + 7.0f,
                       {r, static_cast<uint8_t>(255 - r), static_cast<uint8_t>(random()), 90});
        }
        Frame f;
        Image reference(width, height), image(width, height);
        Context one(1), many(12);
        ASSERT_EQ(render(one, f, {layer}, reference, true, clear_colour), 1);
        ASSERT_EQ(render(many, f, {layer}, image, true, clear_colour), 1);
        EXPECT_EQ(image.bytes, reference.bytes) << "cover at quad " << cover_at;
        EXPECT_NE(reference.at(64, 32), clear_colour);
    }
}

// A busy frame of every paint class renders to the same bytes on one thread and on several.
TEST(FrameRender, ThreadCountDoesNotChangeThePixels) {
    const int32_t width = 203, height = 150;
    std::mt19937 random(3);
    auto coordinate = [&](int32_t size) {
        return static_cast<float>(static_cast<int32_t>(random() % (size + 40)) - 20) +
               static_cast<float>(random() % 4) * 0.25f;
    };
    auto colour = [&] {
        return Rgba{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                    static_cast<uint8_t>(random()),
                    static_cast<uint8_t>(random() % 3 == 0 ? 255 : random())};
    };
    const uint8_t checker[16] = {255, 0, 0,   255, 0,   255, 0,   255,
                                 0,   0, 255, 128, 255, 255, 255, 255};
    const uint8_t glyph[4] = {0, 90, 180, 255};
    LayerBuilder layer(width, height);
    layer.program_words = {7,           2,          op_rounded_box, bits(30.0f),
                           bits(20.0f), bits(5.0f), bits(5.0f),     bits(5.0f),
                           bits(5.0f),  op_fill,    0xC0FFA040u};
    layer.clip_words = {
        7,           bits(100.0f), bits(75.0f), op_rounded_box, bits(150.0f), bits(110.0f),
        bits(20.0f), bits(20.0f),  bits(20.0f), bits(20.0f)};
    for (int n = 0; n < 700; ++n) {
        const int kind = n % 3;
        cbr_draw_cmd& cmd = layer.command(kind);
        if (n % 5 == 0)
            cmd.clip_shape = 0;
        if (kind == 0)
            cmd.texture_slot = n % 2; // white, or the 2 x 2 texture
        float x0 = coordinate(width), y0 = coordinate(height);
        float x1 = x0 + 1.0f + static_cast<float>(random() % 70);
        float y1 = y0 + 1.0f + static_cast<float>(random() % 50);
        if (kind == 1)
            layer.quad(x0, y0, x1, y1, colour(), 0, -(x1 - x0) * 0.5f, -(y1 - y0) * 0.5f,
                       (x1 - x0) * 0.5f, (y1 - y0) * 0.5f);
        else
            layer.quad(x0, y0, x1, y1, colour(), 2, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    Frame f;
    f.textures.push_back({checker, 2, 2, 8, 0, 1, 0});
    f.textures.push_back({glyph, 2, 2, 2, 1, 1, 0});
    Image reference(width, height);
    {
        Context one(1);
        ASSERT_EQ(render(one, f, {layer}, reference, true, clear_colour), 1);
    }
    for (int32_t threads : {2, 4, 7}) {
        Context many(threads);
        for (int repeat = 0; repeat < 2; ++repeat) {
            Image image(width, height);
            ASSERT_EQ(render(many, f, {layer}, image, true, clear_colour), 1);
            ASSERT_EQ(image.bytes, reference.bytes) << threads << " threads";
        }
    }
    // The frame is not trivial: several colours made it to the pixels.
    EXPECT_NE(reference.at(100, 75), clear_colour);
}

} // namespace
} // namespace cobrin::test
