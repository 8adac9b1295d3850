// One set-up triangle or merged quad, as the binning job stores it and the tile loop draws it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace cobrin {

enum class PaintClass : uint8_t {
    General = 0,       // shaded per pixel
    ConstantColor = 1, // kind 0 with a constant texture: colour is the whole paint
    ConstantPaint = 2, // kind 1 whose paint program is constant (or only its colour varies)
    Glyph = 3,         // single-channel filtered glyph texture with a constant colour
};

// What a draw command's kind selects: its vertex stream and, for General primitives, the source.
enum class CommandKind : uint32_t {
    Textured = 0, // vertex colour x a texture
    Shaded = 1,   // a shape and paint program
    Text = 2,     // a distance-field glyph texture: every kind other than 0 and 1
};

inline constexpr CommandKind command_kind(int32_t kind) noexcept {
    return kind == 0 ? CommandKind::Textured : kind == 1 ? CommandKind::Shaded : CommandKind::Text;
}

// Whether every pixel the primitive covers is written with alpha 255.
enum class Opacity : uint8_t {
    Translucent = 0,
    Opaque = 1, // alpha 255, and neither a clip shape nor a region mask limits it
    Absent = 2, // no primitive: what setup and merge return for nothing; never reaches the bins
};

// ConstantPaint: the constant-paint test's bounds on the shape distance at a group centre.
struct ShapeLimits {
    float inner;  // at or below: inside every layer of the paint
    float outer;  // at or above: nothing of the paint reaches
    float shadow; // at or above (and below outer): only outer shadows reach; +inf for none
    float step;   // program-space units per pixel: how fast the distance changes
};

// Glyph: the distance-field values where the ramp starts (alpha 0) and ends (full alpha).
struct GlyphRamp {
    float lo;
    float hi;
    float unused[2];
};

// The four limits, named by the class that reads them. Both members begin with the same two
// floats, which quad merge compares for every class; classes 0 and 1 hold (0, 0, +inf, 0).
union PaintLimits {
    ShapeLimits shape;
    GlyphRamp ramp;
};

// Pixel (px, py) is inside the edge when a*px + b*py + c > 0.
struct Edge {
    int64_t a;
    int64_t b;
    int64_t c;
};

// The edge function at pixel (x, y). Corners stay below 2^28 in fixed point, so no value over a
// primitive's box leaves int64.
inline int64_t edge_at(const Edge& e, int64_t x, int64_t y) noexcept {
    return e.a * x + e.b * y + e.c;
}

// The least and the greatest value over the pixels (x ... x + dx, y ... y + dy), dx, dy >= 0,
// from `at`, the value at (x, y): the function is linear, so each lies at the corner where both
// terms are least, or greatest.
inline int64_t edge_least(const Edge& e, int64_t at, int64_t dx, int64_t dy) noexcept {
    return at + std::min<int64_t>(e.a, 0) * dx + std::min<int64_t>(e.b, 0) * dy;
}
inline int64_t edge_greatest(const Edge& e, int64_t at, int64_t dx, int64_t dy) noexcept {
    return at + std::max<int64_t>(e.a, 0) * dx + std::max<int64_t>(e.b, 0) * dy;
}

// value at pixel-space point (x, y) = c + dx*(x - origin.x) + dy*(y - origin.y)
struct Plane {
    float c;
    float dx;
    float dy;
};

enum PlaneIndex : int { PlaneU = 0, PlaneV, PlaneR, PlaneG, PlaneB, PlaneA, PlaneQ, PlaneCount };

struct Primitive {
    Edge edges[4];  // a triangle's fourth edge is (0, 0, 1)
    float color[4]; // R, G, B, A of classes 1 to 3; zero for class 0
    int64_t vx[3];  // corners in 24.8 fixed point, corner 0 then the edge order
    int64_t vy[3];
    uint32_t layer;   // layer index in the frame
    uint32_t command; // corner 0's draw command within the layer
    uint32_t paint;   // corner 0's vertex paint value (int32 where the sign matters)
    CommandKind kind; // corner 0's command
    int32_t bbox[4];  // x0, y0, x1, y1 in pixels, x1 and y1 exclusive
    float origin[2];  // corner 0 in pixels: the planes' reference point
    Plane planes[PlaneCount];
    PaintLimits limits;
    uint8_t paint_class; // PaintClass
    uint8_t perspective; // planes u..a hold attribute * q; divide by the q plane
    uint8_t merged;      // a four-edge quad from quad merge (merge_into)
    uint8_t varying_paint;
    Opacity opaque;
    // 1 when the draw command's clip_shape offset is not negative: the rasteriser then asks for
    // the clip coverage; with 0 it need not read the command. Ask names_clip_shape().
    uint8_t clip_named;

    // Whether the draw command names a clip shape (one that points nowhere still counts: it keeps
    // the clipped path, which draws it unclipped).
    bool names_clip_shape() const noexcept { return clip_named != 0; }
    bool is_opaque() const noexcept { return opaque == Opacity::Opaque; }
};

} // namespace cobrin
