// cbr_create, cbr_render, cbr_thread_count and cbr_destroy as a host calls them.
#include "raw_records.h"

#include "cobrin_cpu.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

// Defined in c_host.c. It creates and destroys its own context and returns the result of
// cbr_render.
extern "C" int32_t c_host_render_clear(int32_t threads, uint8_t* pixels, int32_t width,
                                       int32_t height, int32_t stride, uint32_t clear_color);

namespace cobrin::test {
namespace {

constexpr uint8_t noise = 0x5C;

// A pixel buffer with a margin of noise before, after and to the right of every row, so that a
// write outside the frame shows.
struct PixelBuffer {
    // The default padding of 12 bytes makes the stride of an 8 pixel row 44: bytes 0 to 31 are
    // pixels and 32 to 43 must stay noise.
    int32_t width, height, stride;
    std::vector<uint8_t> bytes;
    static constexpr int32_t margin = 64;

    PixelBuffer(int32_t w, int32_t h, int32_t padding = 12)
        : width(w), height(h), stride(w * 4 + padding),
          bytes(static_cast<size_t>(margin * 2 + stride * h), noise) {}

    uint8_t* first_row() { return bytes.data() + margin; }
    uint8_t* pixel(int32_t x, int32_t y) { return first_row() + y * stride + x * 4; }
    // Takes an offset into bytes, margin included. For a width of 8, offset 64 + 44 + 31 is the
    // last byte of row 1 and inside, while the next one is padding and outside.
    bool in_frame(size_t offset) const {
        if (offset < size_t{margin} || offset >= size_t{margin} + size_t(stride) * height)
            return false;
        return (offset - margin) % stride < size_t(width) * 4;
    }
    // Neighbouring bytes of a row differ by 7 and the first and third channels of a pixel by 14,
    // so a swapped channel or a shifted row changes the buffer. The padding keeps its noise.
    void fill_frame_with_pattern() {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width * 4; ++x)
                first_row()[y * stride + x] = static_cast<uint8_t>(x * 7 + y * 13 + 1);
    }
};

// Destroys the context at the end of the scope, also when a failed ASSERT leaves the test early.
struct Context {
    cbr_context* context;
    explicit Context(int32_t threads) : context(cbr_create(threads)) {}
    ~Context() { cbr_destroy(context); }
};

// Each case spoils one argument of a call that is otherwise valid, and each frame asks for a white
// clear, so a call that went ahead would overwrite the noise. The last call passes the unspoilt
// arguments and must return 1, which shows that the refusals come from the spoilt ones.
TEST(CbrRender, RefusedArgumentsReturnZeroAndTouchNothing) {
    Context c(2);
    PixelBuffer buffer(8, 8);
    RawFrame good = frame_of(nullptr, 0, 8, 8, 1, 0xFFFFFFFF);
    RawFrame zero_width = frame_of(nullptr, 0, 0, 8, 1, 0xFFFFFFFF);
    RawFrame negative_height = frame_of(nullptr, 0, 8, -5, 1, 0xFFFFFFFF);
    struct Case {
        const char* name;
        cbr_context* context;
        const cbr_frame* frame;
        uint8_t* pixels;
    } cases[] = {
        {"null context", nullptr, as_record(good), buffer.first_row()},
        {"null frame", c.context, nullptr, buffer.first_row()},
        {"null pixels", c.context, as_record(good), nullptr},
        {"width 0", c.context, as_record(zero_width), buffer.first_row()},
        {"height -5", c.context, as_record(negative_height), buffer.first_row()},
    };
    const std::vector<uint8_t> before = buffer.bytes;
    for (const Case& k : cases) {
        EXPECT_EQ(cbr_render(k.context, k.frame, k.pixels, buffer.stride, 0), 0) << k.name;
        EXPECT_EQ(buffer.bytes, before) << k.name;
    }
    EXPECT_EQ(cbr_render(c.context, as_record(good), buffer.first_row(), buffer.stride, 0), 1);
}

// The processors this process may run on.
int32_t allowed_processors() {
    cpu_set_t set;
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return CPU_COUNT(&set);
}

TEST(CbrThreadCount, IsTheRequestedCountOrOnePerProcessor) {
    int32_t per_processor = allowed_processors();
    struct Case {
        int32_t requested, expected;
    } cases[] = {{1, 1}, {3, 3}, {6, 6}, {0, per_processor}, {-4, per_processor}};
    for (const Case& k : cases) {
        Context c(k.requested);
        ASSERT_NE(c.context, nullptr);
        EXPECT_EQ(cbr_thread_count(c.context), k.expected) << "requested " << k.requested;
    }
}

// Under a narrower affinity mask (taskset, a container's share of the machine) one thread per
// processor means one per processor of the mask, not of the machine.
TEST(CbrThreadCount, OnePerProcessorCountsTheAffinityMask) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int32_t total = CPU_COUNT(&allowed);
    if (total < 2)
        GTEST_SKIP() << "one processor allowed: no narrower mask to try";
    // The first two allowed processors, or one when only two are allowed.
    int32_t narrowed = total > 2 ? 2 : 1;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < narrowed; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &narrow);
            ++taken;
        }
    }
    // In a child, so that this process keeps its own mask; the exit status is the count.
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (sched_setaffinity(0, sizeof narrow, &narrow) != 0)
            _exit(255);
        cbr_context* context = cbr_create(0);
        int32_t threads = cbr_thread_count(context);
        cbr_destroy(context);
        _exit(threads < 254 ? threads : 254);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), narrowed) << "of " << total << " allowed processors";
}

TEST(CbrThreadCount, NullContextIsZeroAndDestroyIgnoresNull) {
    EXPECT_EQ(cbr_thread_count(nullptr), 0);
    cbr_destroy(nullptr);
}

// A frame with no layers, or only empty ones, and clear set fills exactly the frame.
TEST(CbrRender, ClearFillsEveryPixelOfTheFrameAndNothingElse) {
    const uint32_t color = 0xFF302010; // bytes 10 20 30 FF
    // The sizes go from one pixel to 130 x 129. With tiles of 64 pixels, 65 x 1 leaves a second
    // tile one pixel wide, and 130 x 129 makes 3 x 3 tiles with narrow ones at the right and
    // bottom edges.
    struct Case {
        int32_t threads, width, height, bgra;
        uint8_t expected[4];
    } cases[] = {
        {1, 65, 1, 0, {0x10, 0x20, 0x30, 0xFF}},   {4, 65, 1, 1, {0x30, 0x20, 0x10, 0xFF}},
        {4, 100, 70, 0, {0x10, 0x20, 0x30, 0xFF}}, {3, 100, 70, 1, {0x30, 0x20, 0x10, 0xFF}},
        {2, 1, 1, 0, {0x10, 0x20, 0x30, 0xFF}},    {4, 130, 129, 1, {0x30, 0x20, 0x10, 0xFF}},
    };
    for (const Case& k : cases) {
        Context c(k.threads);
        std::vector<RawLayer> layers = {empty_layer(), empty_layer(2)};
        // The layer pointer stays set when the count is 0, so the count alone decides how many
        // layers are read.
        for (uint32_t layer_count : {0u, 2u}) {
            PixelBuffer buffer(k.width, k.height);
            RawFrame frame = frame_of(layers.data(), layer_count, k.width, k.height, 1, color);
            ASSERT_EQ(
                cbr_render(c.context, as_record(frame), buffer.first_row(), buffer.stride, k.bgra),
                1);
            for (size_t i = 0; i < buffer.bytes.size(); ++i) {
                // The stride is a multiple of 4, so the remainder within the row also gives the
                // channel. At width 65 the stride is 272, and byte 64 + 272 + 5 is channel 1 of
                // pixel 1 in row 1.
                uint8_t want = buffer.in_frame(i)
                                   ? k.expected[(i - PixelBuffer::margin) % buffer.stride % 4]
                                   : noise;
                ASSERT_EQ(buffer.bytes[i], want)
                    << k.width << "x" << k.height << " bgra " << k.bgra << " at byte " << i;
            }
        }
    }
}

// Nothing is drawn and nothing cleared, so the result must equal the input byte for byte,
// whichever byte order the pixels are read and written in. The white clear colour is there to show
// up if the clear flag were ignored.
TEST(CbrRender, WithoutClearTheBufferIsUnchangedForBothByteOrders) {
    for (int32_t bgra : {0, 1}) {
        Context c(4);
        PixelBuffer buffer(150, 67);
        buffer.fill_frame_with_pattern();
        const std::vector<uint8_t> before = buffer.bytes;
        RawFrame frame = frame_of(nullptr, 0, 150, 67, 0, 0xFFFFFFFF);
        ASSERT_EQ(cbr_render(c.context, as_record(frame), buffer.first_row(), buffer.stride, bgra),
                  1);
        EXPECT_EQ(buffer.bytes, before) << "bgra " << bgra;
    }
}

// Row y starts at pixels + y * stride with a signed stride: a bottom-up buffer has a negative one.
TEST(CbrRender, NegativeStrideWritesRowsUpwards) {
    Context c(2);
    PixelBuffer buffer(70, 3);
    // Frame row 0 is buffer row 2, frame row 1 buffer row 1; buffer row 0 lies outside.
    RawFrame frame = frame_of(nullptr, 0, 70, 2, 1, 0x04030201);
    // Frame row 0 is at buffer row 2, and the stride of -292 bytes leads from there to buffer row
    // 1.
    ASSERT_EQ(cbr_render(c.context, as_record(frame), buffer.pixel(0, 2), -buffer.stride, 0), 1);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 70; ++x) {
            const uint8_t* p = buffer.pixel(x, y);
            if (y == 0)
                ASSERT_EQ(p[0], noise) << x;
            else
                ASSERT_EQ((std::vector<uint8_t>{p[0], p[1], p[2], p[3]}),
                          (std::vector<uint8_t>{1, 2, 3, 4}))
                    << x << "," << y;
        }
}

// Triangles whose references do not resolve never fail the frame, and the context's per-chunk
// storage follows frames of changing size.
TEST(CbrRender, FramesOfUnresolvableTrianglesStillRender) {
    Context c(4);
    std::vector<RawLayer> layers = {empty_layer(7), empty_layer(0), empty_layer(300000),
                                    empty_layer(3000)};
    // One context serves all five frames, so its storage has to cope with growing, shrinking, an
    // empty frame and growing again.
    for (uint32_t layer_count : {4u, 1u, 3u, 0u, 4u}) {
        PixelBuffer buffer(200, 90);
        RawFrame frame = frame_of(layers.data(), layer_count, 200, 90, 1, 0xFF0000FF);
        ASSERT_EQ(cbr_render(c.context, as_record(frame), buffer.first_row(), buffer.stride, 0), 1);
        // The last pixel of the frame. The clear colour's bytes are FF 00 00 FF, and both bytes
        // checked differ from the noise the buffer started with.
        EXPECT_EQ(buffer.pixel(199, 89)[0], 0xFF);
        EXPECT_EQ(buffer.pixel(199, 89)[3], 0xFF);
    }
}

TEST(CbrRender, AHostWrittenInCRendersThroughTheHeader) {
    // Three rows of storage for a frame of two: pixels 0 to 139 take the clear colour and the 70
    // after them must keep their first value.
    std::vector<uint32_t> pixels(70 * 3, 0x5C5C5C5C);
    ASSERT_EQ(c_host_render_clear(3, reinterpret_cast<uint8_t*>(pixels.data()), 70, 2, 70 * 4,
                                  0x11223344),
              1);
    for (size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(pixels[i], i < 140 ? 0x11223344u : 0x5C5C5C5Cu) << i;
}

} // namespace
} // namespace cobrin::test
