/*
 * Tests paint_is_constant, which decides whether a triangle can skip the general path and, if so,
 * returns a constant colour and distance limits. Programs are flat lists of 32-bit words: shape
 * word count, paint word count, shape ops, paint ops. Fixed cases go through constant_paint, which
 * runs the vector code and the model on the same words, and both are held to the expected verdict.
 * The DistanceBound tests show on the model why some shapes must be refused: their distance
 * changes faster than the point moves. Two seeded random tests then check that bound on accepted
 * programs and compare vector code and model bit for bit.
 */
#include "support.h"

namespace cobrin::shade_test {
namespace {

// The low byte is red and the high byte alpha: this word reads as colour (1, 0, 0, 1), and
// 0x00FFFFFF in the cases below is transparent because its top byte is 0.
constexpr std::uint32_t red = 0xFF0000FFu;

// Both verdicts for one program and mapping, kept side by side so that a test can check each
// against a fixed expectation as well as against the other.
struct Both {
    shade::ConstantPaint vector;
    model::ConstantPaint model;
};

// (a, b) is the step of the program-space point per pixel in x, (c, d) the step per pixel in y;
// the defaults are the identity mapping. p is the index of the program's first word in the array.
Both constant_paint(const std::vector<std::uint32_t>& program, float a = 1, float b = 0,
                    float c = 0, float d = 1, std::uint64_t p = 0) {
    Words words(program);
    return {shade::paint_is_constant(words.array(), p, a, b, c, d),
            model::paint_is_constant(words.data(), words.count(), p, a, b, c, d)};
}

// The verdict as the model numbers it.
int number(shade::PaintVerdict verdict) {
    // The cast relies on the enumerators having the model's values: 0 and 1 are usable verdicts (1
    // when gradients are present), 2 is the general path. Reordering the enum would break these
    // tests.
    return static_cast<int>(verdict);
}

// Result, colour and limits agree bit for bit (colour and limits only when usable).
std::string difference(const model::ConstantPaint& want, const shade::ConstantPaint& got) {
    // The verdict is compared first because it decides whether the other fields mean anything. The
    // text names the first mismatch, and an empty string means agreement, so callers compare with
    // "" and get the reason printed on failure.
    if (want.result != number(got.result)) {
        return "result: model " + std::to_string(want.result) + ", vector " +
               std::to_string(number(got.result));
    }
    if (want.result == 2) {
        return {};
    }
    // Order of the limits array: inner bound, outer bound, shadow bound (infinite when no outer
    // shadow sets it), then the scale e in program units per pixel.
    const char* names[] = {"T0", "T1", "T2", "e"};
    for (int k = 0; k < 4; ++k) {
        if (!same(want.color[k], got.color[k])) {
            return "colour " + std::to_string(k) + ": model " + describe(want.color[k]) +
                   ", vector " + describe(got.color[k]);
        }
        if (!same(want.limits[k], got.limits[k])) {
            return std::string(names[k]) + ": model " + describe(want.limits[k]) + ", vector " +
                   describe(got.limits[k]);
        }
    }
    return {};
}

// A shape part of one circle, then the paint words.
std::vector<std::uint32_t> with_circle(std::vector<std::uint32_t> paint) {
    // The first two words are the counts, in words and not in ops. For the paint {300, red} the
    // result is 2, 2, 1, f(1), 300, red: six words, with the paint starting at index 4.
    std::vector<std::uint32_t> out{2, static_cast<std::uint32_t>(paint.size()), 1, f(1.0f)};
    out.insert(out.end(), paint.begin(), paint.end());
    return out;
}

// Same layout as with_circle but with a shape of the caller's choice. Both counts come from the
// vectors, so an op with missing operands would still get a header that matches its words.
std::vector<std::uint32_t> with_shape(std::vector<std::uint32_t> shape,
                                      std::vector<std::uint32_t> paint) {
    std::vector<std::uint32_t> out{static_cast<std::uint32_t>(shape.size()),
                                   static_cast<std::uint32_t>(paint.size())};
    out.insert(out.end(), shape.begin(), shape.end());
    out.insert(out.end(), paint.begin(), paint.end());
    return out;
}

TEST(PaintIsConstant, WhatSendsATriangleDownTheGeneralPath) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
        float a, b, c, d;
        std::uint8_t result;
    };
    const std::vector<std::uint32_t> fill = with_circle({300, red});
    // The mapping cases bracket two tolerances of about 0.1 %: on the step lengths and on the
    // right angle between the steps. The angle test is relative to scale: steps (0, 1000) and
    // (-1000, 1.1) have dot product 1100, which over 1000 * 1000 is 0.0011, refused just as (1, 0)
    // and (0.0011, 1) are.
    const Case cases[] = {
        {"zero x step", fill, 0, 0, 0, 1, 2},
        {"NaN step", fill, nan, 0, 0, 1, 2},
        {"y step 0.1 % longer, by rounding over the limit", fill, 1, 0, 0, 1.001f, 2},
        {"y step 0.05 % longer", fill, 1, 0, 0, 1.0005f, 0},
        {"rotated, equal lengths", fill, 0.6f, 0.8f, -0.8f, 0.6f, 0},
        {"mirrored", fill, 0, 2, 2, 0, 0},
        {"sheared, equal lengths", fill, 1, 0, 0.6f, 0.8f, 2},
        {"60 degree rhombus", fill, 1, 0, 0.5f, 0.8660254f, 2},
        {"du/dx = du/dy = 1: parallel steps", fill, 1, 0, 1, 0, 2},
        {"0.09 % off a right angle", fill, 1, 0, 0.0009f, 1, 0},
        {"0.11 % off a right angle", fill, 1, 0, 0.0011f, 1, 2},
        {"0.11 % off a right angle at scale 1000", fill, 0, 1000, -1000, 1.1f, 2},
        {"ellipse", with_shape({7, f(2), f(1)}, {300, red}), 1, 0, 0, 1, 2},
        {"affine", with_shape({202, f(1), f(0), f(0), f(1), f(0), f(0), 1, f(1)}, {300, red}), 1, 0,
         0, 1, 2},
        {"scale", with_shape({207, f(2), 1, f(1)}, {300, red}), 1, 0, 0, 1, 2},
        {"projective",
         with_shape({208, f(1), f(0), f(0), f(0), f(1), f(0), f(0), f(0), f(1), 1, f(1)},
                    {300, red}),
         1, 0, 0, 1, 2},
        {"unknown shape op", with_shape({8, 1, f(1)}, {300, red}), 1, 0, 0, 1, 2},
        {"grain", with_circle({306, red}), 1, 0, 0, 1, 2},
        {"image", with_circle({307, 0, red, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1, 0, 0, 1, 2},
        {"unknown paint op", with_circle({299, 300, red}), 1, 0, 0, 1, 2},
        {"transparent grain still unusable", with_circle({306, 0}), 1, 0, 0, 1, 2},
        {"outer shadow with blur -1", with_circle({302, red, f(-1.0f), f(0), f(0), f(0)}), 1, 0, 0,
         1, 2},
        {"inner shadow with NaN blur", with_circle({303, red, f(nan), f(0), f(0), f(0)}), 1, 0, 0,
         1, 2},
        {"transparent shadow's blur is not looked at",
         with_circle({302, 0x00FFFFFFu, f(-1.0f), f(0), f(0), f(0)}), 1, 0, 0, 1, 0},
        {"infinite shadow reach", with_circle({302, red, f(0), f(inf), f(0), f(0)}), 1, 0, 0, 1, 2},
        {"infinite inner reach", with_circle({303, red, f(0), f(inf), f(0), f(0)}), 1, 0, 0, 1, 2},
        {"gradients vary", with_circle({300, red, 304, red, red, 0, 0, 0, f(1)}), 1, 0, 0, 1, 1},
        {"radial gradient", with_circle({305, red, red, 0, 0, 0, 0, 0, 0}), 1, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Both r = constant_paint(c.words, c.a, c.b, c.c, c.d);
        EXPECT_EQ(number(r.vector.result), c.result);
        EXPECT_EQ(r.model.result, c.result);
    }
}

// Checks that a program reaching past the array gets the general path instead of a verdict based
// on words that are not there.
TEST(PaintIsConstant, ProgramMustLieWhollyInsideTheArray) {
    std::vector<std::uint32_t> words = with_circle({300, red});
    EXPECT_EQ(number(constant_paint(words).vector.result), 0);
    // The header still promises 2 + 2 + 2 = 6 words while 5 remain, so the program ends one word
    // past the array.
    words.pop_back(); // the colour word: the evaluators would read it as 0
    EXPECT_EQ(number(constant_paint(words).vector.result), 2);
    EXPECT_EQ(constant_paint(words).model.result, 2);
    // Counts whose sums pass the 64-bit range, and offsets at or past the end.
    std::vector<std::uint32_t> huge{0xFFFFFFFFu, 0xFFFFFFFFu, 300, red};
    EXPECT_EQ(number(constant_paint(huge).vector.result), 2);
    // At p = 4 the words 300 and red are taken as the counts, far more than the array holds. At p
    // = 5 the second count is already outside. For the last two offsets p + 2 wraps to 1 and 0, so
    // a bounds check that adds before comparing would wrongly pass.
    for (std::uint64_t p :
         {std::uint64_t{4}, std::uint64_t{5}, ~std::uint64_t{0}, ~std::uint64_t{0} - 1}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(number(constant_paint(with_circle({300, red}), 1, 0, 0, 1, p).vector.result), 2);
    }
}

float min(float a, float b) {
    return a < b ? a : b;
}

struct Limits {
    float t0, t1, t2, e;
};

// Recomputes the limits by hand for a mapping of scale 2 and checks both implementations against
// them, so an error shared by model and vector code would still show.
TEST(PaintIsConstant, ColourAndLimits) {
    const float e = 2.0f;
    // With e = 2 these are a = 3.1624 and b = 0.1. Every limit is widened by both, downwards for
    // t0 and upwards for t1 and t2.
    const float a = e * 1.5812f, b = e * 0.05f;
    // The range used when no layer reaches further, -1.4144 to 1.4144 here. An empty paint
    // therefore gives t0 = -1.4144 - 3.1624 - 0.1 = -4.6768 and t1 = 4.6768.
    const float base_inner = e * -0.7072f, base_reach = e * 0.7072f;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> paint;
        float color[4];
        Limits limits;
    };
    // Half the stroke width is 2 and its offset 0, so with half of e added the reach is (1 + 2) *
    // 1.41421354 = 4.2426, and the inner side mirrors it at -4.2426. Both lie outside the base
    // range, so t0 and t1 become -7.505 and 7.505.
    const float stroke_reach = (e * 0.5f + (2.0f + 0.0f)) * 1.41421354f;
    const float stroke_inner = ((0.0f - 2.0f) - e * 0.5f) * 1.41421354f;
    // In the outer shadow case the offset (3, 4) adds its length 5: t1 = 0.1 + (3.1624 + 1 + 5) =
    // 9.2624, while t2 stays at 4.6768, the t1 of the paint without the shadow. In the last case
    // the colour keeps red at 1 beside an alpha of 128 / 255, so it is not premultiplied.
    const Case cases[] = {
        {"empty paint", {}, {0, 0, 0, 0}, {(base_inner - a) - b, b + (a + base_reach), inf, e}},
        {"one opaque fill",
         {300, red},
         {1, 0, 0, 1},
         {(base_inner - a) - b, b + (a + base_reach), inf, e}},
        {"transparent stroke changes nothing",
         {300, red, 301, 0x00FFFFFFu, f(40), f(9)},
         {1, 0, 0, 1},
         {(base_inner - a) - b, b + (a + base_reach), inf, e}},
        {"stroke of width 4, offset 0",
         {301, red, f(4), f(0)},
         {0, 0, 0, 0},
         {(min(base_inner, stroke_inner) - a) - b, b + (a + stroke_reach), inf, e}},
        {"outer shadow with blur 0, offset (3, 4): reach t + 5, shadow bound set",
         {302, red, f(0), f(1), f(3), f(4)},
         {0, 0, 0, 0},
         {(base_inner - a) - b, b + (a + (0.0f + 1.0f) + 5.0f), b + (a + base_reach), e}},
        {"inner shadow lowers the inner bound",
         {303, red, f(1), f(2), f(0), f(0)},
         {0, 0, 0, 0},
         {(-(1.0f + 2.0f) - 0.0f - a) - b, b + (a + base_reach), inf, e}},
        {"fill layers under a gradient: only fills in the colour",
         {300, 0x800000FFu, 304, red, red, 0, 0, 0, f(1)},
         {1, 0, 0, 0x80 * model::k255},
         {(base_inner - a) - b, b + (a + base_reach), inf, e}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Both r = constant_paint(with_circle(c.paint), e, 0, 0, e);
        const float want[4] = {c.limits.t0, c.limits.t1, c.limits.t2, c.limits.e};
        for (int k = 0; k < 4; ++k) {
            // An infinite limit needs an exact comparison: the difference of two equal infinities
            // is NaN, which cannot be held against a tolerance.
            if (std::isinf(want[k])) {
                EXPECT_EQ(r.vector.limits[k], want[k]) << "limit " << k;
                EXPECT_EQ(r.model.limits[k], want[k]) << "limit " << k;
            } else {
                EXPECT_NEAR(r.vector.limits[k], want[k], 1e-5f) << "limit " << k;
                EXPECT_NEAR(r.model.limits[k], want[k], 1e-5f) << "limit " << k;
            }
            EXPECT_NEAR(r.vector.color[k], c.color[k], 1e-3f) << "colour " << k;
            EXPECT_NEAR(r.model.color[k], c.color[k], 1e-3f) << "colour " << k;
        }
        // The checks above allow rounding in the hand-made values; between the two implementations
        // no difference is allowed.
        EXPECT_EQ(difference(r.model, r.vector), "");
    }
}

// --- Shapes that move faster than one unit per unit ---------------------------------------------

float distance_at(const std::vector<std::uint32_t>& shape, float x, float y) {
    // Evaluates bare shape words with no counts in front, so the range starts at 0 and not at 2 as
    // in a whole program.
    Words words(shape);
    return model::eval_shape(words.data(), words.count(), x, y, 0, shape.size());
}

// Circles of radius 1 at (0, 0) and (10, 0), blended by Lerp with weight t.
std::vector<std::uint32_t> lerp_of_two_circles(float t) {
    // The translate by (-10, 0) moves the point, which puts the second circle at x = +10. It comes
    // after the first circle and so affects only the second.
    return {1, f(1.0f), 201, f(-10.0f), f(0.0f), 1, f(1.0f), 206, f(t)};
}

TEST(DistanceBound, LerpOutsideTheUnitIntervalMovesFasterThanOneUnitPerUnit) {
    // One unit along x between the circles: the first distance grows by 1, the second shrinks
    // by 1, so the blend changes by |1 - 2t|.
    for (float t : {3.0f, -0.5f}) {
        // At x = 5 both distances are 4; at x = 6 they are 5 and 3. With t = 3 the blend goes from
        // 4 to 5 + 3 * (3 - 5) = -1, a change of 5 for a move of 1; with t = -0.5 it goes from 4
        // to 6.
        SCOPED_TRACE(t);
        float step = distance_at(lerp_of_two_circles(t), 6.0f, 0.0f) -
                     distance_at(lerp_of_two_circles(t), 5.0f, 0.0f);
        EXPECT_GT(std::fabs(step), 1.5f);
    }
    for (float t : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(t);
        float step = distance_at(lerp_of_two_circles(t), 6.0f, 0.0f) -
                     distance_at(lerp_of_two_circles(t), 5.0f, 0.0f);
        EXPECT_LE(std::fabs(step), 1.0f);
    }
}

TEST(DistanceBound, UnequalRadiiBeyondHalfTheBoxJumpAcrossAnAxis) {
    // Box 2 x 10: half width 1. r1 = 3 exceeds it; crossing x = 0 below the centre switches
    // from r1 to r2.
    const std::vector<std::uint32_t> jumping{3, f(2), f(10), f(3), f(0.5f), f(0.5f), f(0.5f)};
    // By the usual rounded-box formula radius 3 gives sqrt(2 * 2 + 4 * 4) - 3 = 1.47 at (0, -6)
    // and radius 0.5 gives 1, so a move of 0.01 changes the distance by about 0.47.
    float left = distance_at(jumping, -0.0f, -6.0f);
    float right = distance_at(jumping, 0.01f, -6.0f);
    EXPECT_GT(std::fabs(right - left), 0.4f);
    // With every radius within the half extents, or all radii equal, there is no jump.
    for (const std::vector<std::uint32_t>& steady :
         {std::vector<std::uint32_t>{3, f(2), f(10), f(1), f(0.5f), f(0.25f), f(0)},
          std::vector<std::uint32_t>{3, f(2), f(10), f(3), f(3), f(3), f(3)}}) {
        EXPECT_LE(std::fabs(distance_at(steady, 0.01f, -6.0f) - distance_at(steady, -0.0f, -6.0f)),
                  0.01f);
        EXPECT_LE(std::fabs(distance_at(steady, 0.01f, 6.0f) - distance_at(steady, -0.0f, 6.0f)),
                  0.01f);
        EXPECT_LE(std::fabs(distance_at(steady, 0.5f, 0.01f) - distance_at(steady, 0.5f, -0.0f)),
                  0.01f);
    }
}

// Puts the shapes shown above to break the bound, and arcs and pies with unsuitable (s, c),
// through the verdict, together with close neighbours that must stay usable.
TEST(PaintIsConstant, ShapesBreakingTheDistanceBoundAreNotUsable) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> shape;
        std::uint8_t result;
    };
    // The edges matter here. 1.00000012 is the next float above 1, so the lerp range is closed at
    // 1 exactly. A radius equal to half the width (1 in a 2 x 10 box) is still accepted. Radii are
    // compared by value, so 0 and -0 count as equal. The last two cases put the bad op behind a
    // transform, so a check of the first op alone would miss it.
    const Case cases[] = {
        {"lerp t = 3", lerp_of_two_circles(3.0f), 2},
        {"lerp t = -0.5", lerp_of_two_circles(-0.5f), 2},
        {"lerp t NaN", lerp_of_two_circles(nan), 2},
        {"lerp t just above 1", lerp_of_two_circles(1.00000012f), 2},
        {"lerp t = 0", lerp_of_two_circles(0.0f), 0},
        {"lerp t = -0", lerp_of_two_circles(-0.0f), 0},
        {"lerp t = 0.5", lerp_of_two_circles(0.5f), 0},
        {"lerp t = 1", lerp_of_two_circles(1.0f), 0},
        {"unequal radii, one above half the width",
         {3, f(2), f(10), f(3), f(0.5f), f(0.5f), f(0.5f)},
         2},
        {"unequal radii, one above half the height",
         {3, f(10), f(2), f(0.5f), f(0.5f), f(0.5f), f(1.5f)},
         2},
        {"unequal radii, a NaN radius", {3, f(2), f(10), f(nan), f(0.5f), f(0.5f), f(0.5f)}, 2},
        {"unequal radii within both halves", {3, f(2), f(10), f(1), f(0.5f), f(0.25f), f(0)}, 0},
        {"equal radii above half the width", {3, f(2), f(10), f(3), f(3), f(3), f(3)}, 0},
        {"equal radii, zeros of both signs", {3, f(2), f(10), f(0), f(-0.0f), f(0), f(0)}, 0},
        {"pie with a unit (s, c)", {5, f(0.6f), f(0.8f), f(10)}, 0},
        {"pie with (s, c) twice a unit vector", {5, f(1.2f), f(1.6f), f(10)}, 2},
        {"pie with a negative sine", {5, f(-0.6f), f(0.8f), f(10)}, 2},
        {"pie with a zero sine of either sign", {5, f(-0.0f), f(-1), f(10)}, 0},
        {"arc with s^2 + c^2 = 1.0005", {4, f(0.6001f), f(0.8002f), f(10), f(1)}, 0},
        {"arc with s^2 + c^2 = 0.996", {4, f(0.5988f), f(0.7984f), f(10), f(1)}, 2},
        {"arc with a negative sine", {4, f(-0.8f), f(-0.6f), f(10), f(1)}, 2},
        {"arc with a NaN sine", {4, f(nan), f(1), f(10), f(1)}, 2},
        {"arc behind a rotate, half its length",
         {200, f(1), 4, f(0.3f), f(0.4f), f(10), f(1), 1, f(2), 100},
         2},
        {"jumping box behind a translate",
         {201, f(1), f(1), 3, f(2), f(10), f(0), f(3), f(0), f(0), 1, f(1), 100},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Both r = constant_paint(with_shape(c.shape, {300, red}));
        EXPECT_EQ(number(r.vector.result), c.result);
        EXPECT_EQ(r.model.result, c.result);
    }
}

// Programs the test accepts, made of ops with moderate operands; arcs and pies mostly get the
// unit direction of a half angle in (0, pi), as their formulas assume, and sometimes a longer
// or shorter (s, c) or a negative sine, which the test must refuse.
std::vector<std::uint32_t> accepted_shape(Rng& rng) {
    static const std::uint32_t ops[] = {1,   2,   3,   4,   5,   6,   100, 101,
                                        102, 103, 200, 201, 203, 204, 205, 206};
    // Only the op codes are certain to be acceptable. Box radii and lerp weights are drawn from
    // ranges that also hold refused values, so the caller has to skip programs with a General
    // verdict.
    std::vector<std::uint32_t> shape;
    int count = static_cast<int>(1 + rng.below(6));
    for (int k = 0; k < count; ++k) {
        std::uint32_t op = ops[rng.below(sizeof ops / sizeof ops[0])];
        shape.push_back(op);
        // shape_op_words counts the op word itself, hence the 1 taken off.
        std::uint64_t operands = model::shape_op_words(op) - 1;
        if (op == 4 || op == 5) {
            float angle = rng.uniform(0.01f, 3.13f);
            float length = rng.chance(20) ? rng.uniform(0.3f, 3.0f) : 1.0f;
            float sine = sinf(angle) * length;
            shape.insert(shape.end(), {f(rng.chance(10) ? -sine : sine), f(cosf(angle) * length)});
            // s and c are already written. An arc has two operands left and a pie one; without
            // this the op would get too many words and those after it would be read as the wrong
            // ops.
            operands -= 2;
        }
        for (std::uint64_t n = 0; n < operands; ++n) {
            shape.push_back(f(op == 206 ? rng.uniform(-0.5f, 1.5f) : rng.uniform(-6.0f, 6.0f)));
        }
    }
    return shape;
}

// The steps (a, b) and (c, d) of the program-space point per pixel in x and in y: mostly a
// rotation with a uniform scale, sometimes mirrored, sometimes sheared or stretched.
struct Mapping {
    float a, b, c, d;
};

Mapping random_mapping(Rng& rng) {
    float scale = rng.uniform(0.25f, 4.0f);
    float angle = rng.uniform(0.0f, 6.2831853f);
    float turn = 1.5707964f; // the y step a quarter turn from the x step
    float scale_y = scale;
    if (rng.chance(30)) {
        // The wide range gives clear shears, mostly refused. The narrow one, up to 0.01 radians,
        // falls on both sides of the tolerance of about 0.001, where a wrong limit would show.
        turn += rng.chance(50) ? rng.uniform(-0.8f, 0.8f) : rng.uniform(-0.01f, 0.01f);
    }
    if (rng.chance(15)) {
        scale_y *= rng.uniform(0.99f, 1.01f);
    }
    if (rng.chance(30)) {
        // A y step a quarter turn the other way mirrors the mapping, which must stay usable.
        turn = -turn;
    }
    return {scale * cosf(angle), scale * sinf(angle), scale_y * cosf(angle + turn),
            scale_y * sinf(angle + turn)};
}

// What the limits rest on: for every accepted program and mapping, a move of m pixels changes
// the shape distance by at most m times the scale e (up to rounding).
TEST(PaintIsConstant, AcceptedShapesMoveAtMostScaleUnitsPerPixel) {
    Rng rng(0x5eed0302);
    int accepted = 0;
    for (int iteration = 0; iteration < 6000; ++iteration) {
        std::vector<std::uint32_t> shape = accepted_shape(rng);
        Words words(with_shape(shape, {300, red}));
        const Mapping map = random_mapping(rng);
        const shade::ConstantPaint verdict =
            shade::paint_is_constant(words.array(), 0, map.a, map.b, map.c, map.d);
        // A refused program makes no promise about its distance and its limits carry no meaning,
        // so e may be read only after this check.
        if (verdict.result == shade::PaintVerdict::General) {
            continue;
        }
        ++accepted;
        const float e = verdict.limits[3];
        // Lanes 0-3: points; lanes 4-7: the same points moved by a pixel step (px, py) of up to
        // 1 / e pixels, that is about one program unit.
        Lanes x, y;
        float pixels[4];
        for (int j = 0; j < 4; ++j) {
            x[j] = rng.uniform(-8.0f, 8.0f);
            y[j] = rng.uniform(-8.0f, 8.0f);
            float angle = rng.uniform(0.0f, 6.2831853f);
            // Half of the moves are very short: they see the local slope, which a longer move
            // averages out.
            float length = rng.chance(50) ? rng.uniform(0.0f, 1.0f) : rng.uniform(0.0f, 0.01f);
            pixels[j] = length / e;
            float px = pixels[j] * cosf(angle), py = pixels[j] * sinf(angle);
            // Applies the mapping to the pixel step. A length of 0.5 at e = 2 is 0.25 pixels,
            // which comes back as a move of about 0.5 program units.
            x[j + 4] = x[j] + (map.a * px + map.c * py);
            y[j + 4] = y[j] + (map.b * px + map.d * py);
        }
        // The shape ops start at index 2, after the two counts, and end before the paint. One call
        // evaluates start and end points together, so each pair comes from the same evaluation.
        Lanes d = lanes_of(
            shade::eval_shape(words.array(), vector_of(x), vector_of(y), 2, 2 + shape.size()));
        for (int j = 0; j < 4; ++j) {
            // A difference involving infinity or NaN is itself not finite and would fail the
            // comparison without saying anything about the slope.
            if (!std::isfinite(d[j]) || !std::isfinite(d[j + 4])) {
                continue;
            }
            // Rounding grows with the distance itself, not with the move, so very short moves need
            // an allowance of their own: 0.001 at a distance of 9.
            float slack = 1e-4f * (1.0f + std::fabs(d[j]));
            ASSERT_LE(std::fabs(d[j + 4] - d[j]), e * pixels[j] * 1.0025f + slack)
                << "iteration " << iteration << ", from (" << x[j] << ", " << y[j] << ") to ("
                << x[j + 4] << ", " << y[j + 4] << "), steps (" << map.a << ", " << map.b
                << ") and (" << map.c << ", " << map.d << ")";
        }
    }
    // Without this the loop could skip nearly all programs and pass having checked nothing.
    EXPECT_GT(accepted, 1500);
}

// --- Differential --------------------------------------------------------------------------------

bool accepted_shape_op(std::uint32_t op) {
    // Looks at the op code only; operands can still get the shape refused. The codes are the same
    // as in the list in accepted_shape, so a change to one belongs in the other too.
    return (op >= 1 && op <= 6) || (op >= 100 && op <= 103) || op == 200 || op == 201 ||
           (op >= 203 && op <= 206);
}

std::vector<std::uint32_t> usable_shape(Rng& rng) {
    std::vector<std::uint32_t> shape;
    int ops = static_cast<int>(1 + rng.below(4));
    for (int k = 0; k < ops; ++k) {
        if (rng.chance(30)) {
            shape.push_back(3);
            float w = rng.uniform(0.0f, 8.0f), h = rng.uniform(0.0f, 8.0f);
            shape.insert(shape.end(), {f(w), f(h)});
            float r = rng.uniform(0.0f, 5.0f);
            for (int c = 0; c < 4; ++c) {
                // Repeating r often makes all four radii equal, which is accepted at any size; a
                // differing radius brings in the check against the half extents.
                shape.push_back(f(rng.chance(50) ? r : rng.operand(5.0f)));
            }
        } else if (rng.chance(15)) {
            shape.insert(shape.end(),
                         {206, f(rng.chance(70) ? rng.uniform(0.0f, 1.0f) : rng.operand(2.0f))});
        } else {
            // Mostly ops the test accepts.
            std::vector<std::uint32_t> op;
            // op is cleared on each pass so that op[0] is the code of the latest draw. The chance
            // in the condition lets an unaccepted op through now and then, so refusals are
            // compared as well.
            do {
                op.clear();
                append_shape_op(rng, op);
            } while (!accepted_shape_op(op[0]) && rng.chance(85));
            shape.insert(shape.end(), op.begin(), op.end());
        }
    }
    return shape;
}

std::vector<std::uint32_t> usable_paint(Rng& rng) {
    std::vector<std::uint32_t> paint;
    // May be 0, so the empty paint is covered too.
    int ops = static_cast<int>(rng.below(6));
    for (int k = 0; k < ops; ++k) {
        if (rng.chance(85)) {
            // Mostly the ops the test accepts.
            std::vector<std::uint32_t> op;
            do {
                // Codes above 305 include grain and image, which force the general path, so most
                // of them are drawn again.
                op.clear();
                append_paint_op(rng, op, 6.0f);
            } while (op[0] > 305 && rng.chance(80));
            if ((op[0] == 302 || op[0] == 303) && rng.chance(80)) {
                // Word 2 of a shadow op is the blur, after the code and the colour. Dropping the
                // sign avoids the refusal of negative blurs; a NaN stays NaN and is still refused.
                op[2] = f(std::fabs(from_bits(op[2]))); // a usable blur
            }
            paint.insert(paint.end(), op.begin(), op.end());
        } else {
            append_paint_op(rng, paint, 6.0f);
        }
    }
    return paint;
}

// Compares vector code and model on random programs and mappings. The fixed seed repeats the
// sequence, so the iteration number in a failure message leads back to the program.
TEST(PaintIsConstant, MatchesModelOnRandomPrograms) {
    Rng rng(0x5eed0301);
    int usable = 0;
    for (int iteration = 0; iteration < 20000; ++iteration) {
        ProgramRecord record = random_record(rng, usable_shape(rng), usable_paint(rng));
        Words words(record.words, rng.below(4));
        float scale = rng.chance(80) ? rng.uniform(0.01f, 10.0f) : rng.special();
        float angle = rng.uniform(0.0f, 6.2831853f);
        float a = scale * cosf(angle), b = scale * sinf(angle);
        // A quarter turn from (a, b) with the same length, the plain usable mapping. The branches
        // below disturb it.
        float c = -b, d = a;
        if (rng.chance(20)) {
            // c and d get separate factors within 0.2 %, which changes both the length and the
            // angle of the y step by amounts around the 0.1 % tolerances.
            c = c * (1.0f + rng.uniform(-0.002f, 0.002f));
            d = d * (1.0f + rng.uniform(-0.002f, 0.002f));
        } else if (rng.chance(15)) {
            const Mapping map = random_mapping(rng);
            a = map.a, b = map.b, c = map.c, d = map.d;
        }
        shade::ConstantPaint got = shade::paint_is_constant(words.array(), record.p, a, b, c, d);
        model::ConstantPaint want =
            model::paint_is_constant(words.data(), words.count(), record.p, a, b, c, d);
        ASSERT_EQ(difference(want, got), "") << "iteration " << iteration;
        // Counts verdicts 0 and 1. For verdict 2 difference compares nothing beyond the verdict,
        // so only these iterations test the colour and the limits.
        usable += want.result != 2;
    }
    // The generator must reach the limits computation often, or the comparison shows little.
    EXPECT_GT(usable, 2000);
}

} // namespace
} // namespace cobrin::shade_test
