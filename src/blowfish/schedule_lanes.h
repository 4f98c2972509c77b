// Key schedules side by side. One schedule is a chain of 521 encryptions, each waiting on the
// one before and on the tables that the one before wrote; the chains of different keys share
// nothing, so running N of them in one loop, round by round, lets their loads and ALU work
// overlap. Each lane reads and writes only its own tables, in the order blowfish_init does.
#pragma once

#include <cstring>

#include "blowfish/blowfish.h"

// The tables a schedule starts from: the initial ones, P mixed with key_length (at least 1) key
// bytes read as a cyclic 72-byte stream.
inline void blowfish_schedule_start(blowfish_ctx *ctx, const uint8_t *key, uint64_t key_length)
{
    std::memcpy(ctx->S, BLOWFISH_INITIAL_S, sizeof ctx->S);
    uint64_t j = 0;
    for (int i = 0; i < BLOWFISH_ROUNDS + 2; ++i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b) {
            w = w << 8 | key[j];
            j = j + 1 == key_length ? 0 : j + 1;
        }
        ctx->P[i] = BLOWFISH_INITIAL_P[i] ^ w;
    }
}

// The rounds as in blowfish_encrypt_block, lane k under the context lanes[k]. The lanes lie in
// one array, so that one register (the stack's) addresses every lane's tables.
template <uint32_t N>
inline void blowfish_encrypt_keyed_lanes(const blowfish_ctx (&lanes)[N], uint32_t (&l)[N],
                                         uint32_t (&r)[N])
{
#pragma GCC unroll 16
    for (uint32_t k = 0; k < N; ++k)
        l[k] ^= lanes[k].P[0];
#pragma GCC unroll 8
    for (int i = 1; i < BLOWFISH_ROUNDS; i += 2) {
#pragma GCC unroll 16
        for (uint32_t k = 0; k < N; ++k)
            r[k] = (r[k] ^ lanes[k].P[i]) ^ blowfish_f(&lanes[k], l[k]);
#pragma GCC unroll 16
        for (uint32_t k = 0; k < N; ++k)
            l[k] = (l[k] ^ lanes[k].P[i + 1]) ^ blowfish_f(&lanes[k], r[k]);
    }
#pragma GCC unroll 16
    for (uint32_t k = 0; k < N; ++k) {
        const uint32_t t = l[k];
        l[k] = r[k] ^ lanes[k].P[BLOWFISH_ROUNDS + 1];
        r[k] = t;
    }
}

// Keys contexts[k] from keys[k] and key_lengths[k] (at least 1) for every k below N, each as
// blowfish_init would. The tables are made in a local array and copied out whole at the end.
template <uint32_t N>
void blowfish_init_lanes(blowfish_ctx *const contexts[], const uint8_t *const keys[],
                         const uint64_t key_lengths[])
{
    blowfish_ctx lanes[N];
    for (uint32_t k = 0; k < N; ++k)
        blowfish_schedule_start(&lanes[k], keys[k], key_lengths[k]);
    // One chain a lane from the all-zero block, each pair stored before the next block: nine
    // pairs into P, then 512 into the S-boxes. One loop for both keeps one copy of the rounds.
    uint32_t l[N] = {};
    uint32_t r[N] = {};
    constexpr uint32_t P_PAIRS = (BLOWFISH_ROUNDS + 2) / 2;
    for (uint32_t n = 0; n < P_PAIRS + 4 * 128; ++n) {
        blowfish_encrypt_keyed_lanes<N>(lanes, l, r);
        if (n < P_PAIRS) {
#pragma GCC unroll 16
            for (uint32_t k = 0; k < N; ++k) {
                lanes[k].P[2 * n] = l[k];
                lanes[k].P[2 * n + 1] = r[k];
            }
        } else {
            const uint32_t box = (n - P_PAIRS) / 128;
            const uint32_t i = (n - P_PAIRS) % 128 * 2;
#pragma GCC unroll 16
            for (uint32_t k = 0; k < N; ++k) {
                lanes[k].S[box][i] = l[k];
                lanes[k].S[box][i + 1] = r[k];
            }
        }
    }
    for (uint32_t k = 0; k < N; ++k)
        std::memcpy(contexts[k], &lanes[k], sizeof lanes[k]);
}

// One group of count lanes, count from 1 to N.
template <uint32_t N>
void blowfish_init_group(blowfish_ctx *const contexts[], const uint8_t *const keys[],
                         const uint64_t key_lengths[], uint32_t count)
{
    if constexpr (N > 1) {
        if (count < N) {
            blowfish_init_group<N - 1>(contexts, keys, key_lengths, count);
            return;
        }
    }
    blowfish_init_lanes<N>(contexts, keys, key_lengths);
}

// count schedules in as few groups of at most W lanes as hold them, the groups' sizes as even
// as they go, so that no lane runs in a group much smaller than the others.
template <uint32_t W>
void blowfish_init_groups(blowfish_ctx *const contexts[], const uint8_t *const keys[],
                          const uint64_t key_lengths[], uint32_t count)
{
    const uint32_t groups = count / W + (count % W != 0 ? 1 : 0);
    uint32_t done = 0;
    for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t size = count / groups + (g < count % groups ? 1 : 0);
        blowfish_init_group<W>(contexts + done, keys + done, key_lengths + done, size);
        done += size;
    }
}
