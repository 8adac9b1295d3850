/*
 * Runs the eight-lane shape and clip evaluators in shade against the scalar code in model and
 * compares the results bit for bit, with any NaN equal to any other. A test writes a program as a
 * list of words, copies it into a Words buffer that faults on a read outside it, and evaluates the
 * same range both ways. Table tests also hold both sides to values worked out by hand, so a
 * mistake shared by the two would still show. Random tests draw from fixed seeds, so adding,
 * removing or reordering a draw changes the programs that follow it.
 */
#include "support.h"

namespace cobrin::shade_test {
namespace {

// The largest possible end index. Used as a range end it lies far past the array, so evaluation
// has to stop at the word count, and an end computed by adding to it would wrap.
constexpr std::uint64_t no_end = ~std::uint64_t{0};

// Distances of both implementations at eight copies of one point.
struct BothDistances {
    // The vector result is the one under test. The model result is kept beside it so that a failed
    // check shows which side is wrong.
    Lanes vector, model;
};

// Both sides get the same words and the same start and end, counted in words from the start of the
// array. The range is passed on unchecked, because empty, reversed and overlong ranges are
// themselves test cases.
BothDistances distances(const Words& words, std::uint64_t start, std::uint64_t end, const Lanes& x,
                        const Lanes& y) {
    BothDistances out;
    // One call evaluates the eight points together, while the model below takes them one at a
    // time. A lane that leaks into its neighbour therefore shows up as a difference.
    out.vector = lanes_of(shade::eval_shape(words.array(), vector_of(x), vector_of(y), start, end));
    for (int j = 0; j < 8; ++j) {
        out.model[j] = model::eval_shape(words.data(), words.count(), x[j], y[j], start, end);
    }
    return out;
}

Lanes fill(float v) {
    Lanes l;
    l.fill(v);
    return l;
}

struct DistanceCase {
    // The name goes into the failure trace. The point (x, y) is copied to all eight lanes, and the
    // expected value is compared by bits, so the sign of a zero counts.
    const char* name;
    std::vector<std::uint32_t> words;
    std::uint64_t start, end;
    float x, y;
    float expected;
};

// Makes 50 words: 17 circles of two words each, then 16 unions. At (3, 4), which is 5 from the
// origin, radii 1, 3 and 4.5 give 4, 2 and 0.5. The expected answer is 4, slot 0 untouched; a
// union that reached slot 0 would give 2.
std::vector<std::uint32_t> seventeen_shapes_sixteen_unions() {
    // Slot 0 holds distance 4, slots 1..15 distance 2, the dropped 17th distance 0.5 at (3, 4).
    std::vector<std::uint32_t> w{1, f(1.0f)};
    for (int k = 0; k < 15; ++k) {
        w.insert(w.end(), {1, f(3.0f)});
    }
    w.insert(w.end(), {1, f(4.5f)});
    w.insert(w.end(), 16, 100);
    return w;
}

// The largest stack that still combines: 16 circles fill the slots and 15 unions fold them into
// one. The minimum of 4 and fifteen times 2 is 2, so a result of 4 would mean that the unions had
// not reached slot 0.
std::vector<std::uint32_t> sixteen_shapes_fifteen_unions() {
    std::vector<std::uint32_t> w{1, f(1.0f)};
    for (int k = 0; k < 15; ++k) {
        w.insert(w.end(), {1, f(3.0f)});
    }
    w.insert(w.end(), 15, 100);
    return w;
}

// Tells apart the slots the offset could hit. On slot 15 it gives 2 - 10 = -8, which the unions
// carry down as the minimum. On slot 0 it would give 4 - 10 = -6, and if it were ignored the
// result would be 2.
std::vector<std::uint32_t> sixteen_shapes_offset_top() {
    std::vector<std::uint32_t> w{1, f(1.0f)};
    for (int k = 0; k < 15; ++k) {
        w.insert(w.end(), {1, f(3.0f)});
    }
    w.insert(w.end(), {204, f(10.0f)}); // acts on slot 15 of a full stack: 2 - 10
    w.insert(w.end(), 15, 100);
    return w;
}

TEST(EvalShape, StackAndReadingRules) {
    // Most points are (3, 4), at distance 5, so a circle of radius r gives 5 - r. Translate adds
    // its operands: (3 - 3, 4 - 4) is the centre, giving -1. Scale by 2 gives (6, 8), so 10 - 1 =
    // 9. Onion gives |5 - 7| - 0.5 = 1.5. Subtract takes max(-5, -4) = -4. Box operands are full
    // sizes: 2 by 4 at (4, 6) leaves (3, 4) outside the corner, so 5.
    const DistanceCase cases[] = {
        {"empty range", {1, f(1.0f)}, 1, 1, 3, 4, 0.0f},
        {"start after end", {1, f(1.0f)}, 2, 0, 3, 4, 0.0f},
        {"range wholly past the array", {1, f(1.0f)}, 5, 40, 3, 4, 0.0f},
        {"one circle", {1, f(1.0f)}, 0, 2, 3, 4, 4.0f},
        {"two shapes, no combiner: the first", {1, f(1.0f), 1, f(3.0f)}, 0, 4, 3, 4, 4.0f},
        {"union on one shape does nothing", {1, f(2.0f), 100}, 0, 3, 3, 4, 3.0f},
        {"union on an empty stack does nothing", {100, 1, f(1.0f)}, 0, 3, 3, 4, 4.0f},
        {"negate on an empty stack does nothing", {203, 1, f(1.0f)}, 0, 3, 3, 4, 4.0f},
        {"union of two", {1, f(1.0f), 1, f(3.0f), 100}, 0, 5, 3, 4, 2.0f},
        {"17 shapes and 16 unions: no union acts", seventeen_shapes_sixteen_unions(), 0, no_end, 3,
         4, 4.0f},
        {"16 shapes and 15 unions all combine", sixteen_shapes_fifteen_unions(), 0, no_end, 3, 4,
         2.0f},
        {"offset on a full stack acts on the top", sixteen_shapes_offset_top(), 0, no_end, 3, 4,
         -8.0f},
        {"radius past the array reads 0", {1}, 0, 2, 3, 4, 5.0f},
        {"huge end stops at the array", {1, f(1.0f)}, 0, no_end, 3, 4, 4.0f},
        {"op at the last word, start near the end", {7, 7, 7, 1}, 3, no_end, 3, 4, 5.0f},
        {"unknown op advances one word", {999, 1, f(2.0f)}, 0, 3, 3, 4, 3.0f},
        {"range ends inside an op: its operands are still read", {1, f(1.0f)}, 0, 1, 3, 4, 4.0f},
        {"translate moves the point", {201, f(-3.0f), f(-4.0f), 1, f(1.0f)}, 0, 5, 3, 4, -1.0f},
        {"scale does not rescale distances", {207, f(2.0f), 1, f(1.0f)}, 0, 4, 3, 4, 9.0f},
        {"negate flips the sign", {1, f(5.0f), 203}, 0, 3, 3, 4, -0.0f},
        {"onion", {1, f(7.0f), 205, f(0.5f)}, 0, 4, 3, 4, 1.5f},
        {"subtract", {1, f(10.0f), 1, f(1.0f), 102}, 0, 5, 3, 4, -4.0f},
        {"intersect", {1, f(10.0f), 1, f(1.0f), 101}, 0, 5, 3, 4, 4.0f},
        {"lerp halfway", {1, f(1.0f), 1, f(3.0f), 206, f(0.5f)}, 0, 6, 3, 4, 3.0f},
        {"box", {2, f(2.0f), f(4.0f)}, 0, 3, 4, 6, 5.0f},
        // max(NaN, qy) is qy and max(NaN, 0) is 0, so the NaN half-width drops out.
        {"box with NaN width", {2, f(nan), f(2.0f)}, 0, 3, 3, 4, 3.0f},
        {"box with NaN size", {2, f(nan), f(nan)}, 0, 3, 3, 4, 0.0f},
    };
    for (const DistanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new guarded copy for each case puts the guard page right after that case's last word.
        // The cases whose range or operands pass the array would crash here if the words were
        // really read.
        Words words(c.words);
        BothDistances d = distances(words, c.start, c.end, fill(c.x), fill(c.y));
        for (int j = 0; j < 8; ++j) {
            // All eight lanes hold the same point, so all must give the same bits. The negate case
            // depends on the bit comparison: 5 - 5 is +0, and its negation must come out as -0.
            EXPECT_TRUE(same(d.vector[j], c.expected)) << "vector " << describe(d.vector[j]);
            EXPECT_TRUE(same(d.model[j], c.expected)) << "model " << describe(d.model[j]);
        }
    }
}

// NaN-producing and sign-of-zero cases.
TEST(EvalShape, SpecialResults) {
    // These results are checked by kind and not by bits. The nan and infinite flags are checked in
    // both directions, so a case marked false must not produce one. The zero flag is checked only
    // when it is set.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
        float x, y;
        bool nan, infinite, zero;
    };
    // The nine projective operands form a matrix with 1, 1, 0 on the diagonal and zeros elsewhere,
    // so Q is 0 at every point. At (3, 4) the divisions 3/0 and 4/0 give infinities, while at the
    // origin 0/0 gives NaN. The triangle's corners (0, 0), (1, 1) and (2, 2) lie on one line, so
    // it has no area.
    const Case cases[] = {
        {"smooth union with k = 0",
         {1, f(1.0f), 1, f(2.0f), 103, f(0.0f)},
         3,
         4,
         true,
         false,
         false},
        {"projective with Q = 0: infinite point",
         {208, f(1), f(0), f(0), f(0), f(1), f(0), f(0), f(0), f(0), 1, f(1.0f)},
         3,
         4,
         false,
         true,
         false},
        {"projective with Q = 0 at the origin: NaN point",
         {208, f(1), f(0), f(0), f(0), f(1), f(0), f(0), f(0), f(0), 1, f(1.0f)},
         0,
         0,
         true,
         false,
         false},
        {"collinear triangle gives a zero",
         {6, f(0), f(0), f(1), f(1), f(2), f(2)},
         5,
         -3,
         false,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Words words(c.words);
        BothDistances d = distances(words, 0, c.words.size(), fill(c.x), fill(c.y));
        // Lane 0 is enough here, because every lane was given the same point.
        for (float v : {d.vector[0], d.model[0]}) {
            EXPECT_EQ(std::isnan(v), c.nan) << describe(v);
            EXPECT_EQ(std::isinf(v), c.infinite) << describe(v);
            if (c.zero) {
                // A float comparison accepts both +0 and -0, so this case leaves the sign of the
                // zero open.
                EXPECT_EQ(v, 0.0f) << describe(v);
            }
        }
    }
}

// The corner radius of each quadrant: a box with radii (r1, r2, r3, r4) must measure like a box
// with all four radii equal to the quadrant's radius.
TEST(EvalShape, RoundedBoxRadiusByQuadrant) {
    // The four radii must differ from one another, or a radius taken from the wrong quadrant could
    // go unnoticed.
    const float radii[4] = {3.0f, 2.0f, 1.5f, 0.5f};
    struct Case {
        float x, y;
        int radius;
    };
    // The points on the axes fix the tie rules. An x of 0 or -0 counts as negative x, giving index
    // 0 at y = -6 and index 3 at y = 6. A y of 0 goes with negative y: (3, 0) uses index 1, not 2.
    const Case cases[] = {
        {0.0f, 0.0f, 0}, {0.0f, -6.0f, 0}, {-0.0f, -6.0f, 0}, {-3.0f, -6.0f, 0}, {3.0f, -6.0f, 1},
        {3.0f, 0.0f, 1}, {3.0f, 6.0f, 2},  {-3.0f, 6.0f, 3},  {0.0f, 6.0f, 3},   {-0.0f, 6.0f, 3},
    };
    // Seven words: op 3, a width and height of 2, then the four radii in quadrant order. The
    // ranges below end at 7 for this reason.
    std::vector<std::uint32_t> mixed{3, f(2.0f), f(2.0f)};
    for (float r : radii) {
        mixed.push_back(f(r));
    }
    Words mixed_words(mixed);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "point (" << c.x << ", " << c.y << ")");
        float r = radii[c.radius];
        Words uniform({3, f(2.0f), f(2.0f), f(r), f(r), f(r), f(r)});
        BothDistances want = distances(uniform, 0, 7, fill(c.x), fill(c.y));
        BothDistances got = distances(mixed_words, 0, 7, fill(c.x), fill(c.y));
        // Both results are held to the model's uniform box, so one reference decides for the two
        // implementations.
        EXPECT_TRUE(same(got.vector[0], want.model[0])) << describe(got.vector[0]);
        EXPECT_TRUE(same(got.model[0], want.model[0])) << describe(got.model[0]);
        // The radius must matter at these points, or the case shows nothing.
        Words other({3, f(2.0f), f(2.0f), f(9.0f), f(9.0f), f(9.0f), f(9.0f)});
        // A box with radius 9 must measure differently from the wanted one. If it did not, the
        // point would be insensitive to the radius and the two checks above would pass whatever
        // quadrant was picked.
        EXPECT_FALSE(same(distances(other, 0, 7, fill(c.x), fill(c.y)).model[0], want.model[0]));
    }
}

TEST(EvalShape, MatchesModelOnRandomPrograms) {
    Rng rng(0x5eed0001);
    for (int iteration = 0; iteration < 20000; ++iteration) {
        // One program in ten has 20 to 39 ops, and the rest have 0 to 11. An empty program is a
        // valid draw and must give the same result on both sides.
        int ops = static_cast<int>(rng.chance(10) ? 20 + rng.below(20) : rng.below(12));
        std::vector<std::uint32_t> program;
        if (rng.chance(15)) {
            // Fill the stack to near its 16 slots, so that the depth rules decide.
            program = random_shape_program(rng, 0);
            // Pushes 13 to 18 circles, so the depth ends below, at or above the 16 slots before
            // the random ops begin. Ops drawn at random alone would seldom get that deep, since
            // combiners keep lowering the stack.
            for (int k = 0, n = 13 + static_cast<int>(rng.below(6)); k < n; ++k) {
                program.insert(program.end(), {1, f(rng.operand(6.0f))});
            }
        }
        std::vector<std::uint32_t> rest = random_shape_program(rng, ops);
        program.insert(program.end(), rest.begin(), rest.end());
        if (rng.chance(15)) {
            // Combiners that carry what happened high on the stack down to slot 0.
            static const std::uint32_t combiners[] = {100, 101, 102};
            // Eighteen combiners are more than a full stack can use, so the surplus ones also test
            // combiners that find too few shapes.
            for (int k = 0; k < 18; ++k) {
                program.push_back(combiners[rng.below(3)]);
            }
        }
        if (rng.chance(20) && !program.empty()) {
            // Cuts the program to between 0 and size - 1 words. The cut can fall between an op and
            // its operands, which then have to read as 0. The emptiness test above keeps the
            // length passed to below() from being 0.
            program.resize(rng.below(static_cast<std::uint32_t>(program.size())));
        }
        std::uint64_t count = program.size();
        // One start in five is drawn from 0 to count + 2, so it can point at an operand, which is
        // then read as an op, or lie past the array.
        std::uint64_t start = rng.chance(80) ? 0 : rng.below(static_cast<std::uint32_t>(count + 3));
        std::uint64_t end;
        // A quarter of the ends are the largest index and a quarter lie 0 to count + 2 words after
        // the start. The other half equal the count, which is before the start when the start was
        // drawn past the array.
        switch (rng.below(4)) {
        case 0:
            end = no_end;
            break;
        case 1:
            end = start + rng.below(static_cast<std::uint32_t>(count + 3));
            break;
        default:
            end = count;
            break;
        }
        // The array starts 0 to 3 bytes past a 4-byte boundary, so code that relies on aligned
        // words is exercised too.
        Words words(program, rng.below(4));
        Lanes x = rng.points(12.0f);
        Lanes y = rng.points(12.0f);
        BothDistances d = distances(words, start, end, x, y);
        std::string diff = lane_difference(d.model, d.vector);
        ASSERT_TRUE(diff.empty()) << "iteration " << iteration << " start " << start << " end "
                                  << end << ": " << diff;
    }
}

// An evaluator steps from op to op by this length, so one wrong entry would make it read operands
// as ops. The numbers below 1000 are checked one by one, and larger ones by random draws over the
// full 32 bits.
TEST(ShapeOpWords, MatchModelForEveryOpNumber) {
    Rng rng(0x5eed0005);
    for (std::uint32_t op = 0; op < 1000; ++op) {
        ASSERT_EQ(shade::shape_op_words(op), model::shape_op_words(op)) << "op " << op;
    }
    for (int k = 0; k < 1000; ++k) {
        std::uint32_t op = rng.next();
        ASSERT_EQ(shade::shape_op_words(op), model::shape_op_words(op)) << "op " << op;
    }
}

// Computes one rounded box by three vector routes: through the interpreter, by the direct
// function, and as a whole program record. All three must match the model exactly, so choosing a
// faster route can't change a pixel.
TEST(RoundedBoxShortcut, IdenticalToTheInterpreter) {
    Rng rng(0x5eed0002);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        float w[6];
        for (float& v : w) {
            // Half of the operands are plausible sizes and radii from 0 to 8. The rest may be
            // negative, NaN, infinite or denormal, where a reordered minimum or maximum would give
            // different bits.
            v = rng.chance(50) ? rng.uniform(0.0f, 8.0f) : rng.operand(8.0f);
        }
        // A complete record: 7 shape words, 0 paint words, then op 3 and its six operands. The
        // shape therefore occupies words 2 to 8, which is the range 2 to 9 given to the
        // interpreter below.
        std::vector<std::uint32_t> record{7, 0, 3};
        for (float v : w) {
            record.push_back(f(v));
        }
        Words words(record);
        Lanes x = rng.points(10.0f);
        Lanes y = rng.points(10.0f);
        Lanes interpreted =
            lanes_of(shade::eval_shape(words.array(), vector_of(x), vector_of(y), 2, 9));
        Lanes direct = lanes_of(shade::rounded_box_distance(vector_of(x), vector_of(y), w[0], w[1],
                                                            w[2], w[3], w[4], w[5]));
        Lanes shortcut =
            lanes_of(shade::program_shape_distance(words.array(), 0, vector_of(x), vector_of(y)));
        Lanes expected;
        for (int j = 0; j < 8; ++j) {
            expected[j] = model::rounded_box_distance(x[j], y[j], w);
        }
        ASSERT_EQ(lane_difference(expected, interpreted), "") << "iteration " << iteration;
        ASSERT_EQ(lane_difference(expected, direct), "") << "iteration " << iteration;
        ASSERT_EQ(lane_difference(expected, shortcut), "") << "iteration " << iteration;
    }
}

TEST(ProgramShapeDistance, MatchesModelOnRandomRecords) {
    Rng rng(0x5eed0003);
    for (int iteration = 0; iteration < 8000; ++iteration) {
        std::vector<std::uint32_t> shape;
        // Two records in five hold a single rounded box, the form that the shortcut test covers
        // with honest counts. Here random_record may also give it a false count, cut it short or
        // move it.
        if (rng.chance(40)) {
            shape = {3};
            for (int k = 0; k < 6; ++k) {
                shape.push_back(f(rng.operand(6.0f)));
            }
        } else {
            shape = random_shape_program(rng, static_cast<int>(rng.below(6)));
        }
        ProgramRecord record = random_record(rng, shape, {});
        Words words(record.words, rng.below(4));
        Lanes x = rng.points(10.0f);
        Lanes y = rng.points(10.0f);
        // The record index may lie just past the array or within three of the largest 64-bit
        // value, so adding to it can wrap. Both sides must handle such an index alike.
        Lanes got = lanes_of(
            shade::program_shape_distance(words.array(), record.p, vector_of(x), vector_of(y)));
        Lanes expected;
        for (int j = 0; j < 8; ++j) {
            expected[j] =
                model::program_shape_distance(words.data(), words.count(), record.p, x[j], y[j]);
        }
        ASSERT_EQ(lane_difference(expected, got), "") << "iteration " << iteration;
    }
}

// --- Clip shapes ---------------------------------------------------------------------------------

struct ClipCase {
    const char* name;
    std::vector<std::uint32_t> words;
    std::int32_t offset;
    bool clipped;
    // Compared only when the case is clipped. Without a clip the test looks at the lane mask
    // alone.
    float coverage_lane0;
};

TEST(ClipShape, WhenThereIsNoClipAndCoverageAtTheEdge) {
    // A circle of radius 0.5 around pixel centre (0.5, 0.5): distance -0.5 there, coverage 1.
    // Origin (1, 0.5): lane 0's centre lies on the circle of radius 0.5, distance 0.
    const ClipCase cases[] = {
        {"negative offset", {1, f(0.5f), f(0.5f), 1, f(0.5f)}, -1, false, 1.0f},
        {"offset at the end", {1, f(0.5f), f(0.5f), 1, f(0.5f)}, 5, false, 1.0f},
        {"zero word count", {0, f(0.5f), f(0.5f), 1, f(0.5f)}, 0, false, 1.0f},
        {"distance -0.5: full coverage", {2, f(0.5f), f(0.5f), 1, f(0.5f)}, 0, true, 1.0f},
        {"distance 0: coverage 0.5", {2, f(1.0f), f(0.5f), 1, f(0.5f)}, 0, true, 0.5f},
        {"distance 0.5: dropped", {2, f(1.5f), f(0.5f), 1, f(0.5f)}, 0, true, 0.0f},
        {"origin and program past the array read 0: distance 0", {2}, 0, true, 0.5f},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        Words words(c.words);
        // With a pixel origin of (0, 0), lane 0 stands for the pixel centre (0.5, 0.5). An origin
        // of (1.5, 0.5) puts it 1 from the circle's centre, so the distance is 1 - 0.5 = 0.5 and
        // the coverage is 0.
        shade::ClipCoverage got = shade::clip_shape_coverage(words.array(), c.offset, 0, 0);
        model::ClipCoverage want =
            model::clip_shape_coverage(words.data(), words.count(), c.offset, 0, 0);
        EXPECT_EQ(got.clipped, c.clipped);
        EXPECT_EQ(want.clipped, c.clipped);
        if (c.clipped) {
            EXPECT_TRUE(same(lanes_of(got.coverage)[0], c.coverage_lane0));
            EXPECT_TRUE(same(want.coverage[0], c.coverage_lane0));
            // The lane's bit must be set exactly when its coverage is above 0. At distance 0.5 the
            // coverage reaches 0 and the bit must be clear.
            EXPECT_EQ(got.lanes & 1u, c.coverage_lane0 > 0.0f ? 1u : 0u);
        } else {
            // Without a clip no lane may be dropped, so the mask stays full and a caller can apply
            // it without asking whether there was a clip.
            EXPECT_EQ(got.lanes, 0xFF);
        }
    }
}

TEST(ClipShape, MatchesModelOnRandomRecords) {
    Rng rng(0x5eed0004);
    for (int iteration = 0; iteration < 10000; ++iteration) {
        std::vector<std::uint32_t> words;
        // Zero to three random words come before the record, so code that ignores the offset and
        // reads from word 0 is caught.
        std::uint32_t prefix = rng.below(4);
        for (std::uint32_t k = 0; k < prefix; ++k) {
            words.push_back(rng.next());
        }
        std::vector<std::uint32_t> shape;
        if (rng.chance(40)) {
            shape = {3};
            for (int k = 0; k < 6; ++k) {
                shape.push_back(f(rng.operand(6.0f)));
            }
        } else {
            shape = random_shape_program(rng, static_cast<int>(rng.below(5)));
        }
        std::uint32_t n = static_cast<std::uint32_t>(shape.size());
        if (rng.chance(10)) {
            // The stored count may disagree with the words that follow. It can be the largest
            // 32-bit value, which passes the array's end, or 0 to 9, where 0 means no clip.
            n = rng.chance(50) ? 0xFFFFFFFFu : rng.below(10);
        }
        words.push_back(n);
        words.push_back(f(rng.operand(40.0f)));
        words.push_back(f(rng.operand(40.0f)));
        words.insert(words.end(), shape.begin(), shape.end());
        if (rng.chance(15)) {
            // Removes anything from no words to all of them, so the cut can take the shape, the
            // origin or even the count.
            words.resize(words.size() - rng.below(static_cast<std::uint32_t>(words.size() + 1)));
        }
        std::int32_t offset = static_cast<std::int32_t>(prefix);
        if (rng.chance(10)) {
            // Draws an offset from -1 to the word count, which includes both ends where there is
            // no clip, and also places that are not the start of a record.
            offset =
                static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(words.size() + 2))) -
                1;
        }
        // The eight lanes are a block four pixels wide and two high, so gx is a multiple of 4 and
        // gy a multiple of 2.
        std::int32_t gx = static_cast<std::int32_t>(rng.below(64)) * 4;
        std::int32_t gy = static_cast<std::int32_t>(rng.below(64)) * 2;
        if (rng.chance(10)) {
            // The masks clear the sign bit and the low bits, which keeps the coordinates
            // non-negative and on the block grid. Values above 2^24 can't all be held exactly in a
            // float, so both sides must round alike.
            gx = static_cast<std::int32_t>(rng.next() & 0x7FFFFFFCu);
            gy = static_cast<std::int32_t>(rng.next() & 0x7FFFFFFEu);
        }
        Words array(words, rng.below(4));
        shade::ClipCoverage got = shade::clip_shape_coverage(array.array(), offset, gx, gy);
        model::ClipCoverage want =
            model::clip_shape_coverage(array.data(), array.count(), offset, gx, gy);
        ASSERT_EQ(got.clipped, want.clipped) << "iteration " << iteration;
        // When there is no clip, there is no coverage or distance to compare, so the remaining
        // checks are skipped.
        if (!want.clipped) {
            continue;
        }
        std::uint8_t want_lanes = 0;
        for (int j = 0; j < 8; ++j) {
            // Builds the expected mask from the model's coverage: lanes 0 and 3 covered give 1 | 8
            // = 9. A NaN coverage fails the comparison and leaves its bit clear.
            if (want.coverage[j] > 0.0f) {
                want_lanes = static_cast<std::uint8_t>(want_lanes | 1u << j);
            }
        }
        ASSERT_EQ(lane_difference(want.coverage, lanes_of(got.coverage)), "")
            << "iteration " << iteration;
        ASSERT_EQ(got.lanes, want_lanes) << "iteration " << iteration;

        // Unlike the coverage call, the distance call takes free points, so it is also tried
        // between pixel centres and at NaN and infinity.
        Lanes px = rng.points(300.0f), py = rng.points(300.0f);
        Lanes want_distance;
        for (int j = 0; j < 8; ++j) {
            want_distance[j] =
                model::clip_shape_distance(array.data(), array.count(), offset, px[j], py[j]);
        }
        ASSERT_EQ(lane_difference(want_distance,
                                  lanes_of(shade::clip_shape_distance(
                                      array.array(), offset, vector_of(px), vector_of(py)))),
                  "")
            << "distance, iteration " << iteration;
    }
}

} // namespace
} // namespace cobrin::shade_test
