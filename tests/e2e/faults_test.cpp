// Input and output that fail: every failure is reported and gives status 2, never success.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/cases.h"
#include "support/expect.h"
#include "support/fixture.h"
#include "support/interleave.h"
#include "support/process.h"
#include "support/reference.h"

namespace {

using fixture::MIB;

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

// Output leaves in the tools' whole pieces (1 MiB), each once the byte behind it is
// consumed: a failing output shows at the first piece, or at the end when the output is no
// longer than one.
// The report lines said before that moment are out; none is said after it.
struct write_case {
    const char *name;
    size_t other_data;
    stdout_kind out;
};
using cases::PrintTo;

// Before the container's first byte is found, after its last byte is done.
constexpr size_t CONTAINER_SIZE = 104;

std::string expected_write_error(size_t other_data, tool which)
{
    const uint64_t piece = tool_piece_size();
    std::string err;
    if (other_data <= piece)
        err += other_line(other_data);
    if (other_data + CONTAINER_SIZE <= piece)
        err += keyed_line(other_data, CONTAINER_SIZE, 3, 1, which == tool::encrypt);
    return err + "write error\n";
}

class WriteError : public testing::TestWithParam<write_case> {};

TEST_P(WriteError, SaysWriteErrorAndFails)
{
    const write_case &c = GetParam();
    for (tool which : {tool::encrypt, tool::decrypt})
        expect_result(run_tool(which, run_with(input_with(c.other_data), stdin_kind::bytes, c.out)),
                      "", expected_write_error(c.other_data, which), 2);
}

// With 1 MiB pieces, the first five fail only at the end, after both report lines, and the
// 3 MiB ones at the first MiB, before any line; so do the two whose standard output is closed
// (>&-), with no descriptor 1 at all. The last three meet the first piece's end inside the
// container, right before it (the piece is full when the container is found, and leaves with its
// header) and in the bytes behind it.
INSTANTIATE_TEST_SUITE_P(
    Outputs, WriteError,
    testing::Values(write_case{"fullAtTheFinalFlush", 1000, stdout_kind::dev_full},
                    write_case{"full10KBAtTheFinalFlush", 10000, stdout_kind::dev_full},
                    write_case{"full300KBAtTheFinalFlush", 300000, stdout_kind::dev_full},
                    write_case{"fullMidRun", 3 * MIB, stdout_kind::dev_full},
                    write_case{"closedPipeAtTheFinalFlush", 1000, stdout_kind::closed_pipe},
                    write_case{"closedPipeMidRun", 3 * MIB, stdout_kind::closed_pipe},
                    write_case{"closedAtTheFinalFlush", 1000, stdout_kind::closed},
                    write_case{"closedMidRun", 3 * MIB, stdout_kind::closed},
                    write_case{"fullPieceEndsInTheContainer", tool_piece_size() - 50,
                               stdout_kind::dev_full},
                    write_case{"fullPieceEndsRightBeforeTheContainer", tool_piece_size(),
                               stdout_kind::dev_full},
                    write_case{"closedPipePieceEndsBehindIt",
                               tool_piece_size() > 106 ? tool_piece_size() - 106 : 1,
                               stdout_kind::closed_pipe}),
    cases::case_name());

// Standard output closed with nothing to write: its close at the end fails, which is a write
// error as any other, so that no caller takes an output that could not be there for a success.
TEST(WriteError, AClosedOutputFailsItsCloseWithNothingToWrite)
{
    if (testing_windows_build())
        GTEST_SKIP() << "under wine a program whose descriptor 1 is closed is given a standard "
                        "output that fails writes but closes without an error";
    tool_run run;
    run.args = {"-v"};
    run.out = stdout_kind::closed;
    for (tool which : {tool::encrypt, tool::decrypt})
        expect_result(run_tool(which, run), "", "write error\n", 2);
}

// A disk that fills up in the middle of the last write: the part that fitted is there, the
// rest is reported, never taken for written.
TEST(WriteError, ADiskFullInTheLastWriteIsReported)
{
    const uint64_t piece = tool_piece_size();
    tool_run run;
    run.input = fixture::filler(3 * piece + piece / 2, 21);
    run.out = stdout_kind::full_file;
    run.file_limit = 3 * piece + piece / 4;
    for (tool which : {tool::encrypt, tool::decrypt})
        expect_result(run_tool(which, run), run.input.substr(0, run.file_limit), "write error\n",
                      2);
}

// The reports of a container other_data bytes in, in a run with 2>&1.
void expect_interleaved(size_t other_data)
{
    const std::string input = input_with(other_data);
    tool_run run = run_with(input, stdin_kind::bytes, stdout_kind::capture);
    run.stderr_to_stdout = true;
    for (tool which : {tool::encrypt, tool::decrypt}) {
        const bool encrypt = which == tool::encrypt;
        const std::string expected = interleaved(
            reference_filter(input, false, encrypt).out,
            {{other_data, other_line(other_data)},
             {other_data + CONTAINER_SIZE, keyed_line(other_data, CONTAINER_SIZE, 3, 1, encrypt)}},
            other_line(5));
        expect_result(run_tool(which, run), expected, "", 0);
    }
}

// With 1 MiB pieces: the reports come before all of the output, and the last line after.
TEST(OutputBuffer, ReportsComeBeforeTheBufferedBytes)
{
    expect_interleaved(10000);
}

// With 1.5 pieces of other data before a container, exactly the first piece of output is
// out when the reports come, and the rest follows them.
TEST(OutputBuffer, TheFirstWholeMiBComesBeforeTheReports)
{
    expect_interleaved(tool_piece_size() + tool_piece_size() / 2);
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
// Each runs on every processor that the test may use, where a payload of two pieces starts the
// threads, and on one alone: the same either way.
struct read_after_case {
    const char *name;
    std::string input;
    // The read that fails is a read of its own: the input is as long as a whole number of the
    // reader thread's reads, a quarter of a 1 MiB piece each (one whole piece, or three and a
    // half), and a read alone, of a piece, brings what has come before the failure.
    bool whole_piece;
};
class ReadErrorAfterData : public testing::TestWithParam<read_after_case> {};

TEST_P(ReadErrorAfterData, PassesOnWhatCameThenSaysReadError)
{
    const read_after_case &c = GetParam();
    if (testing_windows_build() && !c.whole_piece)
        GTEST_SKIP() << "under wine a read call that fails returns none of the bytes that it "
                        "read before the failure, so only a failure at a read of its own shows";
    for (tool which : {tool::encrypt, tool::decrypt}) {
        SCOPED_TRACE(which == tool::encrypt ? "encrypt" : "decrypt");
        const reference_result model = reference_filter(c.input, false, which == tool::encrypt);
        for (const uint32_t processors : {0u, 1u}) {
            SCOPED_TRACE(processors == 1 ? "on one processor" : "on every processor");
            tool_run run = run_with(c.input, stdin_kind::reset_socket, stdout_kind::capture);
            run.processors = processors;
            expect_result(run_tool(which, run), model.out, model.report + "read error\n", 2);
        }
    }
}

// Exactly one piece: cut, or filled up with other data.
std::string one_piece(std::string s)
{
    const size_t piece = tool_piece_size();
    if (s.size() > piece)
        s.resize(piece);
    return s + fixture::filler(piece - s.size(), 14);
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
        read_after_case{"afterMoreThanAPiece",
                        fixture::filler(tool_piece_size() + 300) + input_with(1000), false},
        read_after_case{"afterOneWholePiece", one_piece(input_with(1000)), true},
        // Three and a half pieces into a payload of five, with the threads running: the reader
        // meets the failure.
        read_after_case{
            "insideALongPayload",
            (fixture::filler(100) +
             fixture::container("reset", {fixture::stream_chunk(
                                             static_cast<uint32_t>(24 + 5 * tool_piece_size()), 24,
                                             static_cast<uint32_t>(5 * tool_piece_size()))}))
                .substr(0, 3 * tool_piece_size() + tool_piece_size() / 2),
            true}),
    cases::case_name());

} // namespace
