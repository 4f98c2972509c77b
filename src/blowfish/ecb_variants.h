// The multi-block paths that blowfish_ecb chooses among, and the one it runs. Which is fastest
// depends on the core (its registers, its load ports, what bextr costs on it), so it is timed
// on the processor in hand rather than named in advance.
#pragma once

#include <cstdint>

#include "blowfish/blowfish.h"

struct blowfish_ecb_variant {
    const char *name;
    void (*ecb)(const blowfish_ctx *ctx, uint8_t *data, uint64_t length, int32_t encrypt);
};

// The variants this processor can run, *count of them. Every one gives the bytes of
// blowfish_ecb_one_block.
const blowfish_ecb_variant *blowfish_ecb_variants(uint32_t *count);

// The variant blowfish_ecb runs: each one is timed over a few KiB at the first call of either
// function, once for the process, and the fastest kept.
const blowfish_ecb_variant *blowfish_ecb_chosen();
