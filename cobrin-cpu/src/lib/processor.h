// What the library asks of the processor and the system before any of its AVX2 code runs. This
// file's unit, the entry points and the fatal endings are built for the x86-64 baseline, so the
// check and its message run on any x86-64 processor.
#pragma once

#include <cstdint>

namespace cobrin {

// The processor's answers, as far as the library needs them.
struct ProcessorReport {
    bool osxsave = false; // the system saves extended register state (CPUID.1:ECX.OSXSAVE)
    bool avx = false;
    uint64_t xcr0 = 0; // XGETBV(0); read only when osxsave is set
    bool avx2 = false;
    bool bmi1 = false;
    bool bmi2 = false;
};

ProcessorReport read_processor() noexcept;

// What the library lacks on this processor and system, as a list separated by ", "; an empty
// text when nothing is missing. The result is cut to fit the buffer.
void describe_missing(const ProcessorReport& report, char* text, uint64_t capacity) noexcept;

// Ends the process with a message naming what is missing, unless nothing is.
void require_processor_features() noexcept;

// The size in bytes of one instance of the processor's last-level cache, from the cache
// descriptions that CPUID gives (leaf 4, or leaf 0x8000001D where topology extensions are
// reported); 0 when neither describes a cache.
uint64_t last_level_cache_bytes() noexcept;

// The processors that this process may run on (its affinity mask), as nproc counts them; the
// online processors when the mask cannot be read.
long usable_processors() noexcept;

} // namespace cobrin
