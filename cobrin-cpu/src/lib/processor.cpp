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

} // namespace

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
