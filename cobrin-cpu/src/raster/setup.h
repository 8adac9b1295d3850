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

// The verdict of texture_is_constant on the texture record last asked about, and the kind-0
// texture slot and layer that last named it. Records do not change while a frame is set up, so
// one memo serves a run of triangles of one frame (the binning job keeps one per chunk):
// consecutive kind-0 triangles of one texture ask only once, and of one slot (whatever their
// commands) do not look the slot up.
struct TextureMemo {
    const cbr_texture* texture = nullptr;
    ConstantTexture verdict;
    uint32_t texture_slot = 0;         // the command's, before the layer's offset
    const LayerState* layer = nullptr; // none until the first verdict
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

// The pixel bounds a draw command's clip allows, x0, y0, x1, y1 (x1 and y1 exclusive), or none.
// They follow from the bits of the command's clip_origin and clip_size alone, kept as the key:
// consecutive commands with the same clip share them.
struct CommandClip {
    float key[4] = {0, 0, 0, 0}; // clip_origin, clip_size
    bool known = false;
    bool empty = true;
    int32_t box[4] = {0, 0, 0, 0}; // within 1e9 either way
    // The box bounded further by a layer's clip and the frame, and the layer: the bounds a
    // triangle's vertex box meets, each a maximum (x0, y0) or a minimum (x1, y1) of them all.
    const LayerState* layer = nullptr;
    int32_t bounds[4] = {0, 0, 0, 0};
};

// What the setups of a run of triangles of one frame share: the texture verdict, the clip last
// asked about, and the corners of the last triangle whose corners were placed one by one (those
// whose three positions do not share one command; the others are placed together, which costs
// less than looking them up). The two triangles of such a quad share two corners, which the
// second then takes from here instead of transforming them again; its own are placed in the
// other set, which then becomes the last.
struct SetupMemo {
    TextureMemo texture;
    CommandClip clip;
    SetupCorner corners[2][3] = {}; // a null vertex matches no corner
    uint32_t last = 0;              // corners[last] are the last triangle's
};

// Triangle t of layer `layer` (t counted from the layer's first_index), or a primitive with
// opaque == Opacity::Absent when a reference does not resolve or nothing of it can be drawn. `memo`
// may be null (a fresh one is then used).
Primitive setup_triangle(const FrameState& frame, uint32_t layer, uint32_t t,
                         SetupMemo* memo = nullptr) noexcept;

// setup_triangle written into `out`, whose old contents are not read, with every field but the
// edges; false (and `out` unspecified) when setup_triangle gives no primitive. The binning job
// sets a triangle up where the chunk keeps it and builds its edges only once it is known not to
// become half of a quad, whose edges quad merge builds.
bool setup_triangle_in_place(const FrameState& frame, uint32_t layer, uint32_t t, SetupMemo* memo,
                             Primitive& out) noexcept;

// The edges of a triangle from its corners vx, vy as setup ordered them.
void build_triangle_edges(Primitive& prim) noexcept;

// Index positions of the layer at or past this one never resolve: past 3 x the
// triangle_commands count, or past every command's first_index plus the length of its kind's
// index stream. At most 2^32 (every position may resolve).
uint64_t resolvable_position_end(const LayerState& layer) noexcept;

// The part of that bound that reads no command: 0 without commands, else 3 x the
// triangle_commands count, at most 2^32.
uint64_t declared_position_end(const LayerState& layer) noexcept;

// Narrows the layer's position_end from the declared bound to resolvable_position_end, whose
// pass over every command is made only for a layer in which binning meets a rejected triangle,
// once a frame (threads that ask at the same time may each make it); false when it was already
// narrowed.
bool narrow_position_end(const LayerState& layer) noexcept;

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
// same paint (or either is no primitive). Neither primitive's edges are read.
bool merge_into(Primitive& a, const Primitive& b) noexcept;

} // namespace cobrin
