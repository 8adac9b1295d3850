/*
 * Runs bin_chunk as the only worker over small scenes and checks the lists, merges and layer
 * bounds it leaves behind. Binning turns scenes into what a BinJob points at: copied layer states,
 * their triangle prefix counts and one ChunkBins per chunk. Each test builds scenes, calls run,
 * then reads the chunks and layers back from the same Binning. That object keeps its bins between
 * runs, so a second run works over the first one's contents.
 */
#include "lib/jobs.h"

#include "raster/tests/scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace cobrin {
namespace {

using test::Scene;

// Layers of the scenes, with their triangle prefix counts, binned on one thread.
struct Binning {
    std::vector<LayerState> layers;
    // Entry i counts the triangles before layer i, and the last entry is the total, so there is
    // one entry more than there are layers.
    std::vector<uint64_t> prefix{0};
    FrameState frame{};
    ChunkBinsArray bins;
    uint64_t chunk_count = 0;

    // chunk_size must not be zero, since the chunk count divides by it.
    void run(std::vector<Scene>& scenes, uint64_t chunk_size) {
        layers.clear();
        prefix.assign(1, 0);
        for (Scene& s : scenes) {
            // Each scene overwrites the frame, so the tile grid comes from the last scene and
            // every layer is binned against it.
            frame = s.frame();
            layers.push_back(s.state);
            layers.back().position_end = declared_position_end(layers.back()); // as rendering does
            // Whole triangles only: an index count of 2 adds nothing, and the layer's two prefix
            // entries are then equal.
            prefix.push_back(prefix.back() + layers.back().index_count / 3);
        }
        // Set after the loop, because push_back may move the layers while they are being added.
        frame.layers = layers.data();
        frame.layer_count = layers.size();
        const uint64_t total = prefix.back();
        // Rounded up so that a partial last chunk counts: 5 triangles in chunks of 2 give (5 + 2 -
        // 1) / 2 = 3.
        chunk_count = (total + chunk_size - 1) / chunk_size;
        bins.grow_to(chunk_count);

        BinJob job;
        job.chunk_count = chunk_count;
        job.chunk_bins = bins.data();
        job.chunk_size = chunk_size;
        job.triangle_total = total;
        job.frame = &frame;
        job.prefix = prefix.data();
        job.tile_count =
            static_cast<uint64_t>(frame.tiles_x) * static_cast<uint64_t>(frame.tiles_y);
        bin_chunk(job, 0);
        // The single worker adds one for each chunk it takes and one more for the attempt that
        // finds none left: 3 chunks leave the counter at 4.
        EXPECT_EQ(job.next_chunk.load(), chunk_count + 1);
    }

    // Primitive numbers of tile t's list in chunk k.
    std::vector<uint32_t> list(uint64_t k, uint32_t t) {
        const ChunkBins& c = bins[k];
        // Tile t's list ends where the next one starts, so even the last tile needs an entry after
        // its own in offsets.
        return {c.ids.begin() + c.offsets[t], c.ids.begin() + c.offsets[t + 1]};
    }
};

using Ids = std::vector<uint32_t>;

TEST(BinChunk, ListsEachPrimitiveInTheTilesItsBoxOverlapsInOrder) {
    // A frame of 4 x 2 tiles.
    Scene s;
    s.width = 256;
    s.height = 128;
    s.add_command(0);
    s.commands[0].clip_origin[0] = 60.5f; // box (60, 10) to (130, 70)
    s.commands[0].clip_origin[1] = 10.5f;
    s.commands[0].clip_size[0] = 70.0f;
    s.commands[0].clip_size[1] = 60.0f;
    s.add_triangle({-300, -300}, {900, -300}, {-300, 900});
    s.add_command(0);
    s.add_triangle({70, 1}, {120, 1}, {70, 50});  // tile 1 only
    // Binning goes by the box, not by coverage: at x = 192 the slanted edge is already at y = 92,
    // so the triangle misses tile 3 (x from 192, y below 64), yet that tile lists it.
    s.add_triangle({5, 5}, {250, 120}, {5, 120}); // the whole frame
    std::vector<Scene> scenes{s};
    Binning b;
    b.run(scenes, 64);
    ASSERT_EQ(b.chunk_count, 1u);
    const ChunkBins& c = b.bins[0];
    ASSERT_EQ(c.primitives.size(), 3u);
    EXPECT_EQ(c.primitives[0].bbox[0], 60);
    EXPECT_EQ(c.primitives[0].bbox[3], 70);

    // Pairs per primitive, row by row and left to right.
    const uint32_t want_pairs[][2] = {{0, 0}, {1, 0}, {2, 0}, {4, 0}, {5, 0},
                                      {6, 0}, {1, 1}, {0, 2}, {1, 2}, {2, 2},
                                      {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}};
    // Box 0 spans columns 60 / 64 = 0 to 129 / 64 = 2 and rows 0 to 69 / 64 = 1, which is 6 tiles;
    // with 1 and 8 for the others that makes 15 pairs.
    ASSERT_EQ(c.pairs.size(), std::size(want_pairs));
    for (size_t i = 0; i < std::size(want_pairs); ++i) {
        EXPECT_EQ(c.pairs[i].tile, want_pairs[i][0]) << i;
        EXPECT_EQ(c.pairs[i].primitive, want_pairs[i][1]) << i;
    }
    ASSERT_EQ(c.offsets.size(), 9u);
    EXPECT_EQ(c.offsets[8], c.ids.size());
    EXPECT_EQ(b.list(0, 0), (Ids{0, 2}));
    EXPECT_EQ(b.list(0, 1), (Ids{0, 1, 2}));
    EXPECT_EQ(b.list(0, 3), (Ids{2}));
    EXPECT_EQ(b.list(0, 6), (Ids{0, 2}));
    EXPECT_EQ(b.list(0, 7), (Ids{2}));
}

TEST(BinChunk, ARejectedChunkEndsWithEmptyListsOverStaleContents) {
    Scene s;
    s.width = 128;
    s.add_command(0);
    s.add_triangle({1, 1}, {100, 1}, {1, 60});
    std::vector<Scene> scenes{s};
    Binning b;
    b.run(scenes, 4);
    ASSERT_EQ(b.bins[0].ids.size(), 2u);

    // The index count is unchanged, so the chunk is still taken and has to replace the two ids of
    // the first run.
    for (cbr_vertex& v : scenes[0].vertices[0])
        v.x = v.y = 3.0f; // zero area
    b.run(scenes, 4);
    const ChunkBins& c = b.bins[0];
    EXPECT_EQ(c.primitives.size(), 0u);
    EXPECT_EQ(c.pairs.size(), 0u);
    EXPECT_EQ(c.ids.size(), 0u);
    // Two tiles still need three offsets, all zero, or a reader of the lists would follow the old
    // ranges.
    ASSERT_EQ(c.offsets.size(), 3u);
    for (uint32_t o : c.offsets)
        EXPECT_EQ(o, 0u);
}

TEST(BinChunk, PairCountsPast32BitsAreABrokenInvariantNotAWrap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A frame of 15625 x 15625 tiles and 20 unmerged triangles over all of it: 4.9e9 pairs,
    // found before any is stored.
    Scene s;
    s.width = s.height = 1000000;
    s.add_command(0);
    s.commands[0].clip_size[0] = s.commands[0].clip_size[1] = 2e6f;
    // One triangle makes 15625 * 15625 = 244140625 pairs. Seventeen would still fit in 32 bits;
    // eighteen or more do not.
    for (int i = 0; i < 20; ++i)
        s.add_triangle({0, 0}, {999999, 0}, {0, 999999});
    const Primitive p = s.setup(0);
    const auto tiles = static_cast<uint64_t>(((p.bbox[2] - 1) / 64 - p.bbox[0] / 64 + 1) *
                                             ((p.bbox[3] - 1) / 64 - p.bbox[1] / 64 + 1));
    ASSERT_EQ(tiles, 15625u * 15625u);
    std::vector<Scene> scenes{s};
    // Binning is built inside the statement, so all of the work happens in the child process. The
    // pattern names the source file and the message, so that dying for another reason does not
    // pass.
    EXPECT_DEATH(
        {
            Binning b;
            b.run(scenes, 64);
        },
        "bin_job\\.cpp:[0-9]+: tile list offset does not fit in 32 bits");
}

// Layer with `count` separate triangles, triangle i at x = 4 i (so they never merge).
Scene separate(uint32_t count) {
    Scene s;
    s.add_command(0);
    for (uint32_t i = 0; i < count; ++i) {
        const float x = 4.0f * static_cast<float>(i);
        s.add_triangle({x, 0}, {x + 3, 0}, {x, 3});
    }
    return s;
}

TEST(BinChunk, NumbersTrianglesAcrossLayersPassingOverEmptyOnes) {
    // Layer 1 holds a triangle but an index count of 2, layer 2 nothing: prefix 0, 2, 2, 2, 5.
    std::vector<Scene> scenes{separate(2), separate(1), Scene{}, separate(3)};
    scenes[1].index_count = 2;
    Binning b;
    // Chunks of 2 split the five triangles into 0 and 1, 2 and 3, then 4. Triangle 2 matches the
    // prefix of layers 1, 2 and 3 alike, and only the last of these holds it.
    b.run(scenes, 2);
    ASSERT_EQ(b.prefix, (std::vector<uint64_t>{0, 2, 2, 2, 5}));
    ASSERT_EQ(b.chunk_count, 3u);

    // Chunk 1 starts exactly at the empty layers' boundary: its triangles are layer 3's 0 and 1.
    struct Want {
        uint32_t layer;
        // In 1/256 of a pixel, the unit of vx: a triangle at x = 4 is expected at 1024.
        int64_t x;
    };
    const std::vector<Want> wants[3] = {
        {{0, 0}, {0, 4 * 256}}, {{3, 0}, {3, 4 * 256}}, {{3, 8 * 256}}};
    for (uint64_t k = 0; k < 3; ++k) {
        const ChunkBins& c = b.bins[k];
        ASSERT_EQ(c.primitives.size(), wants[k].size()) << k;
        for (size_t p = 0; p < wants[k].size(); ++p) {
            EXPECT_EQ(c.primitives[p].layer, wants[k][p].layer) << k << p;
            EXPECT_EQ(c.primitives[p].vx[0], wants[k][p].x) << k << p;
        }
        EXPECT_EQ(b.list(k, 0).size(), wants[k].size());
    }
}

// Triangles 2i and 2i + 1 form the square at x = 12 i.
Scene squares(uint32_t count) {
    Scene s;
    s.add_command(0);
    for (uint32_t i = 0; i < count; ++i) {
        // Squares are 10 wide and 12 apart; the gap leaves neighbours no common edge, so only the
        // two halves of one square can merge.
        const float x = 12.0f * static_cast<float>(i);
        s.add_triangle({x, 0}, {x + 10, 0}, {x + 10, 10});
        s.add_triangle({x, 0}, {x + 10, 10}, {x, 10});
    }
    return s;
}

TEST(BinChunk, MergesOnlyConsecutiveAcceptedTrianglesOfOneChunk) {
    struct Case {
        const char* name;
        uint64_t chunk_size;
        bool reject_second = false;
        // 1 stands for a merged pair, 0 for a single triangle. In chunks of 3, triangles 0 and 1
        // merge, 2 is alone, and 3 cannot join it from the next chunk.
        std::vector<std::vector<uint8_t>> merged; // per chunk, per primitive
    };
    const Case cases[] = {
        {"two quads in sequence", 64, false, {{1, 1}}},
        {"a chunk boundary inside the first quad", 1, false, {{0}, {0}, {0}, {0}}},
        {"a boundary after three triangles", 3, false, {{1, 0}, {0}}},
        {"a rejected triangle between", 64, true, {{0, 0, 1}}},
    };
    for (const Case& c : cases) {
        Scene s = squares(2);
        if (c.reject_second) {
            // Insert a zero-area triangle between the first square's halves.
            s.triangle_commands.push_back(0);
            // Goes after triangle 0's three indices, so the halves become triangles 0 and 2 and
            // stay single, while the second square still merges.
            s.indices[0].insert(s.indices[0].begin() + 3, {0, 0, 0});
        }
        std::vector<Scene> scenes{s};
        Binning b;
        b.run(scenes, c.chunk_size);
        ASSERT_EQ(b.chunk_count, c.merged.size()) << c.name;
        for (size_t k = 0; k < c.merged.size(); ++k) {
            const ChunkBins& bins = b.bins[k];
            ASSERT_EQ(bins.primitives.size(), c.merged[k].size()) << c.name << " chunk " << k;
            for (size_t p = 0; p < c.merged[k].size(); ++p) {
                const Primitive& prim = bins.primitives[p];
                EXPECT_EQ(prim.merged, c.merged[k][p]) << c.name << " " << k << p;
                if (prim.merged)
                    continue;
                // A single triangle's edges are built after setup: they are setup_triangle's.
                bool found = false;
                // Merging, rejection and chunking shift primitive numbers away from triangle
                // numbers, so the source triangle is found by its vertex positions.
                for (uint32_t t = 0; t < s.triangle_count() && !found; ++t) {
                    const Primitive alone = s.setup(t);
                    if (alone.opaque == Opacity::Absent ||
                        std::memcmp(alone.vx, prim.vx, sizeof prim.vx) != 0 ||
                        std::memcmp(alone.vy, prim.vy, sizeof prim.vy) != 0)
                        continue;
                    found = true;
                    EXPECT_EQ(std::memcmp(alone.edges, prim.edges, sizeof prim.edges), 0)
                        << c.name << " " << k << p;
                }
                // Without this, a primitive that matches no triangle would skip the edge
                // comparison unnoticed.
                EXPECT_TRUE(found) << c.name << " " << k << p;
            }
        }
    }
}

TEST(BinChunk, NarrowsALayersPositionBoundOnlyWhereATriangleIsRejected) {
    // Layer 0 resolves everywhere; layer 1 declares 1000 triangles over one quad's indices.
    std::vector<Scene> scenes{squares(2), squares(1)};
    scenes[1].triangle_commands.resize(1000, 0);
    Binning b;
    b.run(scenes, 4096);
    ASSERT_EQ(b.chunk_count, 1u);
    // Two merged squares from layer 0 and one from layer 1; the declared triangles beyond the
    // quad's indices add none.
    EXPECT_EQ(b.bins[0].primitives.size(), 3u);
    EXPECT_EQ(b.layers[0].position_end, 12u);
    EXPECT_EQ(b.layers[0].position_end_narrowed, 0u);
    // The quad's two triangles have 2 * 3 = 6 vertices, so the bound drops to what the indices
    // really reach.
    EXPECT_EQ(b.layers[1].position_end, 6u);
    EXPECT_EQ(b.layers[1].position_end_narrowed, 1u);
}

} // namespace
} // namespace cobrin
