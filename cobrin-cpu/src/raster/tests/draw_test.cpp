#include "raster/draw.h"

#include "raster/pixel_group.h"
#include "raster/primitive.h"
#include "reference_blend.h"
#include "shade/shader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace cobrin {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}
uint32_t bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

struct Tile {
    alignas(64) std::array<uint32_t, 4096> pixels;
    Tile() {
        // Every pixel different, alpha included, so that a write or a blend shows.
        for (uint32_t i = 0; i < 4096; ++i)
            pixels[i] = (i + 1) * 2654435761u ^ 0x5A5A5A5Au;
    }
    uint32_t at(int32_t x, int32_t y) const { return pixels[y * 64 + x]; }
};

// The expected value of a tile pixel from its old value; no value where any value will do.
using Expected = std::function<std::optional<uint32_t>(int32_t x, int32_t y, uint32_t old)>;

// Empty when every pixel of the tile (tile coordinates) is what `expected` says, else the first
// difference.
std::string tile_difference(const Tile& got, const Tile& before, const Expected& expected) {
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            const std::optional<uint32_t> expect = expected(x, y, before.at(x, y));
            if (!expect)
                continue;
            const uint32_t want = *expect;
            if (got.at(x, y) != want) {
                std::ostringstream text;
                text << "pixel (" << x << ", " << y << "): 0x" << std::hex << got.at(x, y)
                     << ", expected 0x" << want << " (was 0x" << before.at(x, y) << ")";
                return text.str();
            }
        }
    }
    return {};
}

// One layer of a frame, its words and textures, and a tile to draw into. Every draw is also
// made through the tile loop's entry (draw_in_tile) into a second tile, which must come out the
// same.
struct Scene {
    std::vector<uint32_t> program_words;
    std::vector<uint32_t> clip_words;
    cbr_draw_cmd command{};
    LayerState layer{};
    int32_t width = 128, height = 128;
    Tile tile;
    Tile tile_loop;
    const Tile before;

    Scene() {
        command.clip_shape = -1;
        for (cbr_texture& t : layer.textures)
            t = shade::default_texture();
        layer.region_mask = ~uint64_t{0};
    }

    // The primitive notes whether its command names a clip shape, as setup does.
    void draw(Primitive prim, int32_t tx0 = 0, int32_t ty0 = 0) {
        prim.clip_named = command.clip_shape >= 0 ? 1 : 0;
        layer.commands = {&command, 1};
        layer.program_words = {program_words.data(), program_words.size()};
        layer.clip_words = {clip_words.data(), clip_words.size()};
        const FrameState frame{&layer, 1, width, height, (width + 63) / 64, (height + 63) / 64};
        draw_primitive(frame, prim, tile.pixels.data(), tx0, ty0);
        draw_in_tile(frame, prim, tile_loop.pixels.data(), tx0, ty0);
    }
    std::string difference(const Expected& expected) const {
        const std::string entries = tile_difference(
            tile_loop, before, [&](int32_t x, int32_t y, uint32_t) { return tile.at(x, y); });
        if (!entries.empty())
            return "draw_in_tile differs from draw_primitive at " + entries;
        return tile_difference(tile, before, expected);
    }
};

// Pixels x0 <= x < x1, y0 <= y < y1, planes relative to (x0, y0), attributes all 0.
Primitive rectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, PaintClass paint_class) {
    Primitive prim{};
    prim.edges[0] = {1, 0, 1 - int64_t{x0}};
    prim.edges[1] = {-1, 0, x1};
    prim.edges[2] = {0, 1, 1 - int64_t{y0}};
    prim.edges[3] = {0, -1, y1};
    prim.bbox[0] = x0;
    prim.bbox[1] = y0;
    prim.bbox[2] = x1;
    prim.bbox[3] = y1;
    prim.origin[0] = static_cast<float>(x0);
    prim.origin[1] = static_cast<float>(y0);
    prim.limits.shape.shadow = infinity;
    prim.paint_class = static_cast<uint8_t>(paint_class);
    return prim;
}

void set_vertex_color(Primitive& prim, float r, float g, float b, float a) {
    prim.planes[PlaneR].c = r;
    prim.planes[PlaneG].c = g;
    prim.planes[PlaneB].c = b;
    prim.planes[PlaneA].c = a;
}

Primitive constant_color(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const float (&c)[4],
                         bool opaque) {
    Primitive prim = rectangle(x0, y0, x1, y1, PaintClass::ConstantColor);
    for (int i = 0; i < 4; ++i)
        prim.color[i] = c[i];
    prim.opaque = opaque ? Opacity::Opaque : Opacity::Translucent;
    return prim;
}

// The same primitive with its bottom-right pixel cut off by an edge x + y < x1 + y1 - 2, so that
// it no longer covers its box.
Primitive without_last_corner(Primitive prim) {
    prim.edges[3] = {-1, -1, int64_t{prim.bbox[2]} + prim.bbox[3] - 2};
    return prim;
}

bool in_box(int32_t x, int32_t y, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return x >= x0 && x < x1 && y >= y0 && y < y1;
}

constexpr float opaque_colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
constexpr float translucent_colour[4] = {0.8f, 0.4f, 0.2f, 0.6f};

uint32_t packed(const float (&c)[4]) {
    return pack_pixel(c[0], c[1], c[2], c[3]);
}

TEST(DrawPrimitive, ABoxThatMissesTheTileReadsNothing) {
    // The layer and command do not exist: nothing may look them up.
    for (PaintClass paint_class : {PaintClass::General, PaintClass::ConstantColor,
                                   PaintClass::ConstantPaint, PaintClass::Glyph}) {
        for (const auto& box : {std::array<int32_t, 4>{64, 0, 80, 10}, {0, 64, 10, 70}}) {
            Scene scene;
            Primitive prim = rectangle(box[0], box[1], box[2], box[3], paint_class);
            prim.layer = 7;
            prim.command = 99;
            prim.paint = 1000;
            scene.draw(prim);
            EXPECT_EQ(scene.difference([](int32_t, int32_t, uint32_t old) { return old; }), "");
        }
    }
}

TEST(DrawPrimitive, WritesExactlyTheBoxClippedToTheTile) {
    struct Box {
        int32_t x0, y0, x1, y1, tx0, ty0;
    } boxes[] = {
        {3, 1, 10, 7, 0, 0},        // odd first row, column not a multiple of 4
        {0, 0, 64, 64, 0, 0},       // the whole tile
        {61, 60, 200, 200, 0, 0},   // clipped by the tile
        {5, 5, 6, 6, 0, 0},         // one pixel
        {70, 65, 127, 128, 64, 64}, // second tile, odd first row, the frame's last row
    };
    const uint32_t magenta_white = rgba(255, 0, 255, 255);
    struct Path {
        const char* name;
        std::function<Primitive(const Box&)> make;
        std::function<uint32_t(uint32_t old)> inside;
    } paths[] = {
        {"opaque constant colour",
         [](const Box& b) { return constant_color(b.x0, b.y0, b.x1, b.y1, opaque_colour, true); },
         [](uint32_t) { return packed(opaque_colour); }},
        {"translucent constant colour",
         [](const Box& b) {
             return constant_color(b.x0, b.y0, b.x1, b.y1, translucent_colour, false);
         },
         [](uint32_t old) { return test::reference_blend(packed(translucent_colour), old); }},
        {"textured, default texture",
         [](const Box& b) {
             Primitive prim = rectangle(b.x0, b.y0, b.x1, b.y1, PaintClass::General);
             set_vertex_color(prim, 1, 1, 1, 1);
             return prim;
         },
         [=](uint32_t) { return magenta_white; }},
    };
    for (const Path& path : paths) {
        for (const Box& b : boxes) {
            Scene scene;
            scene.draw(path.make(b), b.tx0, b.ty0);
            EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
                return in_box(x + b.tx0, y + b.ty0, b.x0, b.y0, b.x1, b.y1) ? path.inside(old)
                                                                            : old;
            }),
                      "")
                << path.name << ", box " << b.x0 << ", " << b.y0 << ", " << b.x1 << ", " << b.y1;
        }
    }
}

TEST(DrawPrimitive, OpaqueColourByRowFillsAndByGroupsWritesTheSameBytes) {
    // K keeps alpha 255 even where the colour's alpha would quantise lower.
    const float colour[4] = {0.2f, 0.4f, 0.6f, 0.9f};
    const uint32_t k = pack_pixel(colour[0], colour[1], colour[2], 1.0f);
    Scene filled, grouped;
    filled.draw(constant_color(2, 3, 63, 41, colour, true));
    grouped.draw(without_last_corner(constant_color(2, 3, 63, 41, colour, true)));
    EXPECT_EQ(filled.difference([&](int32_t x, int32_t y, uint32_t old) {
        return in_box(x, y, 2, 3, 63, 41) ? k : old;
    }),
              "");
    EXPECT_EQ(grouped.difference([&](int32_t x, int32_t y, uint32_t old) {
        return in_box(x, y, 2, 3, 63, 41) && !(x == 62 && y == 40) ? k : old;
    }),
              "");
    // Across the whole width of tile (64, 0), whose rows 5 to 19 are filled as one run.
    Scene wide;
    wide.draw(constant_color(10, 5, 128, 20, colour, true), 64, 0);
    EXPECT_EQ(wide.difference([&](int32_t x, int32_t y, uint32_t old) {
        return in_box(x + 64, y, 10, 5, 128, 20) ? k : old;
    }),
              "");
}

TEST(DrawPrimitive, OpaqueColourFillsSmallBoxesAtEverySize) {
    // Widths 1 to 18 from every column phase, heights 1 to 4 from odd and even rows, and boxes
    // that the tile's edges cut to a few pixels.
    struct Box {
        int32_t x0, y0, x1, y1, tx0, ty0;
    };
    std::vector<Box> boxes;
    for (int32_t phase = 0; phase < 4; ++phase)
        for (int32_t w = 1; w <= 18; ++w)
            for (int32_t y0 : {8, 9})
                boxes.push_back({16 + phase, y0, 16 + phase + w, y0 + 1 + w % 4, 0, 0});
    for (const Box& b : {Box{60, 61, 67, 66, 0, 0}, Box{60, 61, 67, 66, 64, 0},
                         Box{60, 61, 67, 66, 64, 64}, Box{62, 2, 80, 3, 64, 0}})
        boxes.push_back(b);
    const uint32_t k = packed(opaque_colour);
    for (const Box& b : boxes) {
        Scene scene;
        scene.draw(constant_color(b.x0, b.y0, b.x1, b.y1, opaque_colour, true), b.tx0, b.ty0);
        EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
            return in_box(x + b.tx0, y + b.ty0, b.x0, b.y0, b.x1, b.y1) ? k : old;
        }),
                  "")
            << "box " << b.x0 << ", " << b.y0 << ", " << b.x1 << ", " << b.y1 << " in tile "
            << b.tx0 << ", " << b.ty0;
    }
}

TEST(DrawPrimitive, TranslucentColourBlendsWholeRowsAtEverySize) {
    // Widths 1 to 17 from every column phase, first rows odd and even, and boxes cut by the
    // tile's edges; alpha 1 and 254 beside the usual colour.
    struct Box {
        int32_t x0, y0, x1, y1, tx0, ty0;
    };
    std::vector<Box> boxes;
    for (int32_t phase = 0; phase < 4; ++phase)
        for (int32_t w = 1; w <= 17; ++w)
            for (int32_t y0 : {8, 9})
                boxes.push_back({16 + phase, y0, 16 + phase + w, y0 + 1 + w % 3, 0, 0});
    // Boxes across the tile's whole width: their rows are blended as one run.
    for (const Box& b :
         {Box{50, 61, 75, 70, 0, 0}, Box{50, 61, 75, 70, 64, 0}, Box{50, 61, 75, 70, 64, 64},
          Box{0, 0, 128, 128, 64, 64}, Box{64, 9, 128, 12, 64, 0}, Box{30, 63, 128, 64, 64, 0}})
        boxes.push_back(b);
    for (const float alpha : {translucent_colour[3], 1.0f / 255.0f, 254.0f / 255.0f}) {
        const float colour[4] = {translucent_colour[0], translucent_colour[1],
                                 translucent_colour[2], alpha};
        for (const Box& b : boxes) {
            Scene scene;
            scene.draw(constant_color(b.x0, b.y0, b.x1, b.y1, colour, false), b.tx0, b.ty0);
            EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
                return in_box(x + b.tx0, y + b.ty0, b.x0, b.y0, b.x1, b.y1)
                           ? test::reference_blend(packed(colour), old)
                           : old;
            }),
                      "")
                << "alpha " << alpha << ", box " << b.x0 << ", " << b.y0 << ", " << b.x1 << ", "
                << b.y1 << " in tile " << b.tx0 << ", " << b.ty0;
        }
    }
}

// Whether pixel (x, y) lies inside all four edges.
bool inside_edges(const Primitive& prim, int32_t x, int32_t y) {
    for (const Edge& e : prim.edges)
        if (e.a * x + e.b * y + e.c <= 0)
            return false;
    return true;
}

TEST(DrawPrimitive, ConstantColourEdgesCutEachRowToItsCoveredSpan) {
    // Boxes of widths 1 to 17 and larger ones cut by the tile's edges, crossed by edges of every
    // slope sign, vertical and horizontal ones and ones that cross a row between pixels: each
    // row writes or blends exactly the pixels inside all edges.
    struct Box {
        int32_t x0, y0, x1, y1, tx0, ty0;
    };
    std::vector<Box> boxes;
    for (int32_t w = 1; w <= 17; ++w)
        boxes.push_back({5 + w % 4, 7, 5 + w % 4 + w, 7 + 18 - w, 0, 0});
    for (const Box& b : {Box{0, 0, 64, 64, 0, 0}, Box{40, 30, 100, 90, 64, 0},
                         Box{40, 30, 100, 90, 64, 64}, Box{-10, -20, 140, 130, 64, 64}})
        boxes.push_back(b);
    uint32_t seed = 12345;
    auto next = [&seed](int32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(n));
    };
    const float dark[4] = {0.1f, 0.7f, 0.3f, 0.8f}; // alpha 204: 255 - alpha below 128
    for (const Box& b : boxes) {
        for (int trial = 0; trial < 12; ++trial) {
            for (const float(*colour)[4] : {&opaque_colour, &translucent_colour, &dark}) {
                const bool opaque = (*colour)[3] == 1.0f;
                Primitive prim = constant_color(b.x0, b.y0, b.x1, b.y1, *colour, opaque);
                // Three edges through a point of the box, a, b in -9 ... 9 (0 included), the
                // offset in 1/7 pixel; the fourth passes every pixel or is the box's own edge.
                for (int k = 0; k < 3; ++k) {
                    const int64_t a = next(19) - 9, bb = next(19) - 9;
                    const int64_t px = b.x0 + next(b.x1 - b.x0), py = b.y0 + next(b.y1 - b.y0);
                    prim.edges[k] = {7 * a, 7 * bb, -(7 * a * px + 7 * bb * py) + next(15) - 7};
                }
                prim.edges[3] = trial % 2 == 0 ? Edge{0, 0, 1} : Edge{0, -1, b.y1};
                Scene scene;
                scene.draw(prim, b.tx0, b.ty0);
                EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
                    x += b.tx0;
                    y += b.ty0;
                    if (!in_box(x, y, b.x0, b.y0, b.x1, b.y1) || !inside_edges(prim, x, y))
                        return old;
                    return opaque ? packed(*colour) : test::reference_blend(packed(*colour), old);
                }),
                          "")
                    << "box " << b.x0 << ", " << b.y0 << ", " << b.x1 << ", " << b.y1 << " in tile "
                    << b.tx0 << ", " << b.ty0 << ", trial " << trial << ", alpha " << (*colour)[3];
            }
        }
    }
}

TEST(DrawPrimitive, BoxWithAnUncoveredLastColumnOrRowDrawsOnlyItsCoveredPixels) {
    // Corners on pixel centres leave the box's last column or row without a covered pixel.
    struct Case {
        int32_t x0, y0, x1, y1; // covered pixels
        int32_t extra_column, extra_row, tx0, ty0;
        bool cut_corner; // also the covered part's last pixel uncovered: nothing to trim to
    } cases[] = {
        {3, 5, 20, 17, 1, 0, 0, 0, false},     {3, 5, 20, 17, 0, 1, 0, 0, false},
        {3, 5, 20, 17, 1, 1, 0, 0, false},     {3, 6, 4, 7, 1, 1, 0, 0, false},
        {40, 50, 64, 64, 1, 1, 0, 0, false},   {40, 50, 64, 64, 1, 1, 64, 0, false},
        {40, 50, 64, 64, 1, 1, 64, 64, false}, {3, 5, 20, 17, 1, 0, 0, 0, true},
    };
    const uint32_t magenta_white = rgba(255, 0, 255, 255);
    for (const Case& c : cases) {
        for (int path = 0; path < 3; ++path) {
            Primitive prim =
                path == 2
                    ? rectangle(c.x0, c.y0, c.x1, c.y1, PaintClass::General)
                    : constant_color(c.x0, c.y0, c.x1, c.y1,
                                     path == 0 ? opaque_colour : translucent_colour, path == 0);
            if (path == 2)
                set_vertex_color(prim, 1, 1, 1, 1);
            if (c.cut_corner)
                prim = without_last_corner(prim);
            prim.bbox[2] += c.extra_column;
            prim.bbox[3] += c.extra_row;
            Scene scene;
            scene.draw(prim, c.tx0, c.ty0);
            EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
                x += c.tx0;
                y += c.ty0;
                if (!in_box(x, y, c.x0, c.y0, c.x1, c.y1) ||
                    (c.cut_corner && x == c.x1 - 1 && y == c.y1 - 1))
                    return old;
                return path == 0   ? packed(opaque_colour)
                       : path == 1 ? test::reference_blend(packed(translucent_colour), old)
                                   : magenta_white;
            }),
                      "")
                << "path " << path << ", covered " << c.x0 << ", " << c.y0 << ", " << c.x1 << ", "
                << c.y1 << ", extra " << c.extra_column << ", " << c.extra_row << ", tile " << c.tx0
                << ", " << c.ty0;
        }
    }
}

TEST(DrawPrimitive, ClipShapeScalesAlphaByCoverage) {
    // A Box 9 x 9 centred on (8, 8): pixels 3 and 12 lie on its border (coverage 0.5), 4 to 11
    // inside (coverage 1).
    const float* c = translucent_colour;
    for (PaintClass paint_class : {PaintClass::ConstantColor, PaintClass::General}) {
        Scene scene;
        scene.clip_words = {3, bits(8.0f), bits(8.0f), 2, bits(9.0f), bits(9.0f)};
        scene.command.clip_shape = 0;
        Primitive prim = constant_color(0, 0, 32, 32, translucent_colour, false);
        prim.paint_class = static_cast<uint8_t>(paint_class);
        set_vertex_color(prim, c[0], c[1], c[2], c[3]);
        scene.draw(prim);
        // The General primitive samples the opaque magenta default texture.
        const float green = paint_class == PaintClass::General ? 0.0f : c[1];
        EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
            if (!in_box(x, y, 3, 3, 13, 13))
                return old;
            const bool border = x == 3 || x == 12 || y == 3 || y == 12;
            return test::reference_blend(
                pack_pixel(c[0], green, c[2], c[3] * (border ? 0.5f : 1.0f)), old);
        }),
                  "")
            << static_cast<int>(paint_class);
    }
}

TEST(DrawPrimitive, ClipShapeOffsetsThatPointNowhereDrawUnclipped) {
    for (int32_t offset : {6, 100, -1}) {
        Scene scene;
        // A clip that would remove everything, followed by a record with no shape words.
        scene.clip_words = {3, bits(8.0f), bits(8.0f), 2, bits(0.0f), bits(0.0f), 0};
        scene.command.clip_shape = offset;
        scene.draw(constant_color(4, 4, 20, 20, translucent_colour, false));
        EXPECT_EQ(scene.difference([](int32_t x, int32_t y, uint32_t old) {
            return in_box(x, y, 4, 4, 20, 20)
                       ? test::reference_blend(packed(translucent_colour), old)
                       : old;
        }),
                  "")
            << offset;
    }
}

TEST(DrawPrimitive, RegionMaskLimitsTranslucentPrimitives) {
    // 128 x 128 frame: cells of 16 pixels; only cell (1, 0) is set.
    for (PaintClass paint_class : {PaintClass::ConstantColor, PaintClass::General}) {
        Scene scene;
        scene.layer.region_mask = uint64_t{1} << 1;
        Primitive prim = constant_color(0, 0, 64, 64, translucent_colour, false);
        prim.paint_class = static_cast<uint8_t>(paint_class);
        set_vertex_color(prim, 1, 1, 1, 0.6f);
        const uint32_t source = paint_class == PaintClass::ConstantColor
                                    ? packed(translucent_colour)
                                    : pack_pixel(1, 0, 1, 0.6f);
        scene.draw(prim);
        // Column 15's right border lies on the cell boundary, so it touches cell 1 too.
        EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
            return in_box(x, y, 15, 0, 32, 16) ? test::reference_blend(source, old) : old;
        }),
                  "")
            << static_cast<int>(paint_class);
    }
}

TEST(DrawPrimitive, TexturedSlotOutsideTheLayerSamplesTheDefaultTexture) {
    const uint8_t green_texel[4] = {0, 255, 0, 255};
    const cbr_texture green = {green_texel, 1, 1, 4, 0, 0, 0};
    struct Case {
        uint32_t texture_slot;
        int32_t slot_offset;
        uint32_t expected;
    } cases[] = {
        {3, 0, rgba(0, 255, 0, 255)},          {0, 3, rgba(0, 255, 0, 255)},
        {10, 4, rgba(127, 0, 64, 255)},        {10, -11, rgba(127, 0, 64, 255)},
        {0xFFFFFFFF, 4, rgba(0, 255, 0, 255)}, // wraps around to slot 3
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.layer.textures[3] = green;
        scene.layer.slot_offset = c.slot_offset;
        scene.command.texture_slot = c.texture_slot;
        Primitive prim = rectangle(0, 0, 8, 8, PaintClass::General);
        set_vertex_color(prim, 0.5f, 1.0f, 0.25f, 1.0f);
        scene.draw(prim);
        EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
            return in_box(x, y, 0, 0, 8, 8) ? c.expected : old;
        }),
                  "")
            << c.texture_slot << " + " << c.slot_offset;
    }
}

TEST(DrawPrimitive, PerspectiveDividesTheAttributesByQ) {
    // q = 1 + yy and every plane holds attribute * q: r = 1, b = 1, a = 0.3 at every pixel.
    Primitive prim = rectangle(0, 0, 16, 16, PaintClass::General);
    prim.perspective = 1;
    prim.planes[PlaneQ] = {1.0f, 0.0f, 1.0f};
    prim.planes[PlaneR] = {1.0f, 0.0f, 1.0f};
    prim.planes[PlaneB] = {1.0f, 0.0f, 1.0f};
    prim.planes[PlaneA] = {0.3f, 0.0f, 0.3f};
    Scene scene;
    scene.draw(prim);
    EXPECT_EQ(scene.difference([](int32_t x, int32_t y, uint32_t old) {
        return in_box(x, y, 0, 0, 16, 16) ? test::reference_blend(rgba(255, 0, 255, 76), old) : old;
    }),
              "");
    // Interpolated directly, the alpha would grow with the row.
    Scene direct;
    prim.perspective = 0;
    direct.draw(prim);
    EXPECT_NE(direct.tile.at(0, 3), scene.tile.at(0, 3));
}

// u = x - cx, v = y - cy at pixel-space points, vertex colour white.
void centre_uv(Primitive& prim, float cx, float cy) {
    prim.planes[PlaneU] = {prim.origin[0] - cx, 1.0f, 0.0f};
    prim.planes[PlaneV] = {prim.origin[1] - cy, 0.0f, 1.0f};
    set_vertex_color(prim, 1, 1, 1, 1);
}

constexpr uint32_t op_circle = 1, op_box = 2, op_rounded_box = 3, op_fill = 300, op_stroke = 301,
                   op_outer_shadow = 302;
constexpr uint32_t opaque_red = 0xFF0000FFu;

TEST(DrawPrimitive, ShapeProgramGroupsOutsideTheShapeKeepTheirPixels) {
    // A circle of radius 6 around (16, 16), filled opaque red.
    Scene scene;
    scene.program_words = {2, 2, op_circle, bits(6.0f), op_fill, opaque_red};
    Primitive prim = rectangle(0, 0, 40, 40, PaintClass::General);
    prim.kind = CommandKind::Shaded;
    centre_uv(prim, 16.0f, 16.0f);
    scene.draw(prim);
    EXPECT_EQ(scene.difference([](int32_t x, int32_t y, uint32_t old) -> std::optional<uint32_t> {
        const float dx = static_cast<float>(x) + 0.5f - 16.0f;
        const float dy = static_cast<float>(y) + 0.5f - 16.0f;
        const float distance = __builtin_sqrtf(dx * dx + dy * dy);
        if (distance < 5.0f)
            return opaque_red;
        if (distance > 7.5f)
            return old;
        return std::nullopt; // the anti-aliased border
    }),
              "");
    // The border is blended, neither left alone nor fully red.
    // Pixel (20, 20) has its centre 0.36 outside the circle.
    const uint32_t border = scene.tile.at(20, 20);
    EXPECT_NE(border, scene.before.at(20, 20));
    EXPECT_NE(border, opaque_red);
}

TEST(DrawPrimitive, DistanceFieldTextRampsBetweenItsLimits) {
    // One 1 x 1 glyph texture; a u step of 32 * (128/255) per pixel widens the ramp to
    // [0, 2 * 128/255], no step leaves a hard edge at 128/255 (where 0 / 0 gives 0).
    const float edge = static_cast<float>(128.0 / 255.0);
    struct Case {
        float u_step;
        uint8_t texel;
        int alpha; // -1: pixels left alone
    } cases[] = {
        {32.0f * edge, 0, -1},    // sample at the lower limit
        {0.0f, 255, 204},         // above the edge: the full vertex alpha q(0.8)
        {0.0f, 128, -1},          // exactly at the edge
        {32.0f * edge, 128, 102}, // halfway: q(0.5 * 0.8)
    };
    for (const Case& c : cases) {
        Scene scene;
        const uint8_t texel = c.texel;
        scene.layer.textures[2] = {&texel, 1, 1, 1, 1, 1, 0};
        Primitive prim = rectangle(0, 0, 8, 8, PaintClass::General);
        prim.kind = CommandKind::Text;
        prim.paint = 2;
        prim.origin[0] = 0.5f; // lane columns at 0, 1, 2, 3 from the origin: exact u steps
        prim.planes[PlaneU] = {0.0f, c.u_step, 0.0f};
        set_vertex_color(prim, 0.2f, 0.4f, 0.6f, 0.8f);
        scene.draw(prim);
        const uint32_t colour = pack_pixel(0.2f, 0.4f, 0.6f, 0.0f);
        EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
            if (c.alpha < 0 || !in_box(x, y, 0, 0, 8, 8))
                return old;
            return test::reference_blend(colour | static_cast<uint32_t>(c.alpha) << 24, old);
        }),
                  "")
            << "texel " << int{c.texel} << ", step " << c.u_step;
    }
}

TEST(DrawPrimitive, GlyphRampIsLinearBetweenItsLimits) {
    const float s128 = 128.0f * shade::k255;
    struct Case {
        float lo, hi;
        uint8_t texel;
        int alpha; // -1: pixels left alone
    } cases[] = {
        {0.0f, s128, 0, -1},           // at the lower limit
        {0.0f, s128, 255, 204},        // past the upper limit: q(color.a)
        {0.0f, s128, 128, 204},        // at the upper limit
        {0.0f, 2.0f * s128, 128, 102}, // halfway: q(0.5 * color.a)
    };
    for (const Case& c : cases) {
        Scene scene;
        const uint8_t texel = c.texel;
        scene.layer.textures[5] = {&texel, 1, 1, 1, 1, 1, 0};
        const float colour[4] = {0.2f, 0.4f, 0.6f, 0.8f};
        Primitive prim = constant_color(8, 8, 24, 24, colour, false);
        prim.paint_class = static_cast<uint8_t>(PaintClass::Glyph);
        prim.kind = CommandKind::Text;
        prim.paint = 5;
        prim.limits.ramp.lo = c.lo;
        prim.limits.ramp.hi = c.hi;
        scene.draw(prim);
        const uint32_t rgb = packed(colour) & 0x00FFFFFFu;
        EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
            if (c.alpha < 0 || !in_box(x, y, 8, 8, 24, 24))
                return old;
            return test::reference_blend(rgb | static_cast<uint32_t>(c.alpha) << 24, old);
        }),
                  "")
            << "texel " << int{c.texel} << ", limits " << c.lo << ", " << c.hi;
    }
}

// Glyph primitives at about one texel a pixel over an R8 texture whose bytes cluster around the
// ramp's limits (so that many groups lie wholly below, wholly above or across the ramp), drawn
// against a reference that samples each pixel on its own and blends it by the ramp's rule.
TEST(DrawPrimitive, GlyphRowsMatchThePerPixelRamp) {
    std::mt19937 random(0x5eed0301);
    const auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    constexpr int32_t size = 48;
    std::vector<uint8_t> texels(size * size);
    for (int iteration = 0; iteration < 120; ++iteration) {
        SCOPED_TRACE(iteration);
        const float lo = uniform(0.3f, 0.6f);
        const float hi = iteration % 7 == 0 ? lo : lo + uniform(0.01f, 0.1f);
        const int centre = static_cast<int>(lo * 255.0f);
        for (uint8_t& t : texels) {
            const int spread = iteration % 3 == 0 ? 256 : 40;
            t = static_cast<uint8_t>(
                std::clamp(centre - spread / 2 + static_cast<int>(random() % spread), 0, 255));
        }
        Scene scene;
        scene.layer.textures[3] = {texels.data(), size, size, size, 1, 1, 0};
        const float alpha = iteration % 2 == 0 ? 1.0f : uniform(0.0f, 1.0f);
        const float colour[4] = {0.9f, 0.5f, 0.1f, alpha};
        const int32_t x0 = static_cast<int32_t>(random() % 20),
                      y0 = static_cast<int32_t>(random() % 20);
        const int32_t x1 = x0 + 1 + static_cast<int32_t>(random() % 40);
        const int32_t y1 = y0 + 1 + static_cast<int32_t>(random() % 40);
        Primitive prim = constant_color(x0, y0, x1, y1, colour, false);
        prim.paint_class = static_cast<uint8_t>(PaintClass::Glyph);
        prim.kind = CommandKind::Text;
        prim.paint = 3;
        prim.limits.ramp.lo = lo;
        prim.limits.ramp.hi = hi;
        // One texel a pixel, with a fraction of a texel (none a third of the time) and now and
        // then a slightly different step.
        const float fraction = iteration % 3 == 1 ? 0.0f : uniform(0.0f, 1.0f);
        const float step = (iteration % 5 == 4 ? uniform(0.9f, 1.1f) : 1.0f) / size;
        prim.planes[PlaneU] = {(fraction + 2.0f) / size, step, 0.0f};
        prim.planes[PlaneV] = {(fraction + 1.0f) / size, 0.0f, step};
        if (iteration % 11 == 10)
            prim = without_last_corner(prim);
        scene.draw(prim);
        const cbr_texture& texture = scene.layer.textures[3];
        const uint32_t rgb = packed(colour) & 0x00FFFFFFu;
        EXPECT_EQ(
            scene.difference([&](int32_t x, int32_t y, uint32_t old) -> std::optional<uint32_t> {
                if (!in_box(x, y, x0, y0, x1, y1))
                    return old;
                if (iteration % 11 == 10 && x == x1 - 1 && y == y1 - 1)
                    return old;
                // The plane terms as the group forms them, from its first column and row.
                const int32_t gx = x & ~3, gy = y & ~1;
                const float xx =
                    (static_cast<float>(gx) - prim.origin[0]) + (static_cast<float>(x - gx) + 0.5f);
                const float yy =
                    (static_cast<float>(gy) - prim.origin[1]) + (static_cast<float>(y - gy) + 0.5f);
                const auto value = [&](const Plane& p) { return (xx * p.dx + p.c) + p.dy * yy; };
                const float s =
                    shade::sample_texture_filtered(texture, f32x8(value(prim.planes[PlaneU])),
                                                   f32x8(value(prim.planes[PlaneV])))
                        .lane(0);
                const float ramp = clamp((s - lo) / (hi - lo), 0.0f, 1.0f);
                if (!(ramp > 0.0f))
                    return old;
                return test::reference_blend(rgb | quantize(ramp * alpha) << 24, old);
            }),
            "");
    }
}

// A ConstantPaint primitive over [2, 62) x [1, 63) with u, v = pixel - (32, 32) and K green.
// Without shape words every group centre is at distance 0.
Primitive constant_paint(Scene& scene, std::vector<uint32_t> paint_words, float inner, float outer,
                         float shadow, bool opaque, std::vector<uint32_t> shape_words = {}) {
    scene.program_words = {static_cast<uint32_t>(shape_words.size()),
                           static_cast<uint32_t>(paint_words.size())};
    scene.program_words.insert(scene.program_words.end(), shape_words.begin(), shape_words.end());
    scene.program_words.insert(scene.program_words.end(), paint_words.begin(), paint_words.end());
    const float green[4] = {0.0f, 1.0f, 0.0f, opaque ? 1.0f : 0.5f};
    Primitive prim = constant_color(2, 1, 62, 63, green, opaque);
    prim.paint_class = static_cast<uint8_t>(PaintClass::ConstantPaint);
    prim.kind = CommandKind::Shaded;
    centre_uv(prim, 32.0f, 32.0f);
    prim.limits.shape.inner = inner;
    prim.limits.shape.outer = outer;
    prim.limits.shape.shadow = shadow;
    return prim;
}

uint32_t in_constant_paint_box(int32_t x, int32_t y, uint32_t inside, uint32_t old) {
    return in_box(x, y, 2, 1, 62, 63) ? inside : old;
}

TEST(DrawPrimitive, ConstantPaintClassifiesGroupsByTheirCentreDistance) {
    const uint32_t green = rgba(0, 255, 0, 255);
    const std::vector<uint32_t> fill = {op_fill, opaque_red};
    {
        // A distance equal to the inner bound is inside: K, by whole spans.
        Scene scene;
        scene.draw(constant_paint(scene, fill, 0.0f, 1.0f, infinity, true));
        EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
            return in_constant_paint_box(x, y, green, old);
        }),
                  "");
    }
    {
        // The same groups without the span fill (the box is not covered): the same pixels.
        Scene scene;
        scene.draw(without_last_corner(constant_paint(scene, fill, 0.0f, 1.0f, infinity, true)));
        EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
            return x == 61 && y == 62 ? old : in_constant_paint_box(x, y, green, old);
        }),
                  "");
    }
    {
        // Translucent K is blended.
        Scene scene;
        scene.draw(constant_paint(scene, fill, 0.0f, 1.0f, infinity, false));
        EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
            return in_constant_paint_box(x, y, test::reference_blend(rgba(0, 255, 0, 127), old),
                                         old);
        }),
                  "");
    }
    for (float shadow : {0.0f, -5.0f}) {
        // At the outer bound nothing is drawn, even where the edges cover; in the shadow band a
        // program without an outer shadow draws nothing either.
        // Group by group (no span fill for a translucent K) the shadow test comes before the
        // inside test.
        Scene outside, shadowed, shadowed_inside;
        outside.draw(constant_paint(outside, fill, -1.0f, 0.0f, shadow, true));
        shadowed.draw(constant_paint(shadowed, fill, -1.0f, 1.0f, shadow, true));
        shadowed_inside.draw(constant_paint(shadowed_inside, fill, 0.0f, 1.0f, shadow, false));
        const auto unchanged = [](int32_t, int32_t, uint32_t old) { return old; };
        EXPECT_EQ(outside.difference(unchanged), "") << shadow;
        EXPECT_EQ(shadowed.difference(unchanged), "") << shadow;
        EXPECT_EQ(shadowed_inside.difference(unchanged), "") << shadow;
    }
}

TEST(DrawPrimitive, ConstantPaintSpansFillOnlyWhereEveryGroupIsInside) {
    // A Box 20 x 20 around (32, 32): the span from column 32 starts inside and ends outside.
    const uint32_t green = rgba(0, 255, 0, 255);
    Scene scene;
    scene.draw(constant_paint(scene, {op_fill, opaque_red}, -2.0f, 2.0f, infinity, true,
                              {op_box, bits(20.0f), bits(20.0f)}));
    EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) -> std::optional<uint32_t> {
        const float dx = std::abs(static_cast<float>(x) + 0.5f - 32.0f);
        const float dy = std::abs(static_cast<float>(y) + 0.5f - 32.0f);
        if (dx < 7.0f && dy < 7.0f)
            return green;
        if (dx > 14.0f || dy > 14.0f)
            return old;
        return std::nullopt;
    }),
              "");
}

TEST(DrawPrimitive, ConstantPaintTranslucentInsideGroupsBlendK) {
    // Boxes of 1 to 17 pixels (and wider ones, over several spans) at odd places, some cut by the
    // tile's left edge, covering their box or not. Inside groups of a translucent K that no region
    // or clip narrows skip the group path's tests, and wholly inside spans of a covered box are
    // blended by rows; a clip shape that covers every pixel fully forces the group path, with the
    // same bytes.
    const float half_green[4] = {0.0f, 1.0f, 0.0f, 0.5f};
    const uint32_t k = packed(half_green);
    for (const int32_t w :
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 31, 33, 40}) {
        for (int32_t h = 1; h <= 17; h += 4) {
            for (const int32_t x0 : {65, 61}) {
                for (const bool cut : {false, true}) {
                    Scene direct, clipped;
                    clipped.clip_words = {3, 0, 0, op_box, bits(1000.0f), bits(1000.0f)};
                    clipped.command.clip_shape = 0;
                    const int32_t y0 = 3 + w % 2;
                    const float cx = static_cast<float>(x0) + 0.5f * static_cast<float>(w);
                    const float cy = static_cast<float>(y0) + 0.5f * static_cast<float>(h);
                    const std::vector<uint32_t> shapes[] = {
                        {}, // every group centre at distance 0: all inside
                        {op_box, bits(static_cast<float>(w) - 2.0f),
                         bits(static_cast<float>(h) - 2.0f)}}; // inside, border and outside
                    for (const std::vector<uint32_t>& shape : shapes) {
                        for (Scene* scene : {&direct, &clipped}) {
                            scene->program_words = {static_cast<uint32_t>(shape.size()), 2};
                            scene->program_words.insert(scene->program_words.end(), shape.begin(),
                                                        shape.end());
                            scene->program_words.insert(scene->program_words.end(),
                                                        {op_fill, 0x80FF0000u});
                            Primitive prim =
                                constant_color(x0, y0, x0 + w, y0 + h, half_green, false);
                            prim.paint_class = static_cast<uint8_t>(PaintClass::ConstantPaint);
                            prim.kind = CommandKind::Shaded;
                            centre_uv(prim, cx, cy);
                            prim.limits.shape.inner = shape.empty() ? 0.0f : -1.0f;
                            prim.limits.shape.outer = 1.0f;
                            scene->draw(cut ? without_last_corner(prim) : prim, 64, 0);
                        }
                        const std::string where = "box " + std::to_string(w) + " x " +
                                                  std::to_string(h) + " at " + std::to_string(x0) +
                                                  (cut ? ", cut" : "");
                        EXPECT_EQ(direct.difference([&](int32_t x, int32_t y, uint32_t) {
                            return clipped.tile.at(x, y);
                        }),
                                  "")
                            << where;
                        if (shape.empty()) {
                            EXPECT_EQ(direct.difference([&](int32_t x, int32_t y, uint32_t old) {
                                const int32_t fx = x + 64;
                                const bool corner = cut && fx == x0 + w - 1 && y == y0 + h - 1;
                                return in_box(fx, y, x0, y0, x0 + w, y0 + h) && !corner
                                           ? test::reference_blend(k, old)
                                           : old;
                            }),
                                      "")
                                << where;
                        }
                    }
                }
            }
        }
    }
}

TEST(DrawPrimitive, ConstantPaintShadowGroupsDrawTheOuterShadows) {
    // Blur 2, spread 0, no offset: at distance 0 the shadow weight is 1.
    const uint32_t half_red = 0x800000FFu;
    Scene scene;
    scene.draw(constant_paint(scene, {op_outer_shadow, half_red, bits(2.0f), 0, 0, 0}, -1.0f, 1.0f,
                              0.0f, true));
    EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
        return in_constant_paint_box(x, y, test::reference_blend(half_red, old), old);
    }),
              "");
}

TEST(DrawPrimitive, ConstantPaintVaryingInsideEvaluatesThePaint) {
    Scene scene;
    Primitive prim = constant_paint(scene, {op_fill, opaque_red}, 0.0f, 1.0f, infinity, false);
    prim.varying_paint = 1;
    scene.draw(prim);
    EXPECT_EQ(scene.difference([&](int32_t x, int32_t y, uint32_t old) {
        return in_constant_paint_box(x, y, opaque_red, old);
    }),
              "");
}

// The general kind-1 rule, lane by lane with shade_pixels, the reference shader: the tile after
// drawing `prim` (no perspective) into `scene`'s tile at (tx0, ty0). Per 4 x 2 group the lanes
// inside the clipped box, the edges and the clip shape are shaded at their pixel centres; the
// result times the colour planes and the clip coverage is quantised and blended.
Tile shaded_reference(const Scene& scene, const Primitive& prim, int32_t tx0, int32_t ty0) {
    Tile out = scene.before;
    const int32_t xs = std::max(prim.bbox[0], tx0), ys = std::max(prim.bbox[1], ty0);
    const int32_t xe = std::min(prim.bbox[2], tx0 + 64), ye = std::min(prim.bbox[3], ty0 + 64);
    const shade::WordArray clip_words{scene.clip_words.data(), scene.clip_words.size()};
    // (xx * dx + c) + dy * yy with the offsets of the rasteriser: column centres from the
    // group's column, row centres from the pair's top row.
    const auto plane = [&](int p, int32_t gx, int32_t y, int lane) {
        const Plane& pl = prim.planes[p];
        const float xx = (static_cast<float>(gx) - prim.origin[0]) + (0.5f + (lane & 3));
        const float yy = (static_cast<float>(y) - prim.origin[1]) + (0.5f + (lane >> 2));
        return (xx * pl.dx + pl.c) + pl.dy * yy;
    };
    for (int32_t y = ys & ~1; y < ye; y += 2) {
        for (int32_t gx = xs & ~3; gx < xe; gx += 4) {
            const shade::ClipCoverage clip =
                shade::clip_shape_coverage(clip_words, scene.command.clip_shape, gx, y);
            alignas(32) float u[8], v[8], px[8], py[8], coverage[8];
            clip.coverage.store(coverage);
            uint8_t mask = 0;
            for (int lane = 0; lane < 8; ++lane) {
                const int32_t x = gx + (lane & 3), row = y + (lane >> 2);
                if (x >= xs && x < xe && row >= ys && row < ye && inside_edges(prim, x, row) &&
                    (clip.lanes >> lane & 1) != 0)
                    mask |= static_cast<uint8_t>(1u << lane);
                u[lane] = plane(PlaneU, gx, y, lane);
                v[lane] = plane(PlaneV, gx, y, lane);
                px[lane] = static_cast<float>(gx) + (0.5f + (lane & 3));
                py[lane] = static_cast<float>(y) + (0.5f + (lane >> 2));
            }
            if (mask == 0)
                continue;
            shade::ShadeInput in;
            in.u = f32x8::load(u);
            in.v = f32x8::load(v);
            in.px = f32x8::load(px);
            in.py = f32x8::load(py);
            const auto paint = static_cast<int32_t>(prim.paint);
            in.paint = paint < 0 ? 0 : static_cast<uint64_t>(paint);
            in.program_words = {scene.program_words.data(), scene.program_words.size()};
            in.textures = scene.layer.textures;
            in.width = static_cast<float>(scene.width);
            in.slot_offset = scene.layer.slot_offset;
            const shade::PaintResult shaded = shade::shade_pixels(in, mask);
            if (!shaded.flag)
                continue;
            for (int lane = 0; lane < 8; ++lane) {
                if ((mask >> lane & 1) == 0)
                    continue;
                float alpha = shaded.a.lane(lane) * plane(PlaneA, gx, y, lane);
                if (clip.clipped)
                    alpha = alpha * coverage[lane];
                const uint32_t source =
                    pack_pixel(plane(PlaneR, gx, y, lane) * shaded.r.lane(lane),
                               plane(PlaneG, gx, y, lane) * shaded.g.lane(lane),
                               plane(PlaneB, gx, y, lane) * shaded.b.lane(lane), alpha);
                uint32_t& pixel =
                    out.pixels[(y + (lane >> 2) - ty0) * 64 + (gx + (lane & 3) - tx0)];
                pixel = test::reference_blend(source, pixel);
            }
        }
    }
    return out;
}

TEST(DrawPrimitive, ConstantPaintBorderGroupsTakeTheGeneralPath) {
    // Between the bounds every group is shaded exactly as the general rule shades it.
    const std::vector<uint32_t> paint = {
        op_fill, opaque_red, op_outer_shadow, 0x80FF0000u, bits(3.0f), 0, 0, 0};
    Scene border;
    const Primitive prim = constant_paint(border, paint, -1.0f, 1.0f, infinity, true);
    border.draw(prim);
    const Tile want = shaded_reference(border, prim, 0, 0);
    EXPECT_EQ(border.difference([&](int32_t x, int32_t y, uint32_t) { return want.at(x, y); }), "");
    EXPECT_NE(border.tile.at(10, 10), border.before.at(10, 10));
}

TEST(DrawPrimitive, ShadedGroupsMatchTheReferenceShaderAtEverySize) {
    // Bounds that make every group of a ConstantPaint primitive a border group, and General
    // kind-1 primitives with a vertex colour that is constant or changes over the box: boxes of 1
    // to 17 pixels (and wider) at odd places, some cut by the tile's left edge, covering their box
    // or not, clipped or not. Groups are shaded in pairs that may span two row pairs, the last one
    // alone; the reference shades each group on its own.
    const std::vector<uint32_t> paint = {op_fill,     0x80FF4020u, op_stroke,
                                         0xFF3C2828u, bits(1.0f),  bits(-0.5f)};
    struct Variant {
        PaintClass paint_class;
        int varying; // none, red along x, alpha along y
        bool cut;
    };
    std::vector<Variant> variants;
    for (const bool cut : {false, true}) {
        variants.push_back({PaintClass::ConstantPaint, 0, cut});
        for (int varying = 0; varying < 3; ++varying)
            variants.push_back({PaintClass::General, varying, cut});
    }
    for (const int32_t w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 31, 40}) {
        for (const int32_t h : {1, 2, 3, 6, 17}) {
            for (const int32_t x0 : {65, 61}) {
                for (const Variant& variant : variants) {
                    Scene scene;
                    if (w == 17) { // a clip shape that covers the box only in part
                        scene.clip_words = {3,      bits(static_cast<float>(x0)), 0,
                                            op_box, bits(static_cast<float>(w)),  bits(20.0f)};
                        scene.command.clip_shape = 0;
                    }
                    const float bw = static_cast<float>(w) - 1.0f;
                    const float bh = static_cast<float>(h) - 1.0f;
                    const std::vector<uint32_t> shape = {op_rounded_box, bits(bw),   bits(bh),
                                                         bits(2.0f),     bits(2.0f), bits(2.0f),
                                                         bits(2.0f)};
                    Primitive prim =
                        constant_paint(scene, paint, -infinity, infinity, infinity, false, shape);
                    prim.paint_class = static_cast<uint8_t>(variant.paint_class);
                    prim.bbox[0] = x0;
                    prim.bbox[1] = 3;
                    prim.bbox[2] = x0 + w;
                    prim.bbox[3] = 3 + h;
                    prim.edges[0] = {1, 0, 1 - int64_t{x0}};
                    prim.edges[1] = {-1, 0, x0 + w};
                    prim.edges[2] = {0, 1, -2};
                    prim.edges[3] = {0, -1, 3 + h};
                    centre_uv(prim, static_cast<float>(x0) + 0.5f * static_cast<float>(w),
                              3.0f + 0.5f * static_cast<float>(h));
                    set_vertex_color(prim, 0.9f, 0.5f, 0.3f, 0.7f);
                    if (variant.varying == 1)
                        prim.planes[PlaneR].dx = 0.01f;
                    if (variant.varying == 2)
                        prim.planes[PlaneA].dy = -0.02f;
                    if (variant.cut)
                        prim = without_last_corner(prim);
                    prim.clip_named = scene.command.clip_shape >= 0 ? 1 : 0;
                    scene.draw(prim, 64, 0);
                    const Tile want = shaded_reference(scene, prim, 64, 0);
                    EXPECT_EQ(scene.difference(
                                  [&](int32_t x, int32_t y, uint32_t) { return want.at(x, y); }),
                              "")
                        << "box " << w << " x " << h << " at " << x0 << ", class "
                        << static_cast<int>(variant.paint_class) << ", varying " << variant.varying
                        << (variant.cut ? ", cut" : "");
                    bool drawn = false;
                    for (int32_t y = 3; y < 3 + h; ++y)
                        for (int32_t x = x0 - 64; x < x0 - 64 + w; ++x)
                            drawn |= x >= 0 && scene.tile.at(x, y) != scene.before.at(x, y);
                    if (x0 + w > 64 + 4 && h >= 3) {
                        EXPECT_TRUE(drawn) << "box " << w << " x " << h << " at " << x0;
                    }
                }
            }
        }
    }
}

// What a textured (kind 0) General primitive writes, pixel by pixel: the planes at the pixel
// centre (divided by q with perspective), the texture sampled at that one point, colour r * tr,
// alpha ta * a times the clip coverage, blended over the old pixel.
Tile textured_reference(const Scene& scene, const Primitive& prim, const cbr_texture& texture,
                        int32_t tx0, int32_t ty0) {
    Tile out = scene.before;
    const int32_t xs = std::max(prim.bbox[0], tx0), ys = std::max(prim.bbox[1], ty0);
    const int32_t xe = std::min(prim.bbox[2], tx0 + 64), ye = std::min(prim.bbox[3], ty0 + 64);
    const shade::WordArray clip_words{scene.clip_words.data(), scene.clip_words.size()};
    for (int32_t y = ys; y < ye; ++y) {
        for (int32_t x = xs; x < xe; ++x) {
            const int32_t gx = x & ~3, gy = y & ~1;
            const int lane = (x & 3) + 4 * (y & 1);
            if (!inside_edges(prim, x, y))
                continue;
            if (scene.layer.region_mask != ~uint64_t{0} &&
                (region_mask_bits(scene.layer.region_mask, scene.width, scene.height, gx, gy) >>
                     lane &
                 1) == 0)
                continue;
            const shade::ClipCoverage clip =
                shade::clip_shape_coverage(clip_words, scene.command.clip_shape, gx, gy);
            if ((clip.lanes >> lane & 1) == 0)
                continue;
            const float xx = (static_cast<float>(gx) - prim.origin[0]) + (0.5f + (lane & 3));
            const float yy = (static_cast<float>(gy) - prim.origin[1]) + (0.5f + (lane >> 2));
            float at[PlaneCount];
            for (int p = 0; p < PlaneCount; ++p) {
                const Plane& pl = prim.planes[p];
                at[p] = (xx * pl.dx + pl.c) + pl.dy * yy;
            }
            if (prim.perspective != 0) {
                const float w = 1.0f / at[PlaneQ];
                for (int p = 0; p < PlaneQ; ++p)
                    at[p] = at[p] * w;
            }
            const shade::Rgba t = shade::sample_texture(texture, at[PlaneU], at[PlaneV]);
            float alpha = t.a.lane(0) * at[PlaneA];
            if (clip.clipped)
                alpha = alpha * clip.coverage.lane(lane);
            const uint32_t source = pack_pixel(at[PlaneR] * t.r.lane(0), at[PlaneG] * t.g.lane(0),
                                               at[PlaneB] * t.b.lane(0), alpha);
            uint32_t& pixel = out.pixels[(y - ty0) * 64 + (x - tx0)];
            pixel = test::reference_blend(source, pixel);
        }
    }
    return out;
}

TEST(DrawPrimitive, TexturedGroupsMatchTheReferenceAtEverySize) {
    // A 40 x 30 RGBA8 photo, opaque or with translucent texels, nearest or bilinear, drawn at
    // 0.4 to 1.9 texels a pixel (sometimes turned, sometimes with perspective) by boxes of 1 to 40
    // pixels at odd places, some cut by the tile's left edge or a corner edge, under a white, a
    // flat or a varying vertex colour, with a clip shape or a region mask now and then.
    constexpr int32_t tw = 40, th = 30;
    std::vector<uint8_t> opaque_texels(size_t{4} * tw * th), translucent_texels;
    uint32_t seed = 12345;
    for (size_t i = 0; i < opaque_texels.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        opaque_texels[i] = (i & 3) == 3 ? 255 : static_cast<uint8_t>(seed >> 24);
    }
    translucent_texels = opaque_texels;
    for (size_t i = 3; i < translucent_texels.size(); i += 40)
        translucent_texels[i] = static_cast<uint8_t>(i * 7);
    int variant = 0;
    for (const int32_t w : {1, 3, 4, 7, 12, 17, 40}) {
        for (const int32_t h : {1, 2, 5, 16, 33}) {
            for (const int32_t x0 : {65, 62}) {
                ++variant;
                Scene scene;
                const bool translucent = variant % 3 == 0;
                const cbr_texture photo = {translucent ? translucent_texels.data()
                                                       : opaque_texels.data(),
                                           tw,
                                           th,
                                           4 * tw,
                                           0,
                                           variant % 4 == 1 ? 0 : 1,
                                           0};
                scene.layer.textures[2] = photo;
                scene.command.texture_slot = 2;
                if (variant % 7 == 3) { // a clip shape that covers the box only in part
                    scene.clip_words = {3,      bits(static_cast<float>(x0)), 0,
                                        op_box, bits(static_cast<float>(w)),  bits(20.0f)};
                    scene.command.clip_shape = 0;
                }
                if (variant % 11 == 5)
                    scene.layer.region_mask = 0xF0F0F0F0F0F0F0F0u;
                Primitive prim = rectangle(x0, 3, x0 + w, 3 + h, PaintClass::General);
                const float step = 0.4f + 0.05f * static_cast<float>(variant % 31);
                const float turn = variant % 5 == 2 ? 0.3f : 0.0f;
                prim.planes[PlaneU] = {0.1f, step / tw, turn * step / tw};
                prim.planes[PlaneV] = {0.05f, -turn * step / th, step / th};
                switch (variant % 4) {
                case 0:
                    set_vertex_color(prim, 1, 1, 1, 1);
                    break;
                case 1:
                    set_vertex_color(prim, 0.9f, 0.5f, 0.3f, 0.7f);
                    break;
                case 2:
                    set_vertex_color(prim, 1, 1, 1, 1);
                    prim.planes[PlaneA].dy = -0.02f;
                    break;
                default:
                    set_vertex_color(prim, 1, 1, 1, 1);
                    prim.planes[PlaneR].dx = 0.01f;
                    break;
                }
                if (variant % 9 == 4) {
                    prim.perspective = 1;
                    prim.planes[PlaneQ] = {1.0f, 0.01f, 0.02f};
                } else {
                    prim.planes[PlaneQ] = {1.0f, 0.0f, 0.0f};
                }
                if (variant % 2 == 0)
                    prim = without_last_corner(prim);
                scene.draw(prim, 64, 0);
                const Tile want = textured_reference(scene, prim, photo, 64, 0);
                EXPECT_EQ(
                    scene.difference([&](int32_t x, int32_t y, uint32_t) { return want.at(x, y); }),
                    "")
                    << "box " << w << " x " << h << " at " << x0 << ", variant " << variant;
            }
        }
    }
}

} // namespace
} // namespace cobrin
