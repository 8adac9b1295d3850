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
// record's ranges, the rounded box's operands and, when the paint holds only Fill, Stroke and
// OuterShadow ops (at most max_ops that can draw), each op's colour, alpha rule, band limits or
// shadow terms, so that a group walks no words. Other programs go to shade_pixels. The results
// are shade_pixels' bit for bit.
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

    // Whether the paint program is decoded: shade_decoded then stands for shade(), and
    // outer_shadows_decoded for eval_outer_shadows.
    bool decoded() const noexcept { return decoded_; }

    // The decoded ops over N groups at once (1 or 2), their work interleaved so that it overlaps:
    // shade_pair's results, or shade()'s for one group. Defined here so that a caller's loop
    // keeps the groups in registers.
    template <int N>
    void shade_decoded(const Group* const (&groups)[N],
                       PaintResult* const (&results)[N]) const noexcept;

    // The decoded ops' sequences that are compiled without the loop and the per-op tests.
    enum class Sequence : std::uint8_t {
        Any,
        Fill,
        FillStroke, // the common border program
        ShadowFill,
        ShadowFillStroke, // a card: its shadow under the fill and the border
    };
    Sequence sequence() const noexcept { return sequence_; }

    // shade_decoded for a shader whose sequence() is S, so that a caller's loop over many groups
    // chooses the sequence once.
    template <int N, Sequence S>
    void shade_sequence(const Group* const (&groups)[N],
                        PaintResult* const (&results)[N]) const noexcept;

    // eval_outer_shadows of the program at the groups' points (u, v) with their lane masks (not
    // empty), from the decoded ops: px and py are not read. The colours of a group whose flag is
    // clear are left unspecified.
    template <int N>
    void outer_shadows_decoded(const Group* const (&groups)[N],
                               PaintResult* const (&results)[N]) const noexcept;

  private:
    enum class OpKind : std::uint8_t { Fill, Stroke, OuterShadow };

    struct Op {
        OpKind kind = OpKind::Fill;
        Color color{};
        UniformCoverageAlpha alpha;
        float lo = 0.0f, hi = 0.0f; // a stroke's band
        // An outer shadow's blur, spread and offset; `shifted` unless both offsets compare equal
        // to 0, when the shadow's distance is the shape's own.
        float blur = 0.0f, spread = 0.0f, dx = 0.0f, dy = 0.0f;
        bool shifted = false;
    };

    // One decoded Fill or Stroke over N groups; first_layer as in shade_decoded.
    template <int N, OpKind K>
    void composite_op(const Op& op, const group_terms::EdgeTerms (&e)[N],
                      const std::uint8_t (&mask)[N], PaintAccumulator (&acc)[N],
                      bool& first_layer) const noexcept;

    // The shadow's distance at a group's points: the shape's, moved back by the offset.
    f32x8 shadow_distance(const Op& op, const Group& g, f32x8 D) const noexcept {
        return op.shifted ? shape_distance(g.u - op.dx, g.v - op.dy) : D;
    }

    // One decoded OuterShadow over N groups, weighted by the uncovered fraction in mask2.
    template <int N>
    void composite_shadow_op(const Op& op, const Group* const (&groups)[N], const f32x8 (&D)[N],
                             const group_terms::EdgeTerms (&e)[N], PaintAccumulator (&acc)[N],
                             bool& first_layer) const noexcept;

    template <int N, Sequence S>
    void walk_decoded(const Group* const (&groups)[N], const f32x8 (&D)[N],
                      const group_terms::EdgeTerms (&e)[N], const std::uint8_t (&mask)[N],
                      PaintAccumulator (&acc)[N]) const noexcept;

    ShadeInput input_;
    bool decoded_ = false;     // the ops below stand for the paint program
    bool rounded_box_ = false; // box_ stands for the shape program
    // A group that no lane of the shape covers still gets a set flag: the paint range is not
    // empty and holds a Stroke or an OuterShadow.
    bool reaches_outside_ = false;
    Sequence sequence_ = Sequence::Any;
    RoundedBox box_;
    // Only the drawing thread that owns this shader uses it.
    mutable group_terms::PixelScaleMemo scale_;
    int op_count_ = 0;
    Op ops_[max_ops];
};

// The loops over the groups run once or twice; each is written out (the pragma) so that the
// groups' steps interleave as straight-line code.
template <int N, PrimitiveShader::OpKind K>
[[gnu::always_inline]] inline void
PrimitiveShader::composite_op(const Op& op, const group_terms::EdgeTerms (&e)[N],
                              const std::uint8_t (&mask)[N], PaintAccumulator (&acc)[N],
                              bool& first_layer) const noexcept {
    using namespace group_terms;
    OpLanes l[N];
    bool drawn = false;
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
        l[k] = K == OpKind::Stroke ? stroke_lanes(e[k], op.lo, op.hi, mask[k]) : fill_lanes(e[k]);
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

// shade_pixels' OuterShadow: the lanes of mask2 that the shadow weighs, alpha (1 - cov) * (a * w)
// by the shadow rule. A group without such lanes keeps its accumulators.
template <int N>
[[gnu::always_inline]] inline void
PrimitiveShader::composite_shadow_op(const Op& op, const Group* const (&groups)[N],
                                     const f32x8 (&D)[N], const group_terms::EdgeTerms (&e)[N],
                                     PaintAccumulator (&acc)[N], bool& first_layer) const noexcept {
    ShadowWeight sw[N];
    bool drawn = false;
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
        sw[k].lanes = 0;
        if (e[k].mask2 != 0) {
            sw[k] = group_terms::shadow_weight(e[k].mask2, shadow_distance(op, *groups[k], D[k]),
                                               op.blur, op.spread);
        }
        drawn = drawn || sw[k].lanes != 0;
    }
    if (!drawn) {
        return;
    }
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
        const f32x8 weighted = f32x8(op.color.a) * sw[k].w;
        const f32x8 alpha = (1.0f - e[k].cov) * weighted;
        composite_layer(acc[k], op.color.r, op.color.g, op.color.b, alpha,
                        m32x8::from_bits(sw[k].lanes), true);
    }
    first_layer = false;
}

template <int N, PrimitiveShader::Sequence S>
[[gnu::always_inline]] inline void
PrimitiveShader::walk_decoded(const Group* const (&groups)[N], const f32x8 (&D)[N],
                              const group_terms::EdgeTerms (&e)[N], const std::uint8_t (&mask)[N],
                              PaintAccumulator (&acc)[N]) const noexcept {
    // Until an op has drawn in some group, every accumulator is still 0. A group with no lanes
    // for an op keeps its accumulators, so its first layer may come after another group's; the
    // general over rule gives composite_first_layer's bits on zero accumulators.
    bool first_layer = true;
    if constexpr (S == Sequence::Fill) {
        composite_op<N, OpKind::Fill>(ops_[0], e, mask, acc, first_layer);
        return;
    } else if constexpr (S == Sequence::ShadowFill) {
        composite_shadow_op<N>(ops_[0], groups, D, e, acc, first_layer);
        composite_op<N, OpKind::Fill>(ops_[1], e, mask, acc, first_layer);
        return;
    } else if constexpr (S == Sequence::FillStroke) {
        composite_op<N, OpKind::Fill>(ops_[0], e, mask, acc, first_layer);
        composite_op<N, OpKind::Stroke>(ops_[1], e, mask, acc, first_layer);
        return;
    } else if constexpr (S == Sequence::ShadowFillStroke) {
        composite_shadow_op<N>(ops_[0], groups, D, e, acc, first_layer);
        composite_op<N, OpKind::Fill>(ops_[1], e, mask, acc, first_layer);
        composite_op<N, OpKind::Stroke>(ops_[2], e, mask, acc, first_layer);
        return;
    }
    for (int n = 0; n < op_count_; ++n) {
        const Op& op = ops_[n];
        switch (op.kind) {
        case OpKind::Fill:
            composite_op<N, OpKind::Fill>(op, e, mask, acc, first_layer);
            break;
        case OpKind::Stroke:
            composite_op<N, OpKind::Stroke>(op, e, mask, acc, first_layer);
            break;
        case OpKind::OuterShadow:
            composite_shadow_op<N>(op, groups, D, e, acc, first_layer);
            break;
        }
    }
}

template <int N>
[[gnu::always_inline]] inline void
PrimitiveShader::shade_decoded(const Group* const (&groups)[N],
                               PaintResult* const (&results)[N]) const noexcept {
    switch (sequence_) {
    case Sequence::Fill:
        shade_sequence<N, Sequence::Fill>(groups, results);
        return;
    case Sequence::ShadowFill:
        shade_sequence<N, Sequence::ShadowFill>(groups, results);
        return;
    case Sequence::FillStroke:
        shade_sequence<N, Sequence::FillStroke>(groups, results);
        return;
    case Sequence::ShadowFillStroke:
        shade_sequence<N, Sequence::ShadowFillStroke>(groups, results);
        return;
    case Sequence::Any:
        shade_sequence<N, Sequence::Any>(groups, results);
        return;
    }
}

template <int N, PrimitiveShader::Sequence S>
[[gnu::always_inline]] inline void
PrimitiveShader::shade_sequence(const Group* const (&groups)[N],
                                PaintResult* const (&results)[N]) const noexcept {
    using namespace group_terms;
    EdgeTerms e[N];
    f32x8 D[N];
    std::uint8_t mask[N];
    bool flag[N];
    bool any = false;
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
        const Group& g = *groups[k];
        mask[k] = g.mask;
        D[k] = shape_distance(g.u, g.v);
        e[k] = edge_terms(block_dx(g.u), block_dx(g.v), D[k], input_.width, scale_, g.mask);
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
    walk_decoded<N, S>(groups, D, e, mask, acc);
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
        results[k]->take(acc[k]);
    }
}

template <int N>
[[gnu::always_inline]] inline void
PrimitiveShader::outer_shadows_decoded(const Group* const (&groups)[N],
                                       PaintResult* const (&results)[N]) const noexcept {
    PaintAccumulator acc[N];
    bool flag[N];
    f32x8 unshifted[N];
    bool have_unshifted = false;
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
        flag[k] = false;
    }
    for (int n = 0; n < op_count_; ++n) {
        const Op& op = ops_[n];
        if (op.kind != OpKind::OuterShadow) {
            continue;
        }
        if (!op.shifted && !have_unshifted) {
#pragma GCC unroll 2
            for (int k = 0; k < N; ++k) {
                unshifted[k] = shape_distance(groups[k]->u, groups[k]->v);
            }
            have_unshifted = true;
        }
#pragma GCC unroll 2
        for (int k = 0; k < N; ++k) {
            const Group& g = *groups[k];
            const ShadowWeight sw = group_terms::shadow_weight(
                g.mask, shadow_distance(op, g, unshifted[k]), op.blur, op.spread);
            if (sw.lanes != 0) {
                composite_shadow(acc[k], op.color.r, op.color.g, op.color.b,
                                 f32x8(op.color.a) * sw.w, sw.lanes);
                flag[k] = true;
            }
        }
    }
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
        results[k]->flag = flag[k];
        results[k]->take(acc[k]);
    }
}

} // namespace cobrin::shade
