// The blend of packed R, G, B, A pixels as the compositing rule writes it, one channel at a time:
// the reference the vector paths are checked against.
#pragma once

#include <cstdint>

namespace cobrin::test {

inline uint32_t reference_blend(uint32_t src, uint32_t dst) {
    const uint32_t a = src >> 24;
    uint32_t out = 0;
    for (int ch = 0; ch < 3; ++ch) {
        const uint32_t s = src >> (8 * ch) & 0xFF, d = dst >> (8 * ch) & 0xFF;
        out |= (((s * a + d * (255 - a) + 128) * 257) >> 16) << (8 * ch);
    }
    return out | (((a * 255 + (dst >> 24) * (255 - a) + 128) * 257) >> 16) << 24;
}

} // namespace cobrin::test
