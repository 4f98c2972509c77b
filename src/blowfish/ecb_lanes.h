// ECB over a buffer, several independent blocks in flight at once. A Blowfish round waits on
// four S-box loads; interleaving the rounds of W blocks lets those loads overlap.
#pragma once

#include <cstddef>

#include "blowfish/blowfish.h"

// The rounds as in blowfish_encrypt_block, for W blocks side by side.
template <size_t W>
inline void blowfish_encrypt_lanes(const blowfish_ctx *ctx, uint32_t (&l)[W], uint32_t (&r)[W])
{
#pragma GCC unroll 8
    for (size_t k = 0; k < W; ++k)
        l[k] ^= ctx->P[0];
#pragma GCC unroll 8
    for (int i = 1; i < BLOWFISH_ROUNDS; i += 2) {
#pragma GCC unroll 8
        for (size_t k = 0; k < W; ++k)
            r[k] = (r[k] ^ ctx->P[i]) ^ blowfish_f(ctx, l[k]);
#pragma GCC unroll 8
        for (size_t k = 0; k < W; ++k)
            l[k] = (l[k] ^ ctx->P[i + 1]) ^ blowfish_f(ctx, r[k]);
    }
#pragma GCC unroll 8
    for (size_t k = 0; k < W; ++k) {
        const uint32_t t = l[k];
        l[k] = r[k] ^ ctx->P[BLOWFISH_ROUNDS + 1];
        r[k] = t;
    }
}

template <size_t W>
inline void blowfish_decrypt_lanes(const blowfish_ctx *ctx, uint32_t (&l)[W], uint32_t (&r)[W])
{
#pragma GCC unroll 8
    for (size_t k = 0; k < W; ++k)
        l[k] ^= ctx->P[BLOWFISH_ROUNDS + 1];
#pragma GCC unroll 8
    for (int i = BLOWFISH_ROUNDS; i > 1; i -= 2) {
#pragma GCC unroll 8
        for (size_t k = 0; k < W; ++k)
            r[k] = (r[k] ^ ctx->P[i]) ^ blowfish_f(ctx, l[k]);
#pragma GCC unroll 8
        for (size_t k = 0; k < W; ++k)
            l[k] = (l[k] ^ ctx->P[i - 1]) ^ blowfish_f(ctx, r[k]);
    }
#pragma GCC unroll 8
    for (size_t k = 0; k < W; ++k) {
        const uint32_t t = l[k];
        l[k] = r[k] ^ ctx->P[0];
        r[k] = t;
    }
}

// Six lanes hold up best across the x86-64 machines measured (g++ -O3): on one, 623 MB/s
// against 640 for eight and 515 for four; on another (Zen 2), 438 against 342 for eight, 463
// for five and 425 for four. Eight lanes keep more halves than there are registers, and the
// spills cost more on some cores than on others. Picking the S-box bytes with BMI1 bextr added
// only 2 to 8 per cent.
inline constexpr size_t BLOWFISH_ECB_LANES = 6;

// W blocks at a time while they last, then one at a time; the tail under 8 bytes is untouched.
// The direction is fixed per instance, so that each loop holds one set of rounds and the
// compiler can keep all 2W halves in registers.
template <size_t W, bool ENCRYPT>
void blowfish_ecb_lanes_one_way(const blowfish_ctx *ctx, uint8_t *data, uint64_t length)
{
    constexpr uint64_t STRIDE = BLOWFISH_BLOCK_SIZE * W;
    uint64_t o = 0;
    for (; o + STRIDE <= length; o += STRIDE) {
        uint32_t l[W];
        uint32_t r[W];
#pragma GCC unroll 8
        for (size_t k = 0; k < W; ++k) {
            l[k] = read_be32(data + o + 8 * k);
            r[k] = read_be32(data + o + 8 * k + 4);
        }
        if constexpr (ENCRYPT)
            blowfish_encrypt_lanes<W>(ctx, l, r);
        else
            blowfish_decrypt_lanes<W>(ctx, l, r);
#pragma GCC unroll 8
        for (size_t k = 0; k < W; ++k) {
            write_be32(data + o + 8 * k, l[k]);
            write_be32(data + o + 8 * k + 4, r[k]);
        }
    }
    blowfish_ecb_one_block(ctx, data + o, length - o,
                           ENCRYPT ? BLOWFISH_ENCRYPT : BLOWFISH_DECRYPT);
}

// The bytes are those of the one-block path for every width.
template <size_t W>
void blowfish_ecb_lanes(const blowfish_ctx *ctx, uint8_t *data, uint64_t length, int32_t encrypt)
{
    if (encrypt)
        blowfish_ecb_lanes_one_way<W, true>(ctx, data, length);
    else
        blowfish_ecb_lanes_one_way<W, false>(ctx, data, length);
}
