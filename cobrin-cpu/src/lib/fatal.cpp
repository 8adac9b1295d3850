/*
 * Ends the process with a short message when memory runs out or an invariant breaks, and supplies
 * the allocation helpers that rely on this. The checked_ functions compute a size or call the
 * heap, and go to one of the two fatal functions on failure, so their callers need no error path.
 * Both fatal functions build their text in a Message on the stack, then write it to standard error
 * and abort.
 */
#include "lib/fatal.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace cobrin {
namespace {

// Formatting by hand: no stdio locks or allocation on the way out.
struct Message {
    // Text past 512 bytes is cut off rather than overflowing, and there is no terminating null
    // because length marks the end.
    char text[512];
    size_t length = 0;

    void add(const char* s) noexcept {
        while (*s != '\0' && length < sizeof text)
            text[length++] = *s++;
    }
    void add(uint64_t value) noexcept {
        // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
        char digits[20];
        int n = 0;
        // Digits come out lowest first, so 305 is stored as 5, 0, 3 and copied backwards below.
        // Testing at the end makes zero print as "0".
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0 && length < sizeof text)
            text[length++] = digits[--n];
    }
    [[noreturn]] void write_and_end() noexcept {
        add("\n");
        size_t done = 0;
        while (done < length) {
            // write may accept just part of the text, so the loop resumes after the bytes already
            // taken; an error or zero abandons the rest.
            ssize_t written = ::write(STDERR_FILENO, text + done, length - done);
            if (written <= 0)
                break;
            done += static_cast<size_t>(written);
        }
        std::abort();
    }
};

} // namespace

void fatal_allocation(uint64_t bytes) noexcept {
    Message m;
    m.add("memory allocation of ");
    m.add(bytes);
    m.add(" bytes failed");
    m.write_and_end();
}

void fatal_invariant(const char* file, int line, const char* reason) noexcept {
    // Linux limits thread names to 16 bytes including the terminator.
    char name[16] = "";
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        std::strcpy(name, "?");
    Message m;
    m.add(name);
    m.add(": ");
    m.add(file);
    m.add(":");
    m.add(static_cast<uint64_t>(line));
    m.add(": ");
    m.add(reason);
    m.write_and_end();
}

uint64_t checked_bytes(uint64_t count, uint64_t element_size) noexcept {
    uint64_t bytes = 0;
    CBR_INVARIANT(!__builtin_mul_overflow(count, element_size, &bytes),
                  "size does not fit in 64 bits");
    return bytes;
}

void* checked_malloc(uint64_t bytes) noexcept {
    void* block = std::malloc(bytes);
    // malloc may return null for zero bytes, which is not a failure.
    if (block == nullptr && bytes != 0)
        fatal_allocation(bytes);
    return block;
}

void* checked_realloc(void* block, uint64_t bytes) noexcept {
    void* grown = std::realloc(block, bytes);
    if (grown == nullptr && bytes != 0)
        fatal_allocation(bytes);
    return grown;
}

void* checked_aligned_alloc(uint64_t alignment, uint64_t bytes) noexcept {
    // aligned_alloc wants a multiple of the alignment.
    uint64_t rounded = 0;
    CBR_INVARIANT(!__builtin_add_overflow(bytes, alignment - 1, &rounded),
                  "size does not fit in 64 bits");
    // Clearing the low bits completes the rounding: 100 bytes at alignment 64 become 163, then
    // 128.
    rounded &= ~(alignment - 1);
    void* block = std::aligned_alloc(alignment, rounded);
    if (block == nullptr && rounded != 0)
        fatal_allocation(rounded);
    return block;
}

} // namespace cobrin
