/*
 * Runs one job at a time on the calling thread and the context's workers together, and handles
 * those threads from start to join. run_parallel stores the job and the pending count, then raises
 * epoch; a worker that finds epoch changed runs the job once and lowers pending, and the caller
 * returns when pending reaches zero. The job pointer is therefore good only from the epoch change
 * until pending is zero. Shutdown raises epoch too, so that sleeping workers wake and see the
 * flag.
 */
#include "lib/pool.h"

#include "lib/context.h"
#include "lib/fatal.h"

#include <immintrin.h>
#include <sched.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace cobrin {
namespace {

struct WorkerStart {
    PoolShared* shared;
    uint32_t index;
};

// The release half publishes this holder's writes and the acquire half lets the last holder see
// them before it destroys the object.
void release(PoolShared* shared) noexcept {
    if (shared->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        shared->~PoolShared();
        std::free(shared);
    }
}

// Sets the processor's default floating-point mode for a job and restores the host's afterwards.
class DefaultFloatMode {
  public:
    DefaultFloatMode() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(default_float_mode); }
    ~DefaultFloatMode() { _mm_setcsr(saved_); }
    DefaultFloatMode(const DefaultFloatMode&) = delete;
    DefaultFloatMode& operator=(const DefaultFloatMode&) = delete;

  private:
    uint32_t saved_;
};

void run_job(const Job& job, uint32_t index) noexcept {
    DefaultFloatMode mode;
    job(index);
}

void* worker_main(void* argument) noexcept {
    WorkerStart start = *static_cast<WorkerStart*>(argument);
    std::free(argument);
    worker_loop(*start.shared, start.index);
    release(start.shared);
    return nullptr;
}

// "cobrin-cpu " and the index, cut to the 15 characters a thread name holds.
void name_thread(pthread_t thread, uint32_t index) noexcept {
    // The prefix takes 11 characters, which leaves four for digits: index 12345 becomes
    // "cobrin-cpu 1234".
    char name[16] = "cobrin-cpu ";
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + index % 10);
        index /= 10;
    } while (index != 0);
    size_t length = std::strlen(name);
    while (n > 0 && length < sizeof name - 1)
        name[length++] = digits[--n];
    name[length] = '\0';
    pthread_setname_np(thread, name);
}

} // namespace

int32_t thread_count_for(int32_t requested, long reported_processors) noexcept {
    if (requested >= 1)
        return requested;
    if (reported_processors < 1)
        return 1;
    return reported_processors > INT32_MAX ? INT32_MAX : static_cast<int32_t>(reported_processors);
}

cbr_context* create_context(int32_t thread_count, ThreadStart start) noexcept {
    // At least 1, so that threads - 1 below cannot wrap. A count of 3 gives three tile buffers and
    // workers 1 and 2.
    uint64_t threads = thread_count < 1 ? 1 : static_cast<uint64_t>(thread_count);
    auto* context = ::new (checked_malloc(sizeof(cbr_context))) cbr_context();

    uint64_t buffer_bytes = checked_bytes(threads, sizeof(TileBuffer));
    context->tile_buffers =
        static_cast<TileBuffer*>(checked_aligned_alloc(alignof(TileBuffer), buffer_bytes));
    std::memset(static_cast<void*>(context->tile_buffers), 0, buffer_bytes);
    context->tile_buffer_count = threads;

    context->shared =
        ::new (checked_aligned_alloc(alignof(PoolShared), sizeof(PoolShared))) PoolShared();

    context->workers.reserve(threads - 1);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return context;
    if (pthread_attr_setstacksize(&attributes, worker_stack_bytes) == 0) {
        for (uint64_t i = 1; i < threads; ++i) {
            auto* argument = ::new (checked_malloc(sizeof(WorkerStart)))
                WorkerStart{context->shared, static_cast<uint32_t>(i)};
            // Taken before the start, because the new thread may finish and release its reference
            // before start returns.
            context->shared->references.fetch_add(1, std::memory_order_relaxed);
            pthread_t thread;
            if (start(&thread, &attributes, worker_main, argument) != 0) {
                // The context still holds its own reference, so this cannot be the last one and
                // nothing needs destroying here.
                context->shared->references.fetch_sub(1, std::memory_order_relaxed);
                std::free(argument);
                break;
            }
            name_thread(thread, static_cast<uint32_t>(i));
            context->workers.push_back(thread);
        }
    }
    pthread_attr_destroy(&attributes);
    return context;
}

void run_parallel(cbr_context& context, const Job& job) noexcept {
    PoolShared& shared = *context.shared;
    uint64_t workers = context.workers.size();
    if (workers == 0) {
        run_job(job, 0);
        return;
    }
    CBR_INVARIANT(shared.pending.load() == 0, "a job was posted while another one runs");
    shared.job = &job;
    // Must precede the epoch change: a worker may finish the job and lower pending as soon as it
    // sees the new epoch.
    shared.pending.store(workers);
    shared.epoch.fetch_add(1);
    // A worker raises sleepers before it rechecks epoch, and this side raises epoch before it
    // reads sleepers, so at least one of them sees the other. Taking the lock keeps the
    // notification from falling between a worker's recheck and its wait.
    if (shared.sleepers.load() != 0) {
        shared.lock.lock();
        shared.wake.notify_all();
        shared.lock.unlock();
    }

    run_job(job, 0);

    for (uint32_t checks = 0;;) {
        if (checks >= spin_checks)
            sched_yield();
        if (shared.pending.load() == 0)
            return;
        if (checks < spin_checks) {
            ++checks;
            _mm_pause();
        }
    }
}

void worker_loop(PoolShared& shared, uint32_t index) noexcept {
    // Starts at the initial epoch value, not at the current one: a worker whose thread comes up
    // after the first job was posted sees 1 against 0 and runs it, as pending already counts it.
    uint32_t seen = 0;
    uint32_t epoch = shared.epoch.load();
    for (;;) {
        if (epoch == seen) {
            // Wait for a new epoch: spin, then yield, then sleep.
            uint32_t checks = 0;
            for (;;) {
                if (shared.shutdown.load())
                    return;
                if (checks < spin_checks) {
                    _mm_pause();
                    ++checks;
                } else if (checks < sleep_checks) {
                    sched_yield();
                    ++checks;
                } else {
                    shared.sleepers.fetch_add(1);
                    shared.lock.lock();
                    if (shared.epoch.load() == seen && !shared.shutdown.load())
                        shared.wake.wait(shared.lock);
                    shared.lock.unlock();
                    shared.sleepers.fetch_sub(1);
                }
                epoch = shared.epoch.load();
                if (epoch != seen)
                    break;
            }
        }
        // Shutdown changes epoch without posting a job, so the flag is tested before shared.job is
        // used.
        if (shared.shutdown.load())
            return;
        run_job(*shared.job, index);
        // The last step that belongs to the job. Once pending is zero run_parallel returns, and
        // the caller may destroy the job.
        shared.pending.fetch_sub(1);
        seen = epoch;
        epoch = shared.epoch.load();
    }
}

void shutdown_pool(cbr_context& context) noexcept {
    PoolShared& shared = *context.shared;
    shared.shutdown.store(true);
    shared.lock.lock();
    shared.epoch.fetch_add(1);
    shared.lock.unlock();
    shared.wake.notify_all();
    for (pthread_t worker : context.workers)
        pthread_join(worker, nullptr);
    context.workers.clear();
}

void destroy_context(cbr_context* context) noexcept {
    // Joining comes first, since a running worker could still be using the tile buffers.
    shutdown_pool(*context);
    release(context->shared);
    std::free(context->tile_buffers);
    context->~cbr_context();
    std::free(context);
}

} // namespace cobrin
