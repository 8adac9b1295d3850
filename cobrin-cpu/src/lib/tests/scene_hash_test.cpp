// The benchmark scenes render to pinned bytes on every thread count, so that a speed-up that
// changes a single output byte fails here.
#include "scenes.h"

#include "cobrin_cpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using cobrin::bench::SceneKind;

struct PinnedScene {
    const char* name;
    SceneKind kind;
    // One hash for each byte order and none per thread count: output that varies with the number
    // of threads can't match.
    uint64_t rgba_hash, bgra_hash;
};

// "S4 clear only" pins the same value twice, as its output doesn't change with the byte order.
constexpr PinnedScene pinned[] = {
    {"S1 translucent rectangles", SceneKind::translucent_rects, 14413182225152462128u,
     18416569942815746548u},
    {"S2 opaque rectangles", SceneKind::opaque_rects, 11959114863607478224u, 938935564935048352u},
    {"S3 rounded boxes", SceneKind::rounded_boxes, 2355547912245900561u, 6227663227173103897u},
    {"S4 clear only", SceneKind::clear_only, 907901122701148965u, 907901122701148965u},
    {"S5 small opaque rectangles", SceneKind::small_rects, 310519029719846937u,
     6645195317939323701u},
};

TEST(SceneHash, EveryThreadCountRendersThePinnedBytes) {
    for (const PinnedScene& scene : pinned) {
        const cobrin::bench::SceneFrame frame(scene.kind);
        for (int32_t threads : {1, 4, 8}) {
            // One context renders both byte orders, so the second render also runs on a context
            // that has been used.
            cbr_context* context = cbr_create(threads);
            for (int32_t bgra : {0, 1}) {
                // Refilled for each render, so pixels a render leaves unwritten can't pass on the
                // previous one's bytes. Starting from size_t{4} keeps the product out of 32-bit
                // arithmetic.
                std::vector<uint8_t> pixels(size_t{4} * frame.frame.width * frame.frame.height,
                                            0x5A);
                ASSERT_EQ(
                    cbr_render(context, &frame.frame, pixels.data(), 4 * frame.frame.width, bgra),
                    1);
                // A mismatch doesn't stop the loops: one run reports every differing combination
                // out of 5 x 3 x 2 = 30.
                EXPECT_EQ(cobrin::bench::frame_hash(pixels),
                          bgra ? scene.bgra_hash : scene.rgba_hash)
                    << scene.name << ", " << threads << " threads, bgra " << bgra;
            }
            cbr_destroy(context);
        }
    }
}

} // namespace
