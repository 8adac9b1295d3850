// Row fills and row blends of every span of a tile row, and of every run of whole tile rows: the
// span's pixels take the pixel or the blend of the colour over them, nothing else moves.
#include "raster/pixel_group.h"
#include "raster/row_span.h"
#include "reference_blend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace cobrin {
namespace {

TEST(FillRow, EverySpanOfARowAndNothingAround) {
    constexpr int32_t tx0 = 128, ty0 = 64, row = 3;
    std::vector<uint32_t> tile(size_t{tile_pixels} * tile_pixels);
    for (int32_t x0 = 0; x0 <= tile_pixels; ++x0) {
        for (int32_t x1 = x0; x1 <= tile_pixels; ++x1) {
            for (size_t i = 0; i < tile.size(); ++i)
                tile[i] = static_cast<uint32_t>(i) * 2654435761u;
            fill_row(tile.data(), tx0, ty0, ty0 + row, tx0 + x0, tx0 + x1, 0xC0FFEE42u);
            for (size_t i = 0; i < tile.size(); ++i) {
                const auto x = static_cast<int32_t>(i % tile_pixels);
                const bool inside = i / tile_pixels == row && x >= x0 && x < x1;
                ASSERT_EQ(tile[i], inside ? 0xC0FFEE42u : static_cast<uint32_t>(i) * 2654435761u)
                    << "span " << x0 << " to " << x1 << ", pixel " << i;
            }
        }
    }
}

uint32_t pattern(size_t i) {
    return static_cast<uint32_t>(i) * 2654435761u;
}

TEST(BlendRow, EverySpanOfARowAndNothingAround) {
    constexpr int32_t tx0 = 192, ty0 = 128;
    std::vector<uint32_t> tile(size_t{tile_pixels} * tile_pixels);
    // Alpha 0 keeps the row, 255 writes the colour; the last row ends the tile buffer. From alpha
    // 128 on, 255 - alpha fits a signed byte and the row takes the multiply-add form.
    for (uint32_t colour :
         {0x80C04020u, 0x7FFF01FEu, 0x00FFFFFFu, 0x01FF00FFu, 0xFE123456u, 0xFF9A0B7Cu}) {
        const ConstantBlend terms = constant_blend(colour);
        for (int32_t row : {5, tile_pixels - 1}) {
            for (int32_t x0 = 0; x0 <= tile_pixels; ++x0) {
                for (int32_t x1 = x0; x1 <= tile_pixels; ++x1) {
                    for (size_t i = 0; i < tile.size(); ++i)
                        tile[i] = pattern(i);
                    blend_row(tile.data(), tx0, ty0, ty0 + row, tx0 + x0, tx0 + x1, terms);
                    for (size_t i = 0; i < tile.size(); ++i) {
                        const auto x = static_cast<int32_t>(i % tile_pixels);
                        const bool inside =
                            static_cast<int32_t>(i / tile_pixels) == row && x >= x0 && x < x1;
                        ASSERT_EQ(tile[i],
                                  inside ? test::reference_blend(colour, pattern(i)) : pattern(i))
                            << "colour " << std::hex << colour << std::dec << ", row " << row
                            << ", span " << x0 << " to " << x1 << ", pixel " << i;
                    }
                }
            }
        }
    }
}

// Rows y0 ... y1 - 1 across the whole tile, each as one run: a single row, runs at the tile's
// first and last rows, and the whole tile, in both blend forms.
TEST(TileRows, EveryRunOfWholeRowsAndNothingAround) {
    constexpr int32_t ty0 = 64;
    std::vector<uint32_t> tile(size_t{tile_pixels} * tile_pixels);
    const struct {
        int32_t y0, y1;
    } runs[] = {{0, 1}, {7, 8}, {0, 2}, {3, 12}, {31, 64}, {63, 64}, {0, 64}};
    for (const auto& run : runs) {
        auto check = [&](const char* what, auto expected_inside) {
            for (size_t i = 0; i < tile.size(); ++i) {
                const auto row = static_cast<int32_t>(i / tile_pixels);
                const bool inside = row >= run.y0 && row < run.y1;
                ASSERT_EQ(tile[i], inside ? expected_inside(i) : pattern(i))
                    << what << ", rows " << run.y0 << " to " << run.y1 << ", pixel " << i;
            }
        };
        for (size_t i = 0; i < tile.size(); ++i)
            tile[i] = pattern(i);
        fill_tile_rows(tile.data(), ty0, ty0 + run.y0, ty0 + run.y1, 0xC0FFEE42u);
        check("fill", [](size_t) { return 0xC0FFEE42u; });
        for (uint32_t colour : {0x80C04020u, 0x7FFF01FEu}) {
            const ConstantBlend terms = constant_blend(colour);
            for (size_t i = 0; i < tile.size(); ++i)
                tile[i] = pattern(i);
            with_blend_form(terms, [&](auto form) {
                blend_tile_rows(form, tile.data(), ty0, ty0 + run.y0, ty0 + run.y1, terms);
            });
            check("blend", [&](size_t i) { return test::reference_blend(colour, pattern(i)); });
        }
    }
}

} // namespace
} // namespace cobrin
