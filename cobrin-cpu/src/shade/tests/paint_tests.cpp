/*
 * Checks the vector paint code in two ways: hand-worked inputs with known results, and random
 * inputs whose lanes must match the scalar model. The tests climb from numeric helpers through the
 * compositing and shadow-weight rules to the evaluators that walk whole programs, so the first
 * failing group points at the lowest broken layer. Many hand cases assert on the model too, since
 * agreement alone would not reveal a mistake shared by both sides. lane_difference returns an
 * empty string for a match, which is why assertions compare with "". Each random test seeds its
 * own Rng with a constant, so a reported iteration comes back when the test runs again from its
 * start.
 */
#include "support.h"

namespace cobrin::shade_test {
namespace {

Lanes fill(float v) {
    Lanes l;
    l.fill(v);
    return l;
}

// Lifts a one-argument scalar model function to eight independent lanes, so its result can be
// compared with a single vector call.
Lanes model_lanes(float (*fn)(float), const Lanes& in) {
    Lanes out;
    for (int j = 0; j < 8; ++j) {
        out[j] = fn(in[j]);
    }
    return out;
}

// Positive floats of every kind: subnormal, normal, around 1 and sqrt 2, huge.
Lanes positive_values(Rng& rng) {
    Lanes l;
    for (float& v : l) {
        switch (rng.below(4)) {
        case 0:
            // Positive finite floats are ordered like their bit patterns, so drawing bits covers
            // the exponents evenly, where a uniform draw would almost never give a tiny value. The
            // + 1 keeps pattern 0, which is zero, out.
            v = from_bits(rng.below(0x7F7FFFFFu) + 1);
            break;
        case 1:
            v = rng.uniform(0.0f, 1.0f);
            break;
        case 2:
            // Consecutive bit patterns are adjacent floats, so this picks the float nearest sqrt 2
            // or one of its closest neighbours on either side.
            v = from_bits(0x3FB504F3u + rng.below(5) - 2);
            break; // around sqrt 2
        default:
            v = rng.uniform(1e-7f, 4.0f);
            break;
        }
        // Keeps the promise of strictly positive values, for example when a draw from 0 to 1 gives
        // exactly 0. The negated test would also replace a NaN.
        if (!(v > 0.0f)) {
            v = 1e-7f;
        }
    }
    return l;
}

// --- Numeric helpers ----------------------------------------------------------------------------

TEST(FastPow, HandValues) {
    // Powers of two have exact logarithms and exact exponentials, so these results are compared
    // exactly and not within a tolerance.
    EXPECT_TRUE(same(lanes_of(shade::fast_log2(0.5f))[0], -1.0f));
    EXPECT_TRUE(same(lanes_of(shade::fast_log2(1.0f))[0], 0.0f));
    EXPECT_TRUE(same(lanes_of(shade::fast_log2(8.0f))[0], 3.0f));
    EXPECT_TRUE(same(lanes_of(shade::fast_exp2(-1.0f))[0], 0.5f));
    EXPECT_TRUE(same(lanes_of(shade::fast_exp2(3.0f))[0], 8.0f));
    // Clamped to [-126, 126]; NaN clamps to -126.
    EXPECT_TRUE(same(lanes_of(shade::fast_exp2(-1000.0f))[0], std::ldexp(1.0f, -126)));
    // The clamp takes NaN to its lower bound because a comparison with NaN is false: max(NaN,
    // -126) gives its second operand, -126, and min(-126, 126) leaves it there.
    EXPECT_TRUE(same(lanes_of(shade::fast_exp2(nan))[0], std::ldexp(1.0f, -126)));
    EXPECT_TRUE(same(lanes_of(shade::fast_exp2(1000.0f))[0], std::ldexp(1.0f, 126)));
    EXPECT_TRUE(same(model::fast_log2(0.5f), -1.0f));
    EXPECT_TRUE(same(model::fast_exp2(-1.0f), 0.5f));
    EXPECT_TRUE(same(model::fast_exp2(nan), std::ldexp(1.0f, -126)));
    // Close to the true power, or the series is wrong.
    for (float v : {0.01f, 0.3f, 0.7f, 1.3f, 1.5f, 3.7f}) {
        // The tolerance is relative, because the results differ by orders of magnitude: 0.01 to
        // the power 2.2 is about 4e-5, where a fixed 1e-5 would accept an error of a quarter of
        // the value.
        EXPECT_NEAR(lanes_of(shade::fast_pow(v, 2.2f))[0], std::pow(v, 2.2f),
                    1e-5f * std::pow(v, 2.2f));
        // The model gets the same check against std::pow, because a wrong series coefficient
        // present in both versions would pass the comparison in MatchesModel.
        EXPECT_NEAR(model::fast_pow(v, 2.2f), std::pow(v, 2.2f), 1e-5f * std::pow(v, 2.2f));
    }
}

TEST(FastPow, MatchesModel) {
    Rng rng(0x5eed0101);
    for (int iteration = 0; iteration < 4000; ++iteration) {
        Lanes v = positive_values(rng);
        Lanes y;
        // The range runs past the exponent clamp at -126 and 126, so both clamped ends are
        // exercised as well as the values between them.
        for (float& e : y) {
            e = rng.chance(20) ? rng.special() : rng.uniform(-140.0f, 140.0f);
        }
        Lanes k = rng.points(3.0f);
        ASSERT_EQ(lane_difference(model_lanes(model::fast_log2, v),
                                  lanes_of(shade::fast_log2(vector_of(v)))),
                  "")
            << "fast_log2, iteration " << iteration;
        ASSERT_EQ(lane_difference(model_lanes(model::fast_exp2, y),
                                  lanes_of(shade::fast_exp2(vector_of(y)))),
                  "")
            << "fast_exp2, iteration " << iteration;
        Lanes want;
        for (int j = 0; j < 8; ++j) {
            want[j] = model::fast_pow(v[j], k[j]);
        }
        ASSERT_EQ(lane_difference(want, lanes_of(shade::fast_pow(vector_of(v), vector_of(k)))), "")
            << "fast_pow, iteration " << iteration;
    }
}

// Picks one input group for each way the alpha rule can go. The choice is made for the whole group
// from its active lanes, so a single lane can change the formula used by the other seven.
TEST(CoverageAlpha, HandValues) {
    struct Case {
        const char* name;
        Lanes a, c;
        std::uint8_t active;
        Lanes expected;
    };
    // Lane 7 is the translucent one. Mask 0x7F clears exactly that bit, so the group still counts
    // as opaque and lane 7 gets the plain product as well, 0.5 * 0.5 = 0.25.
    const Lanes opaque_but_last{1, 1, 1, 1, 1, 1, 1, 0.5f};
    // Alphas above 1 count as opaque and are not cut to 1 before the product: lane 1 expects 1.5 *
    // 0.25 = 0.375.
    const Lanes above_one{1, 1.5f, 2, 1, 1, 1, 1, 1};
    const Lanes coverage{0.5f, 0.25f, 0, 1, 0.75f, 0.125f, 1, 0.5f};
    const Case cases[] = {
        {"alpha 0.5 at full coverage is exactly 0.5", fill(0.5f), fill(1.0f), 0xFF, fill(0.5f)},
        {"opaque in every active lane: a * c",
         above_one,
         coverage,
         0xFF,
         {0.5f, 0.375f, 0, 1, 0.75f, 0.125f, 1, 0.5f}},
        {"an inactive translucent lane does not leave the opaque case",
         opaque_but_last,
         fill(0.5f),
         0x7F,
         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f}},
        {"no active lane: a * c", fill(0.5f), fill(0.5f), 0x00, fill(0.25f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lanes got = lanes_of(shade::coverage_alpha(vector_of(c.a), vector_of(c.c), c.active));
        Lanes want = model::coverage_alpha(c.a, c.c, c.active);
        // With no active lane a comparison limited to the mask would look at nothing and pass, so
        // that case compares all eight. It expects 0.5 * 0.5 = 0.25 because no active lane
        // contradicts the opaque case.
        EXPECT_EQ(lane_difference(c.expected, got, c.active == 0 ? 0xFF : c.active), "");
        EXPECT_EQ(lane_difference(c.expected, want, c.active == 0 ? 0xFF : c.active), "");
    }
    // An alpha byte of 255 gives a = 1 exactly, so it takes the opaque case.
    EXPECT_EQ(shade::unpack_color(0xFF000000u).a, 1.0f);
    // The eased case stays close to a at full coverage.
    Lanes eased = lanes_of(shade::coverage_alpha(0.97f, 1.0f, 0xFF));
    // The easing formula is only approximately the identity at full coverage, so this is a
    // tolerance check, unlike the exact 0.5 case in the table.
    EXPECT_NEAR(eased[0], 0.97f, 1e-5f);
}

TEST(CoverageAlpha, MatchesModelOnActiveLanes) {
    Rng rng(0x5eed0102);
    for (int iteration = 0; iteration < 4000; ++iteration) {
        Lanes a, c;
        // Groups that sit in one case, and groups that mix cases.
        float base = rng.uniform(-0.2f, 1.3f);
        for (int j = 0; j < 8; ++j) {
            a[j] = rng.chance(60) ? base + rng.uniform(-0.03f, 0.03f) : rng.operand(1.5f);
            c[j] = rng.chance(85) ? rng.uniform(0.0f, 1.0f) : rng.special();
        }
        std::uint8_t active = rng.mask();
        Lanes want = model::coverage_alpha(a, c, active);
        Lanes got = lanes_of(shade::coverage_alpha(vector_of(a), vector_of(c), active));
        // Only active lanes are compared. The others hold whatever the chosen case produces and
        // are not part of the result a caller relies on.
        ASSERT_EQ(lane_difference(want, got, active), "") << "iteration " << iteration;
    }
}

TEST(Dither, MatchesModel) {
    Rng rng(0x5eed0103);
    for (int iteration = 0; iteration < 2000; ++iteration) {
        Lanes px, py;
        for (int j = 0; j < 8; ++j) {
            // Pixel centres lie at half-integers. Even the largest one here, 65535.5, is exact in
            // a float, so both sides start from the same coordinate.
            px[j] = rng.chance(90) ? static_cast<float>(rng.below(1 << 16)) + 0.5f : rng.special();
            py[j] = rng.chance(90) ? static_cast<float>(rng.below(1 << 16)) + 0.5f : rng.special();
        }
        shade::Rgba got = shade::dither_terms(vector_of(px), vector_of(py));
        Lanes r, g, b, a;
        for (int j = 0; j < 8; ++j) {
            model::Dither d = model::dither_terms(px[j], py[j]);
            r[j] = d.r;
            g[j] = d.g;
            b[j] = d.b;
            a[j] = d.a;
        }
        ASSERT_EQ(lane_difference(r, lanes_of(got.r)), "") << "dR, iteration " << iteration;
        ASSERT_EQ(lane_difference(g, lanes_of(got.g)), "") << "dG, iteration " << iteration;
        ASSERT_EQ(lane_difference(b, lanes_of(got.b)), "") << "dB, iteration " << iteration;
        ASSERT_EQ(lane_difference(a, lanes_of(got.a)), "") << "dA, iteration " << iteration;
    }
}

TEST(Ramps, DegenerateGradients) {
    // Length 0 along angle 0 (direction +y): ahead 1, behind 0, on the line NaN, clamped to 0.
    struct Case {
        float y, expected;
    };
    // The gradient starts at (1, 2), so y = 5 is 3 ahead, y = -5 is 7 behind and y = 2 lies on the
    // line. The sample's x of 7 runs across the gradient direction and must not matter.
    for (Case c : {Case{5.0f, 1.0f}, Case{-5.0f, 0.0f}, Case{2.0f, 0.0f}}) {
        SCOPED_TRACE(c.y);
        EXPECT_TRUE(
            same(lanes_of(shade::linear_ramp(7.0f, c.y, 1.0f, 2.0f, 0.0f, 0.0f))[0], c.expected));
        EXPECT_TRUE(same(model::linear_ramp(7.0f, c.y, 1.0f, 2.0f, 0.0f, 0.0f), c.expected));
    }
    // Inner stop 1: every point gets t = 0.
    for (float x : {0.0f, 0.3f, 5.0f}) {
        // With both radii 1 and the centre at the origin, the three x values are the centre
        // itself, a point inside and a point well outside.
        EXPECT_TRUE(same(
            lanes_of(shade::radial_ramp(x, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f))[0], 0.0f));
        EXPECT_TRUE(same(model::radial_ramp(x, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f), 0.0f));
    }
    // A zero channel stays zero through the gamma step.
    EXPECT_TRUE(same(lanes_of(shade::gamma_encode(0.0f))[0], 0.0f));
    EXPECT_TRUE(same(lanes_of(shade::gamma_decode(0.0f))[0], 0.0f));
}

TEST(Ramps, MatchModel) {
    Rng rng(0x5eed0104);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        Lanes x = rng.points(20.0f);
        Lanes y = rng.points(20.0f);
        // One operand pool serves both ramps. The linear one reads o[0] to o[3] as start, angle
        // and length; the radial one reuses o[0] and o[1] as its centre and takes radii and angle
        // from o[4] to o[6].
        float o[8];
        for (float& v : o) {
            v = rng.operand(10.0f);
        }
        float inner = rng.chance(70) ? rng.uniform(0.0f, 1.0f) : rng.operand(2.0f);
        Lanes lin, rad;
        for (int j = 0; j < 8; ++j) {
            lin[j] = model::linear_ramp(x[j], y[j], o[0], o[1], o[2], o[3]);
            rad[j] = model::radial_ramp(x[j], y[j], o[4], o[5], o[0], o[1], o[6], inner);
        }
        ASSERT_EQ(lane_difference(lin, lanes_of(shade::linear_ramp(vector_of(x), vector_of(y), o[0],
                                                                   o[1], o[2], o[3]))),
                  "")
            << "linear, iteration " << iteration;
        ASSERT_EQ(lane_difference(rad, lanes_of(shade::radial_ramp(vector_of(x), vector_of(y), o[4],
                                                                   o[5], o[0], o[1], o[6], inner))),
                  "")
            << "radial, iteration " << iteration;

        Lanes channels, w;
        for (int j = 0; j < 8; ++j) {
            // Encoding is fed the values that real colour stops can have, a byte times k255,
            // computed the same way as in unpack_color.
            channels[j] = static_cast<float>(rng.below(256)) * model::k255;
            // Decoding is also tried slightly outside 0 to 1 and with special values, so the
            // handling of out-of-range input has to agree too.
            w[j] = rng.chance(80) ? rng.uniform(-0.1f, 1.1f) : rng.special();
        }
        ASSERT_EQ(lane_difference(model_lanes(model::gamma_encode, channels),
                                  lanes_of(shade::gamma_encode(vector_of(channels)))),
                  "")
            << "gamma_encode, iteration " << iteration;
        ASSERT_EQ(lane_difference(model_lanes(model::gamma_decode, w),
                                  lanes_of(shade::gamma_decode(vector_of(w)))),
                  "")
            << "gamma_decode, iteration " << iteration;

        Lanes g, coverage;
        // The model's dither terms are handed to both sides. An error in the vector dither
        // therefore shows up in the Dither test and not here.
        model::Dither d[8];
        for (int j = 0; j < 8; ++j) {
            g[j] = rng.uniform(0.0f, 1.0f);
            coverage[j] = rng.uniform(0.0f, 1.0f);
            d[j] = model::dither_terms(rng.uniform(0.0f, 500.0f), rng.uniform(0.0f, 500.0f));
        }
        shade::Rgba dither{
            f32x8::lanes(d[0].r, d[1].r, d[2].r, d[3].r, d[4].r, d[5].r, d[6].r, d[7].r),
            f32x8::lanes(d[0].g, d[1].g, d[2].g, d[3].g, d[4].g, d[5].g, d[6].g, d[7].g),
            f32x8::lanes(d[0].b, d[1].b, d[2].b, d[3].b, d[4].b, d[5].b, d[6].b, d[7].b),
            f32x8::lanes(d[0].a, d[1].a, d[2].a, d[3].a, d[4].a, d[5].a, d[6].a, d[7].a)};
        std::uint32_t c1 = random_colour(rng);
        std::uint32_t c2 = random_colour(rng);
        std::uint8_t active = rng.mask();
        shade::Rgba got =
            shade::gradient_layer(c1, c2, vector_of(g), dither, vector_of(coverage), active);
        model::Accumulator want = model::gradient_layer(c1, c2, g, d, coverage, active);
        ASSERT_EQ(lane_difference(want.r, lanes_of(got.r)), "") << "gradient R " << iteration;
        ASSERT_EQ(lane_difference(want.g, lanes_of(got.g)), "") << "gradient G " << iteration;
        ASSERT_EQ(lane_difference(want.b, lanes_of(got.b)), "") << "gradient B " << iteration;
        // Alpha is compared in the active lanes only, following the rule of coverage_alpha, while
        // the colour channels must agree in all eight.
        ASSERT_EQ(lane_difference(want.a, lanes_of(got.a), active), "")
            << "gradient alpha " << iteration;
    }
}

// --- Accumulation rules -------------------------------------------------------------------------

TEST(Composite, OverAndShadowRules) {
    // Two half-transparent layers: alpha becomes 0.5 + 0.5 * (1 - 0.5) = 0.75. The new layer
    // weighs 0.5 and the old one 0.5 * 0.5 = 0.25, so red is (0.5 * 0.8 + 0.25 * 0.2) / 0.75,
    // about 0.6. The accumulator holds colour that is not multiplied by alpha.
    const float first = 0.2f, second = 0.8f;
    shade::PaintAccumulator acc{0.0f, 0.0f, 0.0f, 0.0f};
    shade::composite_over(acc, first, 0.0f, 0.0f, 0.5f, 0xFF);
    shade::composite_over(acc, second, 0.0f, 0.0f, 0.5f, 0xFF);
    EXPECT_EQ(lanes_of(acc.a)[3], 0.75f);
    // The expected value multiplies by a reciprocal, as the exact comparison depends on the order
    // of rounding. Rewriting it as a plain division could change the last bit.
    EXPECT_TRUE(same(lanes_of(acc.r)[3], (1.0f / 0.75f) * (0.5f * second + first * 0.25f)));

    shade::PaintAccumulator shadows{0.0f, 0.0f, 0.0f, 0.0f};
    // Shadow alphas add up to 0.6 + 0.6 = 1.2 and are cut to 1. The rule for ordinary layers would
    // give 0.6 + 0.4 * 0.6 = 0.84.
    shade::composite_shadow(shadows, 1.0f, 1.0f, 1.0f, 0.6f, 0xFF);
    shade::composite_shadow(shadows, 1.0f, 1.0f, 1.0f, 0.6f, 0xFF);
    EXPECT_EQ(lanes_of(shadows.a)[0], 1.0f); // clamped, not 0.84

    // Alpha 0 over alpha 0: colour 0 and the floor of den.
    shade::PaintAccumulator empty{0.0f, 0.0f, 0.0f, 0.0f};
    // The floored denominator is also what gets stored as alpha, so the result is 1e-5 and not 0.
    // The floor keeps the colour division from becoming 0 / 0.
    shade::composite_over(empty, 1.0f, 1.0f, 1.0f, 0.0f, 0xFF);
    EXPECT_EQ(lanes_of(empty.a)[0], 1e-5f);
    EXPECT_EQ(lanes_of(empty.r)[0], 0.0f);

    // Lanes outside the mask keep their values bit for bit.
    shade::PaintAccumulator masked{0.25f, -0.0f, nan, 0.5f};
    shade::composite_over(masked, 1.0f, 1.0f, 1.0f, 1.0f, 0x0F);
    Lanes r = lanes_of(masked.r), g = lanes_of(masked.g), a = lanes_of(masked.a);
    for (int j = 4; j < 8; ++j) {
        EXPECT_TRUE(same(r[j], 0.25f) && same(g[j], -0.0f) && std::isnan(lanes_of(masked.b)[j]) &&
                    same(a[j], 0.5f))
            << "lane " << j;
    }
    // Lane 0 is inside mask 0x0F, and an opaque layer replaces what was there, so 0.25 becomes 1.
    EXPECT_EQ(r[0], 1.0f);
}

TEST(Composite, MatchesModel) {
    Rng rng(0x5eed0105);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        model::Accumulator start;
        for (int j = 0; j < 8; ++j) {
            start.r[j] = rng.uniform(0.0f, 1.0f);
            start.g[j] = rng.uniform(0.0f, 1.0f);
            start.b[j] = rng.operand(1.0f);
            start.a[j] = rng.chance(80) ? rng.uniform(0.0f, 1.0f) : rng.special();
        }
        Lanes alpha = rng.points(1.0f), cr = rng.points(1.0f), cg = rng.points(1.0f),
              cb = rng.points(1.0f);
        std::uint8_t lanes = rng.mask();
        bool shadow = rng.chance(50);
        model::Accumulator want = start;
        // The model composites one lane per call and is called for set bits only. Lanes outside
        // the mask keep their start values in want, so the comparison of all lanes below also
        // proves that the vector code left them alone.
        for (int j = 0; j < 8; ++j) {
            if (lanes >> j & 1u) {
                (shadow ? model::composite_shadow : model::composite_over)(want, j, alpha[j], cr[j],
                                                                           cg[j], cb[j]);
            }
        }
        // The argument orders differ: the vector functions take alpha after the three colour
        // channels, the model takes it before them. Swapping them would still compile.
        shade::PaintAccumulator got{vector_of(start.r), vector_of(start.g), vector_of(start.b),
                                    vector_of(start.a)};
        (shadow ? shade::composite_shadow : shade::composite_over)(
            got, vector_of(cr), vector_of(cg), vector_of(cb), vector_of(alpha), lanes);
        ASSERT_EQ(lane_difference(want.r, lanes_of(got.r)), "") << "R, iteration " << iteration;
        ASSERT_EQ(lane_difference(want.g, lanes_of(got.g)), "") << "G, iteration " << iteration;
        ASSERT_EQ(lane_difference(want.b, lanes_of(got.b)), "") << "B, iteration " << iteration;
        ASSERT_EQ(lane_difference(want.a, lanes_of(got.a)), "") << "A, iteration " << iteration;
    }
}

TEST(ShadowWeight, HardAndBlurredEdges) {
    struct Case {
        const char* name;
        float distance, blur, spread;
        bool active;
        float w;
    };
    const Case cases[] = {
        {"hard edge inside", 0.5f, 0.0f, 1.0f, true, 1.0f},
        {"hard edge at the spread", 1.0f, 0.0f, 1.0f, false, 0.0f},
        {"hard edge outside", 1.5f, 0.0f, 1.0f, false, 0.0f},
        {"blurred, inside the spread", 0.0f, 2.0f, 1.0f, true, 1.0f},
        {"blurred, halfway: weight squared", 2.0f, 2.0f, 1.0f, true, 0.25f},
        {"blurred, at the far end", 3.0f, 2.0f, 1.0f, false, 0.0f},
        {"NaN distance", nan, 2.0f, 1.0f, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shade::ShadowWeight got = shade::shadow_weight(0xFF, c.distance, c.blur, c.spread);
        model::ShadowWeight want = model::shadow_weight(true, c.distance, c.blur, c.spread);
        // Every lane gets the same distance and the mask is full, so either all eight bits are set
        // or none is.
        EXPECT_EQ(got.lanes, c.active ? 0xFF : 0x00);
        EXPECT_EQ(want.active, c.active);
        // The weight only has meaning in lanes that take part, so it is not checked for an
        // inactive case.
        if (c.active) {
            EXPECT_TRUE(same(lanes_of(got.w)[0], c.w)) << describe(lanes_of(got.w)[0]);
            EXPECT_TRUE(same(want.w, c.w));
        }
    }
    // Distance 0 is inside the spread in all lanes, yet only lanes 0 and 2 come back: the result
    // can never gain a lane the caller left out.
    EXPECT_EQ(shade::shadow_weight(0x05, 0.0f, 0.0f, 1.0f).lanes, 0x05);
}

TEST(ShadowWeight, MatchesModel) {
    Rng rng(0x5eed0106);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        Lanes distance = rng.points(6.0f);
        // A blur of exactly 0 selects the hard-edge rule, which random operands would seldom hit,
        // so it is forced in part of the iterations.
        float blur = rng.chance(30) ? 0.0f : rng.operand(4.0f);
        float spread = rng.operand(3.0f);
        std::uint8_t mask = rng.mask();
        shade::ShadowWeight got = shade::shadow_weight(mask, vector_of(distance), blur, spread);
        std::uint8_t want_lanes = 0;
        Lanes want_w;
        for (int j = 0; j < 8; ++j) {
            // The shift binds tighter than the mask, so this extracts bit j and passes it as the
            // lane's membership flag.
            model::ShadowWeight w = model::shadow_weight(mask >> j & 1u, distance[j], blur, spread);
            want_w[j] = w.w;
            // Rebuilds the vector side's lane mask from the model's per-lane flags. The cast is
            // needed because the shift and the OR are done in int-sized arithmetic.
            want_lanes = static_cast<std::uint8_t>(want_lanes | (w.active ? 1u << j : 0u));
        }
        ASSERT_EQ(got.lanes, want_lanes) << "iteration " << iteration;
        ASSERT_EQ(lane_difference(want_w, lanes_of(got.w), want_lanes), "")
            << "iteration " << iteration;
    }
}

TEST(PaintOpWords, MatchModelForEveryOpNumber) {
    for (std::uint32_t op = 0; op < 1000; ++op) {
        ASSERT_EQ(shade::paint_op_words(op), model::paint_op_words(op)) << "op " << op;
    }
    // The last two are disguised forms of op 300: one has the top bit added, the other is 0x12C,
    // which is 300, shifted left by 20 bits. A lookup that narrowed or wrapped the number could
    // take them for the real op and skip two words.
    for (std::uint32_t op : {0xFFFFFFFFu, 300u + 0x80000000u, 0x12C00000u}) {
        ASSERT_EQ(shade::paint_op_words(op), 1u) << "op " << op;
    }
}

// --- Evaluators ---------------------------------------------------------------------------------

struct PaintRun {
    shade::Rgba vector;
    model::Accumulator model;
};

// Gives both evaluators the same words and points. Both are bounded by the array's size, so
// programs that run past the end are valid input here.
PaintRun run_paint(const Words& words, std::uint64_t p, const Lanes& x, const Lanes& y,
                   const Lanes& px, const Lanes& py) {
    return {shade::eval_paint(words.array(), p, vector_of(x), vector_of(y), vector_of(px),
                              vector_of(py)),
            model::eval_paint(words.data(), words.count(), p, x, y, px, py)};
}

// Compares channel by channel and returns the first mismatch, prefixed with the channel's name, or
// an empty string if all four agree. Each else branch reports the channel compared in the step
// before: if R matches and G differs, the second test finds d filled and returns "G " plus the
// lane details.
std::string paint_difference(const model::Accumulator& want, const shade::Rgba& got) {
    std::string d = lane_difference(want.r, lanes_of(got.r));
    if (d.empty()) {
        d = lane_difference(want.g, lanes_of(got.g));
    } else {
        return "R " + d;
    }
    if (d.empty()) {
        d = lane_difference(want.b, lanes_of(got.b));
    } else {
        return "G " + d;
    }
    if (d.empty()) {
        d = lane_difference(want.a, lanes_of(got.a));
    } else {
        return "B " + d;
    }
    return d.empty() ? d : "A " + d;
}

// The eight pixel centres of one group, four columns by two rows: lanes 0 to 3 are the upper row
// and lanes 4 to 7 the lower.
const Lanes centres_x{0.5f, 1.5f, 2.5f, 3.5f, 0.5f, 1.5f, 2.5f, 3.5f};
const Lanes centres_y{0.5f, 0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 1.5f};

TEST(EvalPaint, HandPrograms) {
    // A record starts with its count of shape words, then its count of paint words, followed by
    // the shape words and the paint words. So {0, 2, 300, colour} has no shape and one two-word
    // fill.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
        float r, g, b, a;
    };
    // Skipped ops carry 300 and opaque red among their operands, so a wrong op length would paint
    // red over or under the expected blue. The lengths add up as 4 for 301, 6 each for 302 and
    // 303, and 2 for the final fill, which makes 18. In the last case the missing colour word
    // reads as 0, a transparent fill that leaves nothing.
    const Case cases[] = {
        {"no paint words", {0, 0, 300, 0xFF0000FFu}, 0, 0, 0, 0},
        {"opaque red fill", {0, 2, 300, 0xFF0000FFu}, 1, 0, 0, 1},
        {"transparent fill is skipped", {0, 2, 300, 0x00FFFFFFu}, 0, 0, 0, 0},
        {"shape words are skipped", {2, 2, 300, 0x00000000u, 300, 0xFF0000FFu}, 1, 0, 0, 1},
        {"unknown ops advance one word", {0, 4, 299, 308, 300, 0xFF00FF00u}, 0, 1, 0, 1},
        {"stroke and shadows are skipped whole",
         {0, 18, 301, 300, 0xFF0000FFu, 0, 302, 300, 0xFF0000FFu, 0,
          0, 0,  303, 300, 0xFF0000FFu, 0, 0,   0,   300,         0xFFFF0000u},
         0,
         0,
         1,
         1},
        {"paint range past the array", {0, 2, 300}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Words words(c.words);
        PaintRun run = run_paint(words, 0, centres_x, centres_y, centres_x, centres_y);
        model::Accumulator expected;
        expected.r = fill(c.r);
        expected.g = fill(c.g);
        expected.b = fill(c.b);
        expected.a = fill(c.a);
        EXPECT_EQ(paint_difference(expected, run.vector), "");
        // The model's lanes are loaded into an Rgba so that the same comparison function serves
        // for both sides.
        EXPECT_EQ(
            paint_difference(expected, shade::Rgba{vector_of(run.model.r), vector_of(run.model.g),
                                                   vector_of(run.model.b), vector_of(run.model.a)}),
            "");
    }
}

TEST(EvalPaint, GradientBetweenEqualColoursIsThatColourPlusDither) {
    // Linear gradient from (0, 0) along +y over 4 units between two equal opaque colours.
    const std::uint32_t colour = 0xFF3366CCu;
    // The seven paint words are the op, two colours, the start point, the angle and the length.
    // Angle 0 points along +y, as in the degenerate ramp cases.
    Words words({0, 7, 304, colour, colour, f(0.0f), f(0.0f), f(0.0f), f(4.0f)});
    PaintRun run = run_paint(words, 0, centres_x, centres_y, centres_x, centres_y);
    Lanes r = lanes_of(run.vector.r), b = lanes_of(run.vector.b);
    for (int j = 0; j < 8; ++j) {
        model::Dither d = model::dither_terms(centres_x[j], centres_y[j]);
        // Encoding to gamma space and back is not exact, hence the tolerance of 2e-3, about half
        // of one 8-bit step. Red is the low byte 0xCC and blue is 0x33, far enough apart that
        // swapped channels would fail.
        EXPECT_NEAR(r[j], 0xCC * model::k255 + d.r, 2e-3f);
        EXPECT_NEAR(b[j], 0x33 * model::k255 + d.b, 2e-3f);
    }
}

// Programs hold up to five paint ops after a shape of up to two, so the walk has to find the paint
// words behind shape parts of varying length.
TEST(EvalPaint, MatchesModelOnRandomPrograms) {
    Rng rng(0x5eed0107);
    for (int iteration = 0; iteration < 12000; ++iteration) {
        std::vector<std::uint32_t> paint;
        int ops = static_cast<int>(rng.below(6));
        for (int k = 0; k < ops; ++k) {
            append_paint_op(rng, paint, 12.0f);
        }
        ProgramRecord record =
            random_record(rng, random_shape_program(rng, static_cast<int>(rng.below(3))), paint);
        Words words(record.words, rng.below(4));
        Lanes x = rng.points(12.0f), y = rng.points(12.0f);
        Lanes px, py;
        // Pixel coordinates are drawn independently of x and y. If the evaluator used one pair
        // where the other belongs, the two sides would disagree.
        for (int j = 0; j < 8; ++j) {
            px[j] = static_cast<float>(rng.below(4096)) + 0.5f;
            py[j] = static_cast<float>(rng.below(4096)) + 0.5f;
        }
        // The record is evaluated at the offset p that came with it, so addressing relative to the
        // record is tested too.
        PaintRun run = run_paint(words, record.p, x, y, px, py);
        ASSERT_EQ(paint_difference(run.model, run.vector), "") << "iteration " << iteration;
    }
}

struct ShadowRun {
    shade::PaintResult vector;
    model::ShadowResult model;
};

// Like run_paint, but with the caller's lane mask, which both sides need because the flag is a
// decision about the whole group.
ShadowRun run_shadows(const Words& words, std::uint64_t p, const Lanes& x, const Lanes& y,
                      std::uint8_t mask) {
    return {shade::eval_outer_shadows(words.array(), p, vector_of(x), vector_of(y), mask),
            model::eval_outer_shadows(words.data(), words.count(), p, x, y, mask)};
}

TEST(EvalOuterShadows, HandPrograms) {
    // Shape: a circle of radius 1. Points at distance 1 from it (radius 2).
    const Lanes x = fill(2.0f), y = fill(0.0f);
    const std::uint32_t red = 0xFF0000FFu;
    // A shadow takes six words: op 302, colour, blur, spread and the x and y offsets. The shape
    // part {1, radius} is the circle, which gives the point (2, 0) a distance of 2 - 1 = 1.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
        bool flag;
        float alpha;
    };
    // With blur 0 the shadow shows where distance is below spread: 1 < 1.5 passes and 1 < 1 does
    // not. An offset of 2 moves the point to the circle's centre, where -1 < 0.5 passes. In the
    // gradient case a walk that advanced one word would meet a 302 with spread 100, which would
    // cover the point. Alpha byte 0x99 is 153 / 255 = 0.6, so two such shadows sum to 1.2 and are
    // held at 1.
    const Case cases[] = {
        {"no paint words", {2, 0, 1, f(1.0f)}, false, 0},
        {"full shadow within the spread",
         {2, 6, 1, f(1.0f), 302, red, f(0.0f), f(1.5f), f(0.0f), f(0.0f)},
         true,
         1},
        {"hard edge at the spread gives nothing",
         {2, 6, 1, f(1.0f), 302, red, f(0.0f), f(1.0f), f(0.0f), f(0.0f)},
         false,
         0},
        {"offset moves the shape",
         {2, 6, 1, f(1.0f), 302, red, f(0.0f), f(0.5f), f(2.0f), f(0.0f)},
         true,
         1},
        {"NaN offset gives NaN distances: nothing",
         {2, 6, 1, f(1.0f), 302, red, f(0.0f), f(1.5f), f(0.0f), f(nan)},
         false,
         0},
        {"transparent shadow is skipped",
         {2, 6, 1, f(1.0f), 302, 0x000000FFu, f(0.0f), f(1.5f), f(0.0f), f(0.0f)},
         false,
         0},
        {"a gradient is skipped whole, even holding shadow-like words",
         {2, 7, 1, f(1.0f), 304, 302, red, f(0.0f), f(100.0f), f(0.0f), f(0.0f)},
         false,
         0},
        {"fill and stroke are skipped",
         {2, 12, 1, f(1.0f), 300, red, 301, red, f(9.0f), f(9.0f), 302, red, f(0.0f), f(1.5f),
          f(0.0f), f(0.0f)},
         true,
         1},
        {"two shadows of 0.6 clamp to 1",
         {2, 12, 1, f(1.0f), 302, 0x99FFFFFFu, f(0.0f), f(1.5f), f(0.0f), f(0.0f), 302, 0x99FFFFFFu,
          f(0.0f), f(1.5f), f(0.0f), f(0.0f)},
         true,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Words words(c.words);
        ShadowRun run = run_shadows(words, 0, x, y, 0xFF);
        EXPECT_EQ(run.vector.flag, c.flag);
        EXPECT_EQ(run.model.flag, c.flag);
        // Without the flag no shadow was drawn, and the colour lanes are not looked at.
        if (c.flag) {
            EXPECT_TRUE(same(lanes_of(run.vector.a)[0], c.alpha))
                << describe(lanes_of(run.vector.a)[0]);
            EXPECT_TRUE(same(run.model.color.a[0], c.alpha));
        }
    }
    // Only the caller's lanes receive the shadow.
    Words one({2, 6, 1, f(1.0f), 302, red, f(0.0f), f(1.5f), f(0.0f), f(0.0f)});
    // Mask 0x21 selects lanes 0 and 5. All eight points lie within the spread, so any difference
    // between lanes comes from the mask alone.
    ShadowRun masked = run_shadows(one, 0, x, y, 0x21);
    ASSERT_TRUE(masked.vector.flag);
    Lanes a = lanes_of(masked.vector.a);
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(a[j], (0x21 >> j & 1) ? 1.0f : 0.0f) << "lane " << j;
    }
}

TEST(EvalOuterShadows, MatchesModelOnRandomPrograms) {
    Rng rng(0x5eed0109);
    for (int iteration = 0; iteration < 12000; ++iteration) {
        std::vector<std::uint32_t> shape;
        // A shape consisting of the single op 3 with its six operands is the form the rounded-box
        // shortcut is for. Random shape programs would seldom produce it, so it is built directly.
        if (rng.chance(40)) {
            shape = {3};
            for (int k = 0; k < 6; ++k) {
                shape.push_back(f(rng.uniform(0.0f, 6.0f)));
            }
        } else {
            shape = random_shape_program(rng, static_cast<int>(rng.below(4)));
        }
        std::vector<std::uint32_t> paint;
        int ops = static_cast<int>(rng.below(5));
        for (int k = 0; k < ops; ++k) {
            // Extra shadow ops are mixed in so that many programs draw one. Blur is kept
            // non-negative here, while spread and the offsets may be any operand the generator
            // yields.
            if (rng.chance(40)) {
                paint.insert(paint.end(),
                             {302, random_colour(rng), f(rng.uniform(0.0f, 4.0f)),
                              f(rng.operand(3.0f)), f(rng.operand(2.0f)), f(rng.operand(2.0f))});
            } else {
                append_paint_op(rng, paint, 6.0f);
            }
        }
        ProgramRecord record = random_record(rng, shape, paint);
        Words words(record.words, rng.below(4));
        Lanes x = rng.points(8.0f), y = rng.points(8.0f);
        std::uint8_t mask = rng.mask();
        ShadowRun run = run_shadows(words, record.p, x, y, mask);
        // The flags must agree first. Only then does the colour comparison make sense, and it
        // covers all lanes, including those outside the mask.
        ASSERT_EQ(run.vector.flag, run.model.flag) << "iteration " << iteration;
        if (run.model.flag) {
            ASSERT_EQ(paint_difference(run.model.color, shade::Rgba{run.vector.r, run.vector.g,
                                                                    run.vector.b, run.vector.a}),
                      "")
                << "iteration " << iteration;
        }
    }
}

} // namespace
} // namespace cobrin::shade_test
