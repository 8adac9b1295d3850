// The fatal endings: the message on standard error, then the end of the process.
#include "lib/context.h"
#include "lib/fatal.h"
#include "lib/grow_array.h"
#include "lib/pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>

// The heap's refusal must reach the library as a null pointer, also under AddressSanitizer.
// (Default visibility: the sanitizer runtime looks the hook up dynamically.)
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace cobrin {
namespace {

class Fatal : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Fatal, FailedAllocationNamesTheByteCount) {
    EXPECT_DEATH(fatal_allocation(123456789012ull),
                 "memory allocation of 123456789012 bytes failed");
}

TEST_F(Fatal, HeapRefusalIsAFailedAllocation) {
    EXPECT_DEATH(
        {
            GrowArray<uint8_t> huge;
            huge.reserve(uint64_t{1} << 60);
        },
        "memory allocation of 1152921504606846976 bytes failed");
}

TEST_F(Fatal, BrokenInvariantNamesThreadPositionAndReason) {
    EXPECT_DEATH(
        {
            pthread_setname_np(pthread_self(), "host-thread");
            volatile int two = 2;
            CBR_INVARIANT(two == 3, "arithmetic broke");
        },
        "host-thread: .*fatal_test\\.cpp:[0-9]+: arithmetic broke");
}

TEST_F(Fatal, BrokenInvariantOnAWorkerNamesTheWorker) {
    EXPECT_DEATH(
        {
            cbr_context* context = create_context(3);
            auto job = [](uint32_t worker) noexcept {
                if (worker == 2)
                    CBR_INVARIANT(false, "worker two stops");
            };
            run_parallel(*context, job_of(job));
        },
        "cobrin-cpu 2: .*fatal_test\\.cpp:[0-9]+: worker two stops");
}

TEST_F(Fatal, SizesBeyond64BitsNeverWrap) {
    EXPECT_DEATH(checked_bytes(uint64_t{1} << 62, 8), "size does not fit in 64 bits");
    EXPECT_DEATH(
        {
            volatile uint64_t count = UINT64_MAX / 4; // unknown to the optimiser
            GrowArray<uint64_t> huge;
            huge.resize(count);
        },
        "size does not fit in 64 bits");
    EXPECT_EQ(checked_bytes(uint64_t{1} << 60, 8), uint64_t{1} << 63);
}

} // namespace
} // namespace cobrin
