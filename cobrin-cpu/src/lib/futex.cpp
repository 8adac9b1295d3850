#include "lib/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace cobrin {
namespace {

uint32_t* address_of(std::atomic<uint32_t>& word) noexcept {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    static_assert(std::atomic<uint32_t>::is_always_lock_free);
    return reinterpret_cast<uint32_t*>(&word);
}

} // namespace

void futex_wait(std::atomic<uint32_t>& word, uint32_t expected) noexcept {
    // EAGAIN (the word changed) and EINTR are both ordinary returns: callers re-check their state.
    ::syscall(SYS_futex, address_of(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake_one(std::atomic<uint32_t>& word) noexcept {
    ::syscall(SYS_futex, address_of(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void futex_wake_all(std::atomic<uint32_t>& word) noexcept {
    ::syscall(SYS_futex, address_of(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void FutexMutex::lock() noexcept {
    uint32_t expected = 0;
    if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire))
        return;
    // Contended: mark the mutex as having waiters and sleep until it is handed over free.
    while (state_.exchange(2, std::memory_order_acquire) != 0)
        futex_wait(state_, 2);
}

void FutexMutex::unlock() noexcept {
    if (state_.exchange(0, std::memory_order_release) == 2)
        futex_wake_one(state_);
}

void WakeWord::wait(FutexMutex& mutex) noexcept {
    uint32_t seen = word_.load(std::memory_order_seq_cst);
    mutex.unlock();
    futex_wait(word_, seen);
    mutex.lock();
}

void WakeWord::notify_all() noexcept {
    word_.fetch_add(1, std::memory_order_seq_cst);
    futex_wake_all(word_);
}

} // namespace cobrin
