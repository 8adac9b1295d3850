// The library's two fatal endings. Neither returns and neither unwinds: the message goes to
// standard error and the process ends at once.
#pragma once

#include <cstdint>

namespace cobrin {

// Writes "memory allocation of <bytes> bytes failed".
[[noreturn]] void fatal_allocation(uint64_t bytes) noexcept;

// Writes the calling thread's name, the source position and the reason.
[[noreturn]] void fatal_invariant(const char* file, int line, const char* reason) noexcept;

// Byte count of count elements of element_size bytes; a count that does not fit in 64 bits is a
// broken invariant, never a wrapped size.
uint64_t checked_bytes(uint64_t count, uint64_t element_size) noexcept;

// malloc / realloc that end the process when the heap refuses.
void* checked_malloc(uint64_t bytes) noexcept;
void* checked_realloc(void* block, uint64_t bytes) noexcept;
// alignment is a power of two; the block is freed with free().
void* checked_aligned_alloc(uint64_t alignment, uint64_t bytes) noexcept;

} // namespace cobrin

#define CBR_INVARIANT(condition, reason)                                                           \
    do {                                                                                           \
        if (!(condition)) [[unlikely]]                                                             \
            ::cobrin::fatal_invariant(__FILE__, __LINE__, reason);                                 \
    } while (0)
