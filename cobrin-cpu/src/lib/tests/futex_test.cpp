// The futex mutex and wake-up word the pool's sleeping step rests on.
#include "lib/futex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace cobrin {
namespace {

TEST(FutexMutex, ExcludesEveryOtherHolder) {
    FutexMutex mutex;
    uint64_t counter = 0; // plain memory, only touched under the mutex
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                mutex.lock();
                ++counter;
                mutex.unlock();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000u);
}

// Waiters that read the word under the mutex before a notification are all woken by it.
TEST(WakeWord, NotifyAllWakesEveryWaiter) {
    FutexMutex mutex;
    WakeWord wake;
    bool ready = false; // under the mutex
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 3; ++t)
        waiters.emplace_back([&] {
            mutex.lock();
            while (!ready)
                wake.wait(mutex);
            mutex.unlock();
            woken.fetch_add(1);
        });
    mutex.lock();
    ready = true;
    wake.notify_all();
    mutex.unlock();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 3);
}

} // namespace
} // namespace cobrin
