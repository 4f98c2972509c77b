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

// Output leaves in whole MiB: with 1.5 MiB of other data before a container, exactly the
// first MiB is out when the reports come, and the rest follows them.
TEST(OutputBuffer, TheFirstWholeMiBComesBeforeTheReports)
{
    const std::string input = input_with(MIB + MIB / 2);
    tool_run run = run_with(input, stdin_kind::bytes, stdout_kind::capture);
    run.stderr_to_stdout = true;
    for (tool which : {tool::encrypt, tool::decrypt}) {
        const std::string out = reference_filter(input, false, which == tool::encrypt).out;
        const std::string expected =
            out.substr(0, MIB) + as_text_stream(other_line(MIB + MIB / 2)) +
            as_text_stream(keyed_line(MIB + MIB / 2, 104, 3, 1, which == tool::encrypt)) +
            out.substr(MIB) + as_text_stream(other_line(5));
        expect_result(run_tool(which, run), expected, "", 0);
    }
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

} // namespace
