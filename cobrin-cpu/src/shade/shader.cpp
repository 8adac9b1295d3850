#include "shade/shader.h"

namespace cobrin::shade {

PaintResult shade_pixels(const ShadeInput& in, std::uint8_t mask) noexcept {
    (void)in;
    (void)mask;
    return PaintResult{};
}

} // namespace cobrin::shade
