// The worker pool: every worker index runs every job exactly once, the threads' names and
// stacks, start-up refusals, shutdown from spinning and from sleeping workers.
#include "lib/context.h"
#include "lib/pool.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <immintrin.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace cobrin {
namespace {

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return names;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name))
            names.push_back(name);
    }
    closedir(tasks);
    return names;
}

// Threads named as workers (sanitizer runtimes start threads of their own, so the total varies).
size_t worker_threads_alive() {
    std::vector<std::string> names = thread_names();
    return static_cast<size_t>(std::count_if(names.begin(), names.end(), [](const std::string& n) {
        return n.rfind("cobrin-cpu ", 0) == 0;
    }));
}

// A joined thread leaves /proc shortly after the join returns, not at once; a thread that was
// never joined stays.
bool no_worker_thread_left() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (worker_threads_alive() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits (without a limit on how long a worker takes to get there) until every worker sleeps.
void wait_until_all_sleep(cbr_context& context) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (context.shared->sleepers.load() != context.workers.size()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "workers never went to sleep";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Counts the calls of one job per worker index and where index 0 ran.
struct CountingJob {
    std::vector<std::atomic<uint32_t>> calls;
    std::atomic<bool> index0_on_caller{false};
    std::atomic<bool> others_on_caller{false};
    pthread_t caller = pthread_self();

    explicit CountingJob(size_t threads) : calls(threads) {}
    void operator()(uint32_t worker) noexcept {
        calls[worker].fetch_add(1);
        bool on_caller = pthread_equal(pthread_self(), caller) != 0;
        if (worker == 0)
            index0_on_caller = on_caller;
        else if (on_caller)
            others_on_caller = true;
    }
    // Every index exactly once since the last check.
    void expect_each_index_once(const char* when) {
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].exchange(0), 1u) << "index " << i << " " << when;
        EXPECT_TRUE(index0_on_caller.exchange(false)) << when;
        EXPECT_FALSE(others_on_caller.load()) << when;
    }
};

TEST(WorkerPool, EveryIndexRunsEachJobOnceBackToBack) {
    for (int32_t threads : {1, 2, 4, 7}) {
        cbr_context* context = create_context(threads);
        ASSERT_EQ(context->thread_count(), threads);
        CountingJob job(static_cast<size_t>(threads));
        for (int round = 0; round < 300; ++round) {
            run_parallel(*context, job_of(job));
            job.expect_each_index_once("back to back");
            if (HasFailure())
                break;
        }
        destroy_context(context);
    }
}

TEST(WorkerPool, SleepingWorkersWakeForEachJob) {
    cbr_context* context = create_context(4);
    CountingJob job(4);
    for (int round = 0; round < 3; ++round) {
        wait_until_all_sleep(*context);
        run_parallel(*context, job_of(job));
        job.expect_each_index_once("after sleeping");
    }
    destroy_context(context);
}

// Posting jobs after pauses of every length up to a few milliseconds catches workers in each
// phase: spinning, yielding, on their way into the sleeping step and asleep. A lost wake-up
// hangs here.
TEST(WorkerPool, JobsPostedWhileWorkersFallAsleepAreNeverMissed) {
    cbr_context* context = create_context(4);
    CountingJob job(4);
    for (int round = 0; round < 200; ++round) {
        std::this_thread::sleep_for(std::chrono::microseconds((round * 7919) % 4000));
        run_parallel(*context, job_of(job));
        job.expect_each_index_once("after a pause");
        if (HasFailure())
            break;
    }
    destroy_context(context);
}

// The job's writes are visible to the caller when run_parallel returns.
TEST(WorkerPool, ResultsOfEveryWorkerAreVisibleAfterTheJob) {
    cbr_context* context = create_context(4);
    std::vector<uint64_t> sums(4); // plain memory, one entry per worker
    for (uint64_t round = 1; round <= 200; ++round) {
        auto job = [&sums, round](uint32_t worker) noexcept { sums[worker] = round * 10 + worker; };
        run_parallel(*context, job_of(job));
        for (uint32_t w = 0; w < 4; ++w)
            ASSERT_EQ(sums[w], round * 10 + w);
    }
    destroy_context(context);
}

TEST(WorkerPool, OneThreadRunsOnTheCallerAndStartsNoThread) {
    cbr_context* context = create_context(1);
    EXPECT_TRUE(no_worker_thread_left());
    EXPECT_EQ(context->workers.size(), 0u);
    CountingJob job(1);
    run_parallel(*context, job_of(job));
    job.expect_each_index_once("on one thread");
    destroy_context(context);
}

TEST(WorkerPool, DestroyJoinsSpinningAndSleepingWorkers) {
    for (int cycle = 0; cycle < 40; ++cycle) {
        cbr_context* context = create_context(5);
        destroy_context(context); // right after creation, workers still spin
        ASSERT_TRUE(no_worker_thread_left()) << "cycle " << cycle;
    }
    for (int cycle = 0; cycle < 3; ++cycle) {
        cbr_context* context = create_context(5);
        CountingJob job(5);
        run_parallel(*context, job_of(job));
        wait_until_all_sleep(*context);
        destroy_context(context);
        ASSERT_TRUE(no_worker_thread_left()) << "sleeping cycle " << cycle;
    }
}

TEST(WorkerPool, WorkersAreNamedByIndexFromOne) {
    cbr_context* context = create_context(5);
    std::vector<std::string> names = thread_names();
    for (int i = 0; i <= 5; ++i) {
        std::string name = "cobrin-cpu " + std::to_string(i);
        EXPECT_EQ(std::count(names.begin(), names.end(), name), (i >= 1 && i <= 4) ? 1 : 0) << name;
    }
    destroy_context(context);
    EXPECT_TRUE(no_worker_thread_left());
}

TEST(WorkerPool, WorkersHaveTwoMebibyteStacks) {
    cbr_context* context = create_context(3);
    std::vector<std::atomic<size_t>> stacks(3);
    auto job = [&stacks](uint32_t worker) noexcept {
        pthread_attr_t attributes;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &size);
            pthread_attr_destroy(&attributes);
        }
        stacks[worker] = size;
    };
    run_parallel(*context, job_of(job));
    EXPECT_EQ(stacks[1].load(), worker_stack_bytes);
    EXPECT_EQ(stacks[2].load(), worker_stack_bytes);
    destroy_context(context);
}

// A starter that lets `allowed` threads start and refuses every later one.
std::atomic<int> starts_allowed{0};
int refusing_start(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                   void* argument) {
    if (starts_allowed.fetch_sub(1) <= 0)
        return EAGAIN;
    return pthread_create(thread, attributes, body, argument);
}

TEST(WorkerPool, RefusedThreadStartKeepsTheWorkersStartedSoFar) {
    for (int allowed : {0, 2}) {
        starts_allowed = allowed;
        cbr_context* context = create_context(6, refusing_start);
        ASSERT_EQ(context->thread_count(), allowed + 1);
        CountingJob job(static_cast<size_t>(allowed + 1));
        run_parallel(*context, job_of(job));
        job.expect_each_index_once("with refused starts");
        destroy_context(context);
        EXPECT_TRUE(no_worker_thread_left());
    }
}

// Jobs run in the processor's default floating-point mode whatever the host set, and the host's
// mode is back when the job returns.
TEST(WorkerPool, JobsRunInTheDefaultFloatingPointMode) {
    const uint32_t host_mode = _mm_getcsr();
    const uint32_t flush_and_truncate = 0x1F80 | 0x8000 | 0x0040 | 0x6000; // FTZ, DAZ, toward 0
    _mm_setcsr(flush_and_truncate);
    // Created under the host's mode, so the workers inherit it.
    cbr_context* context = create_context(3);
    std::vector<std::atomic<uint32_t>> modes(3);
    auto job = [&modes](uint32_t worker) noexcept { modes[worker] = _mm_getcsr(); };
    run_parallel(*context, job_of(job));
    const uint32_t after = _mm_getcsr();
    destroy_context(context);
    _mm_setcsr(host_mode);

    const uint32_t flags = 0x3F; // sticky exception flags
    for (uint32_t w = 0; w < 3; ++w)
        EXPECT_EQ(modes[w].load() & ~flags, default_float_mode) << "worker " << w;
    EXPECT_EQ(after & ~flags, flush_and_truncate);
}

TEST(ThreadCountFor, RequestedOrLogicalProcessors) {
    struct Case {
        int32_t requested;
        long reported;
        int32_t expected;
    } cases[] = {{1, 8, 1},
                 {5, 8, 5},
                 {0, 8, 8},
                 {-3, 8, 8},
                 {0, 0, 1},
                 {-1, -1, 1},
                 {0, 1L << 40, INT32_MAX}};
    for (const Case& k : cases)
        EXPECT_EQ(thread_count_for(k.requested, k.reported), k.expected)
            << k.requested << ", " << k.reported;
}

} // namespace
} // namespace cobrin
