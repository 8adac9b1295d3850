#include "lib/processor.h"

#include "lib/fatal.h"

#include <cpuid.h>
#include <errno.h>
#include <sched.h>
#include <unistd.h>

namespace cobrin {
namespace {

constexpr uint64_t xcr0_sse_and_avx = 0x6; // XMM and YMM state enabled

void append(char* text, uint64_t capacity, uint64_t& length, const char* part) noexcept {
    while (*part != '\0' && length + 1 < capacity)
        text[length++] = *part++;
    text[length] = '\0';
}

// The largest cache of the highest level among the descriptions of a deterministic cache leaf
// (4 or 0x8000001D, which share their layout): subleaf i describes one cache until a type of 0.
struct CacheLevel {
    unsigned level = 0;
    uint64_t bytes = 0;
};

CacheLevel last_cache_of_leaf(unsigned leaf) noexcept {
    CacheLevel last;
    // A bound on the subleaves, in case a hypervisor never reports the end.
    for (unsigned i = 0; i < 16; ++i) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid_count(leaf, i, &a, &b, &c, &d) == 0 || (a & 0x1Fu) == 0)
            break;
        const unsigned level = (a >> 5) & 0x7u;
        const uint64_t ways = (b >> 22) + 1, partitions = ((b >> 12) & 0x3FFu) + 1;
        const uint64_t line = (b & 0xFFFu) + 1, sets = uint64_t{c} + 1;
        const uint64_t bytes = ways * partitions * line * sets;
        if (level > last.level || (level == last.level && bytes > last.bytes))
            last = {level, bytes};
    }
    return last;
}

} // namespace

uint64_t last_level_cache_bytes() noexcept {
    const uint64_t described = last_cache_of_leaf(4).bytes;
    if (described != 0)
        return described;
    unsigned a = 0, b = 0, c = 0, d = 0;
    constexpr unsigned topology_extensions = 1u << 22; // CPUID.80000001h:ECX
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d) == 0 || (c & topology_extensions) == 0)
        return 0;
    return last_cache_of_leaf(0x8000001Du).bytes;
}

ProcessorReport read_processor() noexcept {
    ProcessorReport report;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
        report.osxsave = (c & bit_OSXSAVE) != 0;
        report.avx = (c & bit_AVX) != 0;
    }
    if (report.osxsave) {
        uint32_t low = 0, high = 0;
        // Not the _xgetbv intrinsic, which needs XSAVE enabled for the whole unit.
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        report.xcr0 = (uint64_t{high} << 32) | low;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
        report.avx2 = (b & bit_AVX2) != 0;
        report.bmi1 = (b & bit_BMI) != 0;
        report.bmi2 = (b & bit_BMI2) != 0;
    }
    return report;
}

void describe_missing(const ProcessorReport& report, char* text, uint64_t capacity) noexcept {
    if (capacity == 0)
        return;
    text[0] = '\0';
    uint64_t length = 0;
    const struct {
        bool present;
        const char* name;
    } features[] = {
        {report.avx, "AVX"},
        {report.avx2, "AVX2"},
        {report.bmi1, "BMI1"},
        {report.bmi2, "BMI2"},
        // Without AVX the state is moot; with it, the system must save the YMM registers.
        {!report.avx || (report.osxsave && (report.xcr0 & xcr0_sse_and_avx) == xcr0_sse_and_avx),
         "the AVX state, which the system has not enabled"},
    };
    for (const auto& feature : features) {
        if (feature.present)
            continue;
        if (length != 0)
            append(text, capacity, length, ", ");
        append(text, capacity, length, feature.name);
    }
}

void require_processor_features() noexcept {
    char missing[160];
    describe_missing(read_processor(), missing, sizeof missing);
    if (missing[0] == '\0')
        return;
    char reason[256] = "cobrin_cpu needs a processor with AVX2, BMI1 and BMI2 and a system that "
                       "enables the AVX state; missing: ";
    uint64_t length = 0;
    while (reason[length] != '\0')
        ++length;
    append(reason, sizeof reason, length, missing);
    fatal_invariant(__FILE__, __LINE__, reason);
}

long usable_processors() noexcept {
    // The kernel refuses a set smaller than its own mask with EINVAL: grow until it fits.
    for (int processors = 1024; processors <= (1 << 22); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr)
            break;
        size_t bytes = CPU_ALLOC_SIZE(processors);
        int status = sched_getaffinity(0, bytes, set);
        int error = errno;
        long count = status == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (status == 0)
            return count;
        if (error != EINVAL)
            break;
    }
    return sysconf(_SC_NPROCESSORS_ONLN);
}

} // namespace cobrin
