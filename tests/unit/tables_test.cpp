// The initial tables are pi's hexadecimal digits after the point. This computes them anew:
// pi = 16 atan(1/5) - 4 atan(1/239) (Machin), in fixed point with 32-bit limbs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "blowfish/blowfish.h"

namespace {

constexpr size_t WORDS = 18 + 4 * 256;
constexpr size_t LIMBS = 1 + WORDS + 4; // integer limb, fraction, guard limbs

using fixed = std::vector<uint32_t>; // limb 0 is the integer part, most significant first

void divide(fixed &x, uint32_t d)
{
    uint64_t rest = 0;
    for (uint32_t &limb : x) {
        const uint64_t cur = rest << 32 | limb;
        limb = static_cast<uint32_t>(cur / d);
        rest = cur % d;
    }
}

void add(fixed &acc, const fixed &x, bool subtract)
{
    int64_t carry = 0;
    for (size_t i = LIMBS; i-- > 0;) {
        const int64_t v = int64_t{acc[i]} + (subtract ? -int64_t{x[i]} : int64_t{x[i]}) + carry;
        acc[i] = static_cast<uint32_t>(v & 0xFFFFFFFF);
        carry = v >> 32;
    }
}

bool is_zero(const fixed &x)
{
    for (uint32_t limb : x)
        if (limb != 0)
            return false;
    return true;
}

// factor * atan(1 / x) by its series: sum of (-1)^k factor / ((2k + 1) x^(2k + 1)).
fixed scaled_atan_inverse(uint32_t factor, uint32_t x)
{
    fixed sum(LIMBS, 0), power(LIMBS, 0);
    power[0] = factor;
    divide(power, x);
    for (uint32_t k = 0; !is_zero(power); ++k) {
        fixed term = power;
        divide(term, 2 * k + 1);
        add(sum, term, k % 2 == 1);
        divide(power, x * x);
    }
    return sum;
}

TEST(BlowfishTables, AreTheHexDigitsOfPi)
{
    fixed pi = scaled_atan_inverse(16, 5);
    add(pi, scaled_atan_inverse(4, 239), true);
    ASSERT_EQ(pi[0], 3u);
    for (size_t n = 0; n < WORDS; ++n) {
        const uint32_t table =
            n < 18 ? BLOWFISH_INITIAL_P[n] : BLOWFISH_INITIAL_S[(n - 18) / 256][(n - 18) % 256];
        ASSERT_EQ(table, pi[1 + n]) << "word " << n;
    }
}

} // namespace
