// The worker pool: a fixed set of threads per context that run one job at a time, the calling
// thread taking worker index 0. Between jobs the workers spin, then yield, then sleep.
#pragma once

#include "lib/futex.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

struct cbr_context;

namespace cobrin {

// A callable taking the worker index.
struct Job {
    void (*run)(void* state, uint32_t worker) noexcept;
    void* state;

    void operator()(uint32_t worker) const noexcept { run(state, worker); }
};

template <class F> Job job_of(F& callable) noexcept {
    return Job{[](void* state, uint32_t worker) noexcept { (*static_cast<F*>(state))(worker); },
               &callable};
}

// Checks of a waiting thread: spin-wait hints up to spin_checks, yields up to sleep_checks, then
// the worker sleeps.
inline constexpr uint32_t spin_checks = 2000;
inline constexpr uint32_t sleep_checks = 40000;

inline constexpr uint64_t worker_stack_bytes = 2 * 1024 * 1024;

// MXCSR at power-up: every exception masked, round to nearest, no flush-to-zero, no
// denormals-are-zero. Jobs run with it whatever the host set.
inline constexpr uint32_t default_float_mode = 0x1F80;

// Shared by a context and its worker threads, freed with the last reference.
struct PoolShared {
    // Written by every worker at the end of a job, on its own cache line.
    alignas(64) std::atomic<uint64_t> pending{0};
    const Job* job = nullptr; // published by the increment of epoch
    // Read by spinning workers.
    alignas(64) std::atomic<uint64_t> sleepers{0};
    std::atomic<uint32_t> epoch{0};
    WakeWord wake;
    FutexMutex lock;
    std::atomic<bool> shutdown{false};
    std::atomic<uint32_t> references{1};
};

// Same signature as pthread_create, so that tests can refuse a start.
using ThreadStart = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Rendering threads for a requested count: >= 1 as asked, else the reported number of processors
// (those the process may run on, usable_processors), or 1 when none is reported.
int32_t thread_count_for(int32_t requested, long reported_processors) noexcept;

// Tile buffers for max(n, 1) threads and n - 1 workers started at once. A worker the system
// refuses to start ends the starting: the context keeps the workers started so far.
cbr_context* create_context(int32_t thread_count, ThreadStart start = pthread_create) noexcept;

// Runs job on every thread of the context and returns when all have finished it.
void run_parallel(cbr_context& context, const Job& job) noexcept;

void worker_loop(PoolShared& shared, uint32_t index) noexcept;

// Stops and joins every worker thread, in index order.
void shutdown_pool(cbr_context& context) noexcept;

// shutdown_pool, then frees everything the context owns and the context itself.
void destroy_context(cbr_context* context) noexcept;

} // namespace cobrin
