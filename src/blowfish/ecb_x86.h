// ECB with the rounds written out in x86-64 assembly (inline, GNU syntax), for processors where
// the compiled lanes of ecb_lanes.h run out of registers. Built on x86-64 GNU toolchains only,
// where the build defines BLOWFISH_ECB_X86.
#pragma once

#include <cstdint>

#include "blowfish/blowfish.h"

#ifdef BLOWFISH_ECB_X86
// W blocks side by side (6, 8 or 10), each held whole in one 64-bit register, the half that the
// round function reads in its low 32 bits; then the blocks that remain, under W, as W - 2 blocks
// side by side, down to 6, and the last under 6 as blowfish_ecb_lanes<5> runs them. Needs BMI1
// (bextr) and BMI2 (rorx). Defined in ecb_x86_lanes.h; this layer instantiates ten blocks, the
// width that the dispatch runs.
template <int W>
void blowfish_ecb_x86_lanes(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                            blowfish_direction direction);
#endif
