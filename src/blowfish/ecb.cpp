// The buffer operation every payload byte goes through, and the choice of how it runs.
#include <chrono>
#include <cstring>

#include "blowfish/ecb_lanes.h"
#include "blowfish/ecb_variants.h"

namespace {

// The widths that were fastest somewhere: 5 lanes on an Ice Lake server part and on Zen 2,
// where 8 spill halves out of the registers; 8 lanes with bextr on Zen 5, which has the ALUs
// and load ports for them. bextr costs more than a shift on some older cores, so both ways of
// picking bytes stay in. The BMI1 variants come last.
const blowfish_ecb_variant BLOWFISH_ECB_VARIANTS[] = {
    {"lanes5", blowfish_ecb_lanes<5>},
    {"lanes6", blowfish_ecb_lanes<6>},
#ifdef BLOWFISH_ECB_BEXTR
    {"lanes5_bextr", blowfish_ecb_lanes<5, true>},
    {"lanes6_bextr", blowfish_ecb_lanes<6, true>},
    {"lanes8_bextr", blowfish_ecb_lanes<8, true>},
#endif
};
constexpr uint32_t ECB_VARIANT_COUNT = sizeof BLOWFISH_ECB_VARIANTS / sizeof *BLOWFISH_ECB_VARIANTS;
constexpr uint32_t ECB_PLAIN_VARIANT_COUNT = 2;

// Every variant over the same 4 KiB in turn, several times over, keeping each one's fastest
// run: taking turns spreads a slow moment (another process, a clock still rising) over all of
// them. About 150 microseconds, and the bytes are the same whichever wins. Timed on the
// initial tables, since the key does not change the work.
const blowfish_ecb_variant *ecb_choose()
{
    uint32_t count = 0;
    const blowfish_ecb_variant *variants = blowfish_ecb_variants(&count);
    blowfish_ctx ctx;
    std::memcpy(ctx.P, BLOWFISH_INITIAL_P, sizeof ctx.P);
    std::memcpy(ctx.S, BLOWFISH_INITIAL_S, sizeof ctx.S);
    uint8_t data[4096] = {};
    std::chrono::steady_clock::duration fastest[ECB_VARIANT_COUNT];
    for (int turn = 0; turn < 5; ++turn) {
        for (uint32_t v = 0; v < count; ++v) {
            const auto start = std::chrono::steady_clock::now();
            variants[v].ecb(&ctx, data, sizeof data, BLOWFISH_ENCRYPT);
            const auto took = std::chrono::steady_clock::now() - start;
            if (turn == 0 || took < fastest[v])
                fastest[v] = took;
        }
    }
    uint32_t best = 0;
    for (uint32_t v = 1; v < count; ++v)
        if (fastest[v] < fastest[best])
            best = v;
    return &variants[best];
}

} // namespace

const blowfish_ecb_variant *blowfish_ecb_variants(uint32_t *count)
{
    *count = ECB_PLAIN_VARIANT_COUNT;
#ifdef BLOWFISH_ECB_BEXTR
    __builtin_cpu_init();
    if (__builtin_cpu_supports("bmi"))
        *count = ECB_VARIANT_COUNT;
#endif
    return BLOWFISH_ECB_VARIANTS;
}

const blowfish_ecb_variant *blowfish_ecb_chosen()
{
    static const blowfish_ecb_variant *const chosen = ecb_choose();
    return chosen;
}

void blowfish_ecb(const blowfish_ctx *ctx, uint8_t *data, uint64_t length, int32_t encrypt)
{
    static const auto ecb = blowfish_ecb_chosen()->ecb;
    ecb(ctx, data, length, encrypt);
}
