// Other data passes through byte for byte, whatever it holds and however long it is, and -v
// counts it; containers split the count.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/cases.h"
#include "support/expect.h"
#include "support/fixture.h"
#include "support/process.h"
#include "support/reference.h"

namespace {

using fixture::MIB;
const size_t PIECE = tool_piece_size();

std::string all_byte_values(size_t repeats)
{
    std::string s;
    for (size_t r = 0; r < repeats; ++r)
        for (int b = 0; b < 256; ++b)
            s += static_cast<char>(b);
    return s;
}

struct passthrough_case {
    const char *name;
    std::string input;
};

using cases::PrintTo;

class Passthrough : public testing::TestWithParam<passthrough_case> {};

TEST_P(Passthrough, OutputEqualsInputAndVerboseCountsIt)
{
    const std::string &input = GetParam().input;
    expect_result(run_tool(tool::encrypt, input), input, "", 0);
    expect_result(run_tool(tool::encrypt, input, {"-v"}), input,
                  input.empty() ? "" : other_line(input.size()), 0);
    expect_result(run_tool(tool::decrypt, input, {"-a", "-v"}), input,
                  input.empty() ? "" : other_line(input.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Passthrough,
    testing::Values(
        passthrough_case{"empty", ""}, passthrough_case{"tenBytes", fixture::filler(10)},
        // A whole valid header but one byte short: too few bytes to test.
        passthrough_case{"headerShortByOne", fixture::header(64, "key").substr(0, 63)},
        passthrough_case{"twoHundredK", std::string(200, 'K')},
        // "KTSR" opening the last 63 bytes, which are never tested.
        passthrough_case{"magicInTheLast63",
                         fixture::filler(37) + fixture::header(64, "key").substr(0, 63)},
        passthrough_case{"allByteValues", all_byte_values(64)},
        // Bytes a text stream would translate or stop at.
        passthrough_case{"crLfCtrlZ", std::string("\n\r\n\x1A\r\x1A\n\n\x1A\x00\x1A", 11) +
                                          all_byte_values(1) + std::string(300, '\x1A')},
        passthrough_case{"severalMiB", fixture::filler(3 * MIB + 123, 9)},
        passthrough_case{"exactlyOnePiece", fixture::filler(PIECE, 10)},
        passthrough_case{"onePieceAndTen", fixture::filler(PIECE + 10, 11)},
        passthrough_case{"kThroughSeveralWindows", std::string(2 * PIECE + 77, 'K')}),
    cases::case_name());

// Containers without a key pass unchanged; what -v says shows where they were found.
struct found_case {
    const char *name;
    std::string input;
    std::string report;
};

class Found : public testing::TestWithParam<found_case> {};

TEST_P(Found, ContainersAreFoundWhereTheyStart)
{
    const found_case &c = GetParam();
    expect_result(run_tool(tool::encrypt, c.input, {"-v"}), c.input, c.report, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Found,
    testing::Values(
        found_case{"atOffsetZero", fixture::unkeyed_container(100), unkeyed_line(0, 100, 0)},
        found_case{"oneByteContainerFiveBytes", "x" + fixture::unkeyed_container(64) + "12345",
                   other_line(1) + unkeyed_line(1, 64, 0) + other_line(5)},
        found_case{"backToBack", fixture::unkeyed_container(80) + fixture::unkeyed_container(64),
                   unkeyed_line(0, 80, 0) + unkeyed_line(80, 64, 0)},
        // A "K" that opens nothing is one byte of other data; the container starts behind it.
        found_case{"rejectedKBefore", "K" + fixture::unkeyed_container(64),
                   other_line(1) + unkeyed_line(1, 64, 0)},
        found_case{"rejectedMagicBefore", "KTSR" + fixture::unkeyed_container(72),
                   other_line(4) + unkeyed_line(4, 72, 0)},
        // A header that straddles the first piece's end is still seen whole.
        found_case{"straddlingThePieceEdge",
                   fixture::filler(PIECE - 30, 13) + fixture::unkeyed_container(200) +
                       fixture::filler(7),
                   other_line(PIECE - 30) + unkeyed_line(PIECE - 30, 200, 0) + other_line(7)},
        found_case{"endingTheInput", fixture::filler(5) + fixture::unkeyed_container(64),
                   other_line(5) + unkeyed_line(5, 64, 0)}),
    cases::case_name());

// Output that is read late: the tool's writes wait on the full pipe while its input keeps
// coming, so the ring fills behind the writer; nothing written is overtaken by what is read.
TEST(Backpressure, OutputReadLateComesWholeAndInOrder)
{
    std::string input;
    for (uint32_t i = 0; input.size() < 3 * tool_ring_size() + 2 * MIB; ++i)
        input += fixture::filler(100003, static_cast<uint8_t>(i)) +
                 fixture::container("late key", {fixture::stream_chunk(5024, 24, 5000)});
    tool_run run;
    run.input = input;
    run.stdout_late_ms = 300;
    expect_result(run_tool(tool::encrypt, run), reference_filter(input, false, true).out, "", 0);
}

} // namespace
