// The rounds of W blocks side by side in x86-64 assembly, every half in a register. Compiled,
// the lanes of ecb_lanes.h hold each half in a register of its own: past five lanes, with the
// round's temporaries, the sixteen registers run out and halves go to the stack on every round.
// Here each block is one 64-bit register, the half that the round function reads in its low 32
// bits, the other above it, so that ten blocks fit with the context, the round's sum, its index
// and bextr's control. A round of one block (the low half L, the high half H):
//   the four bytes of L: shr for the first, bextr for the second, a move from %dh for the
//   third, movzbl for the fourth; f(L) summed in %eax from the four S-boxes (three operations);
//   rorx swaps the halves, so that H is low; H ^= f(L), the sum zero above bit 31.
// The P words come two a load: every other round one 64-bit xor puts P[i] into the half that
// this round changes and P[i + 1] into the one that the next changes. Nine and a half ALU
// operations a round, against nine for two registers a block, which fit five blocks only; with
// the five that load and store a block, 157 a block, the bound that the ALUs set (bench/NOTES.md,
// the cipher's bound). Included where a width is instantiated: ten blocks in this layer (the
// dispatch's), six and eight in the benchmark, whose asm rows compare the three.
#pragma once

#include <cstddef>

#include "blowfish/ecb_lanes.h"
#include "blowfish/ecb_x86.h"

#ifdef BLOWFISH_ECB_X86

// The offsets written into the assembly below: the P words from 0, four bytes each, and the
// S-boxes from 72, 1024 bytes each.
static_assert(offsetof(blowfish_ctx, P) == 0);
static_assert(offsetof(blowfish_ctx, S) == 72);
static_assert(sizeof(blowfish_ctx::S[0]) == 1024);

// clang-format off
// M(k, block's register, its low 32 bits, its low byte, x) for each block k; block k lies at
// %rsi + 8 k. %rbp is one of them: the assembly saves it in %xmm0 and gives it back.
#define ECB_X86_LANES6(M, X)                                                                       \
    M(0, "rbx", "ebx", "bl", X)                                                                    \
    M(1, "rcx", "ecx", "cl", X)                                                                    \
    M(2, "rbp", "ebp", "bpl", X)                                                                   \
    M(3, "r8", "r8d", "r8b", X)                                                                    \
    M(4, "r9", "r9d", "r9b", X)                                                                    \
    M(5, "r10", "r10d", "r10b", X)
#define ECB_X86_LANES8(M, X)                                                                       \
    ECB_X86_LANES6(M, X)                                                                           \
    M(6, "r11", "r11d", "r11b", X)                                                                 \
    M(7, "r12", "r12d", "r12b", X)
#define ECB_X86_LANES10(M, X)                                                                      \
    ECB_X86_LANES8(M, X)                                                                           \
    M(8, "r13", "r13d", "r13b", X)                                                                 \
    M(9, "r14", "r14d", "r14b", X)

// f of the low half D into %eax; %rdx, the index, takes each byte in turn (%dh needs it), and
// %r15d holds bextr's control for the second byte (8 bits from bit 16).
#define ECB_X86_F(D, B)                                                                            \
    "mov %%" D ", %%edx\n\t"                                                                       \
    "shr $24, %%edx\n\t"                                                                           \
    "mov 72(%%rdi,%%rdx,4), %%eax\n\t"                                                             \
    "bextr %%r15d, %%" D ", %%edx\n\t"                                                             \
    "add 1096(%%rdi,%%rdx,4), %%eax\n\t"                                                           \
    "mov %%" D ", %%edx\n\t"                                                                       \
    "movzbl %%dh, %%edx\n\t"                                                                       \
    "xor 2120(%%rdi,%%rdx,4), %%eax\n\t"                                                           \
    "movzbl %%" B ", %%edx\n\t"                                                                    \
    "add 3144(%%rdi,%%rdx,4), %%eax\n\t"

// A round: f of the low half, the halves swapped, f into the new low half. Encrypting, P[I] and
// P[I + 1] come after the swap (P[I] low); decrypting, P[I + 1] is the one this round's target
// takes, so the pair comes before the swap.
#define ECB_X86_ROUND(K, Q, D, B, I)                                                               \
    ECB_X86_F(D, B)                                                                                \
    "rorx $32, %%" Q ", %%" Q "\n\t"                                                               \
    "xor %%rax, %%" Q "\n\t"
#define ECB_X86_ENCRYPT_PAIR(K, Q, D, B, I)                                                        \
    ECB_X86_F(D, B)                                                                                \
    "rorx $32, %%" Q ", %%" Q "\n\t"                                                               \
    "xor 4*" #I "(%%rdi), %%" Q "\n\t"                                                             \
    "xor %%rax, %%" Q "\n\t"
#define ECB_X86_DECRYPT_PAIR(K, Q, D, B, I)                                                        \
    ECB_X86_F(D, B)                                                                                \
    "xor 4*" #I "(%%rdi), %%" Q "\n\t"                                                             \
    "rorx $32, %%" Q ", %%" Q "\n\t"                                                               \
    "xor %%rax, %%" Q "\n\t"

// A block in: its big-endian halves, the left one low, xored with the first P word in %rax.
// Out: the last P word in %rax's high half goes to the high half (the right one of the last
// round, which leaves first), and the block back in big-endian order.
#define ECB_X86_LOAD(K, Q, D, B, X)                                                                \
    "mov 8*" #K "(%%rsi), %%" Q "\n\t"                                                             \
    "bswap %%" Q "\n\t"                                                                            \
    "rorx $32, %%" Q ", %%" Q "\n\t"                                                               \
    "xor %%rax, %%" Q "\n\t"
#define ECB_X86_STORE(K, Q, D, B, X)                                                               \
    "xor %%rax, %%" Q "\n\t"                                                                       \
    "bswap %%" Q "\n\t"                                                                            \
    "mov %%" Q ", 8*" #K "(%%rsi)\n\t"

// The loop from %rsi to %rdx, STRIDE bytes a pass, over the context at %rdi. The end waits in
// %xmm1, as %rdx serves the rounds.
#define ECB_X86_LOOP_HEAD(LANES, FIRST)                                                            \
    "movq %%rbp, %%xmm0\n\t"                                                                       \
    "movq %%rdx, %%xmm1\n\t"                                                                       \
    "mov $0x0810, %%r15d\n\t"                                                                      \
    ".p2align 5\n"                                                                                 \
    "1:\n\t"                                                                                       \
    "mov 4*" #FIRST "(%%rdi), %%eax\n\t"                                                           \
    LANES(ECB_X86_LOAD, 0)
#define ECB_X86_LOOP_TAIL(LANES, LAST, STRIDE)                                                     \
    "mov 4*" #LAST "(%%rdi), %%eax\n\t"                                                            \
    "shl $32, %%rax\n\t"                                                                           \
    LANES(ECB_X86_STORE, 0)                                                                        \
    "add $" #STRIDE ", %%rsi\n\t"                                                                  \
    "movq %%xmm1, %%rax\n\t"                                                                       \
    "cmp %%rax, %%rsi\n\t"                                                                         \
    "jb 1b\n\t"                                                                                    \
    "movq %%xmm0, %%rbp\n\t"

// Two rounds: the pair P[I], P[I + 1] in the first.
#define ECB_X86_ENCRYPT_ROUNDS(LANES, I) LANES(ECB_X86_ENCRYPT_PAIR, I) LANES(ECB_X86_ROUND, 0)
#define ECB_X86_ENCRYPT(LANES, STRIDE)                                                             \
    ECB_X86_LOOP_HEAD(LANES, 0)                                                                    \
    ECB_X86_ENCRYPT_ROUNDS(LANES, 1)                                                               \
    ECB_X86_ENCRYPT_ROUNDS(LANES, 3)                                                               \
    ECB_X86_ENCRYPT_ROUNDS(LANES, 5)                                                               \
    ECB_X86_ENCRYPT_ROUNDS(LANES, 7)                                                               \
    ECB_X86_ENCRYPT_ROUNDS(LANES, 9)                                                               \
    ECB_X86_ENCRYPT_ROUNDS(LANES, 11)                                                              \
    ECB_X86_ENCRYPT_ROUNDS(LANES, 13)                                                              \
    ECB_X86_ENCRYPT_ROUNDS(LANES, 15)                                                              \
    ECB_X86_LOOP_TAIL(LANES, 17, STRIDE)

// The P words from the end: the pair at P[15] gives P[16] to the first round's target and P[15]
// to the second's, and so on down to P[1] and P[0], the last.
#define ECB_X86_DECRYPT_ROUNDS(LANES, I) LANES(ECB_X86_DECRYPT_PAIR, I) LANES(ECB_X86_ROUND, 0)
#define ECB_X86_DECRYPT(LANES, STRIDE)                                                             \
    ECB_X86_LOOP_HEAD(LANES, 17)                                                                   \
    ECB_X86_DECRYPT_ROUNDS(LANES, 15)                                                              \
    ECB_X86_DECRYPT_ROUNDS(LANES, 13)                                                              \
    ECB_X86_DECRYPT_ROUNDS(LANES, 11)                                                              \
    ECB_X86_DECRYPT_ROUNDS(LANES, 9)                                                               \
    ECB_X86_DECRYPT_ROUNDS(LANES, 7)                                                               \
    ECB_X86_DECRYPT_ROUNDS(LANES, 5)                                                               \
    ECB_X86_DECRYPT_ROUNDS(LANES, 3)                                                               \
    ECB_X86_DECRYPT_ROUNDS(LANES, 1)                                                               \
    ECB_X86_LOOP_TAIL(LANES, 0, STRIDE)
// clang-format on

// Every register but %rsp and %rbp (which the assembly keeps) is taken; the compiler handles
// the calling convention around it, Windows' (%rsi, %rdi callee-saved) included.
#define ECB_X86_ASM(TEXT)                                                                          \
    asm volatile(TEXT                                                                              \
                 : "+S"(p), "+d"(end)                                                              \
                 : "D"(ctx)                                                                        \
                 : "rax", "rbx", "rcx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15",      \
                   "xmm0", "xmm1", "cc", "memory")

// blowfish_ecb_x86_lanes in one direction.
template <int W, blowfish_direction DIRECTION>
void blowfish_ecb_x86_lanes_one_way(const blowfish_ctx *ctx, uint8_t *data, uint64_t length)
{
    constexpr uint64_t STRIDE = BLOWFISH_BLOCK_SIZE * W;
    const uint64_t whole = length / STRIDE * STRIDE;
    if (whole != 0) {
        uint8_t *p = data;
        uint8_t *end = data + whole;
        if constexpr (DIRECTION == blowfish_direction::encrypt) {
            if constexpr (W == 10)
                ECB_X86_ASM(ECB_X86_ENCRYPT(ECB_X86_LANES10, 80));
            else if constexpr (W == 8)
                ECB_X86_ASM(ECB_X86_ENCRYPT(ECB_X86_LANES8, 64));
            else
                ECB_X86_ASM(ECB_X86_ENCRYPT(ECB_X86_LANES6, 48));
        } else {
            if constexpr (W == 10)
                ECB_X86_ASM(ECB_X86_DECRYPT(ECB_X86_LANES10, 80));
            else if constexpr (W == 8)
                ECB_X86_ASM(ECB_X86_DECRYPT(ECB_X86_LANES8, 64));
            else
                ECB_X86_ASM(ECB_X86_DECRYPT(ECB_X86_LANES6, 48));
        }
    }
    // The blocks that remain, under W, two fewer a pass, then under six the compiled lanes.
    if constexpr (W > 6)
        blowfish_ecb_x86_lanes_one_way<W - 2, DIRECTION>(ctx, data + whole, length - whole);
    else
        blowfish_ecb_lanes_one_way<5, DIRECTION, blowfish_round_shifts>(ctx, data + whole,
                                                                        length - whole);
}

template <int W>
void blowfish_ecb_x86_lanes(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                            blowfish_direction direction)
{
    static_assert(W == 6 || W == 8 || W == 10);
    if (direction == blowfish_direction::encrypt)
        blowfish_ecb_x86_lanes_one_way<W, blowfish_direction::encrypt>(ctx, data, length);
    else
        blowfish_ecb_x86_lanes_one_way<W, blowfish_direction::decrypt>(ctx, data, length);
}

// The macros served the definitions above alone.
#undef ECB_X86_LANES6
#undef ECB_X86_LANES8
#undef ECB_X86_LANES10
#undef ECB_X86_F
#undef ECB_X86_ROUND
#undef ECB_X86_ENCRYPT_PAIR
#undef ECB_X86_DECRYPT_PAIR
#undef ECB_X86_LOAD
#undef ECB_X86_STORE
#undef ECB_X86_LOOP_HEAD
#undef ECB_X86_LOOP_TAIL
#undef ECB_X86_ENCRYPT_ROUNDS
#undef ECB_X86_ENCRYPT
#undef ECB_X86_DECRYPT_ROUNDS
#undef ECB_X86_DECRYPT
#undef ECB_X86_ASM

#endif // BLOWFISH_ECB_X86
