// The processor's answers for the variants' choice. Every cpuid instruction traps to the
// hypervisor on a virtual machine (microseconds each), and a run of a small file lasts a few
// hundred: so no start-up routine asks anything (the compiler's __builtin_cpu_supports would
// link one that asks a dozen leaves), and what the C library has asked is not asked again.
#include "platform/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <cpuid.h>

#if defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
#define PLATFORM_CPU_GLIBC 1
#ifdef __clang__
// The header is written for C, whose _Bool g++ takes in C++ too; clang++ takes only bool.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

namespace {

uint32_t cpu_family_of(uint32_t leaf1_eax)
{
    const uint32_t base = leaf1_eax >> 8 & 0xF;
    return base + (base == 0xF ? leaf1_eax >> 20 & 0xFF : 0);
}

// Leaf 0's ebx, edx, ecx spell the maker's name: "AuthenticAMD".
bool cpu_vendor_is_amd(uint32_t ebx, uint32_t ecx, uint32_t edx)
{
    return ebx == 0x68747541 && edx == 0x69746E65 && ecx == 0x444D4163;
}

} // namespace

platform_cpu_answers platform_cpu_query()
{
    platform_cpu_answers answers{};
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    const uint32_t last_leaf = eax;
    answers.amd = cpu_vendor_is_amd(ebx, ecx, edx);
    if (last_leaf < 1)
        return answers;
    __cpuid(1, eax, ebx, ecx, edx);
    answers.family = cpu_family_of(eax);
    const bool avx = (ecx >> 28 & 1) != 0;
    // The state the system saves (XCR0), readable where it says so (OSXSAVE): AVX needs the
    // XMM and YMM registers' (bits 1, 2), AVX-512 the opmasks' and all of the ZMM registers'
    // as well (bits 5 to 7).
    uint64_t saved = 0;
    if ((ecx >> 27 & 1) != 0) {
        uint32_t low = 0;
        uint32_t high = 0;
        asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        saved = uint64_t{high} << 32 | low;
    }
    const bool avx_state = (saved & 0x6) == 0x6;
    const bool avx512_state = (saved & 0xE6) == 0xE6;
    if (last_leaf < 7)
        return answers;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    answers.bmi1 = (ebx >> 3 & 1) != 0;
    answers.bmi2 = (ebx >> 8 & 1) != 0;
    answers.avx2 = avx && avx_state && (ebx >> 5 & 1) != 0;
    answers.avx512f = avx512_state && (ebx >> 16 & 1) != 0;
    answers.avx512bw = answers.avx512f && (ebx >> 30 & 1) != 0;
    return answers;
}

#ifdef PLATFORM_CPU_GLIBC

// The C library asked the processor at start-up, and keeps what it may use (the system's
// vector state and its own tunables taken into account).
bool platform_cpu_has(platform_cpu_feature feature)
{
    switch (feature) {
    case platform_cpu_feature::bmi1:
        return CPU_FEATURE_ACTIVE(BMI1);
    case platform_cpu_feature::bmi2:
        return CPU_FEATURE_ACTIVE(BMI2);
    case platform_cpu_feature::avx2:
        return CPU_FEATURE_ACTIVE(AVX2);
    case platform_cpu_feature::avx512f:
        return CPU_FEATURE_ACTIVE(AVX512F);
    case platform_cpu_feature::avx512bw:
        return CPU_FEATURE_ACTIVE(AVX512BW);
    }
    return false;
}

uint32_t platform_cpu_family()
{
    return cpu_family_of(
        __x86_get_cpuid_feature_leaf(CPUID_INDEX_1)->cpuid_array[cpuid_register_index_eax]);
}

// The one leaf that the C library keeps to itself, asked once.
bool platform_cpu_is_amd()
{
    static const bool amd = [] {
        uint32_t eax = 0;
        uint32_t ebx = 0;
        uint32_t ecx = 0;
        uint32_t edx = 0;
        __cpuid(0, eax, ebx, ecx, edx);
        return cpu_vendor_is_amd(ebx, ecx, edx);
    }();
    return amd;
}

#else // no C library's answers: one query, at the first call

namespace {

const platform_cpu_answers &cpu_answered()
{
    static const platform_cpu_answers answers = platform_cpu_query();
    return answers;
}

} // namespace

bool platform_cpu_has(platform_cpu_feature feature)
{
    const platform_cpu_answers &answers = cpu_answered();
    switch (feature) {
    case platform_cpu_feature::bmi1:
        return answers.bmi1;
    case platform_cpu_feature::bmi2:
        return answers.bmi2;
    case platform_cpu_feature::avx2:
        return answers.avx2;
    case platform_cpu_feature::avx512f:
        return answers.avx512f;
    case platform_cpu_feature::avx512bw:
        return answers.avx512bw;
    }
    return false;
}

uint32_t platform_cpu_family()
{
    return cpu_answered().family;
}

bool platform_cpu_is_amd()
{
    return cpu_answered().amd;
}

#endif // PLATFORM_CPU_GLIBC

#else // not x86-64: no variant asks

platform_cpu_answers platform_cpu_query()
{
    return {};
}

bool platform_cpu_has(platform_cpu_feature)
{
    return false;
}

uint32_t platform_cpu_family()
{
    return 0;
}

bool platform_cpu_is_amd()
{
    return false;
}

#endif
