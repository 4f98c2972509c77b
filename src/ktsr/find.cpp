// The search for container candidates. Looking for all four magic bytes, not just "K", keeps
// candidates rare in any data, a stream full of "K" included. The choices below were made by
// bench/find_bench.cpp's find_magic rows (figures in bench/NOTES.md, search rows): one
// processor, 256 KiB (the size of a read) of random bytes or of "K", from a cache line's start
// and from one byte past it.
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "ktsr/find.h"
#include "ktsr/format.h"
#include "platform/cpu.h"

// memchr for "K", then the whole magic: the search where there is no SSE2. Fast over random
// bytes, where memchr's own vectors do the work, but slow over "K", where it stops at each.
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
inline uint64_t magic_at_ends(const uint8_t *p, uint64_t i, uint64_t ends)
{
    for (; ends != 0; ends &= ends - 1) {
        const uint64_t at = i + static_cast<uint64_t>(std::countr_zero(ends));
        if (std::memcmp(p + at, KTSR_MAGIC, sizeof KTSR_MAGIC) == 0)
            return at;
    }
    return NONE;
}

// The first whole magic among the 32 positions at p + i, or NONE.
__attribute__((target("avx2"))) inline uint64_t magic_in_32(const uint8_t *p, uint64_t i)
{
    return magic_at_ends(p, i, static_cast<uint32_t>(_mm256_movemask_epi8(magic_ends_32(p + i))));
}

// From i on, 32 positions a step, then as find_magic_rest. Loads reach p[i + 34] <= p[n + 2].
__attribute__((target("avx2"))) uint64_t find_magic_rest_32(const uint8_t *p, uint64_t i,
                                                            uint64_t n)
{
    for (; i + 32 <= n; i += 32)
        if (const uint64_t at = magic_in_32(p, i); at != NONE)
            return at;
    return find_magic_rest(p, i, n);
}

// The first whole magic among the count positions (at most 64) at p + i, through masked loads,
// which touch no byte they leave out, or NONE. Loads reach p[i + count + 2].
__attribute__((target("avx512bw"))) inline uint64_t magic_in_masked_64(const uint8_t *p, uint64_t i,
                                                                       uint64_t count)
{
    const __mmask64 positions = count == 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
    const __m512i first =
        _mm512_xor_si512(_mm512_maskz_loadu_epi8(positions, p + i), _mm512_set1_epi8('K'));
    const __m512i last =
        _mm512_xor_si512(_mm512_maskz_loadu_epi8(positions, p + i + 3), _mm512_set1_epi8('R'));
    const __m512i step = _mm512_or_si512(first, last);
    return magic_at_ends(p, i, _mm512_mask_testn_epi8_mask(positions, step, step));
}
#endif

} // namespace

// 64 positions a step with one test for all; a step with a "K..R" is looked at closely.
// Loads reach p[i + 66], within the p[n + 2] the caller holds. The floor on x86-64.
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
// 128 positions a step with 32-byte vectors, where the processor has AVX2, the loads of their
// first bytes aligned: one in two unaligned 32-byte loads crosses a cache line, and 64 positions
// a step unaligned ran as fast from a line's start only; 128 or 256 positions unaligned, or the
// misses' minimum in place of the or, gained little. The positions before the first aligned
// step in one unaligned step, from n >= 128 on; loads reach p[i + 130] in the loop.
__attribute__((target("avx2"))) uint64_t ktsr_find_magic_avx2(const uint8_t *p, uint64_t n)
{
    const uint64_t head = (0 - reinterpret_cast<uintptr_t>(p)) & 31;
    if (n < head + 128)
        return find_magic_rest_32(p, 0, n);
    const uint32_t head_ends =
        static_cast<uint32_t>(_mm256_movemask_epi8(magic_ends_32(p))) & ((uint32_t{1} << head) - 1);
    if (const uint64_t at = magic_at_ends(p, 0, head_ends); at != NONE)
        return at;
    uint64_t i = head;
    for (; i + 128 <= n; i += 128) {
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(magic_ends_32(p + i), magic_ends_32(p + i + 32)),
                            _mm256_or_si256(magic_ends_32(p + i + 64), magic_ends_32(p + i + 96)));
        if (_mm256_movemask_epi8(any) == 0)
            continue;
        for (uint64_t j = i; j < i + 128; j += 32)
            if (const uint64_t at = magic_in_32(p, j); at != NONE)
                return at;
    }
    return find_magic_rest_32(p, i, n);
}

// 256 positions a step with 64-byte vectors, where the processor has AVX-512BW: the byte-wise
// minimum of four steps' misses has a zero byte only if one of them has. The steps start at
// 64-byte boundaries, so that the loads of their first bytes each read one cache line (the
// filter searches from any position); the positions before the first boundary and those after
// the last whole step go 64 a step through masked loads (bench/NOTES.md, search rows). Loads
// reach p[i + 258] in the loop and p[n + 2] at most outside it.
__attribute__((target("avx512bw"))) uint64_t ktsr_find_magic_avx512(const uint8_t *p, uint64_t n)
{
    // Bytes that a read has just brought in are not all in the nearest caches yet: the lines
    // this far on are asked for ahead (prefetches never fault, past the buffer's end neither).
    constexpr uint64_t PREFETCH_AHEAD = 2048;
    const uint64_t head = (0 - reinterpret_cast<uintptr_t>(p)) & 63;
    uint64_t i = head < n ? head : n;
    if (i != 0)
        if (const uint64_t at = magic_in_masked_64(p, 0, i); at != NONE)
            return at;
    for (; i + 256 <= n; i += 256) {
        for (uint64_t line = 0; line < 256; line += 64)
            _mm_prefetch(reinterpret_cast<const char *>(p + i + PREFETCH_AHEAD + line),
                         _MM_HINT_T0);
        const __m512i misses = _mm512_min_epu8(
            _mm512_min_epu8(magic_misses_64(p + i), magic_misses_64(p + i + 64)),
            _mm512_min_epu8(magic_misses_64(p + i + 128), magic_misses_64(p + i + 192)));
        if (_mm512_testn_epi8_mask(misses, misses) == 0)
            continue;
        for (uint64_t j = i; j < i + 256; j += 64) {
            const __m512i step = magic_misses_64(p + j);
            if (const uint64_t at = magic_at_ends(p, j, _mm512_testn_epi8_mask(step, step));
                at != NONE)
                return at;
        }
    }
    for (; i < n; i += 64)
        if (const uint64_t at = magic_in_masked_64(p, i, n - i < 64 ? n - i : 64); at != NONE)
            return at;
    return n;
}
#endif // KTSR_FIND_AVX2
#endif // KTSR_FIND_SSE2

namespace {

constexpr ktsr_find_variant FIND_VARIANTS[] = {
#ifdef KTSR_FIND_SSE2
    {"sse2", ktsr_find_magic_sse2},
#else
    {"portable", ktsr_find_magic_portable},
#endif
#ifdef KTSR_FIND_AVX2
    {"avx2", ktsr_find_magic_avx2},
    {"avx512", ktsr_find_magic_avx512},
#endif
};

// The row of the table named name; a name that no row has does not compile.
consteval const ktsr_find_variant *find_named(std::string_view name)
{
    for (const ktsr_find_variant &variant : FIND_VARIANTS)
        if (variant.name == name)
            return &variant;
    throw "no variant of this name in the table";
}

// The widest variant the processor runs.
const ktsr_find_variant *find_magic_chosen()
{
#ifdef KTSR_FIND_AVX2
    if (platform_cpu_has(platform_cpu_feature::avx512f) &&
        platform_cpu_has(platform_cpu_feature::avx512bw))
        return find_named("avx512");
    if (platform_cpu_has(platform_cpu_feature::avx2))
        return find_named("avx2");
#endif
#ifdef KTSR_FIND_SSE2
    return find_named("sse2");
#else
    return find_named("portable");
#endif
}

} // namespace

const ktsr_find_variant *ktsr_find_table(uint32_t *count)
{
    *count = std::size(FIND_VARIANTS);
    return FIND_VARIANTS;
}

const ktsr_find_variant *ktsr_find_magic_chosen()
{
    static const ktsr_find_variant *const chosen = find_magic_chosen();
    return chosen;
}

uint64_t ktsr_find_magic(const uint8_t *p, uint64_t n)
{
    static const auto find = ktsr_find_magic_chosen()->find;
    return find(p, n);
}
