#include "lib/tile_job.h"

#include "raster/primitive.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace cobrin {
namespace {

// Chunks (two unless given) binned over a 128 x 64 frame of two tiles, one layer holding the
// program words.
struct Scan {
    std::vector<uint32_t> program_words;
    LayerState layer{};
    FrameState frame{&layer, 1, 128, 64, 2, 1};
    uint64_t chunk_count;
    std::unique_ptr<ChunkBins[]> bins;
    TileJob job;
    ScanWindow window;

    explicit Scan(uint64_t chunks = 2) : chunk_count(chunks), bins(new ChunkBins[chunks]) {
        job.tile_count = 2;
        job.tiles_x = 2;
        job.frame = &frame;
        job.chunk_count = chunks;
        job.chunk_bins = bins.get();
    }
    void add(uint64_t chunk, const Primitive& prim) { bins[chunk].primitives.push_back(prim); }

    // Each primitive to the tiles its box overlaps, in primitive order.
    TileScan scan(uint64_t tile) {
        layer.program_words = {program_words.data(), program_words.size()};
        for (uint64_t c = 0; c < chunk_count; ++c) {
            ChunkBins& b = bins[c];
            b.offsets.clear();
            b.offsets.resize(3);
            b.ids.clear();
            for (uint64_t t = 0; t < 2; ++t) {
                for (uint32_t p = 0; p < b.primitives.size(); ++p) {
                    const Primitive& prim = b.primitives[p];
                    if (prim.bbox[0] < 64 * int32_t(t + 1) && prim.bbox[2] > 64 * int32_t(t))
                        b.ids.push_back(p);
                }
                b.offsets[t + 1] = static_cast<uint32_t>(b.ids.size());
            }
        }
        return scan_tile(job, tile, tile_rect(tile, 2, 128, 64), window);
    }
};

// Pixels x0 <= x < x1, y0 <= y < y1: an opaque constant colour.
Primitive cover(int32_t x0 = 0, int32_t y0 = 0, int32_t x1 = 128, int32_t y1 = 64) {
    Primitive prim{};
    prim.edges[0] = {1, 0, 1 - int64_t{x0}};
    prim.edges[1] = {-1, 0, x1};
    prim.edges[2] = {0, 1, 1 - int64_t{y0}};
    prim.edges[3] = {0, -1, y1};
    prim.bbox[0] = x0;
    prim.bbox[1] = y0;
    prim.bbox[2] = x1;
    prim.bbox[3] = y1;
    prim.paint_class = static_cast<uint8_t>(PaintClass::ConstantColor);
    prim.opaque = Opacity::Opaque;
    return prim;
}

Primitive translucent() {
    Primitive prim = cover();
    prim.opaque = Opacity::Translucent;
    return prim;
}

// The start, and where the tile loop finds the lists it draws: in the window, the start's list
// (or, without a start, the first chunk's, the last the window holds) at start_list.
void expect_start(const Scan& s, const TileScan& scan, bool occluded, uint64_t chunk = 0,
                  uint32_t entry = 0) {
    EXPECT_FALSE(scan.empty);
    EXPECT_EQ(scan.start.occluded, occluded);
    if (occluded) {
        EXPECT_EQ(scan.start.chunk, chunk);
        EXPECT_EQ(scan.start.entry, entry);
    }
    if (scan.in_window) {
        ASSERT_LT(scan.start_list, s.window.count);
        const ScanWindow::List& list = s.window.lists[scan.start_list];
        if (occluded) {
            EXPECT_EQ(list.chunk, chunk);
            EXPECT_GE(entry, list.begin);
            EXPECT_LT(entry, list.end);
        } else {
            EXPECT_EQ(scan.start_list, s.window.count - 1);
        }
    }
}

TEST(OcclusionScan, StopsAtTheLastCoveringOpaquePrimitive) {
    {
        Scan s;
        s.add(0, translucent());
        s.add(0, cover());
        s.add(1, translucent());
        expect_start(s, s.scan(0), true, 0, 1);
        expect_start(s, s.scan(1), true, 0, 3); // tile 1's list of chunk 0 starts at ids entry 2
    }
    {
        Scan s;
        s.add(0, cover());
        s.add(1, cover());
        s.add(1, translucent());
        expect_start(s, s.scan(0), true, 1, 0);
    }
    {
        // Covering only the second tile: no chunk lists anything for the first.
        Scan s;
        s.add(0, cover(64, 0, 128, 64));
        EXPECT_TRUE(s.scan(0).empty);
        EXPECT_FALSE(s.scan(0).start.occluded);
        expect_start(s, s.scan(1), true, 0, 0);
        EXPECT_TRUE(s.scan(1).in_window);
    }
    {
        // Nothing covers: every list is drawn, from the window's last (the first chunk's) on.
        Scan s;
        s.add(0, translucent());
        s.add(1, translucent());
        const TileScan scan = s.scan(0);
        expect_start(s, scan, false);
        EXPECT_TRUE(scan.in_window);
        EXPECT_EQ(s.window.lists[scan.start_list].chunk, 0u);
    }
}

// The scan reads 64 non-empty chunk lists at a time: of 150 chunks, every third one empty but the
// covering one, the first 64 lists are those of chunks 149 down to 54. The cover is found in the
// last chunk, on either side of that boundary, in the first chunk, or nowhere.
TEST(OcclusionScan, FindsTheCoverAcrossManyChunks) {
    constexpr uint64_t chunks = 150;
    for (const int64_t covering : {149, 148, 55, 54, 53, 52, 1, 0, -1}) {
        Scan s(chunks);
        for (uint64_t c = 0; c < chunks; ++c) {
            if (c % 3 == 2 && static_cast<int64_t>(c) != covering)
                continue;
            s.add(c, translucent());
            if (static_cast<int64_t>(c) == covering)
                s.add(c, cover());
            s.add(c, translucent());
        }
        const TileScan scan = s.scan(0);
        if (covering < 0)
            expect_start(s, scan, false);
        else
            expect_start(s, scan, true, static_cast<uint64_t>(covering), 1);
        // Only a cover among the first 64 lists leaves the lists to draw in the window.
        EXPECT_EQ(scan.in_window, covering >= 54) << covering;
    }
}

TEST(OcclusionScan, PassesOverPrimitivesThatMayLeavePixels) {
    struct Case {
        const char* name;
        Primitive prim;
    } cases[] = {
        {"not opaque", translucent()},
        {"box one row short", cover(0, 0, 128, 63)},
        {"box one column short", cover(1, 0, 128, 64)},
        {"edges miss a corner",
         [] {
             Primitive p = cover();
             p.edges[3] = {-1, -1, 62 + 62}; // x + y < 124: pixel (63, 63) of tile 0 is out
             return p;
         }()},
        {"glyph",
         [] {
             Primitive p = cover();
             p.paint_class = static_cast<uint8_t>(PaintClass::Glyph);
             return p;
         }()},
        {"general",
         [] {
             Primitive p = cover();
             p.paint_class = static_cast<uint8_t>(PaintClass::General);
             return p;
         }()},
    };
    for (const Case& c : cases) {
        Scan s;
        s.add(0, c.prim);
        EXPECT_FALSE(s.scan(0).start.occluded) << c.name;
    }
}

uint32_t bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

TEST(OcclusionScan, ConstantPaintShapesMustReachPastTheHalfDiagonal) {
    // A square of side w around the tile centre (32, 32): distance -w / 2 there. With inner
    // bound -1 and a scale of e units per pixel the tile is covered when
    // -1 - 44.547 * e >= -w / 2 (the half-diagonal of 64 x 64 pixel centres is 31.5 * sqrt 2).
    struct Case {
        float side, scale;
        bool covered;
    } cases[] = {
        {92.0f, 1.0f, true},  {90.0f, 1.0f, false}, {92.0f, 2.0f, false},
        {182.0f, 2.0f, true}, {20.0f, 0.0f, true},  {1.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        Scan s;
        s.program_words = {7, 2, 3, bits(c.side), bits(c.side), 0, 0, 0, 0, 300, 0xFF0000FFu};
        Primitive prim = cover();
        prim.paint_class = static_cast<uint8_t>(PaintClass::ConstantPaint);
        prim.kind = CommandKind::Shaded;
        prim.planes[PlaneU] = {-32.0f, 1.0f, 0.0f};
        prim.planes[PlaneV] = {-32.0f, 0.0f, 1.0f};
        prim.limits.shape.inner = -1.0f;
        prim.limits.shape.outer = 1.0f;
        prim.limits.shape.shadow = std::numeric_limits<float>::infinity();
        prim.limits.shape.step = c.scale;
        s.add(0, prim);
        EXPECT_EQ(s.scan(0).start.occluded, c.covered)
            << "side " << c.side << ", scale " << c.scale;
    }
}

} // namespace
} // namespace cobrin
