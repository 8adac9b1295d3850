// What cbr_create checks of the processor before any AVX2 code runs, and how it counts processors.
#include "lib/processor.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>

namespace cobrin {
namespace {

std::string missing(const ProcessorReport& report) {
    char text[160];
    describe_missing(report, text, sizeof text);
    return text;
}

TEST(Processor, MissingFeaturesAreNamed) {
    ProcessorReport all{
        .osxsave = true, .avx = true, .xcr0 = 0x7, .avx2 = true, .bmi1 = true, .bmi2 = true};
    ProcessorReport no_bmi2 = all;
    no_bmi2.bmi2 = false;
    ProcessorReport sandy_bridge = all;
    sandy_bridge.avx2 = sandy_bridge.bmi1 = sandy_bridge.bmi2 = false;
    ProcessorReport state_not_saved = all; // a system that leaves XSAVE off
    state_not_saved.osxsave = false;
    ProcessorReport ymm_not_enabled = all; // XSAVE on, but only x87 and SSE state
    ymm_not_enabled.xcr0 = 0x3;
    struct Case {
        const char* name;
        ProcessorReport report;
        const char* missing;
    } cases[] = {
        {"everything", all, ""},
        {"no BMI2", no_bmi2, "BMI2"},
        {"AVX only", sandy_bridge, "AVX2, BMI1, BMI2"},
        {"nothing", ProcessorReport{}, "AVX, AVX2, BMI1, BMI2"},
        {"no OSXSAVE", state_not_saved, "the AVX state, which the system has not enabled"},
        {"no YMM state", ymm_not_enabled, "the AVX state, which the system has not enabled"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(missing(k.report), k.missing) << k.name;
}

TEST(Processor, DescriptionIsCutToTheBuffer) {
    char text[8];
    describe_missing(ProcessorReport{}, text, sizeof text);
    EXPECT_STREQ(text, "AVX, AV");
}

TEST(Processor, ReadsWhatTheCompilerRuntimeSees) {
    ProcessorReport report = read_processor();
    EXPECT_EQ(report.avx, __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(report.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(report.bmi1, __builtin_cpu_supports("bmi") != 0);
    EXPECT_EQ(report.bmi2, __builtin_cpu_supports("bmi2") != 0);
    // These tests run AVX2 code, so the system has enabled the state.
    EXPECT_TRUE(report.osxsave);
    EXPECT_EQ(report.xcr0 & 0x6, 0x6u);
    EXPECT_EQ(missing(report), "");
}

TEST(Processor, UsableProcessorsAreThoseOfTheAffinityMask) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(usable_processors(), CPU_COUNT(&set));
}

} // namespace
} // namespace cobrin
