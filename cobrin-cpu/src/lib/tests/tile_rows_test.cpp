// The output rows of one tile taken by either store form: streamed rows (which frames reach only
// when they outgrow the cache) and cached ones, with the lines claimed ahead, write exactly the
// tile's pixels; and the choice between the two forms.
#include "lib/tile_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace cobrin {
namespace {

uint32_t swap_red_blue(uint32_t pixel) {
    return (pixel & 0xFF00FF00u) | ((pixel >> 16) & 0xFFu) | ((pixel & 0xFFu) << 16);
}

TEST(OutputStreams, OnlyFramesBeyondHalfTheCache) {
    constexpr uint64_t mib = uint64_t{1} << 20;
    EXPECT_FALSE(output_streams(8 * mib, 32 * mib, 8));
    EXPECT_FALSE(output_streams(16 * mib, 32 * mib, 8));
    EXPECT_TRUE(output_streams(16 * mib + 4, 32 * mib, 1));
    EXPECT_TRUE(output_streams(33 * mib, 32 * mib, 8));
    // An unknown cache: streamed on several threads only.
    EXPECT_FALSE(output_streams(4, 0, 1));
    EXPECT_TRUE(output_streams(4, 0, 2));
}

// A tile of width x 3 rows at column x0 of a frame whose rows are `stride` bytes apart, row 0
// `offset` bytes past a cache line, with noise around every row.
TEST(TileRows, StoredAndClearedRowsInEitherFormTouchOnlyTheTile) {
    constexpr uint8_t noise = 0xA7;
    constexpr uint32_t clear = 0x4D09F078u;
    constexpr int32_t height = 3;
    auto buffer = std::make_unique<TileBuffer>();
    for (int32_t i = 0; i < tile_size * tile_size; ++i)
        buffer->pixels[i] = static_cast<uint32_t>(i) * 2654435761u;
    for (bool streaming : {false, true})
        for (int32_t width : {64, 63, 1})
            for (int32_t stride : {4 * 200, 4 * 200 + 4, 4 * 200 + 13})
                for (size_t offset : {0, 4, 16, 20, 28})
                    for (bool bgra : {false, true})
                        for (bool empty : {false, true}) {
                            std::vector<uint8_t> bytes(size_t(stride) * (height + 1) + 128, noise);
                            const auto base = reinterpret_cast<uintptr_t>(bytes.data());
                            const size_t first = 64 - base % 64 + offset;
                            TileJob job;
                            job.pixels = bytes.data() + first - 4 * 64;
                            job.stride = stride;
                            job.bgra = bgra;
                            job.clear = true;
                            job.clear_color = clear;
                            job.streaming_stores = streaming;
                            const TileRect rect{64, 0, width, height};
                            std::vector<uint8_t> expected = bytes;
                            for (int32_t y = 0; y < height; ++y)
                                for (int32_t x = 0; x < width; ++x) {
                                    uint32_t pixel = empty ? clear : buffer->pixels[y * 64 + x];
                                    if (bgra)
                                        pixel = swap_red_blue(pixel);
                                    std::memcpy(&expected[first + size_t(y) * stride + 4 * x],
                                                &pixel, 4);
                                }
                            claim_tile_rows(job, rect);
                            if (empty)
                                finish_empty_tile(job, rect);
                            else
                                store_tile(job, *buffer, rect);
                            ASSERT_EQ(bytes, expected)
                                << "streaming " << streaming << ", width " << width << ", stride "
                                << stride << ", offset " << offset << ", bgra " << bgra
                                << ", empty " << empty;
                        }
}

} // namespace
} // namespace cobrin
