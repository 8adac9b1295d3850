// The ramp of a distance-field glyph: where its alpha rises from 0 to full.
#pragma once

#include "shade/wide.h"

#include <cmath>

namespace cobrin {

// The float nearest 128/255: the distance-field value of a glyph's outline.
inline constexpr float glyph_edge = static_cast<float>(128.0 / 255.0);

template <class F> struct GlyphRampLimits {
    F lo; // the sampled value where alpha is 0
    F hi; // where alpha is full
};

// The ramp from the texture-space step of one pixel along x, (du, dv), over a texture
// `texture_width` texels wide: a quarter of the step's width in texels either side of the
// outline. Triangle setup forms it once for a Glyph primitive, in floats; the general text path
// per lane, in f32x8 (F).
template <class F> GlyphRampLimits<F> glyph_ramp(F du, F dv, float texture_width) noexcept {
    using std::sqrt;
    const F step = sqrt(du * du + dv * dv);
    const F wdt = (((step * 0.125f) * texture_width) * 0.5f) * 0.5f;
    return {F(glyph_edge) - wdt, wdt + F(glyph_edge)};
}

} // namespace cobrin
