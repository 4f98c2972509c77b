// The implementations behind ktsr_find_magic, each giving the same result; exposed so that
// the tests and benchmarks can hold every one of them against a plain search.
#pragma once

#include <cstdint>

struct ktsr_find_variant {
    const char *name;
    uint64_t (*find)(const uint8_t *p, uint64_t n);
};

// The variant ktsr_find_magic runs, the widest the processor has, chosen at the first call of
// either function.
const ktsr_find_variant *ktsr_find_magic_chosen();

// Every variant of this build, *count of them, whether or not this processor runs it: the table
// that ktsr_find_magic_chosen picks from, the floor first.
const ktsr_find_variant *ktsr_find_table(uint32_t *count);

uint64_t ktsr_find_magic_portable(const uint8_t *p, uint64_t n);

#if defined(__SSE2__)
#define KTSR_FIND_SSE2 1
uint64_t ktsr_find_magic_sse2(const uint8_t *p, uint64_t n);
#if defined(__GNUC__) && defined(__x86_64__)
#define KTSR_FIND_AVX2 1
#define KTSR_FIND_AVX512 1
// Only where the processor has AVX2, or AVX-512BW.
uint64_t ktsr_find_magic_avx2(const uint8_t *p, uint64_t n);
uint64_t ktsr_find_magic_avx512(const uint8_t *p, uint64_t n);
#endif
#endif
