// Blowfish: 64-bit blocks, 16 rounds, the standard key schedule, and in-place ECB over a buffer
// whose blocks are two big-endian 32-bit halves.
#pragma once

#include <cstdint>

inline constexpr int BLOWFISH_ROUNDS = 16;
inline constexpr uint64_t BLOWFISH_BLOCK_SIZE = 8;

// The way blowfish_ecb, and everything that passes it on, runs the cipher.
enum class blowfish_direction { encrypt, decrypt };

// The keyed cipher state and nothing else. Its user owns it: the self-test a local of its own,
// the stream's cipher stage a place per key schedule, written by the one thread that keys it.
struct blowfish_ctx {
    uint32_t P[BLOWFISH_ROUNDS + 2];
    uint32_t S[4][256];
};

extern const uint32_t BLOWFISH_INITIAL_P[BLOWFISH_ROUNDS + 2];
extern const uint32_t BLOWFISH_INITIAL_S[4][256];

// Big-endian load and store, byte by byte; compilers fuse them into one swapped access.
inline uint32_t read_be32(const uint8_t *bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
           uint32_t{bytes[3]};
}

inline void write_be32(uint8_t *bytes, uint32_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

// The round function: ((S0[a] + S1[b]) ^ S2[c]) + S3[d], a being the most significant byte.
inline uint32_t blowfish_f(const blowfish_ctx *ctx, uint32_t x)
{
    return ((ctx->S[0][x >> 24] + ctx->S[1][(x >> 16) & 0xFF]) ^ ctx->S[2][(x >> 8) & 0xFF]) +
           ctx->S[3][x & 0xFF];
}

// Keys ctx from the initial tables and key_length (at least 1) bytes, read as a cyclic
// 72-byte stream; bytes past the 72nd are never read.
void blowfish_init(blowfish_ctx *ctx, const uint8_t *key, uint64_t key_length);

// The most schedules that blowfish_init_many runs side by side in one group.
inline constexpr uint32_t BLOWFISH_INIT_LANES = 8;

// Keys contexts[i] as blowfish_init(contexts[i], keys[i], key_lengths[i]) would, for every i
// below count; a context named twice keeps the later key's schedule.
void blowfish_init_many(blowfish_ctx *const contexts[], const uint8_t *const keys[],
                        const uint64_t key_lengths[], uint32_t count);

// One block in place, as left and right halves.
void blowfish_encrypt_block(const blowfish_ctx *ctx, uint32_t &left, uint32_t &right);
void blowfish_decrypt_block(const blowfish_ctx *ctx, uint32_t &left, uint32_t &right);

// Every whole 8-byte block of data, in place, in the direction given. The last length % 8
// bytes are left alone.
void blowfish_ecb(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                  blowfish_direction direction);

// The same one block at a time: the plain definition, and the tail of the fast path.
void blowfish_ecb_one_block(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                            blowfish_direction direction);

// Known-answer test of the cipher in both directions: true when every vector matches.
bool blowfish_self_test();
