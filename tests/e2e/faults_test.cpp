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

// A write that fails ends the run at once, whatever follows: "write error", status 2, and no
// more output, alone and with the threads, at the first write, at one in the middle and at the
// last one, while the input goes on ending, held open with nothing more coming, or never ending
// ("y\n" for ever, as `yes | ktsr-encrypt > /dev/full`). Where the input does not end, a tool
// that goes on after the failure (reading on, or waiting for input that would go nowhere) never
// ends, and the case fails at its timeout. Each case runs on other data and on one long payload,
// on one processor (alone) and on every one (the payload with the threads); its output is the
// model's, as far as the output takes it.
enum class fault_data { other, payload };

struct write_fault_case {
    const char *name;
    stdout_kind out;
    // stdout_kind::full_file: what the file takes, in eighths of a piece.
    uint64_t file_limit_eighths;
    // The input before what follows it (its end, nothing while it is held open, or "y\n" for
    // ever), in eighths of a piece.
    uint64_t fed_eighths;
    input_end then;
};
using cases::PrintTo;

// A keyed container whose one stream chunk's payload runs to the most that a container holds,
// cut behind its chunk's fields: every byte fed after it is payload.
std::string endless_payload_head()
{
    const uint32_t size = 0xFFFFFFF8;
    fixture::header_fields fields;
    fields.size = size;
    fields.size_copy = size;
    fields.key = "endless";
    std::string chunk = fixture::stream_chunk(24, 24, 0);
    chunk.replace(fixture::CHUNK_SIZE_AT, 4, fixture::le32(size - 64));
    chunk.replace(fixture::DATA_LENGTH_AT, 4, fixture::le32(size - 64 - 24));
    return fixture::header(fields) + chunk;
}

// n bytes of input. Where it ends, other data, or one keyed container of n bytes whose payload
// fills it but for its 88 bytes of header and fields; where it does not, the bytes that come
// first, other data or the start of a container that no input holds whole.
std::string fault_input(fault_data data, uint64_t n, input_end then)
{
    if (data == fault_data::other)
        return fixture::filler(n, 31);
    if (then != input_end::closed)
        return endless_payload_head() + fixture::filler(n > 88 ? n - 88 : 0, 32);
    const auto payload = static_cast<uint32_t>(n - 88);
    return fixture::container("full", {fixture::stream_chunk(24 + payload, 24, payload, 33)});
}

// The first n bytes that a run's standard input carries.
std::string fed_prefix(const tool_run &run, uint64_t n)
{
    std::string fed = run.input;
    while (run.then == input_end::endless && fed.size() < n)
        fed += "y\n";
    return fed.substr(0, n);
}

class WriteFault : public testing::TestWithParam<write_fault_case> {};

TEST_P(WriteFault, EndsTheRunAtOnceWithWriteError)
{
    const write_fault_case &c = GetParam();
    const uint64_t eighth = tool_piece_size() / 8;
    for (fault_data data : {fault_data::other, fault_data::payload}) {
        SCOPED_TRACE(data == fault_data::other ? "other data" : "a long payload");
        tool_run run;
        // Where the input goes on, a header's length more, so that the scan has searched past the
        // pieces' ends that the case names (it keeps the last 63 bytes for a later pass).
        const uint64_t more = c.then == input_end::closed ? 0 : fixture::HEADER_SIZE;
        run.input = fault_input(data, c.fed_eighths * eighth + more, c.then);
        run.then = c.then;
        run.out = c.out;
        run.file_limit = c.file_limit_eighths * eighth;
        // The input is watched while the tool runs: a runner that saved it first would wait for an
        // end that never comes.
        run.live_pipes = c.then != input_end::closed;
        // What the file takes of the output, where standard output is one: the model's output of
        // the bytes fed up to a block past the limit.
        std::string out;
        for (tool which : {tool::encrypt, tool::decrypt}) {
            SCOPED_TRACE(which == tool::encrypt ? "encrypt" : "decrypt");
            if (c.out == stdout_kind::full_file)
                out = reference_filter(fed_prefix(run, run.file_limit + 8), false,
                                       which == tool::encrypt)
                          .out.substr(0, run.file_limit);
            for (const uint32_t processors : {1u, 0u}) {
                SCOPED_TRACE(processors == 1 ? "on one processor" : "on every processor");
                run.processors = processors;
                expect_result(run_tool(which, run), out, "write error\n", 2);
            }
        }
    }
}

// In eighths of a piece. The threads start on the payload of eight pieces, and at once on one
// that no input holds whole; the ring holds four pieces, so where the input is held open after a
// piece and an eighth, the reader has read it all and waits in a read that never returns when the
// first write fails; after three and an eighth, the third piece's write fails, cut short at the
// file's limit of two and a half. The last writes: a run of whole pieces (the last one the
// writer's, at the end), and one that ends half a piece on (the rest of the output, at the end).
INSTANTIATE_TEST_SUITE_P(
    Table, WriteFault,
    testing::Values(
        write_fault_case{"firstWriteInputEnds", stdout_kind::dev_full, 0, 64, input_end::closed},
        write_fault_case{"firstWriteInputHeldOpen", stdout_kind::dev_full, 0, 9,
                         input_end::held_open},
        write_fault_case{"firstWriteInputEndless", stdout_kind::dev_full, 0, 0, input_end::endless},
        write_fault_case{"firstWriteToAClosedPipeInputEnds", stdout_kind::closed_pipe, 0, 64,
                         input_end::closed},
        write_fault_case{"firstWriteToAClosedPipeInputHeldOpen", stdout_kind::closed_pipe, 0, 9,
                         input_end::held_open},
        write_fault_case{"firstWriteToAClosedPipeInputEndless", stdout_kind::closed_pipe, 0, 0,
                         input_end::endless},
        write_fault_case{"firstWriteWithNoStandardOutput", stdout_kind::closed, 0, 64,
                         input_end::closed},
        write_fault_case{"middleWriteInputEnds", stdout_kind::full_file, 20, 64, input_end::closed},
        write_fault_case{"middleWriteInputHeldOpen", stdout_kind::full_file, 20, 25,
                         input_end::held_open},
        write_fault_case{"middleWriteInputEndless", stdout_kind::full_file, 20, 0,
                         input_end::endless},
        write_fault_case{"lastWriteOfWholePieces", stdout_kind::full_file, 60, 64,
                         input_end::closed},
        write_fault_case{"lastWriteAtTheEnd", stdout_kind::full_file, 66, 68, input_end::closed}),
    cases::case_name());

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
