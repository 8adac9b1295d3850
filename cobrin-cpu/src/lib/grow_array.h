// A heap array of plain records whose storage only grows: clearing or shrinking keeps the
// capacity, so arrays kept from frame to frame stop allocating once they have seen their largest
// frame. Sizes are 64-bit and a failed or unrepresentable allocation ends the process. Elements
// are trivially copyable, so the storage moves with realloc and the element type only needs to be
// complete where elements are added.
#pragma once

#include "lib/fatal.h"

#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace cobrin {

template <class T> class GrowArray {
  public:
    GrowArray() noexcept = default;
    GrowArray(const GrowArray&) = delete;
    GrowArray& operator=(const GrowArray&) = delete;
    GrowArray(GrowArray&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    GrowArray& operator=(GrowArray&&) = delete;
    ~GrowArray() { std::free(items_); }

    T* data() noexcept { return items_; }
    const T* data() const noexcept { return items_; }
    uint64_t size() const noexcept { return size_; }
    uint64_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    T& operator[](uint64_t i) noexcept { return items_[i]; }
    const T& operator[](uint64_t i) const noexcept { return items_[i]; }
    T* begin() noexcept { return items_; }
    T* end() noexcept { return items_ + size_; }
    const T* begin() const noexcept { return items_; }
    const T* end() const noexcept { return items_ + size_; }
    T& back() noexcept { return items_[size_ - 1]; }

    void reserve(uint64_t count) noexcept {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        if (count <= capacity_)
            return;
        items_ = static_cast<T*>(checked_realloc(items_, checked_bytes(count, sizeof(T))));
        capacity_ = count;
    }

    // Elements past the old size are value-initialised (zero for numbers and plain records).
    void resize(uint64_t count) noexcept {
        reserve(count);
        for (uint64_t i = size_; i < count; ++i)
            items_[i] = T();
        size_ = count;
    }

    // Keeps the storage.
    void clear() noexcept { size_ = 0; }

    // One more element, left as the storage holds it, for the caller to write in place.
    T& extend() noexcept {
        grow_for_one();
        return items_[size_++];
    }

    // Drops the last element (the size must not be 0); keeps the storage.
    void pop_back() noexcept { --size_; }

    void push_back(const T& item) noexcept {
        grow_for_one();
        items_[size_++] = item;
    }

  private:
    void grow_for_one() noexcept {
        if (size_ == capacity_) {
            CBR_INVARIANT(capacity_ <= UINT64_MAX / 2, "size does not fit in 64 bits");
            reserve(capacity_ < 8 ? 8 : capacity_ * 2);
        }
    }

    T* items_ = nullptr;
    uint64_t size_ = 0;
    uint64_t capacity_ = 0;
};

} // namespace cobrin
