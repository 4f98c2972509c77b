// The buffer operation every payload byte goes through, and the choice of how it runs.
#include "blowfish/ecb_lanes.h"
#include "blowfish/ecb_variants.h"

#include <iterator>

#ifdef BLOWFISH_ECB_BEXTR
#include <cpuid.h>
#endif

namespace {

// Five lanes were fastest on an Ice Lake server part (400 MB/s against 371 to 390 for six
// and 304 for eight) and on Zen 2 (463, 438, 342): eight spill halves out of the registers.
// Zen 5 has the ALUs and load ports for eight, and there bextr takes one operation: eight
// lanes with bextr run at 650 MB/s against 575 for five or six. On Zen 3 (AMD family 0x19,
// one processor, 1 MiB) bextr pays for the second byte but not for the third, which a move
// from a byte register picks: five lanes so run at 501 MB/s either way against 454 for five
// lanes with shifts, 455 with bextr for both bytes (473 for six, 472 for eight), and 487 to
// 492 for six to eight lanes picking so; four to eight lanes with shifts ran at 390 to 453, and
// AVX2 gathers of eight S-box words at 320 at best. The BMI1 variants come last.
const blowfish_ecb_variant BLOWFISH_ECB_VARIANTS[] = {
    {"lanes5", blowfish_ecb_lanes<5>},
#ifdef BLOWFISH_ECB_BEXTR
    {"lanes8_bextr", blowfish_ecb_lanes<8, BLOWFISH_PICK_BEXTR>},
    {"lanes5_bextr_second", blowfish_ecb_lanes<5, BLOWFISH_PICK_BEXTR_SECOND>},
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
    if (family >= 0x1A) // Zen 5 on
        return &BLOWFISH_ECB_VARIANTS[1];
    // Zen 3; Zen 4, of the same family, has AVX-512 and keeps five lanes until measured.
    if (family == 0x19 && !__builtin_cpu_supports("avx512f"))
        return &BLOWFISH_ECB_VARIANTS[2];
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
        *count = 3;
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
