// Waiting on 32-bit words with the Linux futex: the pool's mutex and its wake-up word.
#pragma once

#include <atomic>
#include <cstdint>

namespace cobrin {

// Blocks while word holds expected (returns at once when it does not, or spuriously).
void futex_wait(std::atomic<uint32_t>& word, uint32_t expected) noexcept;
void futex_wake_one(std::atomic<uint32_t>& word) noexcept;
void futex_wake_all(std::atomic<uint32_t>& word) noexcept;

// A mutex on one word: 0 free, 1 held, 2 held with possible waiters.
class FutexMutex {
  public:
    void lock() noexcept;
    void unlock() noexcept;

  private:
    std::atomic<uint32_t> state_{0};
};

// A condition variable on one word: notifying increments the word and wakes every waiter; a waiter
// sleeps only while the word still holds the value it read while holding the mutex, so a
// notification made after that read is never lost.
class WakeWord {
  public:
    // Called with mutex held; returns with it held again.
    void wait(FutexMutex& mutex) noexcept;
    void notify_all() noexcept;

  private:
    std::atomic<uint32_t> word_{0};
};

} // namespace cobrin
