// ECB over a buffer, several independent blocks in flight at once. A Blowfish round waits on
// four S-box loads; interleaving the rounds of W blocks lets those loads overlap. Once the
// loads overlap, the round is bound by its ALU work: nine operations, four of them picking
// the S-box bytes out of the half.
#pragma once

#include <cstddef>

#include "blowfish/blowfish.h"

#if defined(__GNUC__) && defined(__x86_64__)
#define BLOWFISH_ECB_BEXTR 1
// BMI1's bextr: bits start to start + length - 1 of x, control being length << 8 | start, in
// one instruction where a shift and a mask take two. Written out as assembly so that the
// code around it needs no target attribute; run only where the processor has BMI1.
inline uint64_t blowfish_bextr(uint64_t x, uint64_t control)
{
    uint64_t bits;
    asm("bextr %2, %1, %0" : "=r"(bits) : "r"(x), "r"(control));
    return bits;
}
#endif

// The round function of the lanes, ROUND::f(ctx, x) being blowfish_f(ctx, x) computed its own
// way. The two that the dispatch runs: the middle bytes picked by shifts and masks, and the
// second by bextr (the third is then one move from a byte register, where the compiler can,
// and one register fewer holds a control word).
struct blowfish_round_shifts {
    static uint32_t f(const blowfish_ctx *ctx, uint32_t x)
    {
        return blowfish_f(ctx, x);
    }
};

#ifdef BLOWFISH_ECB_BEXTR
struct blowfish_round_bextr_second {
    static uint32_t f(const blowfish_ctx *ctx, uint32_t x)
    {
        const uint64_t wide = x; // 64-bit indices need no extension before the loads
        return ((ctx->S[0][wide >> 24] + ctx->S[1][blowfish_bextr(wide, 0x0810)]) ^
                ctx->S[2][wide >> 8 & 0xFF]) +
               ctx->S[3][wide & 0xFF];
    }
};
#endif

// The rounds as in blowfish_encrypt_block, for W blocks side by side.
template <size_t W, typename ROUND>
inline void blowfish_encrypt_lanes(const blowfish_ctx *ctx, uint32_t (&l)[W], uint32_t (&r)[W])
{
#pragma GCC unroll 16
    for (size_t k = 0; k < W; ++k)
        l[k] ^= ctx->P[0];
#pragma GCC unroll 8
    for (int i = 1; i < BLOWFISH_ROUNDS; i += 2) {
#pragma GCC unroll 16
        for (size_t k = 0; k < W; ++k)
            r[k] = (r[k] ^ ctx->P[i]) ^ ROUND::f(ctx, l[k]);
#pragma GCC unroll 16
        for (size_t k = 0; k < W; ++k)
            l[k] = (l[k] ^ ctx->P[i + 1]) ^ ROUND::f(ctx, r[k]);
    }
#pragma GCC unroll 16
    for (size_t k = 0; k < W; ++k) {
        const uint32_t t = l[k];
        l[k] = r[k] ^ ctx->P[BLOWFISH_ROUNDS + 1];
        r[k] = t;
    }
}

template <size_t W, typename ROUND>
inline void blowfish_decrypt_lanes(const blowfish_ctx *ctx, uint32_t (&l)[W], uint32_t (&r)[W])
{
#pragma GCC unroll 16
    for (size_t k = 0; k < W; ++k)
        l[k] ^= ctx->P[BLOWFISH_ROUNDS + 1];
#pragma GCC unroll 8
    for (int i = BLOWFISH_ROUNDS; i > 1; i -= 2) {
#pragma GCC unroll 16
        for (size_t k = 0; k < W; ++k)
            r[k] = (r[k] ^ ctx->P[i]) ^ ROUND::f(ctx, l[k]);
#pragma GCC unroll 16
        for (size_t k = 0; k < W; ++k)
            l[k] = (l[k] ^ ctx->P[i - 1]) ^ ROUND::f(ctx, r[k]);
    }
#pragma GCC unroll 16
    for (size_t k = 0; k < W; ++k) {
        const uint32_t t = l[k];
        l[k] = r[k] ^ ctx->P[0];
        r[k] = t;
    }
}

// W blocks at a time while they last, then one at a time; the tail under 8 bytes is untouched.
// The direction is fixed per instance, so that each loop holds one set of rounds and the
// compiler can keep the halves in registers.
template <size_t W, blowfish_direction DIRECTION, typename ROUND>
void blowfish_ecb_lanes_one_way(const blowfish_ctx *ctx, uint8_t *data, uint64_t length)
{
    constexpr uint64_t STRIDE = BLOWFISH_BLOCK_SIZE * W;
    uint64_t o = 0;
    for (; o + STRIDE <= length; o += STRIDE) {
        uint32_t l[W];
        uint32_t r[W];
#pragma GCC unroll 16
        for (size_t k = 0; k < W; ++k) {
            l[k] = read_be32(data + o + 8 * k);
            r[k] = read_be32(data + o + 8 * k + 4);
        }
        if constexpr (DIRECTION == blowfish_direction::encrypt)
            blowfish_encrypt_lanes<W, ROUND>(ctx, l, r);
        else
            blowfish_decrypt_lanes<W, ROUND>(ctx, l, r);
#pragma GCC unroll 16
        for (size_t k = 0; k < W; ++k) {
            write_be32(data + o + 8 * k, l[k]);
            write_be32(data + o + 8 * k + 4, r[k]);
        }
    }
    blowfish_ecb_one_block(ctx, data + o, length - o, DIRECTION);
}

// The bytes are those of the one-block path for every width and round function.
template <size_t W, typename ROUND = blowfish_round_shifts>
void blowfish_ecb_lanes(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                        blowfish_direction direction)
{
    if (direction == blowfish_direction::encrypt)
        blowfish_ecb_lanes_one_way<W, blowfish_direction::encrypt, ROUND>(ctx, data, length);
    else
        blowfish_ecb_lanes_one_way<W, blowfish_direction::decrypt, ROUND>(ctx, data, length);
}
