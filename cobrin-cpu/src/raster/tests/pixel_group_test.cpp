#include "raster/pixel_group.h"
#include "raster/row_span.h"

#include "raster/primitive.h"
#include "reference_blend.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace cobrin {
namespace {

struct Tile {
    alignas(64) std::array<uint32_t, 4096> pixels;
    uint32_t& at(int32_t x, int32_t y) { return pixels[y * 64 + x]; }
};

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

TEST(BoundsMask, KeepsTheLanesInsideTheClippedRectangle) {
    struct Case {
        int32_t gx, y, xs, ys, xe, ye;
        uint8_t lanes;
    } cases[] = {
        {8, 4, 0, 0, 64, 64, 0xFF},                 // inside
        {0, 0, 2, 0, 64, 64, 0xCC},                 // starts left of xs: columns 2 and 3 only
        {0, 0, 1, 0, 3, 64, 0x66},                  // xs and xe inside the group
        {4, 2, 0, 3, 64, 64, 0xF0},                 // box starts on an odd row: top row dropped
        {4, 8, 0, 0, 64, 9, 0x0F},                  // box ends on an odd row: bottom row dropped
        {60, 0, 0, 0, 61, 1, 0x01},                 // one pixel
        {0, 0, 3, 1, 4, 2, 0x80},                   // one pixel in the bottom right lane
        {2147483644, 0, 0, 0, 2147483647, 2, 0x77}, // xe at the largest int32
    };
    for (const Case& c : cases)
        EXPECT_EQ(bounds_mask(c.gx, c.y, c.xs, c.ys, c.xe, c.ye), c.lanes)
            << "group (" << c.gx << ", " << c.y << ")";
}

// A primitive with the given edges; a triangle's fourth edge passes everything.
Primitive with_edges(Edge e0, Edge e1, Edge e2, Edge e3 = {0, 0, 1}) {
    Primitive prim{};
    prim.edges[0] = e0;
    prim.edges[1] = e1;
    prim.edges[2] = e2;
    prim.edges[3] = e3;
    return prim;
}

bool inside(const Primitive& prim, int64_t x, int64_t y) {
    for (const Edge& e : prim.edges)
        if (e.a * x + e.b * y + e.c <= 0)
            return false;
    return true;
}

uint8_t lane_by_lane(const Primitive& prim, int32_t gx, int32_t y) {
    uint8_t mask = 0;
    for (int j = 0; j < 8; ++j)
        if (inside(prim, gx + j % 4, y + j / 4))
            mask |= static_cast<uint8_t>(1u << j);
    return mask;
}

TEST(EdgeMask, AValueOfZeroIsOutside) {
    // x - 5 > 0: column 5 has E = 0 and is outside; the fourth edge (0, 0, 1) removes nothing.
    const Primitive prim = with_edges({1, 0, -5}, {0, 0, 1}, {0, 0, 1});
    EXPECT_EQ(edge_mask(prim, 4, 0), 0xCC);
    EXPECT_EQ(edge_mask(prim, 8, 0), 0xFF);
    EXPECT_EQ(edge_mask(prim, 0, 0), 0x00);
    // y - 3 > 0: the group on rows 2 and 3 is outside, the one on rows 4 and 5 inside.
    EXPECT_EQ(edge_mask(with_edges({0, 1, -3}, {0, 0, 1}, {0, 0, 1}), 0, 2), 0x00);
    EXPECT_EQ(edge_mask(with_edges({0, 1, -3}, {0, 0, 1}, {0, 0, 1}), 0, 4), 0xFF);
}

TEST(EdgeMask, RangeTestsGiveTheMaskOfTestingEveryLane) {
    std::mt19937_64 random(11);
    auto coefficient = [&](int64_t range) {
        return static_cast<int64_t>(random() % static_cast<uint64_t>(2 * range + 1)) - range;
    };
    for (int n = 0; n < 20000; ++n) {
        // Coefficients as setup makes them: a and b multiples of 256, c of any value.
        const int64_t scale = n % 2 == 0 ? 256 : 1;
        Edge edges[4];
        for (Edge& e : edges)
            e = {coefficient(64) * scale, coefficient(64) * scale, coefficient(40000)};
        if (n % 3 == 0)
            edges[3] = {0, 0, 1};
        const Primitive prim = with_edges(edges[0], edges[1], edges[2], edges[3]);
        const auto gx = static_cast<int32_t>(coefficient(40) * 4);
        const auto y = static_cast<int32_t>(coefficient(40) * 2);
        ASSERT_EQ(edge_mask(prim, gx, y), lane_by_lane(prim, gx, y))
            << "group " << gx << ", " << y << " case " << n;
    }
}

TEST(CoversRect, TestsTheWorstCornerOfEveryEdge) {
    // The triangle x > 0, y > 0, x + y < 20 (E = 20 - x - y).
    const Primitive prim = with_edges({1, 0, 0}, {0, 1, 0}, {-1, -1, 20});
    EXPECT_TRUE(covers_rect(prim, 1, 1, 10, 10));  // far corner (9, 9): 20 - 18 > 0
    EXPECT_FALSE(covers_rect(prim, 1, 1, 11, 11)); // far corner (10, 10) on the edge
    EXPECT_FALSE(covers_rect(prim, 1, 1, 20, 2));  // near corner inside, (19, 1) outside
    EXPECT_FALSE(covers_rect(prim, 0, 1, 2, 2));   // column 0 on the first edge
    // A one-pixel rectangle is that pixel's edge test.
    for (int32_t y = -1; y < 22; ++y)
        for (int32_t x = -1; x < 22; ++x)
            ASSERT_EQ(covers_rect(prim, x, y, x + 1, y + 1), inside(prim, x, y)) << x << ", " << y;
}

TEST(CoversRect, AgreesWithEveryPixelOfTheRectangle) {
    std::mt19937 random(5);
    const Primitive prim =
        with_edges({256, -512, 3000}, {-768, 256, 20000}, {512, 512, -4000}, {-256, 0, 9000});
    for (int n = 0; n < 3000; ++n) {
        const auto x0 = static_cast<int32_t>(random() % 48) - 4;
        const auto y0 = static_cast<int32_t>(random() % 48) - 4;
        const auto x1 = x0 + 1 + static_cast<int32_t>(random() % 12);
        const auto y1 = y0 + 1 + static_cast<int32_t>(random() % 12);
        bool every = true;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                every = every && inside(prim, x, y);
        ASSERT_EQ(covers_rect(prim, x0, y0, x1, y1), every)
            << x0 << ", " << y0 << " to " << x1 << ", " << y1;
    }
}

TEST(RegionMaskBits, PixelsTouchEveryCellTheirSquareMeets) {
    // One cell column c of every cell row.
    auto column = [](int c) {
        uint64_t mask = 0;
        for (int row = 0; row < 8; ++row)
            mask |= uint64_t{1} << (row * 8 + c);
        return mask;
    };
    struct Case {
        int32_t width, gx;
        uint64_t mask;
        uint8_t lanes;
    } cases[] = {
        // 64 wide: cells of 8 pixels; column 7 touches cells 0 and 1, column 8 only cell 1.
        {64, 4, column(0), 0xFF},
        {64, 4, column(1), 0x88},
        {64, 8, column(0), 0x00},
        {64, 8, column(1), 0xFF},
        {64, 60, column(7), 0xFF},
        {64, 60, column(6), 0x00}, // column 63's right border is the frame's
        // 100 wide: column 12's right border (13 / 100 * 8 = 1.04) reaches cell 1.
        {100, 12, column(0), 0x11},
        {100, 12, column(1), 0xFF},
        {0x7FFFFFFF, 0, column(0), 0xFF},
        {64, 0, 0, 0x00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(region_mask_bits(c.mask, c.width, 64, c.gx, 0), c.lanes)
            << "width " << c.width << ", gx " << c.gx << ", mask " << std::hex << c.mask;
}

TEST(RegionMaskBits, RowsUseTheFrameHeight) {
    const uint64_t row0 = 0xFF, row1 = 0xFF00;
    // 16 rows: cells of 2 rows; row 1's bottom border lies on the boundary of cell row 1.
    EXPECT_EQ(region_mask_bits(row0, 64, 16, 0, 0), 0xFF);
    EXPECT_EQ(region_mask_bits(row1, 64, 16, 0, 0), 0xF0);
    EXPECT_EQ(region_mask_bits(row1, 64, 16, 0, 2), 0xFF);
    EXPECT_EQ(region_mask_bits(row0, 64, 16, 0, 2), 0x00);
    // A frame one pixel high: row 0 spans every cell row, the row below it only cell row 7.
    EXPECT_EQ(region_mask_bits(row0, 64, 1, 0, 0), 0x0F);
    EXPECT_EQ(region_mask_bits(uint64_t{0xFF} << 56, 64, 1, 0, 0), 0xFF);
}

TEST(Quantize, MapsChannelsToBytes) {
    struct Case {
        float c;
        uint32_t q;
    } cases[] = {
        {0.5f, 127},
        {128.0f / 255.0f, 128},
        {1.0f / 255.0f, 1},
        {0.002f, 0},
        {0.25f, 64},
        {0.75f, 191},
        {1.0f, 255},
        {1.5f, 255},
        {std::numeric_limits<float>::infinity(), 255},
        {-0.25f, 0},
        {-std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quantize(c.c), c.q) << c.c;
        EXPECT_EQ(static_cast<uint32_t>(quantize(f32x8(c.c)).lane(5)), c.q) << c.c;
        // The four-channel pack, the value in each channel in turn.
        for (int ch = 0; ch < 4; ++ch) {
            float colour[4] = {0.25f, 0.25f, 0.25f, 0.25f};
            colour[ch] = c.c;
            const uint32_t want = (0x40404040u & ~(0xFFu << 8 * ch)) | c.q << 8 * ch;
            EXPECT_EQ(pack_pixel(colour), want) << c.c << " in channel " << ch;
        }
    }
}

TEST(Quantize, VectorAndScalarAgreeOnEveryStep) {
    // Every multiple of 1/4096 and its neighbours: the places where the floor changes.
    for (int i = -2; i <= 4098; ++i) {
        const float c = static_cast<float>(i) / 4096.0f;
        const float values[8] = {
            c, std::nextafter(c, -1.0f), std::nextafter(c, 2.0f), c * 0.999f, c, c, c, c};
        const i32x8 q = quantize(f32x8::load(values));
        for (int j = 0; j < 4; ++j)
            ASSERT_EQ(static_cast<uint32_t>(q.lane(j)), quantize(values[j])) << values[j];
        const float four[4] = {values[0], values[1], values[2], values[3]};
        ASSERT_EQ(pack_pixel(four), pack_pixel(values[0], values[1], values[2], values[3])) << c;
    }
}

TEST(PackPixels, PutsTheChannelsInByteOrder) {
    const i32x8 packed = pack_pixels(f32x8(1.0f), f32x8(0.5f), f32x8(0.0f), f32x8(0.25f));
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(static_cast<uint32_t>(packed.lane(j)), rgba(255, 127, 0, 64));
    EXPECT_EQ(pack_pixel(1.0f, 0.5f, 0.0f, 0.25f), rgba(255, 127, 0, 64));
}

i32x8 sources_of(const uint32_t (&s)[8]) {
    return i32x8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
}

TEST(CompositeGroup, BlendsWithRounding) {
    struct Case {
        uint32_t src, dst, out;
    } cases[] = {
        {rgba(255, 0, 0, 128), rgba(0, 0, 255, 255), rgba(128, 0, 127, 255)},
        {rgba(200, 100, 50, 64), rgba(10, 20, 30, 0), rgba(58, 40, 35, 64)},
        {rgba(1, 2, 3, 255), rgba(9, 9, 9, 9), rgba(1, 2, 3, 255)},
        {rgba(1, 2, 3, 0), rgba(9, 8, 7, 6), rgba(9, 8, 7, 6)},
    };
    for (const Case& c : cases) {
        Tile tile;
        tile.pixels.fill(c.dst);
        uint32_t sources[8];
        std::fill(sources, sources + 8, c.src);
        composite_group(tile.pixels.data(), 0, 0, 4, 2, sources_of(sources), 0xFF);
        for (int32_t y = 2; y < 4; ++y)
            for (int32_t x = 4; x < 8; ++x)
                EXPECT_EQ(tile.at(x, y), c.out) << std::hex << c.src << " over " << c.dst;
    }
}

TEST(CompositeGroup, MatchesTheFormulaForEveryAlphaAndChannel) {
    Tile tile;
    tile.pixels.fill(0);
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t s = 0; s < 256; s += 1) {
            uint32_t sources[8], dests[8];
            for (uint32_t j = 0; j < 8; ++j) {
                // Lanes mix destination values so that each lane tests its own pair.
                const uint32_t d = (s * 7 + j * 37 + a * 13) & 0xFF;
                sources[j] = rgba(s, 255 - s, (s + j) & 0xFF, a);
                dests[j] = rgba(d, 255 - d, j * 31, (d + 101) & 0xFF);
            }
            for (int j = 0; j < 8; ++j)
                tile.at(60 + j % 4, 62 + j / 4) = dests[j];
            composite_group(tile.pixels.data(), 64, 128, 124, 190, sources_of(sources), 0xFF);
            for (int j = 0; j < 8; ++j)
                ASSERT_EQ(tile.at(60 + j % 4, 62 + j / 4),
                          test::reference_blend(sources[j], dests[j]))
                    << "lane " << j << " alpha " << a << " channel " << s;
        }
    }
}

TEST(CompositeGroup, LanesOutsideTheMaskKeepTheirPixels) {
    std::mt19937 random(7);
    for (uint8_t mask : {uint8_t{0x00}, uint8_t{0x5A}, uint8_t{0x81}, uint8_t{0xFE}}) {
        for (uint32_t alpha : {0u, 77u, 255u}) {
            Tile tile;
            for (uint32_t& p : tile.pixels)
                p = random();
            const Tile before = tile;
            uint32_t sources[8];
            for (uint32_t& s : sources)
                s = (random() & 0x00FFFFFFu) | alpha << 24;
            composite_group(tile.pixels.data(), 0, 0, 8, 0, sources_of(sources), mask);
            for (int32_t i = 0; i < 4096; ++i) {
                const int32_t x = i % 64, y = i / 64;
                const int lane = (x - 8) + 4 * y;
                const bool in_group = x >= 8 && x < 12 && y < 2;
                if (in_group && (mask >> lane & 1))
                    EXPECT_EQ(tile.pixels[i],
                              test::reference_blend(sources[lane], before.pixels[i]));
                else
                    EXPECT_EQ(tile.pixels[i], before.pixels[i]) << "pixel " << x << ", " << y;
            }
        }
    }
}

TEST(DirectWrites, StoreLanesAndFillRowWriteOnlyTheirPixels) {
    Tile tile;
    tile.pixels.fill(0x11111111u);
    store_lanes(tile.pixels.data(), 64, 0, 64 + 12, 6, 0xAABBCCDDu, 0x21);
    fill_row(tile.pixels.data(), 64, 0, 9, 64 + 3, 64 + 61, 0x01020304u);
    for (int32_t i = 0; i < 4096; ++i) {
        const int32_t x = i % 64, y = i / 64;
        uint32_t expected = 0x11111111u;
        if ((x == 12 && y == 6) || (x == 13 && y == 7))
            expected = 0xAABBCCDDu;
        if (y == 9 && x >= 3 && x < 61)
            expected = 0x01020304u;
        ASSERT_EQ(tile.pixels[i], expected) << "pixel " << x << ", " << y;
    }
}

// A layer with only clip words, and a command naming a clip shape.
struct ClipFixture {
    std::vector<uint32_t> words;
    LayerState layer{};
    cbr_draw_cmd command{};

    ClipFixture(std::vector<uint32_t> clip_words, int32_t clip_shape)
        : words(std::move(clip_words)) {
        layer.clip_words = {words.data(), words.size()};
        layer.region_mask = ~uint64_t{0};
        command.clip_shape = clip_shape;
    }
};

uint32_t bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

TEST(ClipCoverage, OffsetsThatPointNowhereDoNotClip) {
    // Words 0 ... 5: a Box that removes every lane of group (0, 0); word 6: a record with no
    // shape words; the array ends at 7.
    const std::vector<uint32_t> words = {3, bits(1000.0f), bits(1000.0f), 2, bits(1.0f), bits(1.0f),
                                         0};
    for (int32_t offset : {-1, -2147483647 - 1, 6, 7}) {
        ClipFixture f(words, offset);
        const shade::ClipCoverage clip = clip_coverage(f.layer, f.command, 0, 0);
        EXPECT_FALSE(clip.clipped) << offset;
        EXPECT_EQ(clip.lanes, 0xFF) << offset;
        EXPECT_EQ(clip.coverage.lane(3), 1.0f) << offset;
    }
    ClipFixture used(words, 0);
    const shade::ClipCoverage clip = clip_coverage(used.layer, used.command, 0, 0);
    EXPECT_TRUE(clip.clipped);
    EXPECT_EQ(clip.lanes, 0x00);
}

TEST(ClipCoverage, CoverageFollowsTheDistanceAtPixelCentres) {
    // A Box centred on the origin (0.5, 0) and 1000 rows high: at group (0, 0) the lanes' x
    // relative to it are 0, 1, 2, 3, so the distance is |x| - width / 2.
    struct Case {
        float width;
        float top_row[4]; // coverage of columns 0 ... 3
        uint8_t lanes;
    } cases[] = {
        {2.0f, {1.0f, 0.5f, 0.0f, 0.0f}, 0x33}, // distances -1, 0, 1, 2
        {3.0f, {1.0f, 1.0f, 0.0f, 0.0f}, 0x33}, // -1.5, -0.5, 0.5, 1.5
        {5.0f, {1.0f, 1.0f, 1.0f, 0.0f}, 0x77}, // -2.5, -1.5, -0.5, 0.5
    };
    for (const Case& c : cases) {
        ClipFixture f({9, 9, 3, bits(0.5f), bits(0.0f), 2, bits(c.width), bits(1000.0f)}, 2);
        const shade::ClipCoverage clip = clip_coverage(f.layer, f.command, 0, 0);
        ASSERT_TRUE(clip.clipped);
        EXPECT_EQ(clip.lanes, c.lanes) << c.width;
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(clip.coverage.lane(j), c.top_row[j % 4])
                << "width " << c.width << " lane " << j;
    }
}

TEST(ClipCoverage, ARecordCutOffByTheArrayEndHasOriginZeroAndNoOps) {
    // n = 5 at the last word: origin and shape words read as 0 and no op, so d = 0 everywhere.
    ClipFixture f({0, 0, 5}, 2);
    const shade::ClipCoverage clip = clip_coverage(f.layer, f.command, 8, 2);
    ASSERT_TRUE(clip.clipped);
    EXPECT_EQ(clip.lanes, 0xFF);
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(clip.coverage.lane(j), 0.5f);
}

} // namespace
} // namespace cobrin
