// Cases that take more than a few seconds: inputs past 4 GiB, whose offsets and counts need
// more than 32 bits.
#include <gtest/gtest.h>

#include <string>

#include "support/expect.h"
#include "support/fixture.h"
#include "support/process.h"
#include "support/reference.h"

namespace {

constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;

TEST(Slow, OtherDataBeyond4GiBIsCountedInFull)
{
    tool_run run;
    run.zeros = 4294967396ull; // 2^32 + 100, made on the fly into the pipe
    run.args = {"-v"};
    run.out = stdout_kind::dev_null;
    const tool_result got = run_tool(tool::encrypt, run);
    EXPECT_EQ(got.err, as_text_stream("(4294967396 byte(s) of other data copied unchanged)\n"));
    EXPECT_EQ(got.status, 0);
}

// A keyed stream container at 2^32 + 3, behind zero bytes: the report gives its offset in full,
// its payload is enciphered where the model says, and every other byte passes, the zero bytes
// included. Of the output, only the bytes from a little before the container are kept.
TEST(Slow, AKeyedContainerBeyond4GiBIsReportedAndEncipheredInPlace)
{
    constexpr uint64_t at = FOUR_GIB + 3;
    constexpr uint64_t kept_zeros = 64; // the zero bytes kept in front of the container
    const std::string key = "far-away key";
    // An other chunk, then a stream chunk whose 45-byte payload lies 104 bytes into the
    // container and is rounded up to 48; 5 bytes of other data behind.
    const std::string container = fixture::container(
        key, {fixture::chunk(fixture::OTHER_TAG, 16), fixture::stream_chunk(72, 24, 45)});
    const std::string tail = container + fixture::filler(5, 17);

    // What the output holds from kept_zeros bytes before the container: the model's choices
    // depend on offsets in the container only, so the same bytes near the start serve.
    const std::string near = std::string(kept_zeros, '\0') + tail;
    const std::string expected = reference_filter(near, false, true).out;
    ASSERT_TRUE(same_bytes(expected, with_cipher(near, {{kept_zeros + 104, 48, key}}, true)))
        << "model";

    tool_run run;
    run.zeros = at;
    run.input = tail;
    run.args = {"-v"};
    run.out_skip = at - kept_zeros;
    const tool_result got = run_tool(tool::encrypt, run);
    EXPECT_EQ(got.out_skipped + got.out.size(), at + tail.size()) << "output length";
    EXPECT_EQ(got.out_skipped_nonzero, 0u) << "zero bytes in front of the container";
    EXPECT_TRUE(same_bytes(got.out, expected)) << "from " << kept_zeros << " bytes before it";
    EXPECT_EQ(got.err, as_text_stream(other_line(at) +
                                      keyed_line(at, static_cast<uint32_t>(container.size()),
                                                 static_cast<uint32_t>(key.size()), 1) +
                                      other_line(5)));
    EXPECT_EQ(got.status, 0);
}

} // namespace
