// The multi-block paths that blowfish_ecb chooses among, and the one it runs. Which is fastest
// depends on the core (its registers, its ALUs and load ports, what bextr costs on it), so the
// choice is made for the processor in hand, once.
#pragma once

#include <cstdint>

#include "blowfish/blowfish.h"

// What a variant needs of the processor beyond x86-64's baseline, as bits.
inline constexpr uint32_t BLOWFISH_NEEDS_BMI1 = 1; // bextr
inline constexpr uint32_t BLOWFISH_NEEDS_BMI2 = 2; // rorx

struct blowfish_ecb_variant {
    const char *name;
    void (*ecb)(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                blowfish_direction direction);
    uint32_t needs; // BLOWFISH_NEEDS_* bits
};

// The variants this processor can run, *count of them, in the table's order. Every one gives
// the bytes of blowfish_ecb_one_block.
const blowfish_ecb_variant *blowfish_ecb_variants(uint32_t *count);

// Every variant of this build, *count of them, whether or not this processor runs it: the table
// that blowfish_ecb_chosen picks from.
const blowfish_ecb_variant *blowfish_ecb_table(uint32_t *count);

// The variant blowfish_ecb runs, chosen from the processor's make, family and features at the
// first call of either function.
const blowfish_ecb_variant *blowfish_ecb_chosen();
