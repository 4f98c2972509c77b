// The block operations and the key schedule.
#include "blowfish/blowfish.h"
#include "blowfish/schedule_lanes.h"

// The rounds are the standard ones, with each P word folded into the half it will meet next:
// (r ^ P[i]) is ready before f(l) is, so only one XOR per round lies on the critical path.
// Unrolled, since the key schedule runs 521 of these back to back.
void blowfish_encrypt_block(const blowfish_ctx *ctx, uint32_t &left, uint32_t &right)
{
    uint32_t l = left ^ ctx->P[0];
    uint32_t r = right;
#pragma GCC unroll 8
    for (int i = 1; i < BLOWFISH_ROUNDS; i += 2) {
        r = (r ^ ctx->P[i]) ^ blowfish_f(ctx, l);
        l = (l ^ ctx->P[i + 1]) ^ blowfish_f(ctx, r);
    }
    left = r ^ ctx->P[BLOWFISH_ROUNDS + 1];
    right = l;
}

void blowfish_decrypt_block(const blowfish_ctx *ctx, uint32_t &left, uint32_t &right)
{
    uint32_t l = left ^ ctx->P[BLOWFISH_ROUNDS + 1];
    uint32_t r = right;
#pragma GCC unroll 8
    for (int i = BLOWFISH_ROUNDS; i > 1; i -= 2) {
        r = (r ^ ctx->P[i]) ^ blowfish_f(ctx, l);
        l = (l ^ ctx->P[i - 1]) ^ blowfish_f(ctx, r);
    }
    left = r ^ ctx->P[0];
    right = l;
}

void blowfish_ecb_one_block(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                            blowfish_direction direction)
{
    for (uint64_t o = 0; o + BLOWFISH_BLOCK_SIZE <= length; o += BLOWFISH_BLOCK_SIZE) {
        uint32_t l = read_be32(data + o);
        uint32_t r = read_be32(data + o + 4);
        if (direction == blowfish_direction::encrypt)
            blowfish_encrypt_block(ctx, l, r);
        else
            blowfish_decrypt_block(ctx, l, r);
        write_be32(data + o, l);
        write_be32(data + o + 4, r);
    }
}

void blowfish_init(blowfish_ctx *ctx, const uint8_t *key, uint64_t key_length)
{
    blowfish_schedule_start(ctx, key, key_length);
    // One chain of encryptions from the all-zero block, each pair stored before the next use.
    uint32_t l = 0;
    uint32_t r = 0;
    for (int i = 0; i < BLOWFISH_ROUNDS + 2; i += 2) {
        blowfish_encrypt_block(ctx, l, r);
        ctx->P[i] = l;
        ctx->P[i + 1] = r;
    }
    for (auto &box : ctx->S) {
        for (int i = 0; i < 256; i += 2) {
            blowfish_encrypt_block(ctx, l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
}
