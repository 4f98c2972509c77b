// The fast candidate search against a plain byte-by-byte one, on data full of near-magics.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "ktsr/ktsr.h"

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

TEST(FindMagic, MatchesThePlainSearchAtEveryAlignmentAndLength)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const std::string data = near_magics(300, rng);
        const auto *p = reinterpret_cast<const uint8_t *>(data.data());
        for (uint64_t start = 0; start < 17; ++start)
            for (uint64_t n = 0; start + n + 3 <= data.size(); n += 1 + rng() % 5)
                ASSERT_EQ(ktsr_find_magic(p + start, n), plain_find(p + start, n))
                    << "round " << round << " start " << start << " n " << n;
    }
}

TEST(FindMagic, MagicOnlyInTheTrailingBytesIsNotFound)
{
    // A magic that starts at n or later lies in the bytes the caller holds back.
    const std::string data = std::string(40, 'K') + "KTSR";
    const auto *p = reinterpret_cast<const uint8_t *>(data.data());
    EXPECT_EQ(ktsr_find_magic(p, 40), 40u);
    EXPECT_EQ(ktsr_find_magic(p, 41), 40u);
    EXPECT_EQ(ktsr_find_magic(p + 1, 40), 39u);
}

} // namespace
