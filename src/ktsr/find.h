// The implementations behind ktsr_find_magic, each giving the same result; exposed so that
// the tests can hold every one of them against a plain search.
#pragma once

#include <cstdint>

uint64_t ktsr_find_magic_portable(const uint8_t *p, uint64_t n);

#if defined(__SSE2__)
#define KTSR_FIND_SSE2 1
uint64_t ktsr_find_magic_sse2(const uint8_t *p, uint64_t n);
#if defined(__GNUC__) && defined(__x86_64__)
#define KTSR_FIND_AVX2 1
uint64_t ktsr_find_magic_avx2(const uint8_t *p, uint64_t n); // only where the processor has AVX2
#endif
#endif
