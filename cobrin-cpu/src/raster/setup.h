// Triangle setup and quad merge: turn a layer's triangle into a Primitive, and fuse two
// consecutive triangles that form one convex quad with the same paint.
#pragma once

#include "raster/frame_state.h"
#include "raster/primitive.h"

#include <cstdint>

namespace cobrin {

// The single colour a texture returns everywhere, if it has one.
struct ConstantTexture {
    bool constant = false;
    float color[4] = {0, 0, 0, 0}; // R, G, B, A as the sampler returns them
};

// A resolved texture (texels not null): a 1 x 1 texture is its texel, any other size varies.
ConstantTexture texture_is_constant(const cbr_texture& texture) noexcept;

// The verdict of texture_is_constant on the texture record last asked about. Records do not
// change while a frame is set up, so one memo serves a run of triangles of one frame (the binning
// job keeps one per chunk), and consecutive kind-0 triangles of one texture ask only once.
struct TextureMemo {
    const cbr_texture* texture = nullptr;
    ConstantTexture verdict;
};

// A vertex transformed and snapped by its command: a corner of a triangle.
struct SetupCorner {
    const cbr_vertex* vertex; // with layer and command_index, what the rest follows from
    uint32_t layer;
    uint32_t command_index;
    const cbr_draw_cmd* command;
    int64_t x; // 24.8 fixed point
    int64_t y;
    float w;
    float attr[6]; // u, v, r, g, b, a
    uint32_t paint;
};

// What the setups of a run of triangles of one frame share: the texture verdict, and the corners
// of the last triangle whose three corners resolved. The two triangles of a quad share two
// corners, which the second then takes from here instead of transforming them again.
struct SetupMemo {
    TextureMemo texture;
    SetupCorner corners[3] = {}; // a null vertex matches no corner
};

// Triangle t of layer `layer` (t counted from the layer's first_index), or a primitive with
// opaque == Opacity::Absent when a reference does not resolve or nothing of it can be drawn. `memo`
// may be null.
Primitive setup_triangle(const FrameState& frame, uint32_t layer, uint32_t t,
                         SetupMemo* memo = nullptr) noexcept;

// Index positions of the layer at or past this one never resolve: past 3 x the
// triangle_commands count, or past every command's first_index plus the length of its kind's
// index stream. At most 2^32 (every position may resolve).
uint64_t resolvable_position_end(const LayerState& layer) noexcept;

// Triangles [begin, end) of a layer.
struct TriangleRange {
    uint64_t begin;
    uint64_t end;
};

// The first run of the layer's triangles, at or after t, whose three index positions all lie
// below layer.position_end; every triangle from t up to its begin, and the rest of the layer
// when begin is the layer's triangle count, is one setup_triangle rejects.
TriangleRange live_triangles(const LayerState& layer, uint64_t t) noexcept;

// Quad merge in place: true when a, the triangle set up just before b, has become the quad of a
// and b; false, with a unchanged, when they do not describe one strictly convex quad with the
// same paint (or either is no primitive).
bool merge_into(Primitive& a, const Primitive& b) noexcept;

} // namespace cobrin
