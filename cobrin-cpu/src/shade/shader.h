// The general eight-pixel shader of kind-1 primitives: shape distance, anti-aliased coverage
// from lane differences, and every paint op of the program composited per lane.
//
// Lanes as everywhere in this layer: lane j is pixel column j % 4, row j / 4 of a 4x2 group
// (lanes 0-3 the upper row, left to right; lanes 4-7 the lower row). A lane mask is a
// std::uint8_t whose bit j stands for lane j.
#pragma once

#include "shade/group_terms.h"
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

// shade_pixels for the groups of one primitive, with what they share formed once: the program
// record's ranges, the rounded box's operands and, when the paint holds only Fill and Stroke ops
// (at most max_ops that can draw), each op's colour, alpha rule and band limits, so that a group
// walks no words. Other programs go to shade_pixels. The results are shade_pixels' bit for bit.
class PrimitiveShader {
  public:
    static constexpr int max_ops = 8;

    // `in` without its per-group fields u, v, px and py, which shade() takes.
    explicit PrimitiveShader(const ShadeInput& in) noexcept;

    PaintResult shade(f32x8 u, f32x8 v, f32x8 px, f32x8 py, std::uint8_t mask) const noexcept;

    // One group's per-group fields and lane mask.
    struct Group {
        f32x8 u, v, px, py;
        std::uint8_t mask = 0;
    };
    // Two groups at once, their work interleaved so that it overlaps: the results of shade() for
    // each, except that the colours of a group whose flag is clear are left unspecified.
    void shade_pair(const Group& first, const Group& second, PaintResult& first_result,
                    PaintResult& second_result) const noexcept;

    // The shape program's distance at the lane points (u, v): program_shape_distance, with the
    // rounded box's operands read once.
    f32x8 shape_distance(f32x8 u, f32x8 v) const noexcept {
        return rounded_box_ ? box_.distance(u, v)
                            : program_shape_distance(input_.program_words, input_.paint, u, v);
    }

    // Whether the paint program is decoded: shade_decoded then stands for shade().
    bool decoded() const noexcept { return decoded_; }

    // The decoded ops over N groups at once (1 or 2), their work interleaved so that it overlaps:
    // shade_pair's results, or shade()'s for one group. Defined here so that a caller's loop
    // keeps the groups in registers.
    template <int N>
    void shade_decoded(const Group* const (&groups)[N],
                       PaintResult* const (&results)[N]) const noexcept;

  private:
    struct Op {
        bool stroke = false;
        Color color{};
        UniformCoverageAlpha alpha;
        float lo = 0.0f, hi = 0.0f; // a stroke's band
    };

    // What an op of the decoded walk is known to be where it is compiled.
    enum class OpForm : std::uint8_t { Fill, Stroke, Either };

    // One decoded op over N groups; first_layer as in shade_decoded.
    template <int N, OpForm F>
    void composite_op(const Op& op, const group_terms::EdgeTerms (&e)[N],
                      const std::uint8_t (&mask)[N], PaintAccumulator (&acc)[N],
                      bool& first_layer) const noexcept;

    ShadeInput input_;
    bool decoded_ = false;     // the ops below stand for the paint program
    bool rounded_box_ = false; // box_ stands for the shape program
    // A group that no lane of the shape covers still gets a set flag: the paint range is not
    // empty and holds a Stroke or an OuterShadow.
    bool reaches_outside_ = false;
    // The decoded ops are a Fill and then a Stroke, the common border program: its walk is
    // compiled without the loop and the per-op tests of its form.
    bool fill_then_stroke_ = false;
    RoundedBox box_;
    // Only the drawing thread that owns this shader uses it.
    mutable group_terms::PixelScaleMemo scale_;
    int op_count_ = 0;
    Op ops_[max_ops];
};

// The loops over the groups run once or twice; each is written out (the pragma) so that the
// groups' steps interleave as straight-line code.
template <int N, PrimitiveShader::OpForm F>
[[gnu::always_inline]] inline void
PrimitiveShader::composite_op(const Op& op, const group_terms::EdgeTerms (&e)[N],
                              const std::uint8_t (&mask)[N], PaintAccumulator (&acc)[N],
                              bool& first_layer) const noexcept {
    using namespace group_terms;
    OpLanes l[N];
    bool drawn = false;
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
        l[k] = op_lanes<F>(op, e[k], mask[k]);
        drawn = drawn || l[k].any;
    }
    if (!drawn) {
        return;
    }
    // Where all active lanes of every group are fully covered, the alpha is the one at c = 1:
    // coverage_alpha's uniform case. Over empty lanes an op leaves a group as it is.
    bool full = true;
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
        full = full && UniformCoverageAlpha::fully_covered(l[k].coverage, l[k].lanes);
    }
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
        const f32x8 alpha = full ? op.alpha.at_full() : op.alpha(l[k].coverage);
        composite_decoded(acc[k], op.color, alpha, l[k].lanes, first_layer);
    }
    first_layer = false;
}

template <int N>
[[gnu::always_inline]] inline void
PrimitiveShader::shade_decoded(const Group* const (&groups)[N],
                               PaintResult* const (&results)[N]) const noexcept {
    using namespace group_terms;
    EdgeTerms e[N];
    std::uint8_t mask[N];
    bool flag[N];
    bool any = false;
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
        const Group& g = *groups[k];
        mask[k] = g.mask;
        const f32x8 D = shape_distance(g.u, g.v);
        e[k] = edge_terms(block_dx(g.u), block_dx(g.v), D, input_.width, scale_, g.mask);
        flag[k] = e[k].mask1 != 0 || (e[k].mask2 != 0 && reaches_outside_);
        any = any || flag[k];
    }
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
        results[k]->flag = flag[k];
    }
    if (!any) {
        return;
    }
    PaintAccumulator acc[N];
    // Until an op has drawn in some group, every accumulator is still 0. A group with no lanes
    // for an op keeps its accumulators, so its first layer may come after another group's; the
    // general over rule gives composite_first_layer's bits on zero accumulators.
    bool first_layer = true;
    if (fill_then_stroke_) {
        composite_op<N, OpForm::Fill>(ops_[0], e, mask, acc, first_layer);
        composite_op<N, OpForm::Stroke>(ops_[1], e, mask, acc, first_layer);
    } else {
        for (int n = 0; n < op_count_; ++n) {
            composite_op<N, OpForm::Either>(ops_[n], e, mask, acc, first_layer);
        }
    }
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
        results[k]->take(acc[k]);
    }
}

} // namespace cobrin::shade
