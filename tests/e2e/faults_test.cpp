// Input and output that fail: every failure is reported and gives status 2, never success.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/cases.h"
#include "support/expect.h"
#include "support/fixture.h"
#include "support/process.h"
#include "support/reference.h"

namespace {

constexpr size_t MIB = 1048576;

// Other data, then a keyed container, then 5 bytes.
std::string input_with(size_t other_data)
{
    return fixture::filler(other_data) +
           fixture::container("key", {fixture::stream_chunk(40, 24, 16)}) + fixture::filler(5);
}

tool_run run_with(std::string input, stdin_kind in, stdout_kind out)
{
    tool_run run;
    run.input = std::move(input);
    run.args = {"-v"};
    run.in = in;
    run.out = out;
    return run;
}

// What fits in the 1 MiB output buffer fails only at the final flush, after the reports; what
// does not fails mid-run, with nothing more said.
struct write_case {
    const char *name;
    size_t other_data;
    stdout_kind out;
    const char *err; // %s: the direction word of the container line
};
using cases::PrintTo;

class WriteError : public testing::TestWithParam<write_case> {};

TEST_P(WriteError, SaysWriteErrorAndFails)
{
    const write_case &c = GetParam();
    for (tool which : {tool::encrypt, tool::decrypt}) {
        char err[256];
        std::snprintf(err, sizeof err, c.err, which == tool::encrypt ? "encrypted" : "decrypted");
        expect_result(run_tool(which, run_with(input_with(c.other_data), stdin_kind::bytes, c.out)),
                      "", err, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, WriteError,
    testing::Values(write_case{"fullAtTheFinalFlush", 1000, stdout_kind::dev_full,
                               "(1000 byte(s) of other data copied unchanged)\n"
                               "KTSR @0x3E8 size 0x68: key 3 bytes, 1 stream chunk(s) %s\n"
                               "write error\n"},
                    write_case{"full10KBAtTheFinalFlush", 10000, stdout_kind::dev_full,
                               "(10000 byte(s) of other data copied unchanged)\n"
                               "KTSR @0x2710 size 0x68: key 3 bytes, 1 stream chunk(s) %s\n"
                               "write error\n"},
                    write_case{"full300KBAtTheFinalFlush", 300000, stdout_kind::dev_full,
                               "(300000 byte(s) of other data copied unchanged)\n"
                               "KTSR @0x493E0 size 0x68: key 3 bytes, 1 stream chunk(s) %s\n"
                               "write error\n"},
                    write_case{"fullMidRun", 3 * MIB, stdout_kind::dev_full, "write error\n"},
                    write_case{"closedPipeAtTheFinalFlush", 1000, stdout_kind::closed_pipe,
                               "(1000 byte(s) of other data copied unchanged)\n"
                               "KTSR @0x3E8 size 0x68: key 3 bytes, 1 stream chunk(s) %s\n"
                               "write error\n"},
                    write_case{"closedPipeMidRun", 3 * MIB, stdout_kind::closed_pipe,
                               "write error\n"}),
    cases::case_name());

// With both streams on one pipe, the reports come before the bytes that the output buffer
// still holds, and the last one after the final flush.
TEST(OutputBuffer, ReportsComeBeforeTheBufferedBytes)
{
    const std::string input = input_with(10000);
    tool_run run = run_with(input, stdin_kind::bytes, stdout_kind::capture);
    run.stderr_to_stdout = true;
    const tool_result got = run_tool(tool::encrypt, run);
    const std::string expected =
        as_text_stream("(10000 byte(s) of other data copied unchanged)\n"
                       "KTSR @0x2710 size 0x68: key 3 bytes, 1 stream chunk(s) encrypted\n") +
        reference_filter(input, false, true).out +
        as_text_stream("(5 byte(s) of other data copied unchanged)\n");
    expect_result(got, expected, "", 0);
}

struct read_case {
    const char *name;
    stdin_kind in;
};
class ReadError : public testing::TestWithParam<read_case> {};

TEST_P(ReadError, SaysReadErrorAfterTheReport)
{
    for (tool which : {tool::encrypt, tool::decrypt})
        expect_result(run_tool(which, run_with("", GetParam().in, stdout_kind::capture)), "",
                      "read error\n", 2);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReadError,
                         testing::Values(read_case{"closed", stdin_kind::closed},
                                         read_case{"directory", stdin_kind::directory}),
                         cases::case_name());

// A read that fails after real data, as when the other end of a connection resets it once the
// tool has read every byte: what came is filtered and passed on as the model gives it for those
// bytes, the report lines follow under -v, then "read error".
struct read_after_case {
    const char *name;
    std::string input;
    bool whole_window; // the read that fails is a read of its own, behind one whole window
};
class ReadErrorAfterData : public testing::TestWithParam<read_after_case> {};

TEST_P(ReadErrorAfterData, PassesOnWhatCameThenSaysReadError)
{
    const read_after_case &c = GetParam();
    if (testing_windows_build() && !c.whole_window)
        GTEST_SKIP() << "under wine a read call that fails returns none of the bytes that it "
                        "read before the failure, so only a failure at a read of its own shows";
    for (tool which : {tool::encrypt, tool::decrypt}) {
        SCOPED_TRACE(which == tool::encrypt ? "encrypt" : "decrypt");
        const reference_result model = reference_filter(c.input, false, which == tool::encrypt);
        expect_result(
            run_tool(which, run_with(c.input, stdin_kind::reset_socket, stdout_kind::capture)),
            model.out, model.report + "read error\n", 2);
    }
}

// Exactly one window: cut, or filled up with other data.
std::string one_window(std::string s)
{
    const size_t window = tool_window_size();
    if (s.size() > window)
        s.resize(window);
    return s + fixture::filler(window - s.size(), 14);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadErrorAfterData,
    testing::Values(
        read_after_case{"containerAndOtherData", input_with(1000), false},
        // The failure comes inside a container, in the middle of its payload.
        read_after_case{
            "insideAPayload",
            fixture::filler(7) +
                fixture::container("key", {fixture::stream_chunk(24 + 64, 24, 64)}).substr(0, 100),
            false},
        read_after_case{"afterMoreThanAWindow",
                        fixture::filler(tool_window_size() + 300) + input_with(1000), false},
        read_after_case{"afterOneWholeWindow", one_window(input_with(1000)), true}),
    cases::case_name());

} // namespace
