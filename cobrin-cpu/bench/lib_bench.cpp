// Cost of posting a job to the pool and of a frame that only clears, per thread count.
#include "lib/context.h"
#include "lib/frame.h"
#include "lib/pool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace cobrin {
namespace {

// The job body is a single counter increment, so the measured time is nearly all the pool's own
// overhead.
void BM_RunParallelEmptyJob(benchmark::State& state) {
    cbr_context* context = create_context(static_cast<int32_t>(state.range(0)));
    std::atomic<uint64_t> calls{0};
    // Relaxed order is enough because the counter publishes no other data.
    auto job = [&calls](uint32_t) noexcept { calls.fetch_add(1, std::memory_order_relaxed); };
    for (auto _ : state)
        run_parallel(*context, job_of(job));
    benchmark::DoNotOptimize(calls.load());
    destroy_context(context);
}
// Wall-clock time, since the main thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_RunParallelEmptyJob)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void BM_ClearFrame1080p(benchmark::State& state) {
    constexpr int32_t width = 1920, height = 1080;
    cbr_context* context = create_context(static_cast<int32_t>(state.range(0)));
    std::vector<uint32_t> pixels(size_t{width} * height);
    cbr_frame frame;
    // Zeroing leaves the layer and texture pointers null and their counts 0, so only the clear
    // remains.
    std::memset(&frame, 0, sizeof frame);
    frame.width = width;
    frame.height = height;
    frame.clear = 1;
    // Red equals blue here, so both byte orders store the same pixels.
    frame.clear_color = 0xFF202020;
    for (auto _ : state) {
        render_frame(context, &frame, reinterpret_cast<uint8_t*>(pixels.data()), width * 4,
                     static_cast<int32_t>(state.range(1)));
        benchmark::ClobberMemory();
    }
    // Each frame counts 1920 * 1080 * 4 = 8,294,400 bytes; the cast makes the whole product
    // 64-bit.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
    destroy_context(context);
}
BENCHMARK(BM_ClearFrame1080p)
    ->ArgsProduct({{1, 4, 8}, {0, 1}})
    ->ArgNames({"threads", "bgra"})
    ->UseRealTime();

} // namespace
} // namespace cobrin

BENCHMARK_MAIN();
