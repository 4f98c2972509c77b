/*
 * Compares a run's output bytes with the expected ones, reporting a mismatch as an offset with
 * nearby hex, beside plain checks of standard error and exit status.
 */
#include "support/expect.h"

#include <cstdio>

namespace {

// For at 20 the window is bytes 12 to 27, for at 3 it is 0 to 10; it stops early at the end of s.
std::string hex_around(const std::string &s, size_t at)
{
    std::string out;
    const size_t from = at < 8 ? 0 : at - 8;
    for (size_t i = from; i < s.size() && i < at + 8; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned>(static_cast<uint8_t>(s[i])));
        out += b;
    }
    return out;
}

} // namespace

testing::AssertionResult same_bytes(const std::string &a, const std::string &b)
{
    if (a == b)
        return testing::AssertionSuccess();
    // When one string is a prefix of the other, at stops at the shorter length.
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return testing::AssertionFailure()
           << "lengths " << a.size() << " and " << b.size() << ", first difference at offset " << at
           << "\n  got:      " << hex_around(a, at) << "\n  expected: " << hex_around(b, at);
}

void expect_result(const tool_result &got, const std::string &out, const std::string &err,
                   int status)
{
    EXPECT_TRUE(same_bytes(got.out, out)) << "standard output";
    EXPECT_EQ(got.err, as_text_stream(err)) << "standard error";
    EXPECT_EQ(got.status, status) << "exit status";
}
