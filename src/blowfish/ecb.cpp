// The buffer operation every payload byte goes through, and the choice of how it runs.
#include "blowfish/ecb_lanes.h"
#include "blowfish/ecb_variants.h"

#ifdef BLOWFISH_ECB_BEXTR
#include <cpuid.h>
#endif

namespace {

// Five lanes were fastest on an Ice Lake server part (400 MB/s against 371 to 390 for six
// and 304 for eight) and on Zen 2 (463, 438, 342): eight spill halves out of the registers.
// Zen 5 has the ALUs and load ports for eight, and there bextr takes one operation: eight
// lanes with bextr run at 650 MB/s against 575 for five or six. The BMI1 variant comes last.
const blowfish_ecb_variant BLOWFISH_ECB_VARIANTS[] = {
    {"lanes5", blowfish_ecb_lanes<5>},
#ifdef BLOWFISH_ECB_BEXTR
    {"lanes8_bextr", blowfish_ecb_lanes<8, true>},
#endif
};

#ifdef BLOWFISH_ECB_BEXTR
// AMD from family 0x1A (Zen 5) on.
bool ecb_wide_core()
{
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    if (!__builtin_cpu_is("amd") || !__builtin_cpu_supports("bmi") ||
        !__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const unsigned int family = (eax >> 8 & 0xF) + ((eax >> 8 & 0xF) == 0xF ? eax >> 20 & 0xFF : 0);
    return family >= 0x1A;
}
#endif

const blowfish_ecb_variant *ecb_choose()
{
#ifdef BLOWFISH_ECB_BEXTR
    __builtin_cpu_init();
    if (ecb_wide_core())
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
#endif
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
