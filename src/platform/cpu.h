// What the choice of a variant (the cipher's rounds, the candidate search) asks of the
// processor: a few features, its family and its maker. Nothing is asked at start-up: where the
// C library has asked the processor already (glibc 2.33 on), its answers are read; elsewhere
// (Windows) the few cpuid leaves needed are asked once, at the first call. The maker alone is
// not among glibc's answers: it is asked at the first call of platform_cpu_is_amd, which the
// dispatch makes only where an AMD rule could apply.
#pragma once

#include <cstdint>

// Each as the programs may use it: the processor has it and, for the vector registers, the
// system saves and restores their state (AVX's and AVX-512's).
enum class platform_cpu_feature { bmi1, bmi2, avx2, avx512f, avx512bw };

// Whether the processor has feature, as above; false off x86-64.
bool platform_cpu_has(platform_cpu_feature feature);

// The processor's family as its makers count it: the base family, plus the extended family
// where the base is 0xF; 0 off x86-64.
uint32_t platform_cpu_family();

// Whether AMD made the processor; false off x86-64.
bool platform_cpu_is_amd();

// The answers of one query of the processor itself: cpuid's leaves 0, 1 and 7 and the vector
// state that the system saves (xgetbv), asked anew at each call; all false and 0 off x86-64.
// What the functions above give where the C library has no answers of its own; the tests hold
// it against them everywhere.
struct platform_cpu_answers {
    uint32_t family;
    bool amd;
    bool bmi1;
    bool bmi2;
    bool avx2;
    bool avx512f;
    bool avx512bw;
};
platform_cpu_answers platform_cpu_query();
