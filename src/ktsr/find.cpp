// The search for container candidates. Looking for all four magic bytes, not just "K", keeps
// candidates rare in any data, a stream full of "K" included.
#include <bit>
#include <cstdint>
#include <cstring>

#include "ktsr/find.h"
#include "ktsr/ktsr.h"

// memchr for "K", then the whole magic.
uint64_t ktsr_find_magic_portable(const uint8_t *p, uint64_t n)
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

#ifdef KTSR_FIND_SSE2
#include <emmintrin.h>
#ifdef KTSR_FIND_AVX2
#include <immintrin.h>
#endif

namespace {

constexpr uint64_t NONE = UINT64_MAX;

// For the 16 positions at q: 0xFF where q holds "K" and q + 3 holds "R".
inline __m128i magic_ends(const uint8_t *q)
{
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 3));
    return _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8('K')),
                         _mm_cmpeq_epi8(last, _mm_set1_epi8('R')));
}

// The first whole magic among the 16 positions at p + i, or NONE.
inline uint64_t magic_in_16(const uint8_t *p, uint64_t i)
{
    for (auto mask = static_cast<uint32_t>(_mm_movemask_epi8(magic_ends(p + i))); mask != 0;
         mask &= mask - 1) {
        const uint64_t at = i + static_cast<uint64_t>(std::countr_zero(mask));
        if (std::memcmp(p + at, KTSR_MAGIC, sizeof KTSR_MAGIC) == 0)
            return at;
    }
    return NONE;
}

// From i on, 16 positions a step, then one by one.
uint64_t find_magic_rest(const uint8_t *p, uint64_t i, uint64_t n)
{
    for (; i + 16 <= n; i += 16)
        if (const uint64_t at = magic_in_16(p, i); at != NONE)
            return at;
    for (; i < n; ++i)
        if (std::memcmp(p + i, KTSR_MAGIC, sizeof KTSR_MAGIC) == 0)
            return i;
    return n;
}

#ifdef KTSR_FIND_AVX2
// magic_ends for 32 positions.
__attribute__((target("avx2"))) inline __m256i magic_ends_32(const uint8_t *q)
{
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 3));
    return _mm256_and_si256(_mm256_cmpeq_epi8(first, _mm256_set1_epi8('K')),
                            _mm256_cmpeq_epi8(last, _mm256_set1_epi8('R')));
}

// Zero bytes where q holds "K" and q + 3 holds "R", for 64 positions: (q ^ "K") | (q[3] ^ "R")
// in two instructions, so that a step of 256 positions costs little more than its loads.
__attribute__((target("avx512bw"))) inline __m512i magic_misses_64(const uint8_t *q)
{
    const __m512i first = _mm512_xor_si512(_mm512_loadu_si512(q), _mm512_set1_epi8('K'));
    return _mm512_ternarylogic_epi32(first, _mm512_loadu_si512(q + 3), _mm512_set1_epi8('R'),
                                     0xF6); // first | (last ^ "R")
}

// The first whole magic among those positions whose bits are set in ends (of p + i on), or NONE.
inline uint64_t magic_in_64(const uint8_t *p, uint64_t i, uint64_t ends)
{
    for (; ends != 0; ends &= ends - 1) {
        const uint64_t at = i + static_cast<uint64_t>(std::countr_zero(ends));
        if (std::memcmp(p + at, KTSR_MAGIC, sizeof KTSR_MAGIC) == 0)
            return at;
    }
    return NONE;
}
#endif

} // namespace

// 64 positions a step with one test for all; a step with a "K..R" is looked at closely.
// Loads reach p[i + 66], within the p[n + 2] the caller holds.
uint64_t ktsr_find_magic_sse2(const uint8_t *p, uint64_t n)
{
    uint64_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m128i any =
            _mm_or_si128(_mm_or_si128(magic_ends(p + i), magic_ends(p + i + 16)),
                         _mm_or_si128(magic_ends(p + i + 32), magic_ends(p + i + 48)));
        if (_mm_movemask_epi8(any) == 0)
            continue;
        for (uint64_t j = i; j < i + 64; j += 16)
            if (const uint64_t at = magic_in_16(p, j); at != NONE)
                return at;
    }
    return find_magic_rest(p, i, n);
}

#ifdef KTSR_FIND_AVX2
// The same with 32-byte vectors, where the processor has them.
__attribute__((target("avx2"))) uint64_t ktsr_find_magic_avx2(const uint8_t *p, uint64_t n)
{
    uint64_t i = 0;
    for (; i + 64 <= n; i += 64) {
        if (_mm256_movemask_epi8(
                _mm256_or_si256(magic_ends_32(p + i), magic_ends_32(p + i + 32))) == 0)
            continue;
        for (uint64_t j = i; j < i + 64; j += 16)
            if (const uint64_t at = magic_in_16(p, j); at != NONE)
                return at;
    }
    return find_magic_rest(p, i, n);
}

// 256 positions a step with 64-byte vectors, where the processor has AVX-512BW: the byte-wise
// minimum of four steps' misses has a zero byte only if one of them has. Then 64 positions a
// step, and the last ones through masked loads, which do not touch the bytes they leave out.
// Loads reach p[i + 258] in the first loop and p[n + 2] at most after it.
__attribute__((target("avx512bw"))) uint64_t ktsr_find_magic_avx512(const uint8_t *p, uint64_t n)
{
    uint64_t i = 0;
    for (; i + 256 <= n; i += 256) {
        const __m512i misses = _mm512_min_epu8(
            _mm512_min_epu8(magic_misses_64(p + i), magic_misses_64(p + i + 64)),
            _mm512_min_epu8(magic_misses_64(p + i + 128), magic_misses_64(p + i + 192)));
        if (_mm512_testn_epi8_mask(misses, misses) == 0)
            continue;
        for (uint64_t j = i; j < i + 256; j += 64) {
            const __m512i step = magic_misses_64(p + j);
            if (const uint64_t at = magic_in_64(p, j, _mm512_testn_epi8_mask(step, step));
                at != NONE)
                return at;
        }
    }
    for (; i + 64 <= n; i += 64) {
        const __m512i step = magic_misses_64(p + i);
        if (const uint64_t at = magic_in_64(p, i, _mm512_testn_epi8_mask(step, step)); at != NONE)
            return at;
    }
    if (i == n)
        return n;
    const __mmask64 rest = (uint64_t{1} << (n - i)) - 1; // n - i < 64
    const __m512i first =
        _mm512_xor_si512(_mm512_maskz_loadu_epi8(rest, p + i), _mm512_set1_epi8('K'));
    const __m512i last =
        _mm512_xor_si512(_mm512_maskz_loadu_epi8(rest, p + i + 3), _mm512_set1_epi8('R'));
    const __m512i step = _mm512_or_si512(first, last);
    const uint64_t at = magic_in_64(p, i, _mm512_mask_testn_epi8_mask(rest, step, step));
    return at == NONE ? n : at;
}
#endif // KTSR_FIND_AVX2
#endif // KTSR_FIND_SSE2

namespace {

using find_function = uint64_t (*)(const uint8_t *, uint64_t);

// The widest variant the processor runs; asked once, by the first search.
find_function find_magic_chosen()
{
#ifdef KTSR_FIND_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw"))
        return ktsr_find_magic_avx512;
    if (__builtin_cpu_supports("avx2"))
        return ktsr_find_magic_avx2;
#endif
#ifdef KTSR_FIND_SSE2
    return ktsr_find_magic_sse2;
#else
    return ktsr_find_magic_portable;
#endif
}

} // namespace

uint64_t ktsr_find_magic(const uint8_t *p, uint64_t n)
{
    static const find_function chosen = find_magic_chosen();
    return chosen(p, n);
}
