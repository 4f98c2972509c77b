// The fast candidate search against a plain byte-by-byte one, on data full of near-magics.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ktsr/find.h"
#include "ktsr/format.h"

namespace {

uint64_t plain_find(const uint8_t *p, uint64_t n)
{
    for (uint64_t i = 0; i < n; ++i)
        if (std::memcmp(p + i, "KTSR", 4) == 0)
            return i;
    return n;
}

std::string near_magics(size_t n, std::mt19937 &rng)
{
    static const char *const pieces[] = {"K", "KT", "KTS", "KTSR", "TSR", "R", "SR", "KKTS", "x"};
    std::string s;
    while (s.size() < n)
        s += pieces[rng() % 9];
    s.resize(n);
    return s;
}

using find_function = uint64_t (*)(const uint8_t *, uint64_t);

struct find_variant {
    const char *name;
    find_function find;
};

std::vector<find_variant> variants()
{
    std::vector<find_variant> v = {{"dispatched", ktsr_find_magic},
                                   {"portable", ktsr_find_magic_portable}};
#ifdef KTSR_FIND_SSE2
    v.push_back({"sse2", ktsr_find_magic_sse2});
#endif
#ifdef KTSR_FIND_AVX2
    if (__builtin_cpu_supports("avx2"))
        v.push_back({"avx2", ktsr_find_magic_avx2});
#endif
#ifdef KTSR_FIND_AVX512
    if (__builtin_cpu_supports("avx512bw"))
        v.push_back({"avx512", ktsr_find_magic_avx512});
#endif
    return v;
}

TEST(FindMagic, EveryVariantMatchesThePlainSearchAtEveryAlignmentAndLength)
{
    for (const find_variant &variant : variants()) {
        std::mt19937 rng(7);
        for (int round = 0; round < 100; ++round) {
            const std::string data = near_magics(300, rng);
            const auto *p = reinterpret_cast<const uint8_t *>(data.data());
            for (uint64_t start = 0; start < 64; ++start) // every offset into a cache line
                for (uint64_t n = 0; start + n + 3 <= data.size(); n += 1 + rng() % 5)
                    ASSERT_EQ(variant.find(p + start, n), plain_find(p + start, n))
                        << variant.name << " round " << round << " start " << start << " n " << n;
        }
    }
}

// One magic alone in a long stretch without candidates: the steps that skip whole blocks of
// positions, the block after them and the positions before the first aligned block, at every
// offset of the magic and of the start into a cache line.
TEST(FindMagic, OneMagicInQuietDataIsFoundWherever)
{
    for (const find_variant &variant : variants()) {
        for (uint64_t at = 0; at < 700; ++at) {
            std::string data(1100, 'x');
            data.replace(at + 64, 4, "KTSR");
            for (uint64_t start = 0; start <= 64; ++start) {
                const auto *p = reinterpret_cast<const uint8_t *>(data.data()) + start;
                const uint64_t magic = at + 64 - start;
                for (uint64_t n : {magic, magic + 1, uint64_t{700}, uint64_t{997}})
                    ASSERT_EQ(variant.find(p, n), plain_find(p, n))
                        << variant.name << " magic at " << magic << " start " << start << " n "
                        << n;
            }
        }
    }
}

TEST(FindMagic, MagicOnlyInTheTrailingBytesIsNotFound)
{
    // A magic that starts at n or later lies in the bytes the caller holds back.
    const std::string data = std::string(100, 'K') + "KTSR";
    const auto *p = reinterpret_cast<const uint8_t *>(data.data());
    for (const find_variant &variant : variants()) {
        EXPECT_EQ(variant.find(p, 100), 100u) << variant.name;
        EXPECT_EQ(variant.find(p, 101), 100u) << variant.name;
        EXPECT_EQ(variant.find(p + 1, 100), 99u) << variant.name;
    }
}

} // namespace
