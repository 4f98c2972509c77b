// The buffer operation every payload byte goes through, and the choice of how it runs.
#include "blowfish/ecb_lanes.h"
#include "blowfish/ecb_variants.h"
#include "blowfish/ecb_x86.h"

#include <iterator>
#include <string_view>

#include "platform/contract.h"
#include "platform/cpu.h"

namespace {

// Five lanes where nothing better is known: compiled, more lanes spill halves out of the
// registers (bench/NOTES.md, cipher rows). BMI1's bextr pays for the second byte on Zen 3 (AMD
// family 0x19 without AVX-512), the third being one move from a byte register there. From Zen 5
// (family 0x1A) on, whose six ALUs take ten blocks in flight, the rounds run in assembly, ten
// blocks a register each, every half in a register.
constexpr blowfish_ecb_variant ECB_VARIANTS[] = {
    {"lanes5", blowfish_ecb_lanes<5>, 0},
#ifdef BLOWFISH_ECB_BEXTR
    {"lanes5_bextr_second", blowfish_ecb_lanes<5, blowfish_round_bextr_second>,
     BLOWFISH_NEEDS_BMI1},
#endif
#ifdef BLOWFISH_ECB_X86
    {"lanes10_asm", blowfish_ecb_x86_lanes<10>, BLOWFISH_NEEDS_BMI1 | BLOWFISH_NEEDS_BMI2},
#endif
};

// The row of the table named name; a name that no row has does not compile.
consteval const blowfish_ecb_variant *ecb_named(std::string_view name)
{
    for (const blowfish_ecb_variant &variant : ECB_VARIANTS)
        if (variant.name == name)
            return &variant;
    throw "no variant of this name in the table";
}

bool ecb_runs_here(const blowfish_ecb_variant &variant)
{
    return ((variant.needs & BLOWFISH_NEEDS_BMI1) == 0 ||
            platform_cpu_has(platform_cpu_feature::bmi1)) &&
           ((variant.needs & BLOWFISH_NEEDS_BMI2) == 0 ||
            platform_cpu_has(platform_cpu_feature::bmi2));
}

const blowfish_ecb_variant *ecb_choose()
{
#ifdef BLOWFISH_ECB_BEXTR
    // The family and the features are the C library's answers; the maker is asked (a cpuid,
    // microseconds on a virtual machine) only where an AMD rule could apply.
    const uint32_t family = platform_cpu_family();
    if (family >= 0x19 && platform_cpu_has(platform_cpu_feature::bmi1) && platform_cpu_is_amd()) {
#ifdef BLOWFISH_ECB_X86
        if (family >= 0x1A && platform_cpu_has(platform_cpu_feature::bmi2)) // Zen 5 on
            return ecb_named("lanes10_asm");
#endif
        // Zen 3; Zen 4, of the same family, has AVX-512 and keeps five lanes until measured.
        if (family == 0x19 && !platform_cpu_has(platform_cpu_feature::avx512f))
            return ecb_named("lanes5_bextr_second");
    }
#endif
    return ecb_named("lanes5");
}

// The rows that this processor runs, in the table's order.
struct ecb_runnable {
    blowfish_ecb_variant rows[std::size(ECB_VARIANTS)];
    uint32_t count;
};

ecb_runnable ecb_runnable_here()
{
    ecb_runnable runnable{};
    for (const blowfish_ecb_variant &variant : ECB_VARIANTS)
        if (ecb_runs_here(variant))
            runnable.rows[runnable.count++] = variant;
    return runnable;
}

} // namespace

const blowfish_ecb_variant *blowfish_ecb_variants(uint32_t *count)
{
    static const ecb_runnable runnable = ecb_runnable_here();
    *count = runnable.count;
    return runnable.rows;
}

const blowfish_ecb_variant *blowfish_ecb_table(uint32_t *count)
{
    *count = std::size(ECB_VARIANTS);
    return ECB_VARIANTS;
}

const blowfish_ecb_variant *blowfish_ecb_chosen()
{
    static const blowfish_ecb_variant *const chosen = [] {
        const blowfish_ecb_variant *variant = ecb_choose();
        CONTRACT(ecb_runs_here(*variant), "the chosen variant runs on this processor");
        return variant;
    }();
    return chosen;
}

void blowfish_ecb(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                  blowfish_direction direction)
{
    static const auto ecb = blowfish_ecb_chosen()->ecb;
    ecb(ctx, data, length, direction);
}
