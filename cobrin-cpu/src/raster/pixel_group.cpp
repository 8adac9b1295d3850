#include "raster/pixel_group.h"

#include "raster/primitive.h"

namespace cobrin {
namespace {

// Region cell of coordinate v over a frame side of `size` pixels: 0 ... 7, NaN giving 0.
i32x8 region_cell(f32x8 v, f32x8 size) noexcept {
    return truncate_to_int(clamp(floor((v / size) * 8.0f), 0.0f, 7.0f));
}

} // namespace

uint8_t edge_mask(const Primitive& prim, int32_t gx, int32_t y) noexcept {
    uint8_t mask = 0xFF;
    for (const Edge& e : prim.edges) {
        const int64_t e0 = edge_at(e, gx, y);
        // The group's least and greatest values settle most groups without a lane test.
        if (edge_least(e, e0, 3, 1) > 0)
            continue;
        if (edge_greatest(e, e0, 3, 1) <= 0)
            return 0;
        uint8_t inside = 0;
        for (int i = 0; i < 4; ++i) {
            const int64_t top = e0 + e.a * i;
            if (top > 0)
                inside |= static_cast<uint8_t>(1u << i);
            if (top + e.b > 0)
                inside |= static_cast<uint8_t>(0x10u << i);
        }
        mask &= inside;
        if (mask == 0)
            return 0;
    }
    return mask;
}

uint8_t region_mask_bits(uint64_t region_mask, int32_t width, int32_t height, int32_t gx,
                         int32_t y) noexcept {
    // The lane coordinates are formed as integers and then converted, as float(x) of the pixel.
    const f32x8 x = to_float(
        i32x8(_mm256_add_epi32(_mm256_set1_epi32(gx), _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3))));
    const f32x8 r = to_float(
        i32x8(_mm256_add_epi32(_mm256_set1_epi32(y), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1))));
    const f32x8 w = static_cast<float>(width);
    const f32x8 h = static_cast<float>(height);
    alignas(32) int32_t cx0[8], cx1[8], cy0[8], cy1[8];
    region_cell(x, w).store(cx0);
    region_cell(x + 1.0f, w).store(cx1);
    region_cell(r, h).store(cy0);
    region_cell(r + 1.0f, h).store(cy1);
    uint8_t lanes = 0;
    for (int j = 0; j < 8; ++j) {
        const uint64_t cells =
            (uint64_t{1} << (cy0[j] * 8 + cx0[j])) | (uint64_t{1} << (cy0[j] * 8 + cx1[j])) |
            (uint64_t{1} << (cy1[j] * 8 + cx0[j])) | (uint64_t{1} << (cy1[j] * 8 + cx1[j]));
        if ((region_mask & cells) != 0)
            lanes |= static_cast<uint8_t>(1u << j);
    }
    return lanes;
}

} // namespace cobrin
