// Input and output that fail: every failure is reported and gives status 2, never success.
#include <gtest/gtest.h>

#include <string>

#include "support/expect.h"
#include "support/fixture.h"
#include "support/process.h"

namespace {

tool_run run_with(std::string input, stdin_kind in, stdout_kind out)
{
    tool_run run;
    run.input = std::move(input);
    run.args = {"-v"};
    run.in = in;
    run.out = out;
    return run;
}

// Small output stays in the 1 MiB buffer until the final flush; large output fails mid-run.
struct write_case {
    const char *name;
    size_t filler_size;
    stdout_kind out;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const write_case &c, std::ostream *os)
{
    *os << c.name;
}

class WriteError : public testing::TestWithParam<write_case> {};

TEST_P(WriteError, SaysWriteErrorAndFails)
{
    const write_case &c = GetParam();
    const std::string input = fixture::filler(c.filler_size) +
                              fixture::container("key", {fixture::stream_chunk(40, 24, 16)}) +
                              fixture::filler(5);
    for (tool which : {tool::encrypt, tool::decrypt}) {
        // At the final flush the last other-data line is not printed; mid-run nothing more is.
        const std::string err =
            c.filler_size < 1048576
                ? "(1000 byte(s) of other data copied unchanged)\n"
                  "KTSR @0x3E8 size 0x68: key 3 bytes, 1 stream chunk(s) " +
                      std::string(which == tool::encrypt ? "encrypted" : "decrypted") +
                      "\nwrite error\n"
                : "write error\n";
        expect_result(run_tool(which, run_with(input, stdin_kind::bytes, c.out)), "", err, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, WriteError,
    testing::Values(write_case{"fullAtTheFinalFlush", 1000, stdout_kind::dev_full},
                    write_case{"fullMidRun", 3 * 1048576, stdout_kind::dev_full},
                    write_case{"closedPipeAtTheFinalFlush", 1000, stdout_kind::closed_pipe},
                    write_case{"closedPipeMidRun", 3 * 1048576, stdout_kind::closed_pipe}),
    [](const testing::TestParamInfo<write_case> &p) { return p.param.name; });

class ReadError : public testing::TestWithParam<stdin_kind> {};

TEST_P(ReadError, SaysReadErrorAfterTheReport)
{
    for (tool which : {tool::encrypt, tool::decrypt})
        expect_result(run_tool(which, run_with("", GetParam(), stdout_kind::capture)), "",
                      "read error\n", 2);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReadError,
                         testing::Values(stdin_kind::closed, stdin_kind::directory),
                         [](const testing::TestParamInfo<stdin_kind> &p) {
                             return p.param == stdin_kind::closed ? "closed" : "directory";
                         });

} // namespace
