// The buffer operation every payload byte goes through, and the choice of how it runs.
#include "blowfish/ecb_lanes.h"
#include "blowfish/ecb_variants.h"
#include "blowfish/ecb_x86.h"

#include <iterator>

#ifdef BLOWFISH_ECB_BEXTR
#include <cpuid.h>
#endif

namespace {

// Five lanes where nothing better is known: compiled, more lanes spill halves out of the
// registers (bench/NOTES.md, cipher rows). BMI1's bextr pays for the second byte on Zen 3 (AMD
// family 0x19 without AVX-512), the third being one move from a byte register there. From Zen 5
// (family 0x1A) on, whose six ALUs take ten blocks in flight, the rounds run in assembly, ten
// blocks a register each, every half in a register. The variants that need BMI1 come after
// lanes5, and the one that needs BMI2 as well last, so that blowfish_ecb_variants can give a
// leading part of the table.
const blowfish_ecb_variant BLOWFISH_ECB_VARIANTS[] = {
    {"lanes5", blowfish_ecb_lanes<5>},
#ifdef BLOWFISH_ECB_BEXTR
    {"lanes5_bextr_second", blowfish_ecb_lanes<5, BLOWFISH_PICK_BEXTR_SECOND>},
#endif
#ifdef BLOWFISH_ECB_X86
    {"lanes10_asm", blowfish_ecb_x86_lanes<10>},
#endif
};

#ifdef BLOWFISH_ECB_BEXTR
// The family of an AMD processor with BMI1, else 0.
unsigned int ecb_amd_bmi_family()
{
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    if (!__builtin_cpu_is("amd") || !__builtin_cpu_supports("bmi") ||
        !__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return 0;
    return (eax >> 8 & 0xF) + ((eax >> 8 & 0xF) == 0xF ? eax >> 20 & 0xFF : 0);
}
#endif

const blowfish_ecb_variant *ecb_choose()
{
#ifdef BLOWFISH_ECB_BEXTR
    __builtin_cpu_init();
    const unsigned int family = ecb_amd_bmi_family();
#ifdef BLOWFISH_ECB_X86
    if (family >= 0x1A && __builtin_cpu_supports("bmi2")) // Zen 5 on
        return &BLOWFISH_ECB_VARIANTS[2];
#endif
    // Zen 3; Zen 4, of the same family, has AVX-512 and keeps five lanes until measured.
    if (family == 0x19 && !__builtin_cpu_supports("avx512f"))
        return &BLOWFISH_ECB_VARIANTS[1];
#endif
    return &BLOWFISH_ECB_VARIANTS[0];
}

} // namespace

const blowfish_ecb_variant *blowfish_ecb_variants(uint32_t *count)
{
    *count = 1;
#ifdef BLOWFISH_ECB_BEXTR
    __builtin_cpu_init();
    if (__builtin_cpu_supports("bmi"))
        *count = 2;
#ifdef BLOWFISH_ECB_X86
    if (__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
        *count = 3;
#endif
#endif
    return BLOWFISH_ECB_VARIANTS;
}

const blowfish_ecb_variant *blowfish_ecb_table(uint32_t *count)
{
    *count = std::size(BLOWFISH_ECB_VARIANTS);
    return BLOWFISH_ECB_VARIANTS;
}

const blowfish_ecb_variant *blowfish_ecb_chosen()
{
    static const blowfish_ecb_variant *const chosen = ecb_choose();
    return chosen;
}

void blowfish_ecb(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                  blowfish_direction direction)
{
    static const auto ecb = blowfish_ecb_chosen()->ecb;
    ecb(ctx, data, length, direction);
}
