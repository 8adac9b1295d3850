// The general eight-pixel shader of kind-1 primitives: shape distance, anti-aliased coverage
// from lane differences, and every paint op of the program composited per lane.
//
// Lanes as everywhere in this layer: lane j is pixel column j % 4, row j / 4 of a 4x2 group
// (lanes 0-3 the upper row, left to right; lanes 4-7 the lower row). A lane mask is a
// std::uint8_t whose bit j stands for lane j.
#pragma once

#include "shade/shade.h"
#include "shade/wide.h"

#include <cstdint>

#include "cobrin_cpu.h"

namespace cobrin::shade {

// What the caller builds for one group of a primitive.
struct ShadeInput {
    // The lanes' program-space points: the primitive's u and v interpolated at the pixel
    // centres.
    f32x8 u, v;
    // The lanes' pixel centres in frame pixels (column + 0.5, row + 0.5).
    f32x8 px, py;
    // Word position of the program record: the primitive's paint read as a signed 32-bit
    // value, a negative value giving 0.
    std::uint64_t paint = 0;
    // The layer's program_words (start and length in words).
    WordArray program_words;
    // The layer's CBR_TEXTURE_SLOTS resolved texture records; never null.
    const cbr_texture* textures = nullptr;
    // Frame width in pixels (at least 1).
    float width = 1.0f;
    // The layer's slot_offset, added (32-bit unsigned, wrapping) to an Image op's slot.
    std::int32_t slot_offset = 0;
};

// Straight colour and alpha per lane of the primitive's paint, with the shape's coverage
// already applied, for the lanes of `mask` (lanes outside it are 0). flag false: no lane
// receives anything from this primitive; the colours are then meaningless and the caller skips
// the group. A set flag may still come with alpha 0 (or the compositing floor 1e-5) in every
// lane, e.g. a stroke that misses the group.
PaintResult shade_pixels(const ShadeInput& in, std::uint8_t mask) noexcept;

} // namespace cobrin::shade
