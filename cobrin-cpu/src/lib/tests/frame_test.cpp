// The per-frame arithmetic of cbr_render: layer states, triangle counts, tile grid, chunks.
#include "raw_records.h"

#include "lib/context.h"
#include "lib/frame.h"
#include "lib/pool.h"
#include "shade/shade.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace cobrin::test {
namespace {

// Texels are compared by address, so two buffers holding equal pixels still count as different
// textures.
bool same_texture(const cbr_texture& a, const cbr_texture& b) {
    return a.texels == b.texels && a.width == b.width && a.height == b.height &&
           a.stride == b.stride && a.format == b.format && a.filter == b.filter;
}

RawTexture texture(const void* texels, int32_t width, int32_t height, int32_t format = 0) {
    RawTexture t;
    // The stride is 8 bytes more than a packed 4-byte row, for example 16 for width 2, so a result
    // that recomputed stride from width would fail the comparison. Filter 0 differs from the
    // default texture's 1, which helps tell the two apart.
    t.put(texture_at::texels, texels)
        .put<int32_t>(texture_at::width, width)
        .put<int32_t>(texture_at::height, height)
        .put<int32_t>(texture_at::stride, width * 4 + 8)
        .put<int32_t>(texture_at::format, format)
        .put<int32_t>(texture_at::filter, 0);
    return t;
}

TEST(DefaultTexture, IsOneOpaqueMagentaTexel) {
    ASSERT_NE(shade::default_texture().texels, nullptr);
    // The bytes are compared in memory order, so the check does not depend on the machine's
    // endianness. The assertion above stops the test before a null pointer could be read here.
    EXPECT_EQ(std::memcmp(shade::default_texture().texels, "\xFF\x00\xFF\xFF", 4), 0);
    EXPECT_EQ(shade::default_texture().width, 1);
    EXPECT_EQ(shade::default_texture().height, 1);
    EXPECT_EQ(shade::default_texture().stride, 4);
    EXPECT_EQ(shade::default_texture().format, 0);
    EXPECT_EQ(shade::default_texture().filter, 1);
}

TEST(MakeLayerState, EachSlotTakesItsFrameTextureOrTheDefault) {
    uint8_t texels[64] = {};
    std::vector<RawTexture> textures = {
        texture(texels, 2, 2),        // 0 usable
        texture(nullptr, 2, 2),       // 1 null texels
        texture(texels, 0, 2),        // 2 width 0
        texture(texels, 2, 0),        // 3 height 0
        texture(texels, -1, 3),       // 4 negative width
        texture(texels + 4, 3, 1, 7), // 5 usable, one float channel
    };
    // slot -> frame texture, and whether it resolves
    struct Case {
        // This is an index into the six textures above, so 6 is the first value past the end. The
        // two INT32 extremes and -1 cover indices that must be rejected before any lookup.
        int32_t frame_texture;
        bool resolves;
    } slots[CBR_TEXTURE_SLOTS] = {{0, true},  {-1, false},        {1, false}, {2, false},
                                  {3, false}, {4, false},         {5, true},  {6, false},
                                  {5, true},  {INT32_MIN, false}, {0, true},  {INT32_MAX, false},
                                  {0, true},  {6, false}};
    RawLayer layer = empty_layer();
    for (int i = 0; i < CBR_TEXTURE_SLOTS; ++i)
        layer.put<int32_t>(layer_at::texture_slots + 4 * i, slots[i].frame_texture);

    // The raw records are read as one contiguous array starting at the first, so RawTexture must
    // have exactly the size of cbr_texture for the later entries to line up.
    const auto* frame_textures = as_record(textures[0]);
    LayerState state = make_layer_state(*as_record(layer), frame_textures, 6);
    for (int i = 0; i < CBR_TEXTURE_SLOTS; ++i) {
        // The array is indexed only for slots that resolve, so the out-of-range values in the
        // table never reach it.
        const cbr_texture& want =
            slots[i].resolves ? frame_textures[slots[i].frame_texture] : shade::default_texture();
        EXPECT_TRUE(same_texture(state.textures[i], want)) << "slot " << i;
    }

    // A texture_count below the array's length hides the textures past it.
    LayerState counted = make_layer_state(*as_record(layer), frame_textures, 5);
    // Slot 6 names texture 5, which is valid with a count of 6 but lies just past a count of 5.
    // Slot 0 shows that the textures below the count still resolve.
    EXPECT_TRUE(same_texture(counted.textures[6], shade::default_texture()));
    EXPECT_TRUE(same_texture(counted.textures[0], frame_textures[0]));

    // Without a texture array every slot is the default texture.
    LayerState without = make_layer_state(*as_record(layer), nullptr, 6);
    // The count passed is still 6, so the null pointer alone must be enough to select the default.
    for (const cbr_texture& t : without.textures)
        EXPECT_TRUE(same_texture(t, shade::default_texture()));
}

TEST(MakeLayerState, ArraysBecomeElementCountsAndScalarsAreCopied) {
    std::vector<uint8_t> storage(4096);
    const uint8_t* p = storage.data();
    RawLayer layer = empty_layer(11);
    // Lengths are given in bytes and come back as whole elements, rounded down. The vertex cases
    // pin the element size at 32 bytes: 31 bytes give none and 96 give three.
    layer
        .put_array(layer_at::commands, p, 300)                 // 2 commands, remainder dropped
        .put_array(layer_at::triangle_commands, p, 12)         // 3 words
        .put_array(layer_at::indices0, p, 7)                   // 1 word
        .put_array(layer_at::vertices0, p, 31)                 // no vertex
        .put_array(layer_at::indices1, p, 0)                   // empty
        .put_array<uint8_t>(layer_at::vertices1, nullptr, 640) // null: empty whatever its length
        .put_array(layer_at::indices2, p, 4000)                // 1000 words
        .put_array(layer_at::vertices2, p, 96)                 // 3 vertices
        .put_array(layer_at::program_words, p, 44)             // 11 words
        .put_array(layer_at::clip_words, p, 4);                // 1 word
    // The values are picked to expose a wrong type: 4000000000 does not fit a signed 32-bit
    // integer, -3 and -10 need their sign, and the mask sets bits 63 and 0, so cutting it to 32
    // bits would lose the top one.
    layer.put<uint32_t>(layer_at::first_index, 4000000000u)
        .put<int32_t>(layer_at::slot_offset, -3)
        .put<int32_t>(layer_at::clip_rect + 0, -10)
        .put<int32_t>(layer_at::clip_rect + 4, 20)
        .put<int32_t>(layer_at::clip_rect + 8, 30)
        .put<int32_t>(layer_at::clip_rect + 12, 40)
        .put<uint64_t>(layer_at::region_mask, 0x8000000000000001ull);

    LayerState s = make_layer_state(*as_record(layer), nullptr, 0);
    // The span points at the caller's own memory rather than a copy, so that memory must outlive
    // the layer state.
    EXPECT_EQ(static_cast<const void*>(s.commands.data()), p);
    EXPECT_EQ(s.commands.size(), 2u);
    EXPECT_EQ(s.triangle_commands.size(), 3u);
    EXPECT_EQ(s.indices0.size(), 1u);
    EXPECT_EQ(s.vertices0.size(), 0u);
    EXPECT_EQ(s.indices1.size(), 0u);
    EXPECT_EQ(s.vertices1.size(), 0u);
    EXPECT_EQ(s.indices2.size(), 1000u);
    EXPECT_EQ(s.vertices2.size(), 3u);
    EXPECT_EQ(s.program_words.size(), 11u);
    EXPECT_EQ(s.clip_words.size(), 1u);
    EXPECT_EQ(s.first_index, 4000000000u);
    EXPECT_EQ(s.index_count, 11u);
    EXPECT_EQ(s.slot_offset, -3);
    EXPECT_EQ(s.clip_rect[0], -10);
    EXPECT_EQ(s.clip_rect[1], 20);
    EXPECT_EQ(s.clip_rect[2], 30);
    EXPECT_EQ(s.clip_rect[3], 40);
    EXPECT_EQ(s.region_mask, 0x8000000000000001ull);
}

TEST(TrianglePrefix, CountsWholeTrianglesAndEmptyLayersShiftNothing) {
    // Entry i of prefix is the number of triangles before layer i, and the extra last entry is the
    // total. Each layer is divided by 3 on its own: 7, 0, 3, 2, 9 give 2, 0, 1, 0, 3 and a total
    // of 6, whereas dividing the summed 21 indices would give 7.
    struct Case {
        std::vector<uint32_t> index_counts;
        std::vector<uint64_t> prefix;
    } cases[] = {
        {{}, {0}},
        {{7}, {0, 2}},
        {{7, 0, 3, 2, 9}, {0, 2, 2, 3, 3, 6}},
        {{0, 0, 6}, {0, 0, 0, 2}},
        // Large counts add up in 64 bits.
        {{UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX},
         {0, 1431655765, 2863311530, 4294967295, 5726623060}},
    };
    for (const Case& k : cases) {
        std::vector<RawLayer> layers;
        for (uint32_t count : k.index_counts)
            layers.push_back(empty_layer(count));
        // The 99 fill makes an entry that is left unwritten show up, including the leading 0 when
        // there are no layers.
        std::vector<uint64_t> prefix(layers.size() + 1, 99);
        triangle_prefix(layers.empty() ? nullptr : as_record(layers[0]),
                        static_cast<uint32_t>(layers.size()), prefix.data());
        EXPECT_EQ(prefix, k.prefix);
    }
}

TEST(TileGrid, CoversTheFrameWithTilesOfAtMost64Pixels) {
    struct Case {
        // Tile counts round up: 1080 / 64 is 16.875, so 17 rows, and 30 * 17 gives 510 tiles. At
        // INT32_MAX, adding 63 before dividing would overflow 32 bits, and the product, 2^50,
        // needs the 64-bit tile_count.
        int32_t width, height, tiles_x, tiles_y;
        uint64_t tile_count;
    } cases[] = {
        {1, 1, 1, 1, 1},           {64, 64, 1, 1, 1},
        {65, 1, 2, 1, 2},          {100, 70, 2, 2, 4},
        {1920, 1080, 30, 17, 510}, {INT32_MAX, INT32_MAX, 33554432, 33554432, 1125899906842624ull},
    };
    for (const Case& k : cases) {
        TileGrid grid = tile_grid(k.width, k.height);
        EXPECT_EQ(grid.tiles_x, k.tiles_x) << k.width << "x" << k.height;
        EXPECT_EQ(grid.tiles_y, k.tiles_y) << k.width << "x" << k.height;
        EXPECT_EQ(grid.tile_count, k.tile_count) << k.width << "x" << k.height;
    }
}

TEST(TileRect, EdgeTilesAreCutToTheFrame) {
    struct Case {
        int32_t width, height;
        // Tiles are numbered row by row. In the 100x70 frame with two columns, tile 3 is column 1,
        // row 1, so it starts at 64, 64 and keeps 100 - 64 = 36 by 70 - 64 = 6 pixels. In the
        // largest frame the last tile's uncut right edge would be 2^31, one past INT32_MAX.
        uint64_t tile;
        TileRect rect;
    } cases[] = {
        {65, 1, 0, {0, 0, 64, 1}},
        {65, 1, 1, {64, 0, 1, 1}},
        {100, 70, 0, {0, 0, 64, 64}},
        {100, 70, 1, {64, 0, 36, 64}},
        {100, 70, 2, {0, 64, 64, 6}},
        {100, 70, 3, {64, 64, 36, 6}},
        {INT32_MAX, INT32_MAX, 1125899906842623ull, {2147483584, 2147483584, 63, 63}},
    };
    for (const Case& k : cases) {
        TileGrid grid = tile_grid(k.width, k.height);
        TileRect r = tile_rect(k.tile, grid.tiles_x, k.width, k.height);
        EXPECT_EQ(r.x0, k.rect.x0) << "tile " << k.tile;
        EXPECT_EQ(r.y0, k.rect.y0) << "tile " << k.tile;
        EXPECT_EQ(r.width, k.rect.width) << "tile " << k.tile;
        EXPECT_EQ(r.height, k.rect.height) << "tile " << k.tile;
    }
}

TEST(ChunkPlan, AboutEightChunksPerThreadOfAtLeast256Triangles) {
    struct Case {
        // The expected size is triangles / (8 * threads) rounded up, but at least 256, and the
        // count is triangles / size rounded up. For 100001 on 4 threads, 100001 / 32 rounds up to
        // 3126, which gives 32 chunks. With UINT64_MAX, adding the divisor before dividing would
        // wrap around.
        uint64_t triangles;
        int32_t threads;
        uint64_t size, count;
    } cases[] = {
        {0, 4, 256, 0},
        {1, 1, 256, 1},
        {256, 1, 256, 1},
        {257, 1, 256, 2},
        {1000, 4, 256, 4},
        {100000, 4, 3125, 32},
        {100001, 4, 3126, 32},
        {2048, 1, 256, 8},
        {2049, 1, 257, 8},
        {1ull << 60, 1, 1ull << 57, 8},
        {UINT64_MAX, 2, 1152921504606846976ull, 16},
    };
    for (const Case& k : cases) {
        ChunkPlan plan = chunk_plan(k.triangles, k.threads);
        EXPECT_EQ(plan.size, k.size) << k.triangles << " on " << k.threads;
        EXPECT_EQ(plan.count, k.count) << k.triangles << " on " << k.threads;
    }
}

// The context's ChunkBins grow to the frame's chunk count, never shrink, and keep each entry's
// storage when the array grows.
TEST(RenderFrame, ChunkBinsOnlyGrowAndKeepTheirStorage) {
    cbr_context* context = create_context(4);
    std::vector<uint32_t> pixels(130 * 70);
    auto render = [&](uint32_t triangles) {
        // Three indices per triangle make the frame's triangle count exactly the argument, so the
        // chunk counts below follow the plan for 4 threads: 1000 gives 4 and 100000 gives 32.
        RawLayer layer = empty_layer(triangles * 3);
        RawFrame frame = frame_of(&layer, 1, 130, 70, 1, 0);
        ASSERT_EQ(render_frame(context, as_record(frame), reinterpret_cast<uint8_t*>(pixels.data()),
                               130 * 4, 0),
                  1);
    };
    // A 130x70 frame needs 3 columns and 2 rows of 64-pixel tiles.
    const uint64_t tile_count = 3 * 2;

    render(0);
    EXPECT_EQ(context->chunk_bins.size(), 0u);
    render(1000);
    ASSERT_EQ(context->chunk_bins.size(), 4u);
    // The address is kept to detect a lost buffer: growing from 4 to 32 entries must move the
    // existing entries, since copying them would give offsets new storage.
    const uint32_t* first_offsets = context->chunk_bins[0].offsets.data();
    render(100000);
    ASSERT_EQ(context->chunk_bins.size(), 32u);
    EXPECT_EQ(context->chunk_bins[0].offsets.data(), first_offsets);
    render(1000);
    // This frame uses only 4 chunks, yet the other 28 entries stay for later frames. Code that
    // walks the bins must therefore go by the frame's chunk count, not by the array's size, as the
    // loop below does.
    EXPECT_EQ(context->chunk_bins.size(), 32u);
    EXPECT_EQ(context->chunk_bins[0].offsets.data(), first_offsets);
    // Every chunk of the frame ends with a list per tile (all empty: no triangle resolves).
    for (uint64_t k = 0; k < 4; ++k) {
        ChunkBins& bins = context->chunk_bins[k];
        EXPECT_EQ(bins.primitives.size(), 0u);
        EXPECT_EQ(bins.ids.size(), 0u);
        // Six tiles need seven offsets, one more than the tile count, even when every list is
        // empty.
        ASSERT_EQ(bins.offsets.size(), tile_count + 1);
        for (uint32_t offset : bins.offsets)
            EXPECT_EQ(offset, 0u);
    }
    destroy_context(context);
}

} // namespace
} // namespace cobrin::test
