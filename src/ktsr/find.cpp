// The search for container candidates. Looking for all four magic bytes, not just "K", keeps
// candidates rare in any data, a stream full of "K" included.
#include <bit>
#include <cstring>

#include "ktsr/ktsr.h"

#if defined(__SSE2__)
#include <emmintrin.h>

uint64_t ktsr_find_magic(const uint8_t *p, uint64_t n)
{
    const __m128i k = _mm_set1_epi8('K');
    const __m128i r = _mm_set1_epi8('R');
    uint64_t i = 0;
    // 16 positions a step: "K" at each and "R" three bytes on; loads reach p[i + 18] < p[n + 3].
    for (; i + 16 <= n; i += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 3));
        auto mask = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, k), _mm_cmpeq_epi8(last, r))));
        while (mask != 0) {
            const auto bit = static_cast<uint64_t>(std::countr_zero(mask));
            if (std::memcmp(p + i + bit, KTSR_MAGIC, sizeof KTSR_MAGIC) == 0)
                return i + bit;
            mask &= mask - 1;
        }
    }
    for (; i < n; ++i)
        if (std::memcmp(p + i, KTSR_MAGIC, sizeof KTSR_MAGIC) == 0)
            return i;
    return n;
}

#else

uint64_t ktsr_find_magic(const uint8_t *p, uint64_t n)
{
    uint64_t i = 0;
    while (i < n) {
        const void *hit = std::memchr(p + i, 'K', n - i);
        if (hit == nullptr)
            return n;
        i = static_cast<uint64_t>(static_cast<const uint8_t *>(hit) - p);
        if (std::memcmp(p + i, KTSR_MAGIC, sizeof KTSR_MAGIC) == 0)
            return i;
        ++i;
    }
    return n;
}

#endif
