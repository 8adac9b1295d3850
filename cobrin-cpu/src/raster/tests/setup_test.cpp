/*
 * Checks how a triangle of a layer becomes a Primitive, and the steps around that: skipping index
 * positions that cannot resolve, reusing corners and texture verdicts through a memo, and merging
 * two triangles into one quad. A test fills a Scene, edits its arrays, then calls setup(), which
 * rebuilds the frame and returns a record; edits made later do not reach that record.
 * Opacity::Absent marks a rejected triangle, so tests look at it before trusting other fields.
 * Expected values come from formulas written out here or from a second route through the code, and
 * floats are compared bit for bit where rounding or the sign of zero matters.
 */
#include "raster/setup.h"

#include "raster/draw.h"

#include "raster/tests/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace cobrin {
namespace {

using test::covered;
using test::Scene;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Comparing representations is stricter than ==, which takes -0.0 and 0.0 as equal.
uint32_t bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// The row stride is 4 bytes per texel whatever the format. The texture refers to the caller's
// bytes, so they have to live until the last setup or draw that uses it.
cbr_texture one_texel(const uint8_t* texels, int32_t format = 0, int32_t width = 1,
                      int32_t height = 1) {
    return {texels, width, height, 4 * width, format, 1, 0};
}

// Eight bytes make two white texels, so the same array also serves a 2 x 1 texture.
const uint8_t white[8] = {255, 255, 255, 255, 255, 255, 255, 255};

// The starting point for the tests that change one thing at a time. The corners span 8 to 40 on
// both axes, well inside the 64 x 64 frame, and vertex k of stream 0 is corner k.
Scene textured_triangle() {
    Scene s;
    s.textures[0] = one_texel(white);
    s.add_command(0);
    s.add_triangle({8, 8}, {40, 8}, {8, 40});
    return s;
}

TEST(SetupTriangle, RejectsWhatCannotBeDrawnOrDoesNotResolve) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
    };
    // Some numbers behind the cases. With transform[3] at -0.05, w is 1 - 0.05 x: 0.6 at x = 8 but
    // -1 at x = 40, and one such corner rejects the whole triangle. Positions snap to 1/256 pixel,
    // so a shift of 0.001 (0.256 of a step) lands on the same point and leaves no area. An x of
    // 1048576 is 2^20 pixels, or 2^28 steps, the first magnitude not allowed.
    const Case cases[] = {
        {"w zero", [](Scene& s) { s.commands[0].transform[15] = 0.0f; }},
        {"w negative", [](Scene& s) { s.commands[0].transform[15] = -1.0f; }},
        {"w NaN", [](Scene& s) { s.commands[0].transform[15] = nan; }},
        {"one corner with w below 0", [](Scene& s) { s.commands[0].transform[3] = -0.05f; }},
        {"collinear corners", [](Scene& s) { s.vertices[0][2].y = 8.0f, s.vertices[0][2].x = 24; }},
        {"one point",
         [](Scene& s) {
             for (cbr_vertex& v : s.vertices[0])
                 v.x = v.y = 9.0f;
         }},
        {"corners snapping to one line",
         [](Scene& s) { s.vertices[0][2] = s.vertices[0][1], s.vertices[0][2].x += 0.001f; }},
        {"left of the frame",
         [](Scene& s) {
             // The largest x becomes 40 - 41 = -1, so the whole triangle lies left of column 0.
             for (cbr_vertex& v : s.vertices[0])
                 v.x -= 41.0f;
         }},
        {"below the frame",
         [](Scene& s) {
             // The smallest y becomes 8 + 60 = 68, past the last row of a 64-high frame.
             for (cbr_vertex& v : s.vertices[0])
                 v.y += 60.0f;
         }},
        {"outside the layer clip", [](Scene& s) { s.clip_rect[0] = 41; }},
        {"command clip of zero width", [](Scene& s) { s.commands[0].clip_size[0] = 0.0f; }},
        {"command clip NaN", [](Scene& s) { s.commands[0].clip_origin[1] = nan; }},
        {"command clip beyond everything",
         [](Scene& s) {
             // Both values are finite, but far beyond what an int32_t can hold, so the clip has to
             // be limited before it becomes pixel columns.
             s.commands[0].clip_origin[0] = 1e30f, s.commands[0].clip_size[0] = 1e30f;
         }},
        {"position at 2^28", [](Scene& s) { s.vertices[0][1].x = 1048576.0f; }},
        {"position infinite", [](Scene& s) { s.vertices[0][1].x = inf; }},
        {"no triangle command entry", [](Scene& s) { s.triangle_commands.clear(); }},
        {"command past the commands", [](Scene& s) { s.triangle_commands[0] = 1; }},
        {"position before the command's first index",
         [](Scene& s) { s.commands[0].first_index = 1; }},
        {"offset past the index stream", [](Scene& s) { s.indices[0].pop_back(); }},
        {"vertex before the array", [](Scene& s) { s.commands[0].base_vertex = -1; }},
        {"vertex past the array", [](Scene& s) { s.commands[0].base_vertex = 1; }},
        {"kind 1 vertex past its array",
         [](Scene& s) {
             // The indices resolve in stream 1, but index 2 asks for a third vertex where that
             // stream has two. Stream 0 still holds three, so checking against the wrong array
             // would accept it.
             s.commands[0].kind = 1;
             s.indices[1] = {0, 1, 2};
             s.vertices[1] = {s.vertices[0][0], s.vertices[0][1]};
         }},
        {"kind 2 reads its own stream", [](Scene& s) { s.commands[0].kind = 2; }},
    };
    {
        // The unchanged scene has to draw, otherwise every case below would pass without its
        // change having any effect.
        Scene s = textured_triangle();
        ASSERT_NE(s.setup().opaque, Opacity::Absent);
    }
    for (const Case& c : cases) {
        Scene s = textured_triangle();
        c.change(s);
        EXPECT_EQ(s.setup().opaque, Opacity::Absent) << c.name;
    }
}

// The scene's layer with the bound on its index positions that binning uses.
const LayerState& bounded_layer(Scene& s) {
    // The order matters: frame() replaces state with a new LayerState, so the bound can only be
    // stored after it. It has to be computed again after each change to the arrays, first_index or
    // index_count.
    s.frame();
    s.state.position_end = resolvable_position_end(s.state);
    return s.state;
}

TEST(LiveTriangles, DeclaredCountsBeyondTheArraysLeaveOnlyWhatTheyHold) {
    // One quad: triangle_commands of 2 entries, 6 indices from position 0.
    Scene s;
    s.add_command(0);
    s.add_triangle({8, 8}, {40, 8}, {8, 40});
    s.add_triangle({40, 8}, {40, 40}, {8, 40});
    s.index_count = 0xFFFFFFFF;
    // 0xFFFFFFFF indices make 0xFFFFFFFF / 3 = 0x55555555 triangles. live_triangles reports that
    // nothing is left by an empty range at this count.
    const uint64_t count = 0x55555555;
    {
        const LayerState& layer = bounded_layer(s);
        // Two entries in triangle_commands cover positions 0 to 5 and the stream holds 6 indices,
        // so both bounds end at 6 and triangles 0 and 1 remain.
        EXPECT_EQ(layer.position_end, 6u);
        const TriangleRange first = live_triangles(layer, 0);
        EXPECT_EQ(first.begin, 0u);
        EXPECT_EQ(first.end, 2u);
        const TriangleRange rest = live_triangles(layer, 2);
        EXPECT_EQ(rest.begin, count);
        EXPECT_EQ(rest.end, count);
    }
    // Starting 6 positions before 2^32, triangles 2 and 3 wrap to positions 0 to 5 and draw.
    s.first_index = 0xFFFFFFFA;
    {
        // Triangles 0 and 1 now take positions 2^32 - 6 to 2^32 - 1, which no array reaches. The
        // bound is unchanged, but the live run moves to triangles 2 and 3.
        const LayerState& layer = bounded_layer(s);
        const TriangleRange live = live_triangles(layer, 0);
        EXPECT_EQ(live.begin, 2u);
        EXPECT_EQ(live.end, 4u);
        EXPECT_EQ(live_triangles(layer, 4).begin, count);
        EXPECT_EQ(s.setup(1).opaque, Opacity::Absent);
        EXPECT_NE(s.setup(2).opaque, Opacity::Absent);
        EXPECT_NE(s.setup(3).opaque, Opacity::Absent);
    }
    // Empty arrays: nothing can resolve.
    Scene empty;
    empty.index_count = 0xFFFFFFFF;
    EXPECT_EQ(bounded_layer(empty).position_end, 0u);
    EXPECT_EQ(live_triangles(empty.state, 0).begin, count);
    // A long triangle_commands over a short index stream: the stream bounds the positions,
    // counted from the command's first_index.
    Scene stream;
    stream.add_command(1);
    stream.add_triangle({8, 8}, {40, 8}, {8, 40});
    // The three indices now serve positions 30 to 32, so the bound is 30 + 3 = 33 although 1000
    // entries would cover 3000 positions. That gives 33 / 3 = 11 triangles. The range is only an
    // upper estimate: triangles 0 to 9 lie before the command's first index, and only triangle 10
    // resolves.
    stream.commands[0].first_index = 30;
    stream.triangle_commands.assign(1000, 0);
    stream.index_count = 0xFFFFFFFF;
    EXPECT_EQ(bounded_layer(stream).position_end, 33u);
    EXPECT_EQ(live_triangles(stream.state, 0).end, 11u);
    EXPECT_EQ(live_triangles(stream.state, 11).begin, count);
    EXPECT_NE(stream.setup(10).opaque, Opacity::Absent);
}

// Soundness of the skip: on random layers, with first_index near 0 or just before the wrap at
// 2^32, every triangle that live_triangles passes over is one that setup rejects.
TEST(LiveTriangles, EveryTriangleOutsideTheLiveRunsIsRejected) {
    std::mt19937 random(11);
    // The engine's sequence is fixed by the C++ standard and the remainder is taken directly,
    // without a library distribution, so the same layers arise everywhere and the totals checked
    // at the end are repeatable. n must not be 0.
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    uint64_t accepted = 0, skipped = 0;
    for (int iteration = 0; iteration < 2000; ++iteration) {
        Scene s;
        const uint32_t commands = 1 + below(4);
        for (uint32_t c = 0; c < commands; ++c) {
            const auto kind = static_cast<int32_t>(below(3));
            s.add_command(kind);
            // The range is -20 to 59, so streams may start before position 0 as well as after it.
            s.commands[c].first_index = static_cast<int32_t>(below(80)) - 20;
            for (uint32_t v = 0; v < 4; ++v) {
                cbr_vertex vertex{};
                vertex.x = static_cast<float>(below(64));
                vertex.y = static_cast<float>(below(64));
                vertex.color[3] = 255;
                s.vertices[Scene::stream(kind)].push_back(vertex);
            }
        }
        // Each command adds 4 vertices to its stream, so index 4 is out of range where one command
        // uses the stream and valid where several do. A stream may also stay empty.
        for (std::vector<uint32_t>& stream : s.indices)
            for (uint32_t n = below(60); n > 0; --n)
                stream.push_back(below(5));
        // Half of the layers have 5 to 12 entries and the others 5 to 64. A value equal to
        // commands names a command that does not exist.
        for (uint32_t n = below(2) == 0 ? 5 + below(8) : 5 + below(60); n > 0; --n)
            s.triangle_commands.push_back(below(commands + 1));
        // The second form gives 2^32 - 1 down to 2^32 - 60, so the positions wrap to 0 within the
        // first 20 triangles or so, if the layer has that many.
        s.first_index = below(2) == 0 ? below(30) : 0u - 1u - below(60);
        s.index_count = below(600);
        const LayerState& layer = bounded_layer(s);
        const uint64_t count = layer.index_count / 3;
        for (uint64_t t = 0; t < count;) {
            const TriangleRange live = live_triangles(layer, t);
            ASSERT_GE(live.begin, t);
            ASSERT_LE(live.begin, live.end);
            ASSERT_LE(live.end, count);
            // A range is either non-empty or sits at count. This also makes the loop end: without
            // it, an empty range at t would be returned again and again.
            ASSERT_TRUE(live.begin < live.end || live.begin == count);
            for (; t < live.begin; ++t, ++skipped)
                ASSERT_EQ(s.setup(static_cast<uint32_t>(t)).opaque, Opacity::Absent)
                    << "iteration " << iteration << ", triangle " << t;
            // Triangles inside a live run may still be rejected, since the run promises only that
            // those outside it cannot draw. They are therefore counted, not asserted.
            for (; t < live.end; ++t)
                accepted += s.setup(static_cast<uint32_t>(t)).opaque != Opacity::Absent;
        }
    }
    // The layers draw something, and the skip is exercised.
    EXPECT_GT(accepted, 800u);
    EXPECT_GT(skipped, 20000u);
}

TEST(SetupTriangle, CoversPixelCentresByTheTopLeftRule) {
    // Corners on pixel centres: the top edge (row 0) and left edge (column 0) are inside, the
    // hypotenuse x + y = 5 is a bottom-right edge and outside.
    Scene s;
    s.add_command(0);
    s.add_triangle({0.5f, 0.5f}, {4.5f, 0.5f}, {0.5f, 4.5f});
    const Primitive p = s.setup();
    ASSERT_NE(p.opaque, Opacity::Absent);
    // Pixel (x, y) has its centre at (x + 0.5, y + 0.5), so the hypotenuse passes through the
    // centres with x + y = 4. Leaving those out gives rows of 4, 3, 2 and 1 pixels.
    std::set<std::pair<int, int>> want;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x + y <= 3; ++x)
            want.insert({x, y});
    EXPECT_EQ(covered(p), want);
    // A triangle needs three edges. The fourth is the constant 1, which is positive everywhere, so
    // code that tests all four gives the same answer.
    EXPECT_EQ(p.edges[3].a, 0);
    EXPECT_EQ(p.edges[3].b, 0);
    EXPECT_EQ(p.edges[3].c, 1);
    EXPECT_EQ(p.bbox[0], 0);
    EXPECT_EQ(p.bbox[1], 0);
    EXPECT_EQ(p.bbox[2], 5); // the box is conservative; the edges decide
    EXPECT_EQ(p.bbox[3], 5);
}

// The edge functions and the box are exact integers over the whole range of positions, up to
// 2^28 in magnitude either way, in both windings.
TEST(SetupTriangle, EdgesAreTheTopLeftFunctionsOverTheWholePositionRange) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-1000000.0f, 1000000.0f);
    Scene s;
    s.width = s.height = 1000000; // positions up to 2.56e8 of the 2^28 allowed
    s.add_command(0);
    // The default clip ends at 900000 and would cut the boxes checked below, so it is set to the
    // frame itself.
    s.commands[0].clip_origin[0] = s.commands[0].clip_origin[1] = 0.0f;
    s.commands[0].clip_size[0] = s.commands[0].clip_size[1] = 1e6f;
    for (int i = 0; i < 200; ++i)
        s.add_triangle({coordinate(random), coordinate(random)},
                       {coordinate(random), coordinate(random)},
                       {coordinate(random), coordinate(random)});
    int accepted = 0;
    for (uint32_t t = 0; t < s.triangle_count(); ++t) {
        // Corners reach a million pixels to the negative side too, so some triangles miss the
        // frame and are rejected. The count at the end makes sure enough of them were compared.
        const Primitive p = s.setup(t);
        if (p.opaque == Opacity::Absent)
            continue;
        ++accepted;
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            // 64-bit differences are needed because c multiplies them: about 5.1e8 times 2.6e8 is
            // some 1.3e17, far beyond 32 bits but well within 64.
            const int64_t dx = p.vx[j] - p.vx[i], dy = p.vy[j] - p.vy[i];
            // Edges that run upwards (left) or exactly rightwards (top) get 1 added. All terms are
            // integers, so this turns a value of 0, a centre exactly on the edge, into a pass of
            // the strict test and changes no other result.
            const int64_t bias = dy < 0 || (dy == 0 && dx > 0) ? 1 : 0;
            // The edge function at the centre of pixel (x, y) is dx * (256 y + 128 - vy) - dy *
            // (256 x + 128 - vx). Collecting the terms in x, y and the rest gives a, b and c.
            EXPECT_EQ(p.edges[i].a, -256 * dy) << t << i;
            EXPECT_EQ(p.edges[i].b, 256 * dx) << t << i;
            EXPECT_EQ(p.edges[i].c, dx * (128 - p.vy[i]) + dy * (p.vx[i] - 128) + bias) << t << i;
        }
        EXPECT_EQ(p.edges[3].a, 0);
        EXPECT_EQ(p.edges[3].b, 0);
        EXPECT_EQ(p.edges[3].c, 1);
        // The box: pixels whose centres the corners' extremes reach, inside the frame.
        const int64_t min_x = std::min({p.vx[0], p.vx[1], p.vx[2]});
        const int64_t max_x = std::max({p.vx[0], p.vx[1], p.vx[2]});
        const int64_t min_y = std::min({p.vy[0], p.vy[1], p.vy[2]});
        const int64_t max_y = std::max({p.vy[0], p.vy[1], p.vy[2]});
        // The negated shift rounds up, giving the first column whose centre is not left of min_x:
        // 128 gives 0 and 129 gives 1. The upper end rounds down and adds 1 to be exclusive: a
        // corner at 4.5 pixels is 1152, and (1152 - 128) >> 8 is 4, so the box ends at 5.
        EXPECT_EQ(p.bbox[0], std::max<int64_t>(-((128 - min_x) >> 8), 0)) << t;
        EXPECT_EQ(p.bbox[1], std::max<int64_t>(-((128 - min_y) >> 8), 0)) << t;
        EXPECT_EQ(p.bbox[2], std::min<int64_t>(((max_x - 128) >> 8) + 1, 1000000)) << t;
        EXPECT_EQ(p.bbox[3], std::min<int64_t>(((max_y - 128) >> 8) + 1, 1000000)) << t;
    }
    EXPECT_GT(accepted, 50);
}

// The second triangle lists the same points with the last two exchanged. Setup brings both to one
// winding, because the edge test takes the inside as positive, and so corner 1 of the record is
// not always corner 1 of the input.
TEST(SetupTriangle, BothWindingsCoverTheSamePixels) {
    Scene s;
    s.add_command(0);
    s.add_triangle({2.3f, 1.7f}, {13.1f, 4.2f}, {5.5f, 12.8f});
    s.add_triangle({2.3f, 1.7f}, {5.5f, 12.8f}, {13.1f, 4.2f});
    const Primitive ccw = s.setup(0);
    const Primitive cw = s.setup(1);
    ASSERT_NE(ccw.opaque, Opacity::Absent);
    ASSERT_NE(cw.opaque, Opacity::Absent);
    // Two empty sets would also be equal, so the size is checked first.
    EXPECT_GT(covered(ccw).size(), 30u);
    EXPECT_EQ(covered(ccw), covered(cw));
    // vx, vy follow the edges: corner 0 first, the others swapped for the second winding.
    EXPECT_EQ(cw.vx[0], ccw.vx[0]);
    EXPECT_EQ(cw.vx[1], ccw.vx[1]);
    EXPECT_EQ(cw.vx[2], ccw.vx[2]);
}

TEST(SetupTriangle, TrianglesSharingADiagonalCoverEachCentreOnce) {
    Scene s;
    s.add_command(0);
    // The diagonal from (0, 0) to (8, 8) runs through the pixel centres (k + 0.5, k + 0.5).
    s.add_triangle({0, 0}, {8, 0}, {8, 8});
    s.add_triangle({0, 0}, {8, 8}, {0, 8});
    // And the other diagonal, given in the other winding.
    s.add_triangle({16, 0}, {8, 8}, {16, 8});
    s.add_triangle({8, 0}, {8, 8}, {16, 0});
    // Each pair fills an 8 x 8 square, the first in columns 0 to 7 and the second in columns 8 to
    // 15. A count of 0 would be a gap along the diagonal, and 2 a pixel that gets blended twice.
    for (uint32_t first : {0u, 2u}) {
        const auto a = covered(s.setup(first));
        const auto b = covered(s.setup(first + 1));
        int x0 = first == 0 ? 0 : 8;
        for (int y = 0; y < 8; ++y)
            for (int x = x0; x < x0 + 8; ++x)
                EXPECT_EQ(a.count({x, y}) + b.count({x, y}), 1u) << x << "," << y;
    }
}

TEST(SetupTriangle, ClipsTheBoxByCommandClipLayerClipAndFrame) {
    Scene s;
    s.add_command(0);
    s.add_triangle({-100, -100}, {300, -100}, {-100, 300});
    // The clip runs from 10.5 to 14.5. Centres on its left side are kept and those on its right
    // side are not, so columns 10 to 13 remain and the box is 10 to 14.
    s.commands[0].clip_origin[0] = 10.5f;
    s.commands[0].clip_origin[1] = 0.0f;
    s.commands[0].clip_size[0] = 4.0f;
    s.commands[0].clip_size[1] = 1.0f;
    Primitive p = s.setup();
    ASSERT_NE(p.opaque, Opacity::Absent);
    EXPECT_EQ(p.bbox[0], 10);
    EXPECT_EQ(p.bbox[1], 0);
    EXPECT_EQ(p.bbox[2], 14);
    EXPECT_EQ(p.bbox[3], 1);

    // An origin of -1e30 with infinite size leaves the command clip open on all sides, so only the
    // layer clip and the frame act. The layer's top of -7 gives way to row 0 and its bottom of 100
    // to the frame height of 64.
    s.commands[0].clip_origin[0] = s.commands[0].clip_origin[1] = -1e30f;
    s.commands[0].clip_size[0] = s.commands[0].clip_size[1] = inf;
    s.clip_rect[0] = 3;
    s.clip_rect[1] = -7;
    s.clip_rect[2] = 20;
    s.clip_rect[3] = 100;
    p = s.setup();
    ASSERT_NE(p.opaque, Opacity::Absent);
    EXPECT_EQ(p.bbox[0], 3);
    EXPECT_EQ(p.bbox[1], 0);
    EXPECT_EQ(p.bbox[2], 20);
    EXPECT_EQ(p.bbox[3], 64);
}

TEST(SetupTriangle, CornersComeFromTheCommandOwningEachPosition) {
    // Layer position 1: corners at positions 1 and 2 belong to command 0, position 3 to command
    // 1, whose transform moves it 16 pixels right.
    Scene s;
    s.add_command(0);
    s.add_command(0);
    s.commands[0].first_index = 0;
    s.commands[1].first_index = 0;
    s.commands[1].transform[12] += 0.5f;
    s.commands[1].color_scale[0] = 0.5f;
    s.triangle_commands = {0, 1};
    // The vertices are (0, 0), (8, 0), (8, 8) and three more at (0, 0). Triangle 0 starts at
    // position 1 and so uses vertices 1, 2 and 3. Storing the vertex number as paint shows later
    // which vertex supplied it.
    for (float x : {0.f, 8.f, 8.f, 0.f, 0.f, 0.f}) {
        cbr_vertex v{};
        v.x = x;
        v.y = s.vertices[0].size() == 2 ? 8.f : 0.f;
        v.color[0] = 255;
        v.paint = static_cast<int32_t>(s.vertices[0].size());
        s.indices[0].push_back(static_cast<uint32_t>(s.vertices[0].size()));
        s.vertices[0].push_back(v);
    }
    s.first_index = 1;
    const Primitive p = s.setup();
    ASSERT_NE(p.opaque, Opacity::Absent);
    // Corners may belong to different commands, but the record has only one command and one paint:
    // both are those of corner 0.
    EXPECT_EQ(p.command, 0u);
    EXPECT_EQ(p.paint, 1u); // corner 0 is vertex 1
    // (8, 0), (8, 8) from command 0 and (16, 0) from command 1, whose colour scale halves red.
    EXPECT_EQ(p.vx[0], 8 * 256);
    EXPECT_EQ(p.vy[0], 0);
    // Corner 0 stays first, but setup may exchange the other two for the winding, so the test
    // first finds out which one is the shifted corner.
    const bool first_is_shifted = p.vx[1] == 16 * 256;
    EXPECT_EQ(p.vx[first_is_shifted ? 1 : 2], 16 * 256);
    EXPECT_EQ(p.vy[first_is_shifted ? 2 : 1], 8 * 256);
    EXPECT_NE(p.planes[PlaneR].dx, 0.0f);
}

// Value of plane i at pixel point (x, y).
float at(const Primitive& p, int i, float x, float y) {
    const Plane& pl = p.planes[i];
    // The planes are anchored at the primitive's origin, so c is the value there and the gradients
    // act on the distance from it.
    return pl.c + pl.dx * (x - p.origin[0]) + pl.dy * (y - p.origin[1]);
}

TEST(SetupTriangle, PlanesReproduceTheCornerAttributes) {
    Scene s;
    s.add_command(0);
    s.add_triangle({8, 8}, {40, 8}, {8, 40}, {255, 0, 0, 255});
    s.vertices[0][1].color[1] = 255;
    s.vertices[0][2].color[2] = 51;
    s.vertices[0][2].u = 3.0f;
    Primitive p = s.setup();
    ASSERT_NE(p.opaque, Opacity::Absent);
    EXPECT_EQ(p.perspective, 0);
    // The origin is corner 0, at (8, 8). Without perspective the q plane is the constant 1, so
    // attributes need no division.
    EXPECT_EQ(p.origin[0], 8.0f);
    EXPECT_EQ(p.origin[1], 8.0f);
    EXPECT_EQ(p.planes[PlaneQ].c, 1.0f);
    EXPECT_EQ(p.planes[PlaneQ].dx, 0.0f);
    const float px[3] = {8, 40, 8}, py[3] = {8, 8, 40};
    for (int k = 0; k < 3; ++k) {
        const cbr_vertex& v = s.vertices[0][static_cast<size_t>(k)];
        EXPECT_NEAR(at(p, PlaneU, px[k], py[k]), v.u, 1e-5) << k;
        EXPECT_NEAR(at(p, PlaneV, px[k], py[k]), v.v, 1e-5) << k;
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(at(p, PlaneR + ch, px[k], py[k]), v.color[ch] / 255.0f, 1e-6) << k;
    }

    // w growing with x: the planes hold attribute * q and the q plane is 1 / w.
    s.commands[0].transform[3] = 1.0f / 64.0f;
    p = s.setup();
    ASSERT_NE(p.opaque, Opacity::Absent);
    EXPECT_EQ(p.perspective, 1);
    EXPECT_EQ(p.paint_class, static_cast<uint8_t>(PaintClass::General));
    const float w[3] = {1 + 8 / 64.f, 1 + 40 / 64.f, 1 + 8 / 64.f};
    // Corner positions after the divide are the snapped ones; check the planes there.
    const float cx[3] = {static_cast<float>(p.vx[0]) / 256, static_cast<float>(p.vx[1]) / 256,
                         static_cast<float>(p.vx[2]) / 256};
    const float cy[3] = {static_cast<float>(p.vy[0]) / 256, static_cast<float>(p.vy[1]) / 256,
                         static_cast<float>(p.vy[2]) / 256};
    for (int k = 0; k < 3; ++k) {
        const cbr_vertex& v = s.vertices[0][static_cast<size_t>(k)];
        EXPECT_NEAR(at(p, PlaneQ, cx[k], cy[k]), 1.0f / w[k], 1e-5) << k;
        EXPECT_NEAR(at(p, PlaneU, cx[k], cy[k]), v.u / w[k], 1e-4) << k;
        EXPECT_NEAR(at(p, PlaneR, cx[k], cy[k]), (v.color[0] / 255.0f) / w[k], 1e-5) << k;
    }
}

// Every plane of a triangle with varying attributes, with and without perspective, is the
// written formula's rounded quotient (a NaN only as a NaN).
TEST(SetupTriangle, PlanesAreTheFormulaRoundedOnceForEveryAttribute) {
    for (const float w_slope : {0.0f, 1.0f / 64.0f}) {
        Scene s;
        s.add_command(0);
        s.add_triangle({8, 8}, {40, 12}, {12, 40}); // positive area: vx keeps this order
        s.commands[0].transform[3] = w_slope;
        s.commands[0].color_scale[2] = 0.75f;
        const uint8_t bytes[3][4] = {{255, 0, 9, 255}, {3, 128, 200, 17}, {90, 64, 0, 255}};
        // The values include a large one, a negative zero and a NaN. The NaN is v of corner 2, so
        // the v plane keeps a finite c, taken from corner 0, while both of its gradients become
        // NaN.
        const float uv[3][2] = {{0.25f, -3.0f}, {7.5f, 1e6f}, {-0.0f, nan}};
        for (size_t k = 0; k < 3; ++k) {
            cbr_vertex& v = s.vertices[0][k];
            v.u = uv[k][0];
            v.v = uv[k][1];
            for (size_t ch = 0; ch < 4; ++ch)
                v.color[ch] = bytes[k][ch];
        }
        const Primitive p = s.setup();
        ASSERT_NE(p.opaque, Opacity::Absent);
        ASSERT_EQ(p.perspective, w_slope != 0.0f ? 1 : 0);

        double x[3], y[3], q[3], f[PlaneCount][3];
        for (int k = 0; k < 3; ++k) {
            const cbr_vertex& v = s.vertices[0][static_cast<size_t>(k)];
            const float* m = s.commands[0].transform;
            // This sum is done in float and in this order on purpose: another grouping could round
            // differently and shift the expected bits. Only the later steps are done in double.
            const float w = (v.x * m[3] + v.y * m[7]) + m[15];
            x[k] = static_cast<double>(p.vx[k]) / 256.0;
            y[k] = static_cast<double>(p.vy[k]) / 256.0;
            q[k] = p.perspective ? 1.0 / static_cast<double>(w) : 1.0;
            f[PlaneU][k] = q[k] * static_cast<double>(v.u);
            f[PlaneV][k] = q[k] * static_cast<double>(v.v);
            for (int ch = 0; ch < 4; ++ch)
                f[PlaneR + ch][k] =
                    q[k] * static_cast<double>(s.commands[0].color_scale[ch] *
                                               (static_cast<float>(v.color[ch]) * shade::k255));
            f[PlaneQ][k] = q[k];
        }
        // The gradients solve d1 = dx * e1x + dy * e1y and d2 = dx * e2x + dy * e2y, where d1 and
        // d2 are the attribute's changes from corner 0. det is the determinant of that system,
        // twice the triangle's signed area.
        const double e1x = x[1] - x[0], e1y = y[1] - y[0];
        const double e2x = x[2] - x[0], e2y = y[2] - y[0];
        const double det = e1x * e2y - e1y * e2x;
        for (int i = 0; i < PlaneCount; ++i) {
            const double d1 = f[i][1] - f[i][0], d2 = f[i][2] - f[i][0];
            // The narrowing to float happens once, after the division, so a single rounding
            // separates each field from the double result.
            const float want[3] = {static_cast<float>(f[i][0]),
                                   static_cast<float>((e2y * d1 - e1y * d2) / det),
                                   static_cast<float>((e1x * d2 - e2x * d1) / det)};
            const float got[3] = {p.planes[i].c, p.planes[i].dx, p.planes[i].dy};
            for (int n = 0; n < 3; ++n) {
                // NaNs may differ in their bits and still be right, so only their being NaN is
                // compared.
                if (std::isnan(want[n]))
                    EXPECT_TRUE(std::isnan(got[n])) << "plane " << i << " field " << n;
                else
                    EXPECT_EQ(bits(got[n]), bits(want[n])) << "plane " << i << " field " << n;
            }
        }
    }
}

// Attributes equal on all three corners have zero gradients, computed without a division: the
// zero must still carry the sign the division gives, from the numerator's zeros and the winding.
TEST(SetupTriangle, ConstantAttributesGiveTheSignedZeroOfTheDivision) {
    // The second and fourth orders have a negative det. Even with all differences +0 the sign then
    // matters: for the second, dx is (0 * 0 - 32 * 0) / -1024, which is -0.
    const test::Point windings[][3] = {{{8, 8}, {40, 8}, {8, 40}},
                                       {{8, 8}, {8, 40}, {40, 8}},
                                       {{40, 40}, {8, 40}, {40, 8}},
                                       {{40, 40}, {40, 8}, {8, 40}}};
    for (const auto& corners : windings) {
        for (int signs = 0; signs < 8; ++signs) { // bit k: corner k's u is -0 and its v +0
            Scene s;
            const uint32_t command = s.add_command(0);
            s.add_triangle(corners[0], corners[1], corners[2], {0, 0, 255, 9});
            s.commands[command].color_scale[0] = -0.0f; // r = -0 on every corner
            s.commands[command].color_scale[1] = 0.0f;
            for (int k = 0; k < 3; ++k) {
                // Corner signs matter because -0 - +0 is -0, while the other three combinations
                // give +0. With signs = 2 and the first order, u has d1 = -0 and d2 = +0, so dx is
                // (32 * -0 - 0 * 0) / 1024 = -0 and dy is +0.
                s.vertices[0][static_cast<size_t>(k)].u = signs >> k & 1 ? -0.0f : 0.0f;
                s.vertices[0][static_cast<size_t>(k)].v = signs >> k & 1 ? 0.0f : -0.0f;
            }
            const Primitive p = s.setup();
            ASSERT_NE(p.opaque, Opacity::Absent);

            double x[3], y[3];
            for (int k = 0; k < 3; ++k) {
                x[k] = corners[k].x;
                y[k] = corners[k].y;
            }
            // The corners are used as given, not in the order of p.vx, so det keeps the sign of
            // the input winding.
            const double e1x = x[1] - x[0], e1y = y[1] - y[0];
            const double e2x = x[2] - x[0], e2y = y[2] - y[0];
            const double det = e1x * e2y - e1y * e2x;
            for (int i = 0; i < PlaneCount; ++i) {
                double f[3];
                for (int k = 0; k < 3; ++k) {
                    const cbr_vertex& v = s.vertices[0][static_cast<size_t>(k)];
                    // The four colour planes follow each other from PlaneR, so i - PlaneR is the
                    // channel.
                    const float scale = i >= PlaneR && i <= PlaneA
                                            ? s.commands[command].color_scale[i - PlaneR]
                                            : 1.0f;
                    const float value =
                        i == PlaneU   ? v.u
                        : i == PlaneV ? v.v
                        : i == PlaneQ
                            ? 1.0f
                            : scale * (static_cast<float>(v.color[i - PlaneR]) * shade::k255);
                    f[k] = value;
                }
                const double d1 = f[1] - f[0], d2 = f[2] - f[0];
                const auto dx = static_cast<float>((e2y * d1 - e1y * d2) / det);
                const auto dy = static_cast<float>((e1x * d2 - e2x * d1) / det);
                EXPECT_EQ(bits(p.planes[i].dx), bits(dx)) << i << " signs " << signs;
                EXPECT_EQ(bits(p.planes[i].dy), bits(dy)) << i << " signs " << signs;
            }
        }
    }
}
TEST(SetupTriangle, ClassifiesThePaint) {
    // Expected colours are built from the same float products that setup is held to, because the
    // comparison is by bits. The written order of the factors therefore matters too.
    const float k1 = 255.0f * shade::k255; // vertex byte 255 at scale 1
    const float c0 = 128.0f / 255.0f;
    static const uint8_t glyph[32] = {};
    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
        PaintClass paint_class;
        uint8_t opaque;
        float color[4];
        uint8_t varying = 0;
    };
    // Each case applies one change to the textured triangle. A constant colour survives a clip
    // shape or a partial region mask, but the primitive is then no longer opaque, since not all
    // its pixels are certain to be covered. A General primitive carries a colour of zeros. The
    // wrapping slot case relies on 32-bit addition: 0xFFFFFFFF + 1 is 0.
    const Case cases[] = {
        {"constant colour, opaque white texel",
         [](Scene&) {},
         PaintClass::ConstantColor,
         1,
         {k1, k1, k1, k1}},
        {"vertex alpha 250",
         [](Scene& s) {
             for (cbr_vertex& v : s.vertices[0])
                 v.color[3] = 250;
         },
         PaintClass::ConstantColor,
         0,
         {k1, k1, k1, 250.0f * shade::k255}},
        {"clip shape",
         [](Scene& s) { s.commands[0].clip_shape = 0; },
         PaintClass::ConstantColor,
         0,
         {k1, k1, k1, k1}},
        {"region mask",
         [](Scene& s) { s.region_mask = 1; },
         PaintClass::ConstantColor,
         0,
         {k1, k1, k1, k1}},
        {"slot plus offset past the slots: magenta",
         [](Scene& s) { s.slot_offset = 14; },
         PaintClass::ConstantColor,
         1,
         {k1 * k1, 0, k1 * k1, k1 * k1}},
        {"slot plus offset wraps to slot 0",
         [](Scene& s) { s.commands[0].texture_slot = 0xFFFFFFFFu, s.slot_offset = 1; },
         PaintClass::ConstantColor,
         1,
         {k1, k1, k1, k1}},
        {"texel colour times vertex colour",
         [](Scene& s) {
             // Static, because the texture refers to these bytes after the lambda has returned.
             static const uint8_t texel[4] = {255, 0, 255, 255};
             s.textures[0] = one_texel(texel);
             for (cbr_vertex& v : s.vertices[0])
                 v.color[2] = 51;
         },
         PaintClass::ConstantColor,
         1,
         {k1 * k1, 0, 51 * shade::k255 * k1, k1 * k1}},
        {"vertex colours vary",
         [](Scene& s) { s.vertices[0][1].color[1] = 0; },
         PaintClass::General,
         0,
         {0, 0, 0, 0}},
        {"texture of two texels",
         [](Scene& s) { s.textures[0] = one_texel(white, 0, 2); },
         PaintClass::General,
         0,
         {0, 0, 0, 0}},
        {"perspective",
         [](Scene& s) { s.commands[0].transform[3] = 0.001f; },
         PaintClass::General,
         0,
         {0, 0, 0, 0}},
        {"kind 2 glyph",
         [](Scene& s) {
             // A change of kind also changes the stream, so the indices and vertices have to be
             // copied to stream 2; left empty, it would get the triangle rejected. For this kind,
             // paint chooses the texture slot.
             s.commands[0].kind = 2;
             s.indices[2] = s.indices[0];
             s.vertices[2] = s.vertices[0];
             // u is in texture widths, so x / 32 on a texture 32 wide moves one texel per pixel,
             // in u only.
             for (cbr_vertex& v : s.vertices[2])
                 v.paint = 3, v.u = v.x / 32.0f;
             s.textures[3] = {glyph, 32, 1, 32, 1, 1, 0};
         },
         PaintClass::Glyph,
         1,
         {k1, k1, k1, k1}},
        {"kind 2 with a nearest-filtered texture",
         [](Scene& s) {
             s.commands[0].kind = 2;
             s.indices[2] = s.indices[0];
             s.vertices[2] = s.vertices[0];
             for (cbr_vertex& v : s.vertices[2])
                 v.paint = 3;
             s.textures[3] = {glyph, 32, 1, 32, 1, 0, 0};
         },
         PaintClass::General,
         0,
         {0, 0, 0, 0}},
        {"kind 2 with a four-channel texture",
         [](Scene& s) {
             s.commands[0].kind = 2;
             s.indices[2] = s.indices[0];
             s.vertices[2] = s.vertices[0];
             for (cbr_vertex& v : s.vertices[2])
                 v.paint = 0;
         },
         PaintClass::General,
         0,
         {0, 0, 0, 0}},
        {"kind 2 with slot 14",
         [](Scene& s) {
             s.commands[0].kind = 2;
             s.indices[2] = s.indices[0];
             s.vertices[2] = s.vertices[0];
             for (cbr_vertex& v : s.vertices[2])
                 v.paint = 14;
         },
         PaintClass::General,
         0,
         {0, 0, 0, 0}},
        {"kind 2 with a clip shape",
         [](Scene& s) {
             s.commands[0].kind = 2;
             s.commands[0].clip_shape = 0;
             s.indices[2] = s.indices[0];
             s.vertices[2] = s.vertices[0];
             for (cbr_vertex& v : s.vertices[2])
                 v.paint = 3;
             s.textures[3] = {glyph, 32, 1, 32, 1, 1, 0};
         },
         PaintClass::General,
         0,
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Scene s = textured_triangle();
        c.change(s);
        const Primitive p = s.setup();
        ASSERT_NE(p.opaque, Opacity::Absent) << c.name;
        EXPECT_EQ(p.paint_class, static_cast<uint8_t>(c.paint_class)) << c.name;
        EXPECT_EQ(static_cast<int>(p.opaque), c.opaque) << c.name;
        EXPECT_EQ(p.varying_paint, c.varying) << c.name;
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(bits(p.color[ch]), bits(c.color[ch])) << c.name << " channel " << ch;
        // The ramp lies around 128 / 255, reaching 0.03125 to either side at this step. Its two
        // ends are compared exactly, not within a tolerance.
        if (c.paint_class == PaintClass::Glyph) {
            // du/dx = 1/32 on a texture 32 wide: half a texel's ramp is 1/32.
            EXPECT_EQ(p.limits.ramp.lo, c0 - 0.03125f) << c.name;
            EXPECT_EQ(p.limits.ramp.hi, 0.03125f + c0) << c.name;
        } else {
            EXPECT_EQ(p.limits.shape.inner, 0.0f) << c.name;
            EXPECT_EQ(p.limits.shape.outer, 0.0f) << c.name;
        }
        EXPECT_EQ(p.limits.shape.shadow, inf) << c.name;
        EXPECT_EQ(p.limits.shape.step, 0.0f) << c.name;
    }
}

// A short name for writing float operands among the integer words of a shape program.
uint32_t f(float x) {
    return bits(x);
}

// Setup forms a Glyph primitive's ramp once from the u and v gradients; the general text path
// forms it per lane from the lanes' differences. Where the two steps are equal, the Glyph rows
// draw exactly what the general path draws.
TEST(SetupTriangle, GlyphRowsDrawWhatTheGeneralTextPathDraws) {
    std::array<uint8_t, 32> ramp{};
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>(i % 8 * 36); // 0 to 252 every 8 texels
    for (const float texels_per_pixel : {0.25f, 1.0f, 3.0f}) {
        Scene s;
        s.add_command(2);
        const std::array<uint8_t, 4> colour = {200, 100, 50, 255};
        // The two triangles share the diagonal from (4, 4) to (60, 60), so slanted edges on either
        // side are drawn, not only full rows.
        s.add_triangle({4, 4}, {60, 4}, {60, 60}, colour, 3);
        s.add_triangle({4, 4}, {60, 60}, {4, 60}, colour, 3);
        // u in texture widths: a step of texels_per_pixel texels along x, exact in floats.
        for (cbr_vertex& v : s.vertices[2]) {
            v.u = v.x * texels_per_pixel / 32.0f;
            v.v = 0.5f;
        }
        s.textures[3] = {ramp.data(), 32, 1, 32, 1, 1, 0};
        for (uint32_t t = 0; t < 2; ++t) {
            const Primitive glyph = s.setup(t);
            ASSERT_EQ(glyph.paint_class, static_cast<uint8_t>(PaintClass::Glyph));
            // Only the class is changed, so both draws get identical edges, planes and ramp, and a
            // difference in the pixels can come only from the path taken.
            Primitive general = glyph;
            general.paint_class = static_cast<uint8_t>(PaintClass::General);
            // The 64 x 64 frame is a single tile of 4096 pixels. Both buffers start from the same
            // translucent colour, so blending with what is already there is compared too.
            std::array<uint32_t, 4096> by_rows, by_general;
            by_rows.fill(0x80402010u);
            by_general.fill(0x80402010u);
            draw_primitive(s.frame(), glyph, by_rows.data(), 0, 0);
            draw_primitive(s.frame(), general, by_general.data(), 0, 0);
            EXPECT_EQ(by_rows, by_general) << texels_per_pixel << " texels per pixel";
            // Without this, two paths that both drew nothing would count as equal.
            EXPECT_TRUE(std::any_of(by_rows.begin(), by_rows.end(),
                                    [](uint32_t p) { return p != 0x80402010u; }));
        }
    }
}

TEST(SetupTriangle, ClassifiesShapeProgramsWithTheConstantPaintTest) {
    constexpr uint32_t red = 0xFF0000FFu;
    const std::vector<uint32_t> fill = {2, 2, 1, f(4.0f), 300, red};
    const std::vector<uint32_t> gradient = {2,           7,    1,    f(4.0f), 304, red,
                                            0xFF00FF00u, f(0), f(0), f(0),    f(8)};
    struct Case {
        const char* name;
        std::vector<uint32_t> program;
        int32_t paint;
        float u_scale;
        PaintClass paint_class;
        uint8_t varying;
        uint8_t opaque;
    };
    // A ConstantPaint primitive may still have a colour that varies, as the gradient does;
    // varying_paint tells the two apart. The refused programs are not rejected triangles: they
    // still draw, as General. The last case starts at word 100 of a program of 6 words.
    const Case cases[] = {
        {"fill", fill, 0, 1.0f, PaintClass::ConstantPaint, 0, 1},
        {"gradient", gradient, 0, 1.0f, PaintClass::ConstantPaint, 1, 0},
        {"negative paint", fill, -1, 1.0f, PaintClass::General, 0, 0},
        {"u constant: the test refuses", fill, 0, 0.0f, PaintClass::General, 0, 0},
        {"program past the words", fill, 100, 1.0f, PaintClass::General, 0, 0},
    };
    for (const Case& c : cases) {
        Scene s;
        s.program = c.program;
        s.add_command(1);
        s.add_triangle({8, 8}, {40, 8}, {8, 40}, {255, 255, 255, 128}, c.paint);
        // A scale of 0 makes u the same at all corners, so the triangle has no u gradient.
        for (cbr_vertex& v : s.vertices[1])
            v.u *= c.u_scale;
        const Primitive p = s.setup();
        ASSERT_NE(p.opaque, Opacity::Absent) << c.name;
        EXPECT_EQ(p.paint_class, static_cast<uint8_t>(c.paint_class)) << c.name;
        EXPECT_EQ(p.varying_paint, c.varying) << c.name;
        if (c.paint_class != PaintClass::ConstantPaint)
            continue;
        const shade::WordArray words{s.program.data(), s.program.size()};
        // The arguments 1, 0, 0, 1 are the gradients of u = x and v = y, which this triangle has.
        // Calling the test directly gives the paint before the vertex colour is multiplied in.
        const shade::ConstantPaint want = shade::paint_is_constant(words, 0, 1, 0, 0, 1);
        const float k[4] = {255 * shade::k255, 255 * shade::k255, 255 * shade::k255,
                            128 * shade::k255};
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(bits(p.color[ch]), bits(k[ch] * want.color[ch])) << c.name;
        }
        const ShapeLimits& l = p.limits.shape;
        const float limits[4] = {l.inner, l.outer, l.shadow, l.step};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(bits(limits[i]), bits(want.limits[i])) << c.name;
        // Alpha 128 from the vertex is not opaque; the fill is otherwise opaque.
        EXPECT_EQ(p.opaque, Opacity::Translucent) << c.name;
        // With the vertex alpha at 255 the program alone decides: the fill becomes opaque and the
        // gradient stays translucent.
        for (cbr_vertex& v : s.vertices[1])
            v.color[3] = 255;
        EXPECT_EQ(static_cast<int>(s.setup().opaque), c.opaque) << c.name;
    }
}

TEST(TextureIsConstant, OneTexelGivesItsColourAnyOtherSizeNone) {
    const uint8_t texel[8] = {255, 128, 0, 64, 1, 2, 3, 4};
    ConstantTexture t = texture_is_constant(one_texel(texel));
    ASSERT_TRUE(t.constant);
    EXPECT_EQ(t.color[0], 255 * shade::k255);
    EXPECT_EQ(t.color[1], 128 * shade::k255);
    EXPECT_EQ(t.color[2], 0.0f);
    EXPECT_EQ(t.color[3], 64 * shade::k255);

    t = texture_is_constant(one_texel(texel, 1)); // one channel reads as red, alpha 1
    ASSERT_TRUE(t.constant);
    EXPECT_EQ(t.color[0], 255 * shade::k255);
    EXPECT_EQ(t.color[1], 0.0f);
    EXPECT_EQ(t.color[3], 1.0f);

    // The size alone decides. Two equal white texels are refused as well, as the two-texel case of
    // ClassifiesThePaint shows.
    EXPECT_FALSE(texture_is_constant(one_texel(texel, 0, 2, 1)).constant);
    EXPECT_FALSE(texture_is_constant(one_texel(texel, 0, 1, 2)).constant);
}

// A memo hands a corner to the next triangle only for the same vertex under the same command of
// the same layer: here one vertex triple is reached through two commands of one layer, and
// through a second layer whose command 0 is the first layer's command 1.
TEST(SetupTriangle, MemoReusesACornerOnlyForTheSameVertexCommandAndLayer) {
    Scene scene;
    scene.add_command(0);
    scene.add_triangle({8, 8}, {40, 8}, {8, 40}, {200, 100, 50, 255});
    scene.add_triangle({8, 8}, {8, 40}, {40, 40}, {200, 100, 50, 255});
    scene.add_command(0);
    scene.commands[1].first_index = 6;        // positions 6 to 8 are vertices 0 to 2 again
    scene.commands[1].transform[12] += 0.25f; // 8 pixels to the right on a 64-wide frame
    scene.commands[1].color_scale[0] = 0.5f;
    scene.triangle_commands.push_back(1);
    const FrameState& one = scene.frame();
    // Both layers start as copies and still refer to the scene's arrays, so the scene must not be
    // changed from here on.
    LayerState layers[2] = {scene.state, scene.state};
    layers[1].commands = scene.state.commands.subspan(1);
    layers[1].first_index = 6;
    // Entries are looked up by index position / 3. Layer 1 starts at position 6, so its triangle 0
    // reads entry 2, and three entries are needed although the first two are not used.
    const std::vector<uint32_t> second_commands = {0, 0, 0};
    layers[1].triangle_commands = second_commands;
    const FrameState frame{layers, 2, one.width, one.height, one.tiles_x, one.tiles_y};

    SetupMemo memo;
    // Triangle 0 and triangle 2 of layer 0 read the same vertices under different commands, and
    // triangle 0 of layer 1 reads them under another command 0. Going from {0, 0} to {1, 0} would
    // return unshifted corners if the memo compared only vertex and command number.
    const std::pair<uint32_t, uint32_t> run[] = {{0, 0}, {0, 1}, {0, 2}, {0, 0}, {1, 0},
                                                 {0, 0}, {1, 0}, {0, 2}, {0, 1}};
    for (const auto& [layer, t] : run) {
        const Primitive alone = setup_triangle(frame, layer, t);
        // The memo lives through the whole run, so each call meets what earlier triangles left in
        // it, while the call without a memo computes everything anew.
        const Primitive remembered = setup_triangle(frame, layer, t, &memo);
        ASSERT_NE(alone.opaque, Opacity::Absent) << layer << ", " << t;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(remembered.vx[k], alone.vx[k]) << layer << ", " << t;
            EXPECT_EQ(remembered.vy[k], alone.vy[k]) << layer << ", " << t;
        }
        for (int i = 0; i < PlaneCount; ++i) {
            EXPECT_EQ(bits(remembered.planes[i].c), bits(alone.planes[i].c)) << i;
            EXPECT_EQ(bits(remembered.planes[i].dx), bits(alone.planes[i].dx)) << i;
            EXPECT_EQ(bits(remembered.planes[i].dy), bits(alone.planes[i].dy)) << i;
        }
    }
    // The second command's triangle is the first one moved right, with half the red.
    const Primitive moved = setup_triangle(frame, 0, 2);
    EXPECT_EQ(moved.vx[0], setup_triangle(frame, 0, 0).vx[0] + 8 * 256);
    EXPECT_EQ(setup_triangle(frame, 1, 0).vx[0], moved.vx[0]);
    EXPECT_EQ(moved.planes[PlaneR].c, 0.5f * (200.0f * shade::k255));
}

// Layers that share their commands differ in textures and slot offset, and commands in clip: the
// memo keeps each layer's verdict and each command's clip.
TEST(SetupTriangle, MemoGivesEachLayerItsTextureAndEachCommandItsClip) {
    const uint8_t red[4] = {255, 0, 0, 255};
    Scene scene;
    scene.textures[0] = one_texel(white);
    scene.textures[1] = one_texel(red);
    scene.add_command(0);
    scene.add_triangle({1, 1}, {30, 1}, {1, 30});
    scene.add_command(0);
    scene.commands[1].clip_origin[0] = 10.0f; // columns from 10 on
    scene.add_triangle({1, 1}, {30, 1}, {1, 30});
    const FrameState& one = scene.frame();
    LayerState layers[2] = {scene.state, scene.state};
    // Both commands use slot 0, so the offset alone turns white into red for layer 1.
    layers[1].slot_offset = 1; // the red texel
    const FrameState frame{layers, 2, one.width, one.height, one.tiles_x, one.tiles_y};

    SetupMemo memo;
    // The run changes layer and command separately and then both at once, and returns to pairs
    // seen before, so a verdict or clip left from the previous triangle would show.
    const std::pair<uint32_t, uint32_t> run[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 1}};
    for (const auto& [layer, t] : run) {
        const Primitive alone = setup_triangle(frame, layer, t);
        const Primitive remembered = setup_triangle(frame, layer, t, &memo);
        ASSERT_NE(alone.opaque, Opacity::Absent) << layer << ", " << t;
        // Green tells the layers apart, as white has it and red does not. The left side of the box
        // tells the commands apart: the corner at x = 1 gives column 1, the clip gives column 10.
        EXPECT_EQ(remembered.color[1], layer == 0 ? 1.0f : 0.0f) << layer << ", " << t;
        EXPECT_EQ(remembered.color[1], alone.color[1]) << layer << ", " << t;
        EXPECT_EQ(remembered.bbox[0], t == 0 ? 1 : 10) << layer << ", " << t;
        EXPECT_EQ(std::memcmp(remembered.bbox, alone.bbox, sizeof alone.bbox), 0);
    }
}

TEST(SetupTriangle, TextureMemoGivesTheVerdictOfEachTriangleOwnTexture) {
    // Kind-0 commands on a white texel, a 2 x 1 texture (not constant) and a red texel, in a run
    // that returns to a texture asked about before.
    const uint8_t red[4] = {255, 0, 0, 255};
    const uint8_t wide[8] = {255, 255, 255, 255, 0, 0, 0, 255};
    Scene scene;
    scene.textures[0] = one_texel(white);
    scene.textures[1] = one_texel(wide, 0, 2, 1);
    scene.textures[2] = one_texel(red);
    // Slot 0 comes twice in a row and again after two other textures. Slot 20 is past the texture
    // slots and gives the default magenta. Each triangle has its own command, so the same texture
    // is also reached through different commands.
    for (uint32_t slot : {0u, 0u, 1u, 2u, 0u, 2u, 20u}) {
        scene.add_command(0);
        scene.commands.back().texture_slot = slot;
        scene.add_triangle({1, 1}, {9, 1}, {1, 9});
    }
    SetupMemo memo;
    for (uint32_t t = 0; t < scene.triangle_count(); ++t) {
        // The answer without the memo is the reference, so the test holds for constant and varying
        // textures alike.
        const Primitive alone = scene.setup(t);
        const Primitive remembered = setup_triangle(scene.frame(), 0, t, &memo);
        EXPECT_EQ(remembered.paint_class, alone.paint_class) << t;
        EXPECT_EQ(remembered.opaque, alone.opaque) << t;
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(remembered.color[ch], alone.color[ch]) << t << ", channel " << ch;
    }
    // Red and the default magenta differ in green and blue from white.
    EXPECT_EQ(setup_triangle(scene.frame(), 0, 3, &memo).color[1], 0.0f);
    EXPECT_EQ(setup_triangle(scene.frame(), 0, 2, &memo).paint_class,
              static_cast<uint8_t>(PaintClass::General));
}

// A layer whose index positions start at 1 takes each corner's command on its own; one starting
// at 0 takes a triangle's three corners together. Both give the same record, or both none.
TEST(SetupTriangle, CornersPlacedTogetherOrOneByOneGiveTheSameRecord) {
    std::mt19937 random(5);
    auto pick = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    auto point = [&] { return test::Point{pick(-24.0f, 90.0f), pick(-24.0f, 90.0f)}; };
    int accepted = 0, perspective = 0;
    for (int n = 0; n < 600; ++n) {
        Scene together;
        together.add_command(n % 3);
        together.add_triangle(point(), point(), point(), {200, 100, 50, 255}, n % 5);
        cbr_draw_cmd& cmd = together.commands[0];
        // w is 1 plus x and y terms of up to 0.02 per pixel. At (90, 90) it can fall to 1 - 1.8 -
        // 1.8 = -2.6, so some triangles are rejected, and both layouts have to agree on that too.
        if (n % 4 == 1) // perspective, some corners behind the eye
            cmd.transform[3] = pick(-0.02f, 0.02f), cmd.transform[7] = pick(-0.02f, 0.02f);
        if (n % 7 == 3)
            cmd.transform[15] = pick(-0.5f, 2.0f);
        if (n % 9 == 4) // snapped positions beyond 2^28
            cmd.transform[0] *= 1e5f;
        cmd.color_scale[1] = pick(0.0f, 1.5f);
        for (cbr_vertex& v : together.vertices[Scene::stream(cmd.kind)]) {
            v.u = pick(-2.0f, 2.0f);
            if (n % 2 == 0) // otherwise one colour over the triangle
                for (uint8_t& ch : v.color)
                    ch = static_cast<uint8_t>(random());
        }
        // The copy is made after all random changes, so both scenes hold the same triangle. Its
        // frame() refers to the copy's own vectors.
        Scene apart = together;
        // Moving the layer and the command by one position each leaves the offsets at 0 to 2. The
        // corners now sit at positions 1, 2 and 3, and position 3 belongs to the next entry of
        // triangle_commands, which is why one is added below.
        apart.first_index = 1;
        apart.commands[0].first_index += 1;
        apart.triangle_commands.push_back(0); // positions 3 to 5
        apart.index_count = 3;
        const Primitive a = together.setup();
        const Primitive b = apart.setup();
        ASSERT_EQ(a.opaque == Opacity::Absent, b.opaque == Opacity::Absent) << n;
        if (a.opaque == Opacity::Absent)
            continue;
        ++accepted;
        perspective += a.perspective;
        // Every field up to the flags: the record has no padding before its end.
        EXPECT_EQ(std::memcmp(&a, &b, offsetof(Primitive, clip_named) + 1), 0) << n;
    }
    EXPECT_GT(accepted, 200);
    EXPECT_GT(perspective, 20);
}

// Two triangles of one command with u = x, v = y and one colour.
Scene pair(test::Point a0, test::Point a1, test::Point a2, test::Point b0, test::Point b1,
           test::Point b2) {
    Scene s;
    s.add_command(1);
    // The program starts at word 0, which is the paint that both triangles use by default.
    // Vertices 0 to 2 belong to the first triangle and 3 to 5 to the second.
    s.program = {2, 2, 1, f(4.0f), 300, 0xFF0000FFu};
    s.add_triangle(a0, a1, a2);
    s.add_triangle(b0, b1, b2);
    return s;
}

// Whether merge_into makes a copy of a the quad of a and b; a refused pair must leave the copy
// as it was.
bool merges(const Primitive& a, const Primitive& b) {
    // merge_into changes its first argument, so it works on a copy and the caller's record can be
    // used again.
    Primitive quad = a;
    if (merge_into(quad, b))
        return true;
    EXPECT_EQ(std::memcmp(&quad, &a, sizeof a), 0) << "a refused merge changed the primitive";
    return false;
}

TEST(MergeQuad, JoinsTwoTrianglesOfOneConvexQuad) {
    // The second triangle starts at another corner, so its planes are compared at A's origin.
    Scene s = pair({0, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}, {0, 0});
    const Primitive a = s.setup(0);
    const Primitive b = s.setup(1);
    ASSERT_EQ(a.paint_class, static_cast<uint8_t>(PaintClass::ConstantPaint));
    Primitive q = a;
    ASSERT_TRUE(merge_into(q, b));
    EXPECT_EQ(q.merged, 1);
    EXPECT_EQ(q.bbox[0], 0);
    EXPECT_EQ(q.bbox[1], 0);
    EXPECT_EQ(q.bbox[2], 10);
    EXPECT_EQ(q.bbox[3], 10);
    // The quad keeps the first triangle's corners and origin, because its planes are anchored
    // there.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(q.vx[i], a.vx[i]);
        EXPECT_EQ(q.vy[i], a.vy[i]);
    }
    EXPECT_EQ(q.origin[0], a.origin[0]);
    EXPECT_EQ(q.opaque, a.opaque);

    // The quad covers what both triangles covered, the diagonal's centres once.
    auto want = covered(a);
    const auto from_b = covered(b);
    // insert reports false for a pixel already present, so this also proves that the two triangles
    // do not overlap.
    for (const auto& px : from_b)
        EXPECT_TRUE(want.insert(px).second);
    EXPECT_EQ(want.size(), 100u);
    EXPECT_EQ(covered(q), want);
    // With a's corners rotated, the corner it does not share is each of its three in turn.
    const test::Point square[3] = {{0, 0}, {10, 0}, {10, 10}};
    for (int r = 0; r < 3; ++r) {
        // The shared corners are (0, 0) and (10, 10). The third one, (10, 0), is at index 1 for r
        // = 0, index 0 for r = 1 and index 2 for r = 2.
        Scene turned =
            pair(square[r], square[(r + 1) % 3], square[(r + 2) % 3], {10, 10}, {0, 10}, {0, 0});
        const Primitive ta = turned.setup(0);
        const Primitive tb = turned.setup(1);
        Primitive tq = ta;
        ASSERT_TRUE(merge_into(tq, tb)) << r;
        auto both = covered(ta);
        for (const auto& px : covered(tb))
            both.insert(px);
        EXPECT_EQ(covered(tq), both) << r;
    }
    // Corners 0 apart by (20, 10): both gradients of each plane count in taking it at A's origin.
    Scene wide = pair({0, 0}, {20, 0}, {20, 10}, {20, 10}, {0, 10}, {0, 0});
    // The second triangle's corner 0 is (20, 10), where u is 20. Carried back to (0, 0) it is 20 -
    // 20 * 1 = 0, the first triangle's c; leaving out either gradient would break the match for u
    // or v.
    Primitive wide_quad = wide.setup(0);
    EXPECT_TRUE(merge_into(wide_quad, wide.setup(1)));

    // The quad's corners are (10,10), (0,10), (0,0), (10,0): its first edge runs left along
    // the bottom, so it is horizontal with the inside above it.
    EXPECT_EQ(q.edges[0].a, 0);
    EXPECT_LT(q.edges[0].b, 0);
    // A quad is never merged again, and the refusal leaves it untouched.
    EXPECT_FALSE(merges(q, b));
    // Nor is a primitive merged with nothing.
    Primitive none{};
    none.opaque = Opacity::Absent;
    EXPECT_FALSE(merges(a, none));
    EXPECT_FALSE(merges(none, b));
}

TEST(MergeQuad, RefusesPairsThatAreNotOneQuadWithOnePaint) {
    struct Case {
        const char* name;
        std::function<Scene()> make;
    };
    const Case cases[] = {
        {"non-convex",
         [] {
             // (7, 3) lies on the same side of the shared diagonal as (10, 0), so the triangles
             // overlap instead of forming a quad.
             return pair({0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {7, 3});
         }},
        {"three corners collinear",
         [] {
             // (-10, 0), (0, 0) and (10, 0) lie on one line, so the outline has a straight angle
             // at (0, 0). The pair is refused even though the triangles do not overlap.
             return pair({0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {-10, 0});
         }},
        {"one shared corner",
         [] {
             return pair({0, 0}, {10, 0}, {10, 10}, {10, 10}, {20, 10}, {10, 20});
         }},
        {"the same triangle twice",
         [] {
             // All three corners match, so there is no fourth corner to build a quad from.
             return pair({0, 0}, {10, 0}, {10, 10}, {10, 0}, {10, 10}, {0, 0});
         }},
        {"no shared corner",
         [] {
             return pair({0, 0}, {10, 0}, {10, 10}, {1, 1}, {11, 11}, {1, 11});
         }},
        {"colour differs",
         [] {
             Scene s = pair({0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {0, 10});
             for (size_t i = 3; i < 6; ++i)
                 s.vertices[1][i].color[0] = 200;
             return s;
         }},
        {"u plane differs",
         [] {
             // Adding 0.01 to v at all three corners moves the plane's constant and leaves its
             // gradients as they were, so the constant has to be compared too.
             Scene s = pair({0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {0, 10});
             for (size_t i = 3; i < 6; ++i)
                 s.vertices[1][i].v += 0.01f;
             return s;
         }},
        {"paint differs",
         [] {
             Scene s = pair({0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {0, 10});
             // The second copy starts at word 6 and paints the same red. The refusal rests on the
             // paint number, not on what the program draws.
             s.program.insert(s.program.end(), {2, 2, 1, f(4.0f), 300, 0xFF0000FFu});
             for (size_t i = 3; i < 6; ++i)
                 s.vertices[1][i].paint = 6;
             return s;
         }},
        {"command differs",
         [] {
             Scene s = pair({0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {0, 10});
             // The new command is identical to the first, so the corners resolve as before and
             // only the command number differs.
             s.commands.push_back(s.commands[0]);
             s.triangle_commands[1] = 1;
             return s;
         }},
    };
    {
        // The layout used by the last four cases merges when nothing is changed, so their refusals
        // come from the one difference each adds.
        Scene s = pair({0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {0, 10});
        ASSERT_TRUE(merges(s.setup(0), s.setup(1)));
    }
    for (const Case& c : cases) {
        Scene s = c.make();
        const Primitive a = s.setup(0);
        const Primitive b = s.setup(1);
        // Both triangles have to be drawable alone, since a pair with an absent member is refused
        // for that reason only.
        ASSERT_NE(a.opaque, Opacity::Absent) << c.name;
        ASSERT_NE(b.opaque, Opacity::Absent) << c.name;
        EXPECT_FALSE(merges(a, b)) << c.name;
    }
}

TEST(MergeQuad, ToleratesRoundingInThePlanesButNotNaN) {
    Scene s = pair({0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {0, 10});
    Primitive a = s.setup(0);
    Primitive b = s.setup(1);
    // The next float above 1 is about 1.2e-7 away, far inside the tolerance of (1 + 1) * 1e-5 =
    // 2e-5. The 1.0001 below is 1e-4 away and outside it.
    b.planes[PlaneU].dx = std::nextafter(b.planes[PlaneU].dx, 2.0f);
    EXPECT_TRUE(merges(a, b));
    b.planes[PlaneU].dx = 1.0001f;
    EXPECT_FALSE(merges(a, b));
    b = s.setup(1);
    // Even NaN on both sides is refused, as no comparison with NaN can show that two planes agree.
    a.planes[PlaneV].c = nan;
    b.planes[PlaneV].c = nan;
    EXPECT_FALSE(merges(a, b));
    // The q plane is not compared.
    a = s.setup(0);
    b = s.setup(1);
    b.planes[PlaneQ].c = 5.0f;
    EXPECT_TRUE(merges(a, b));

    // Every field of every compared plane counts, on either side, with the tolerance relative
    // to the larger magnitude. Both corners 0 lie at (0, 0), so c is compared as it is.
    ASSERT_EQ(a.origin[0], b.origin[0]);
    ASSERT_EQ(a.origin[1], b.origin[1]);
    float Plane::*const fields[] = {&Plane::c, &Plane::dx, &Plane::dy};
    for (int i = PlaneU; i <= PlaneA; ++i) {
        for (float Plane::*field : fields) {
            for (const bool on_a : {false, true}) {
                a = s.setup(0);
                b = s.setup(1);
                // Both sides get the same large value first, so the later change of one side is
                // the only difference. As the origins coincide, even a gradient of 1000 adds
                // nothing to c.
                a.planes[i].*field = 1000.0f;
                b.planes[i].*field = 1000.0f;
                EXPECT_TRUE(merges(a, b)) << i << on_a;
                float& value = (on_a ? a : b).planes[i].*field;
                value = 1000.005f; // within (1000.005 + 1) * 1e-5
                EXPECT_TRUE(merges(a, b)) << i << on_a;
                // The difference of 0.02 is about twice the allowed (1000.02 + 1) * 1e-5 = 0.01.
                value = 1000.02f;
                EXPECT_FALSE(merges(a, b)) << i << on_a;
                value = nan;
                EXPECT_FALSE(merges(a, b)) << i << on_a;
            }
        }
    }
}

} // namespace
} // namespace cobrin
