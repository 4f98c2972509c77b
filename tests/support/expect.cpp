#include "support/expect.h"

#include <cstdio>

#include "blowfish/blowfish.h"

namespace {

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
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return testing::AssertionFailure()
           << "lengths " << a.size() << " and " << b.size() << ", first difference at offset " << at
           << "\n  got:      " << hex_around(a, at) << "\n  expected: " << hex_around(b, at);
}

std::string with_cipher(std::string input, const std::vector<std::pair<uint64_t, uint64_t>> &ranges,
                        const std::string &key, bool encrypt)
{
    blowfish_ctx ctx;
    blowfish_init(&ctx, reinterpret_cast<const uint8_t *>(key.data()), key.size());
    for (const auto &[begin, length] : ranges)
        blowfish_ecb(&ctx, reinterpret_cast<uint8_t *>(input.data()) + begin, length,
                     encrypt ? 1 : 0);
    return input;
}

void expect_result(const tool_result &got, const std::string &out, const std::string &err,
                   int status)
{
    EXPECT_TRUE(same_bytes(got.out, out)) << "standard output";
    EXPECT_EQ(got.err, as_text_stream(err)) << "standard error";
    EXPECT_EQ(got.status, status) << "exit status";
}
