/*
 * Checks the vectorised texture lookups against a scalar reference model, and both of them against
 * a few hand-computed values. A typical test builds a texture inside an exactly sized guarded
 * buffer, fills it from a fixed-seed generator, runs the same eight coordinates through the scalar
 * model and the vector code, and compares the results lane by lane. The same record and bytes feed
 * both sides, so a difference can only come from the lookup itself. Other tests cover slot
 * selection, index wrapping at extreme widths, the faster path for single-byte glyph textures, and
 * the sampler that can settle a group against two limits without producing samples.
 */
#include "support.h"

#include "shade/glyph_sample.h"

#include <algorithm>

#include <memory>

namespace cobrin::shade_test {
namespace {

// Format 2 holds four floats a texel. Every value other than 0, 1 and 2, negative ones included,
// takes the default branch and is one four-byte float in these tests, which is why they use 7, 3
// and -1 for the same layout. The buffer size, the addressing and the fills all depend on this
// function, so a new format has to be added here first.
int bytes_per_texel(std::int32_t format) {
    switch (format) {
    case 0:
        return 4;
    case 1:
        return 1;
    case 2:
        return 16;
    default:
        return 4;
    }
}

// A texture whose W x H grid fills a guarded buffer exactly: the last byte of the grid is the
// last readable byte. A negative stride stores the rows bottom-up.
struct TestTexture {
    // Owns the bytes that record.texels points into. A copy of the record, or the result of
    // as_model(), borrows that pointer and must not outlive this object.
    std::unique_ptr<GuardedBuffer> buffer;
    cbr_texture record{};

    TestTexture(std::int32_t format, std::int32_t width, std::int32_t height, std::int32_t stride,
                std::int32_t filter) {
        std::int64_t row = static_cast<std::int64_t>(width) * bytes_per_texel(format);
        // Widened to 64 bits before the negation, so that even the smallest 32-bit stride has a
        // positive counterpart.
        std::int64_t step = stride < 0 ? -static_cast<std::int64_t>(stride) : stride;
        // The last row counts only its texels, not the padding up to the stride. For format 1, 3 x
        // 2 with stride -5, this is 1 * 5 + 3 = 8 bytes, so a read past the final row leaves the
        // buffer at once instead of landing in padding.
        std::size_t size = static_cast<std::size_t>((height - 1) * step + row);
        buffer = std::make_unique<GuardedBuffer>(size);
        // Row 0 is the highest in memory when the stride is negative. In the 3 x 2, stride -5
        // example texels is data() + 5, and row 1 is then found at data() + 0.
        record.texels = buffer->data() + (stride < 0 ? (height - 1) * step : 0);
        record.width = width;
        record.height = height;
        record.stride = stride;
        record.format = format;
        record.filter = filter;
    }
    // Uses signed 64-bit offsets, so a negative stride walks down from row 0: with stride -5 and
    // one byte a texel, at(2, 1) is texels - 5 + 2. There is no wrapping or bounds check; callers
    // pass indices inside the grid. Casting the const away is valid because the bytes belong to
    // the writable buffer.
    unsigned char* at(std::int32_t ix, std::int32_t iy) {
        return const_cast<unsigned char*>(record.texels) +
               static_cast<std::int64_t>(iy) * record.stride +
               static_cast<std::int64_t>(ix) * bytes_per_texel(record.format);
    }
    // Copies bytes rather than storing through a float pointer, since strides with odd padding
    // leave float texels unaligned. For the one-float formats only channel 0 lies inside the
    // texel; channel 1 would already be the next one.
    void set_float(std::int32_t ix, std::int32_t iy, int channel, float v) {
        std::memcpy(at(ix, iy) + channel * 4, &v, 4);
    }
    model::Texture as_model() const {
        return {record.texels, record.width,  record.height,
                record.stride, record.format, record.filter};
    }
};

// The member order matters: the results are brace-initialised as r, g, b, a both in sample_vector
// and in the many-groups check.
struct Sampled {
    Lanes r, g, b, a;
};

Sampled sample_vector(const cbr_texture& t, const Lanes& u, const Lanes& v) {
    shade::Rgba c = shade::sample_texture(t, vector_of(u), vector_of(v));
    return {lanes_of(c.r), lanes_of(c.g), lanes_of(c.b), lanes_of(c.a)};
}

// The model takes one coordinate pair at a time, so each lane is computed without regard to its
// neighbours. That makes it a fair reference for vector code that picks a path by looking at all
// eight lanes together.
Sampled sample_model(const model::Texture& t, const Lanes& u, const Lanes& v) {
    Sampled out;
    for (int j = 0; j < 8; ++j) {
        model::Color c = model::sample_texture(t, u[j], v[j]);
        out.r[j] = c.r;
        out.g[j] = c.g;
        out.b[j] = c.b;
        out.a[j] = c.a;
    }
    return out;
}

// Reports the first differing channel in the order R, G, B, A, with its name in front of the lane
// text. An empty string means all four agree, which is what the tests compare against. Both
// parameters have the same type, so swapping want and got compiles and only makes the message
// misleading.
std::string sampled_difference(const Sampled& want, const Sampled& got) {
    const char* names[] = {"R ", "G ", "B ", "A "};
    const Lanes* w[] = {&want.r, &want.g, &want.b, &want.a};
    const Lanes* g[] = {&got.r, &got.g, &got.b, &got.a};
    for (int ch = 0; ch < 4; ++ch) {
        std::string d = lane_difference(*w[ch], *g[ch]);
        if (!d.empty()) {
            return names[ch] + d;
        }
    }
    return {};
}

Lanes fill(float v) {
    Lanes l;
    l.fill(v);
    return l;
}

// Gives the nearest multiple of 1/65535, the precision expected of filtered 8-bit lookups. Since
// 65535 / 255 = 257, byte 200 sits at step 51400. The final multiplication by the reciprocal is
// deliberate to keep: a division could differ in the last bit, and results are compared exactly.
float rounded(float v) {
    return std::nearbyint(v * 65535.0f) * (1.0f / 65535.0f);
}

// --- Hand-checked values -------------------------------------------------------------------------

TEST(SampleTexture, SingleTexelIsReturnedUnfiltered) {
    TestTexture t(0, 1, 1, 4, 1);
    const unsigned char bytes[4] = {10, 20, 30, 40};
    std::memcpy(t.at(0, 0), bytes, 4);
    // Pairs ordinary coordinates with NaN, infinities and magnitudes far beyond the integer range.
    // With a single texel every one of them must still resolve to index 0 on both axes.
    Lanes u{0.0f, 0.5f, nan, inf, -inf, -3.7f, 1e20f, 0.999f};
    Lanes v{nan, 0.5f, 0.0f, 2.0f, -0.0f, 9.1f, -1e20f, 0.001f};
    Sampled got = sample_vector(t.record, u, v);
    Sampled want = sample_model(t.as_model(), u, v);
    // Tests the model against the literal values as well, so an error shared by the model and the
    // vector code cannot pass as agreement. The expected values do not go through rounded(),
    // unlike those of the bilinear cases.
    for (const Sampled* s : {&got, &want}) {
        for (int j = 0; j < 8; ++j) {
            EXPECT_TRUE(same(s->r[j], 10 * model::k255) && same(s->g[j], 20 * model::k255) &&
                        same(s->b[j], 30 * model::k255) && same(s->a[j], 40 * model::k255))
                << "lane " << j;
        }
    }
}

TEST(SampleTexture, NearestWrapsByRepeat) {
    TestTexture t(1, 4, 1, 4, 0);
    for (int x = 0; x < 4; ++x) {
        *t.at(x, 0) = static_cast<unsigned char>(10 * (x + 1));
    }
    struct Case {
        float u;
        int column;
    };
    // The column is floor(u * 4) wrapped into 0..3: -0.25 gives -1 and so 3, and 2.3 gives 9 and
    // so 1. NaN and infinity have no meaningful column and are expected to give 0.
    const Case cases[] = {{1.0f, 0}, {-0.25f, 3}, {0.0f, 0}, {0.99f, 3},
                          {2.3f, 1}, {-1.0f, 0},  {nan, 0},  {inf, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        float expected = static_cast<float>(10 * (c.column + 1)) * model::k255;
        EXPECT_TRUE(same(sample_vector(t.record, fill(c.u), fill(0.5f)).r[0], expected));
        EXPECT_TRUE(same(sample_model(t.as_model(), fill(c.u), fill(0.5f)).r[0], expected));
    }
}

TEST(SampleTexture, BilinearWeightsAndRounding) {
    // Every row of a 4 x 4 texture holds, by column, the bytes 17, 200, 90, 255 (8-bit formats)
    // or the channel values 0.25, 0.5, 1e-6, 0.75 (float formats). v = 0.375 is a row centre.
    struct Case {
        const char* name;
        std::int32_t format;
        float u;
        float expected;
    };
    // Bilinear taps start at floor(u * 4 - 0.5). For u = 0.375 that is column 1 with fraction 0.
    // For u = 0 it is -1, which wraps to column 3, so 0.75 and 0.25 blend to 0.5. The third case
    // lands at 1.999: a full-precision weight would give about byte 90.11, while the expected
    // result is exactly 90. The last case is halfway between 0.5 and 1e-6.
    const Case cases[] = {
        {"8-bit at a texel centre: that texel, rounded", 0, 0.375f, rounded(200 * model::k255)},
        {"float at u = 0 blends the last and the first column", 2, 0.0f, 0.5f},
        {"8-bit fraction 0.999 rounds to the second tap", 1, (1.999f + 0.5f) / 4.0f,
         rounded(90 * model::k255)},
        {"float blends are not rounded", 7, 0.5f, 0.5f + 0.5f * (1e-6f - 0.5f)},
    };
    const unsigned char bytes[4] = {17, 200, 90, 255};
    const float floats[4] = {0.25f, 0.5f, 1e-6f, 0.75f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTexture t(c.format, 4, 4, 4 * bytes_per_texel(c.format), 1);
        // All rows are alike, so the vertical blend cannot change the value and the result depends
        // on u alone.
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                if (c.format == 0 || c.format == 1) {
                    std::memset(t.at(x, y), bytes[x],
                                static_cast<std::size_t>(bytes_per_texel(c.format)));
                    continue;
                }
                // Format 7 has room for one float a texel; writing four would spill into the
                // following texels and past the end of the last one.
                for (int ch = 0; ch < (c.format == 2 ? 4 : 1); ++ch) {
                    t.set_float(x, y, ch, floats[x]);
                }
            }
        }
        float got = sample_vector(t.record, fill(c.u), fill(0.375f)).r[0];
        EXPECT_TRUE(same(got, c.expected)) << describe(got);
        EXPECT_TRUE(same(sample_model(t.as_model(), fill(c.u), fill(0.375f)).r[0], c.expected));
    }
    // The unrounded float blend is not a multiple of 1/65535, so the last case shows rounding.
    EXPECT_FALSE(same(rounded(0.5f + 0.5f * (1e-6f - 0.5f)), 0.5f + 0.5f * (1e-6f - 0.5f)));
}

TEST(SampleTexture, SingleChannelFormatsReadAsRed) {
    TestTexture bytes(1, 3, 2, 3, 1);
    // The stride equals the width here, so the six bytes of the 3 x 2 grid are contiguous and one
    // memset fills them all.
    std::memset(bytes.at(0, 0), 123, 6);
    TestTexture floats(7, 2, 2, 8, 0);
    for (int k = 0; k < 4; ++k) {
        // A negative value shows that float texels are passed through without being clamped to
        // 0..1.
        floats.set_float(k % 2, k / 2, 0, -2.5f);
    }
    Lanes u{0.1f, 0.4f, 0.9f, -3.0f, 0.5f, 0.0f, 0.77f, 5.5f};
    for (TestTexture* t : {&bytes, &floats}) {
        Sampled got = sample_vector(t->record, u, u);
        // Every texel of a texture is equal, so the wrapped and blended lookups in these lanes
        // have the same expected result wherever they land.
        for (int j = 0; j < 8; ++j) {
            EXPECT_EQ(got.g[j], 0.0f);
            EXPECT_EQ(got.b[j], 0.0f);
            EXPECT_EQ(got.a[j], 1.0f); // exactly 1, also after the 1/65535 rounding
        }
        EXPECT_EQ(got.r[0], t == &floats ? -2.5f : rounded(123 * model::k255));
    }
}

TEST(SampleTextureFiltered, IsTheRedChannelOfSampleTexture) {
    Rng rng(0x5eed0201);
    struct Case {
        std::int32_t format, width, height, filter;
    };
    // Format 0, nearest format 1, a 2 x 2 glyph (never the fast path), a larger glyph.
    for (Case c : {Case{0, 5, 3, 1}, Case{1, 5, 3, 0}, Case{1, 2, 2, 1}, Case{1, 9, 7, 1}}) {
        TestTexture t(c.format, c.width, c.height, c.width * bytes_per_texel(c.format), c.filter);
        for (std::int32_t y = 0; y < c.height; ++y) {
            // Counts bytes, not texels, so format 0 gets all four channels of each texel filled.
            for (std::int32_t x = 0; x < c.width * bytes_per_texel(c.format); ++x) {
                t.at(0, y)[x] = static_cast<unsigned char>(rng.next());
            }
        }
        for (int iteration = 0; iteration < 50; ++iteration) {
            Lanes u = rng.points(1.5f), v = rng.points(1.5f);
            Lanes filtered =
                lanes_of(shade::sample_texture_filtered(t.record, vector_of(u), vector_of(v)));
            // The filtered lookup is compared with the model here and with the general vector
            // lookup below, so a failure shows which pair disagrees.
            ASSERT_EQ(lane_difference(sample_model(t.as_model(), u, v).r, filtered), "")
                << "format " << c.format << " " << c.width << " x " << c.height;
            ASSERT_EQ(lane_difference(sample_vector(t.record, u, v).r, filtered), "");
        }
    }
}

// --- Slots and the default texture
// ----------------------------------------------------------------

TEST(SlotTexture, SlotsAreComparedUnsigned) {
    // The entries stay zeroed, and a valid slot must still return its own entry instead of being
    // replaced by the default texture. The cases rely on 13 being the last valid slot and 14 the
    // first invalid one, so they must change together with CBR_TEXTURE_SLOTS.
    cbr_texture textures[CBR_TEXTURE_SLOTS] = {};
    struct Case {
        std::uint32_t slot;
        int expected; // index into textures, or -1 for the default texture
    };
    const std::uint32_t offset = 0xFFFFFFFFu; // a slot offset of -1 read as unsigned
    const Case cases[] = {
        {0, 0},
        {13, 13},
        {14, -1},
        {0x7FFFFFFFu, -1},
        {0x80000000u, -1}, // negative if read signed
        {0xFFFFFFFFu, -1}, // -1 if read signed
        {0xFFFFFFF3u, -1}, // -13 if read signed
        {2u + offset, 1},  // the sum wraps
        {0u + offset, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        const cbr_texture& got = shade::slot_texture(textures, c.slot);
        const cbr_texture* want =
            c.expected < 0 ? &shade::default_texture() : &textures[c.expected];
        // Compares addresses, not contents: all the zeroed entries look the same, so only identity
        // shows which slot was picked. It also requires slot_texture to return a reference into
        // the caller's array and default_texture to return the same object on each call.
        EXPECT_EQ(&got, want);
    }
}

TEST(SlotTexture, DefaultTextureIsOpaqueMagenta) {
    const cbr_texture& t = shade::default_texture();
    ASSERT_NE(t.texels, nullptr);
    EXPECT_EQ(t.width, 1);
    EXPECT_EQ(t.height, 1);
    EXPECT_EQ(t.stride, 4);
    EXPECT_EQ(t.format, 0);
    EXPECT_EQ(t.filter, 1);
    const unsigned char magenta[4] = {0xFF, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(t.texels, magenta, 4), 0);
    // The colour has to come out exact at any coordinate, with 255 mapping to precisely 1.0, since
    // these checks use plain equality.
    Sampled s = sample_vector(t, Lanes{0.3f, nan, -7.0f, 2.5f, 0, 1, inf, 0.5f}, fill(0.5f));
    for (int j = 0; j < 8; ++j) {
        EXPECT_TRUE(s.r[j] == 1.0f && s.g[j] == 0.0f && s.b[j] == 1.0f && s.a[j] == 1.0f)
            << "lane " << j;
    }
}

// --- Reads stay inside the texture ---------------------------------------------------------------

// Above 2^24 the float wrap can land on index W or beyond: for W = 2^24 + 3 the size rounds up
// to 2^24 + 4, and so does W - 1 as a float clamp bound.
TEST(WrapTexelIndex, FloatWrapOvershootsWideTexturesAndTheClampHoldsIt) {
    // This is 16777219. Floats between 2^24 and 2^25 are 2 apart, so it becomes 16777220, and
    // subtracting 1 from that float rounds back to 16777220. A bound that holds has to be applied
    // to the integer index.
    const std::int32_t width = (1 << 24) + 3;
    std::vector<float> overshooting;
    // Tries 64 evenly spaced mantissas at each power of two, in both signs. Stopping below
    // exponent 127 keeps every value finite.
    for (int e = 20; e < 127; ++e) {
        for (int m = 0; m < 64; ++m) {
            float t = std::ldexp(1.0f + static_cast<float>(m) / 64.0f, e);
            for (float s : {t, -t}) {
                if (model::wrap_unclamped(s, width) >= width) {
                    overshooting.push_back(s);
                }
            }
        }
    }
    // Without this check the loop below could run zero times and the test would pass having shown
    // nothing.
    ASSERT_FALSE(overshooting.empty()) << "no coordinate shows the unclamped overshoot";
    for (float t : overshooting) {
        // The clamp must give exactly the last column; merely being in range is not enough,
        // because the vector code and the model have to agree on the texel.
        EXPECT_EQ(model::wrap_texel_index(t, width), width - 1);
        EXPECT_EQ(shade::wrap_texel_index(t, width).lane(0), width - 1) << describe(t);
    }
}

TEST(SampleTexture, WideTextureNeverReadsPastItsRow) {
    const std::int32_t width = (1 << 24) + 3;
    for (std::int32_t filter : {0, 1}) {
        TestTexture t(1, width, 1, width, filter);
        *t.at(width - 1, 0) = 77;
        *t.at(0, 0) = 11;
        // Coordinates whose texel index overshoots before the clamp.
        std::vector<float> us;
        const float n = static_cast<float>(width);
        // Stops at eight coordinates, one for each lane. The search uses the model's unclamped
        // wrap, so each coordinate it keeps really needs the clamp.
        for (int e = 0; e < 110 && us.size() < 8; ++e) {
            for (int m = 0; m < 64 && us.size() < 8; ++m) {
                float u = std::ldexp(1.0f + static_cast<float>(m) / 64.0f, e);
                // Repeats the step from coordinate to texel index for each filter: nearest floors
                // u * n, while bilinear first moves back by half a texel. Using the wrong form
                // would collect coordinates that overshoot for the other filter only.
                float x = filter == 0 ? std::floor(u * n) : std::floor(u * n + -0.5f);
                if (model::wrap_unclamped(x, width) >= width) {
                    us.push_back(u);
                }
            }
        }
        ASSERT_FALSE(us.empty()) << "filter " << filter;
        Lanes u;
        for (int j = 0; j < 8; ++j) {
            // Fewer than eight coordinates may have been found, so the list is repeated to fill
            // the remaining lanes.
            u[j] = us[static_cast<std::size_t>(j) % us.size()];
        }
        Sampled want = sample_model(t.as_model(), u, fill(0.5f));
        Sampled got = sample_vector(t.record, u, fill(0.5f));
        EXPECT_EQ(sampled_difference(want, got), "") << "filter " << filter;
        // A nearest lookup that overshoots has to read the last byte of the row, which holds 77.
        // The bilinear result blends a second tap as well, so it is checked against the model
        // alone.
        if (filter == 0) {
            EXPECT_EQ(got.r[0], 77 * model::k255);
        }
    }
}

// The two-taps-per-read glyph path must not run where its 4-byte reads leave the texture or
// where the second tap lies past the row.
TEST(SampleTextureFiltered, GlyphPathBounds) {
    struct Case {
        const char* name;
        std::int32_t width, height, stride;
    };
    // Strides smaller than the width make rows overlap: 8 x 4 with stride 1 needs only 3 + 8 = 11
    // bytes, and with stride 0 all rows share the same 8. A limit worked out from width times
    // height would be wrong for these.
    const Case cases[] = {
        {"stride equal to the width", 8, 4, 8}, {"stride below the width", 8, 4, 4},
        {"stride of one byte", 8, 4, 1},        {"stride of zero", 8, 4, 0},
        {"negative stride", 8, 4, -8},          {"three rows", 5, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTexture t(1, c.width, c.height, c.stride, 1);
        Rng rng(0x5eed0202);
        // Fills the buffer directly instead of through at(), which reaches every byte once whether
        // the rows overlap or run bottom-up.
        for (std::size_t k = 0; k < t.buffer->size(); ++k) {
            t.buffer->data()[k] = static_cast<unsigned char>(rng.next());
        }
        // Every lane at the largest fast-path column, on the last two allowed first rows.
        const float w = static_cast<float>(c.width), h = static_cast<float>(c.height);
        // For 8 x 4 with stride 8, x0 is 6 and y0 is 1 or 2. With y0 = 1 the second tap row is 2,
        // and a 4-byte read at column 6 covers bytes 22 to 25. With y0 = 2 the second row is 3,
        // and the same read would cover bytes 30 to 33 of a 32-byte buffer.
        const float x0 = w - 2.0f, y_last = h - 3.0f;
        for (float y0 : {y_last, y_last + 1.0f}) {
            for (float fraction : {0.0f, 0.25f, 0.75f}) {
                // Inverts the sampler's u * W - 0.5. Column 6 with fraction 0.25 becomes 6.75 / 8
                // = 0.84375, which leads back to 6.25.
                float u = (x0 + fraction + 0.5f) / w;
                float v = (y0 + fraction + 0.5f) / h;
                Lanes us = fill(u), vs = fill(v);
                Lanes want = sample_model(t.as_model(), us, vs).r;
                Lanes got = lanes_of(
                    shade::sample_texture_filtered(t.record, vector_of(us), vector_of(vs)));
                EXPECT_EQ(lane_difference(want, got), "") << "row " << y0 << " + " << fraction;
            }
        }
    }
}

// --- Differential --------------------------------------------------------------------------------

float random_coordinate(Rng& rng, std::int32_t size) {
    // Mixes texel centres, texel edges, special values, large magnitudes and plain values, because
    // wrapping and rounding go wrong at different ones. The default branch takes two of the six
    // draws. The size must be at least 1, and 3 * size must fit in 32 unsigned bits, which holds
    // up to 2^30.
    float n = static_cast<float>(size);
    switch (rng.below(6)) {
    case 0:
        // Texel centres over three repeats, from -1 up to 2. With size 4 a draw of 9 gives 9.5 / 4
        // - 1 = 1.375, the centre of column 1 in the next repeat.
        return (static_cast<float>(rng.below(3 * static_cast<std::uint32_t>(size))) + 0.5f) / n -
               1.0f;
    case 1:
        return static_cast<float>(rng.below(3 * static_cast<std::uint32_t>(size))) / n - 1.0f;
    case 2:
        return rng.special();
    case 3:
        return rng.uniform(-1e6f, 1e6f);
    default:
        return rng.uniform(-2.0f, 3.0f);
    }
}

TEST(SampleTexture, MatchesModelOnEveryFormatAndSmallSize) {
    Rng rng(0x5eed0203);
    const std::int32_t formats[] = {0, 1, 2, 3, -1, 7};
    for (std::int32_t format : formats) {
        for (std::int32_t width = 1; width <= 9; ++width) {
            for (std::int32_t height = 1; height <= 9; ++height) {
                std::int32_t row = width * bytes_per_texel(format);
                // Adds 0 to 7 bytes of padding, so rows of float texels may start at unaligned
                // addresses.
                std::int32_t stride = row + static_cast<std::int32_t>(rng.below(8));
                if (rng.chance(15)) {
                    stride = -stride;
                }
                // Filter 1 is not drawn here; the other tests use it. These values check that the
                // vector code and the model treat unlisted filter values alike.
                std::int32_t filter = static_cast<std::int32_t>(rng.below(3)) * 3 - 1; // -1, 2, 5
                if (rng.chance(40)) {
                    filter = 0;
                }
                TestTexture t(format, width, height, stride, filter);
                for (std::size_t k = 0; k < t.buffer->size(); ++k) {
                    t.buffer->data()[k] = static_cast<unsigned char>(rng.next());
                }
                // Random bytes read as floats would mostly have extreme exponents, and their
                // blends would say little. These formats get moderate values instead, some outside
                // 0..1, with a special value now and then.
                if (format != 0 && format != 1) {
                    int channels = format == 2 ? 4 : 1;
                    for (std::int32_t y = 0; y < height; ++y) {
                        for (std::int32_t x = 0; x < width; ++x) {
                            for (int ch = 0; ch < channels; ++ch) {
                                t.set_float(x, y, ch,
                                            rng.chance(90) ? rng.uniform(-0.5f, 1.5f)
                                                           : rng.special());
                            }
                        }
                    }
                }
                for (int iteration = 0; iteration < 24; ++iteration) {
                    Lanes u, v;
                    for (int j = 0; j < 8; ++j) {
                        u[j] = random_coordinate(rng, width);
                        v[j] = random_coordinate(rng, height);
                    }
                    Sampled want = sample_model(t.as_model(), u, v);
                    Sampled got = sample_vector(t.record, u, v);
                    ASSERT_EQ(sampled_difference(want, got), "")
                        << "format " << format << ", " << width << " x " << height << ", stride "
                        << stride << ", filter " << filter;
                    // The filtered lookup runs for every format, stride and filter here, so this
                    // also checks that its glyph path is not taken for a texture it does not suit.
                    Lanes filtered = lanes_of(
                        shade::sample_texture_filtered(t.record, vector_of(u), vector_of(v)));
                    ASSERT_EQ(lane_difference(want.r, filtered), "")
                        << "filtered: format " << format << ", " << width << " x " << height
                        << ", stride " << stride << ", filter " << filter;
                }
            }
        }
    }
}

// Glyph lookups whose eight lanes all lie where two taps per row can be read at once, with now
// and then one lane outside that region.
TEST(SampleTextureFiltered, MatchesModelInsideAndAroundTheGlyphRegion) {
    Rng rng(0x5eed0205);
    for (int iteration = 0; iteration < 600; ++iteration) {
        // The smallest sizes that still have a glyph region: x0 up to W - 2 needs two columns and
        // y0 up to H - 3 needs three rows.
        std::int32_t width = static_cast<std::int32_t>(2 + rng.below(14));
        std::int32_t height = static_cast<std::int32_t>(3 + rng.below(14));
        std::int32_t stride = width + static_cast<std::int32_t>(rng.chance(50) ? 0 : rng.below(9));
        TestTexture t(1, width, height, stride, 1);
        for (std::size_t k = 0; k < t.buffer->size(); ++k) {
            t.buffer->data()[k] = static_cast<unsigned char>(rng.next());
        }
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        Lanes u, v;
        for (int j = 0; j < 8; ++j) {
            // x0 in [0, W - 2] and y0 in [0, H - 3], fractions of every kind.
            u[j] = (rng.uniform(0.0f, w - 1.0f) + 0.5f) / w;
            v[j] = (rng.uniform(0.0f, h - 2.0f) + 0.5f) / h;
        }
        // Moves one lane anywhere, often out of the region. The other seven still qualify, so code
        // that tested only some of the lanes before choosing the fast path would give a wrong
        // result or read out of bounds.
        if (rng.chance(30)) {
            int j = static_cast<int>(rng.below(8));
            u[j] = random_coordinate(rng, width);
            v[j] = random_coordinate(rng, height);
        }
        Lanes want = sample_model(t.as_model(), u, v).r;
        Lanes got = lanes_of(shade::sample_texture_filtered(t.record, vector_of(u), vector_of(v)));
        ASSERT_EQ(lane_difference(want, got), "")
            << width << " x " << height << ", stride " << stride << ", iteration " << iteration;
    }
}

// Glyph lookups at one texel a pixel: each row's four lanes step one texel along one texel row,
// up to the region's last column and row, and now and then one lane leaves the run (another
// column, another row or a different fraction).
TEST(SampleTextureFiltered, MatchesModelForRunsOfTexels) {
    Rng rng(0x5eed0206);
    for (int iteration = 0; iteration < 600; ++iteration) {
        // Five columns are the fewest that hold a run: four first taps, plus the second tap of the
        // last lane.
        std::int32_t width = static_cast<std::int32_t>(5 + rng.below(12));
        std::int32_t height = static_cast<std::int32_t>(3 + rng.below(12));
        std::int32_t stride = width + static_cast<std::int32_t>(rng.chance(50) ? 0 : rng.below(9));
        TestTexture t(1, width, height, stride, 1);
        for (std::size_t k = 0; k < t.buffer->size(); ++k) {
            t.buffer->data()[k] = static_cast<unsigned char>(rng.next());
        }
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        Lanes u, v;
        for (int row = 0; row < 2; ++row) {
            // First lane's x0 in [0, W - 5] and y0 in [0, H - 3]: the whole run lies inside.
            const float x0 = static_cast<float>(rng.below(static_cast<std::uint32_t>(width - 4)));
            const float y0 = static_cast<float>(rng.below(static_cast<std::uint32_t>(height - 2)));
            // Staying below 1 keeps each lane in its intended column. An exact 0 is drawn
            // separately because a uniform draw would hardly ever give one, and there the second
            // tap has no weight.
            const float fx = rng.chance(20) ? 0.0f : rng.uniform(0.0f, 0.999f);
            const float fy = rng.chance(20) ? 0.0f : rng.uniform(0.0f, 0.999f);
            for (int i = 0; i < 4; ++i) {
                u[row * 4 + i] = (x0 + static_cast<float>(i) + fx + 0.5f) / w;
                v[row * 4 + i] = (y0 + fy + 0.5f) / h;
            }
        }
        if (rng.chance(40)) {
            const int j = static_cast<int>(rng.below(8));
            // Each change breaks one condition of a run: consecutive columns, a shared row, or a
            // shared fraction. At the edge of the grid a step of one texel also wraps, for example
            // from column 0 to column W - 1. Adding 0.3 can carry the lane into the next column
            // when fx is above 0.7.
            switch (rng.below(3)) {
            case 0:
                u[j] = u[j] + (rng.chance(50) ? 1.0f : -1.0f) / w;
                break;
            case 1:
                v[j] = v[j] + (rng.chance(50) ? 1.0f : -1.0f) / h;
                break;
            default:
                u[j] = u[j] + 0.3f / w;
                break;
            }
        }
        Lanes want = sample_model(t.as_model(), u, v).r;
        Lanes got = lanes_of(shade::sample_texture_filtered(t.record, vector_of(u), vector_of(v)));
        ASSERT_EQ(lane_difference(want, got), "")
            << width << " x " << height << ", stride " << stride << ", iteration " << iteration;
    }
}

// RGBA8 lookups whose pixel rows step along texel rows at 0.2 to 2.5 texels a lane, from
// anywhere up to the grid's last column and row (where a row's texels end the buffer), so that
// some groups' taps fit eight-texel windows and others do not; now and then one lane moves to
// another row, column or fraction, the taps' alphas are all 255 or not, and the rows run either
// way. The many-groups form must give each group the same.
TEST(SampleTexture, MatchesModelAlongTexelRows) {
    Rng rng(0x5eed0208);
    for (int iteration = 0; iteration < 1500; ++iteration) {
        // Mostly textures at least eight texels wide, with some of 1 to 9 columns, where an
        // eight-texel window may not fit in the row at all.
        const std::int32_t width =
            static_cast<std::int32_t>(rng.chance(15) ? 1 + rng.below(9) : 8 + rng.below(40));
        const std::int32_t height = static_cast<std::int32_t>(1 + rng.below(12));
        std::int32_t stride =
            width * 4 + (rng.chance(50) ? 0 : 4 * static_cast<std::int32_t>(rng.below(3)));
        if (rng.chance(15)) {
            stride = -stride;
        }
        const std::int32_t filter = rng.chance(30) ? 0 : 1;
        TestTexture t(0, width, height, stride, filter);
        const bool opaque = rng.chance(50);
        for (std::size_t k = 0; k < t.buffer->size(); ++k) {
            t.buffer->data()[k] = static_cast<unsigned char>(rng.next());
        }
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                // In a texture that is not opaque most texels still get alpha 255, so a group may
                // have taps that are all opaque, all but one, or mixed. Deciding on opacity from a
                // few of the taps would show up here.
                if (opaque || rng.chance(70)) {
                    t.at(x, y)[3] = 255;
                }
            }
        }
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        constexpr int groups = 3;
        Lanes u[groups], v[groups];
        for (int i = 0; i < groups; ++i) {
            // A negative step makes the columns fall from lane to lane, so the leftmost tap
            // belongs to the last lane and not the first.
            const float step =
                (rng.chance(50) ? 1.0f : -1.0f) * (rng.chance(20) ? 1.0f : rng.uniform(0.2f, 2.5f));
            for (int row = 0; row < 2; ++row) {
                // Places the rightmost lane at w - 1.5, whose bilinear taps are the last two
                // columns. With w = 20 and step 2 the lanes lie at 12.5, 14.5, 16.5 and 18.5. For
                // a negative step the first lane is already the rightmost, so nothing is
                // subtracted.
                const float x = rng.chance(25) ? w - 1.5f - (step > 0 ? 3.0f * step : 0.0f)
                                               : rng.uniform(0.0f, w);
                const float y = rng.chance(25) ? h - 1.5f : rng.uniform(0.0f, h);
                for (int k = 0; k < 4; ++k) {
                    u[i][row * 4 + k] = (x + static_cast<float>(k) * step) / w;
                    v[i][row * 4 + k] = y / h;
                }
            }
            if (rng.chance(30)) {
                const int j = static_cast<int>(rng.below(8));
                switch (rng.below(3)) {
                case 0:
                    v[i][j] += 1.0f / h;
                    break;
                case 1:
                    // The draw is converted to int before 4 is subtracted; in unsigned arithmetic,
                    // draws below 4 would wrap to huge values instead of giving -4 to -1.
                    u[i][j] += static_cast<float>(static_cast<int>(rng.below(9)) - 4) / w;
                    break;
                default:
                    u[i][j] = random_coordinate(rng, width);
                    break;
                }
            }
        }
        // All groups are prepared before the single call, so the many-groups form sees neighbours
        // with different steps, rows and disturbances and must not carry anything over from one
        // group to the next.
        f32x8 uv[groups], vv[groups];
        shade::Rgba many[groups];
        for (int i = 0; i < groups; ++i) {
            uv[i] = vector_of(u[i]);
            vv[i] = vector_of(v[i]);
        }
        shade::sample_texture(t.record, uv, vv, many, groups);
        for (int i = 0; i < groups; ++i) {
            const Sampled want = sample_model(t.as_model(), u[i], v[i]);
            // The single-group form is checked first, so a failure further down points at the
            // many-groups form alone.
            ASSERT_EQ(sampled_difference(want, sample_vector(t.record, u[i], v[i])), "")
                << width << " x " << height << ", stride " << stride << ", filter " << filter
                << ", iteration " << iteration << ", group " << i;
            const Sampled got = {lanes_of(many[i].r), lanes_of(many[i].g), lanes_of(many[i].b),
                                 lanes_of(many[i].a)};
            ASSERT_EQ(sampled_difference(want, got), "")
                << "many groups: " << width << " x " << height << ", stride " << stride
                << ", filter " << filter << ", iteration " << iteration << ", group " << i;
        }
    }
}

// Run groups (each pixel row one texel a lane along one texel row) over bytes that straddle the
// limits' settling bytes, with any weights: a group is settled only where the model's samples all
// lie at or past that limit, and otherwise gets the model's samples. Every tap at or below the low
// byte (at or above the high byte) settles the group.
TEST(GlyphSampler, SettlesRunGroupsOnlyWhereTheModelsSamplesLiePastTheLimits) {
    Rng rng(0x5eed0207);
    // Counts how each group ended; the totals are checked after the loop.
    int settled_low = 0, settled_high = 0, sampled = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        const float lo = rng.uniform(0.05f, 0.9f);
        // The upper limit can exceed 1, up to about 1.1. No byte reaches such a limit, and the
        // check for taps at the high byte has to allow for that.
        const float hi = lo + (rng.chance(50) ? 0.0625f : rng.uniform(0.001f, 0.2f));
        const shade::SettlingBytes bytes = shade::settling_bytes(lo, hi);
        ASSERT_LE(bytes.low, bytes.high) << lo << ", " << hi;
        const std::int32_t width = 12, height = 6;
        TestTexture t(1, width, height, width + static_cast<std::int32_t>(rng.below(3)), 1);
        // Bytes a few steps either side of the two settling bytes, or exactly at them.
        const int mode = static_cast<int>(rng.below(4));
        for (std::size_t k = 0; k < t.buffer->size(); ++k) {
            const std::int32_t at = rng.chance(50) ? bytes.low : bytes.high;
            const std::int32_t b = mode == 0   ? bytes.low
                                   : mode == 1 ? bytes.high
                                               : at + static_cast<std::int32_t>(rng.below(7)) - 3;
            // Clamping matters when a settling byte is -1 or 256, or close to the ends, where the
            // conversion to unsigned char would otherwise wrap to the far end of the range.
            t.buffer->data()[k] = static_cast<unsigned char>(std::clamp(b, 0, 255));
        }
        Lanes u, v;
        for (int row = 0; row < 2; ++row) {
            // The first column is 0 to 7, so the last lane starts at most at column 10 and its
            // second tap is column 11, the last one. The first row is 0 to 3, so the second tap
            // row is at most 4 of 0 to 5.
            const float x0 = static_cast<float>(rng.below(width - 4));
            const float y0 = static_cast<float>(rng.below(height - 2));
            const float fx = rng.chance(30) ? 0.0f : rng.uniform(0.0f, 1.0f);
            const float fy = rng.chance(30) ? 0.0f : rng.uniform(0.0f, 1.0f);
            for (int i = 0; i < 4; ++i) {
                u[row * 4 + i] = (x0 + static_cast<float>(i) + fx + 0.5f) / width;
                v[row * 4 + i] = (y0 + fy + 0.5f) / height;
            }
        }
        const Lanes want = sample_model(t.as_model(), u, v).r;
        f32x8 out;
        // The output is compared only when the result is No. For a settled group the return value
        // is the whole answer and nothing is assumed about out.
        const shade::Settled got =
            shade::GlyphSampler(t.record).sample(vector_of(u), vector_of(v), bytes, out);
        switch (got) {
        case shade::Settled::AtMostLo:
            ++settled_low;
            for (int j = 0; j < 8; ++j)
                ASSERT_LE(want[j], lo) << "lane " << j << ", iteration " << iteration;
            break;
        case shade::Settled::AtLeastHi:
            ++settled_high;
            for (int j = 0; j < 8; ++j)
                ASSERT_GE(want[j], hi) << "lane " << j << ", iteration " << iteration;
            break;
        case shade::Settled::No:
            ++sampled;
            // Every tap equals the settling byte in this mode, so answering No would be correct in
            // value but would miss a group that had to settle. The range test skips limits that no
            // byte can meet, where the fill was clamped to a different byte.
            ASSERT_FALSE(mode == 0 && bytes.low >= 0) << "taps at the low byte, " << iteration;
            ASSERT_FALSE(mode == 1 && bytes.high <= 255) << "taps at the high byte, " << iteration;
            ASSERT_EQ(lane_difference(want, lanes_of(out)), "") << "iteration " << iteration;
            break;
        }
    }
    // Guards against a sampler that never settles, or a generator that no longer reaches one of
    // the outcomes. Modes 0 and 1 should each supply about 750 of the 3000 groups, well above the
    // threshold.
    EXPECT_GT(settled_low, 500);
    EXPECT_GT(settled_high, 500);
    EXPECT_GT(sampled, 500);
}

// Without settling bytes, and off the runs (gathers, wrapping), the sampler gives the model's
// samples.
TEST(GlyphSampler, NeverSettledGroupsMatchTheModel) {
    Rng rng(0x5eed0208);
    TestTexture t(1, 12, 9, 15, 1);
    for (std::size_t k = 0; k < t.buffer->size(); ++k)
        t.buffer->data()[k] = static_cast<unsigned char>(rng.next());
    // One const sampler serves all the iterations, so a result must not depend on the groups
    // sampled before it.
    const shade::GlyphSampler sampler(t.record);
    for (int iteration = 0; iteration < 400; ++iteration) {
        Lanes u, v;
        for (int j = 0; j < 8; ++j) {
            // Runs of one texel a lane in half the groups, anything in the others.
            const bool run = iteration % 2 == 0;
            // Only even iterations are runs, so they start at column 0, 2, 4 or 6 and reach at
            // most column 9. The offset 0.75 gives each lane the fraction 0.25, and the two pixel
            // rows fall halfway between texel rows 0 and 1, and 1 and 2.
            const float column = static_cast<float>(iteration % 8 + j % 4);
            u[j] = run ? (column + 0.75f) / 12.0f : random_coordinate(rng, 12);
            v[j] = run ? (static_cast<float>(j / 4) + 1.0f) / 9.0f : random_coordinate(rng, 9);
        }
        f32x8 out;
        ASSERT_EQ(sampler.sample(vector_of(u), vector_of(v), shade::never_settled, out),
                  shade::Settled::No);
        ASSERT_EQ(lane_difference(sample_model(t.as_model(), u, v).r, lanes_of(out)), "")
            << "iteration " << iteration;
    }
}

// Limits that no byte can settle: -1 and 256.
TEST(GlyphSampler, SettlingBytesOfLimitsOutsideTheBytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Even byte 0 lies above -0.001 and even byte 255 lies below 1.001, so each limit gets the
    // value just outside the byte range, which no tap can meet. NaN limits must give the same
    // pair, so that they never settle a group.
    EXPECT_EQ(shade::settling_bytes(-0.001f, 1.001f).low, -1);
    EXPECT_EQ(shade::settling_bytes(-0.001f, 1.001f).high, 256);
    EXPECT_EQ(shade::settling_bytes(nan, nan).low, -1);
    EXPECT_EQ(shade::settling_bytes(nan, nan).high, 256);
    // Here every byte is at most 2.0 and every byte is at least -1.0, so low is 255 and high is 0.
    // The usual order of low not above high holds only when the limits themselves are in order.
    EXPECT_EQ(shade::settling_bytes(2.0f, -1.0f).low, 255);
    EXPECT_EQ(shade::settling_bytes(2.0f, -1.0f).high, 0);
}

TEST(WrapTexelIndex, MatchesModel) {
    Rng rng(0x5eed0204);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        // Small sizes wrap often and hit the edges; the others range widely, past 2^24, where the
        // size is no longer exact as a float.
        std::int32_t size = rng.chance(70) ? static_cast<std::int32_t>(1 + rng.below(9))
                                           : static_cast<std::int32_t>(1 + (rng.next() >> 2));
        Lanes t;
        for (float& v : t) {
            // The wrap takes a position in texels, not a normalised coordinate, hence the
            // multiplication by the size. The raw draws add floats unrelated to the size.
            v = rng.chance(50) ? random_coordinate(rng, size) * static_cast<float>(size)
                               : rng.raw();
        }
        i32x8 got = shade::wrap_texel_index(vector_of(t), size);
        for (int j = 0; j < 8; ++j) {
            // Indices are integers and must match exactly; an index off by one would read a
            // different texel.
            ASSERT_EQ(got.lane(j), model::wrap_texel_index(t[j], size))
                << "size " << size << ", t " << describe(t[j]);
        }
    }
}

} // namespace
} // namespace cobrin::shade_test
