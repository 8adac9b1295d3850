// One set-up triangle or merged quad, as the binning job stores it and the tile loop draws it.
#pragma once

#include <cstdint>

namespace cobrin {

enum class PaintClass : uint8_t {
    General = 0,       // shaded per pixel
    ConstantColor = 1, // kind 0 with a constant texture: colour is the whole paint
    ConstantPaint = 2, // kind 1 whose paint program is constant (or only its colour varies)
    Glyph = 3,         // single-channel filtered glyph texture with a constant colour
};

// Pixel (px, py) is inside the edge when a*px + b*py + c > 0.
struct Edge {
    int64_t a;
    int64_t b;
    int64_t c;
};

// value at pixel-space point (x, y) = c + dx*(x - origin.x) + dy*(y - origin.y)
struct Plane {
    float c;
    float dx;
    float dy;
};

enum PlaneIndex : int { PlaneU = 0, PlaneV, PlaneR, PlaneG, PlaneB, PlaneA, PlaneQ, PlaneCount };

// opaque value marking "no primitive" in what setup and merge return; never reaches the bins.
inline constexpr uint8_t kNoPrimitive = 2;

struct Primitive {
    Edge edges[4];  // a triangle's fourth edge is (0, 0, 1)
    float color[4]; // R, G, B, A of classes 1 to 3; zero for class 0
    int64_t vx[3];  // corners in 24.8 fixed point, corner 0 then the edge order
    int64_t vy[3];
    uint32_t layer;   // layer index in the frame
    uint32_t command; // corner 0's draw command within the layer
    uint32_t paint;   // corner 0's vertex paint value (int32 where the sign matters)
    uint32_t kind;    // corner 0's command kind
    int32_t bbox[4];  // x0, y0, x1, y1 in pixels, x1 and y1 exclusive
    float origin[2];  // corner 0 in pixels: the planes' reference point
    Plane planes[PlaneCount];
    float limits[4];
    uint8_t paint_class; // PaintClass
    uint8_t perspective; // planes u..a hold attribute * q; divide by the q plane
    uint8_t merged;      // a four-edge quad from merge_quad
    uint8_t varying_paint;
    uint8_t opaque; // 1 opaque, 0 not, kNoPrimitive for none
    // 1 when the draw command's clip_shape offset is not negative: the rasteriser then asks for
    // the clip coverage; with 0 it need not read the command.
    uint8_t clip_named;
};

} // namespace cobrin
