// When output leaves: in the tools' pieces, as a full output buffer of that size
// lets them go. A piece that is exactly full waits for the next byte; a single run of a whole
// piece onto a full buffer goes at once. Both streams on one pipe (2>&1) show the moment, and
// so does a failing output: what was said before it is out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "support/expect.h"
#include "support/fixture.h"
#include "support/interleave.h"
#include "support/process.h"
#include "support/reference.h"

namespace {

tool_run both_streams(std::string input)
{
    tool_run run;
    run.input = std::move(input);
    run.args = {"-v"};
    run.stderr_to_stdout = true;
    return run;
}

// A whole piece of other data, then a container: the count is said before the piece leaves,
// since nothing behind the piece has been consumed yet; the container's line comes behind it.
TEST(Pieces, AFullPieceWaitsForTheByteBehindIt)
{
    const uint64_t piece = tool_piece_size();
    const std::string container = fixture::unkeyed_container(fixture::HEADER_SIZE);
    const std::string other(piece, '\0');
    const std::string expected = as_text_stream(other_line(piece)) + other +
                                 as_text_stream(unkeyed_line(piece, fixture::HEADER_SIZE, 0)) +
                                 container;
    for (tool which : {tool::encrypt, tool::decrypt})
        expect_result(run_tool(which, both_streams(other + container)), expected, "", 0);
}

// A container of one piece, alone: its line comes before the piece, which leaves only at the
// end; so a failing output has it said before "write error".
TEST(Pieces, AContainerThatFillsThePieceIsReportedFirst)
{
    const uint64_t piece = tool_piece_size();
    const std::string input = fixture::unkeyed_container(static_cast<uint32_t>(piece));
    const std::string line = unkeyed_line(0, static_cast<uint32_t>(piece), 0);
    for (tool which : {tool::encrypt, tool::decrypt}) {
        expect_result(run_tool(which, both_streams(input)), as_text_stream(line) + input, "", 0);
        tool_run full = both_streams(input);
        full.stderr_to_stdout = false;
        full.out = stdout_kind::dev_full;
        expect_result(run_tool(which, full), "", line + "write error\n", 2);
    }
}

// A container of two pieces at the start: its second piece is one run onto the full first
// one, and both leave before its line.
TEST(Pieces, AWholePieceInOneRunLeavesAtOnce)
{
    const uint64_t piece = tool_piece_size();
    const std::string input = fixture::unkeyed_container(static_cast<uint32_t>(2 * piece));
    const std::string line = unkeyed_line(0, static_cast<uint32_t>(2 * piece), 0);
    for (tool which : {tool::encrypt, tool::decrypt}) {
        expect_result(run_tool(which, both_streams(input)), input + as_text_stream(line), "", 0);
        tool_run full = both_streams(input);
        full.stderr_to_stdout = false;
        full.out = stdout_kind::dev_full;
        expect_result(run_tool(which, full), "", "write error\n", 2);
    }
}

// The reader and the writer start when a long payload comes; when either cannot start, the run
// goes on alone with the same output. So does a run whose cipher workers cannot all start.
// (Where no shim can be preloaded, the run with every thread is checked alone.)
TEST(Threads, AThreadThatCannotStartLeavesTheRunAlone)
{
    const uint64_t piece = tool_piece_size();
    const uint32_t payload = 3 * fixture::MIB;
    const std::string input =
        fixture::filler(5 * piece + 11, 3) +
        fixture::container("thread key", {fixture::stream_chunk(24 + payload, 24, payload)}) +
        fixture::filler(17, 4);
    const reference_result model = reference_filter(input, false, true);
    expect_result(run_tool(tool::encrypt, input, {"-v"}), model.out, model.report, 0);
#ifdef KTSR_THREAD_SHIM
    if (testing_windows_build() || std::getenv("KTSR_TEST_RUNNER") != nullptr)
        return; // the shim preloads into the tools only when they run natively
    // The tool starts the first worker, the writer and the reader, and the first worker then the
    // others: on two processors the threads that fail below are the first worker, the writer,
    // the reader and the second worker, each role once. The tool inherits this thread's affinity.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2)
        GTEST_SKIP() << "one processor: no thread starts";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (size_t cpu = 0, taken = 0; taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    setenv("LD_PRELOAD", KTSR_THREAD_SHIM, 1);
    for (const char *fail : {"1", "2", "3", "4"}) {
        SCOPED_TRACE(std::string("thread ") + fail + " fails to start");
        setenv("KTSR_FAIL_THREAD", fail, 1);
        expect_result(run_tool(tool::encrypt, input, {"-v"}), model.out, model.report, 0);
    }
    unsetenv("KTSR_FAIL_THREAD");
    unsetenv("LD_PRELOAD");
    EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
#endif
}

// Threads that start behind other data take the run over wherever the caller's reads alone
// stand: a read cut at the ring's end; one that has brought up to a read alone (a piece, or a
// little more) past the read position, nearly two pieces past the last piece handed out; the
// read position's bytes copied before the ring's start. Other data of every length
// over one ring (where the ring is large, a few lengths), then a payload of two pieces, which
// starts the threads, other data across a piece's end and a small container; standard input a
// regular file, whose reads bring all they ask for, so that each length meets the reads at
// another place. (On one processor the threads never start and the run is alone throughout.)
TEST(Threads, TakeTheRunOverWhereverTheReadsAloneStand)
{
    const uint64_t piece = tool_piece_size();
    const uint64_t ring = tool_ring_size();
    const auto payload = static_cast<uint32_t>(2 * piece);
    const std::string tail =
        fixture::container("taken over", {fixture::stream_chunk(24 + payload, 24, payload)}) +
        fixture::filler(piece + 5, 3) +
        fixture::container("behind", {fixture::stream_chunk(40, 24, 16)}) + fixture::filler(9, 4);
    std::vector<uint64_t> lengths;
    for (uint64_t k = 0; k < ring; ++k)
        if (ring <= 65536 || k <= 1 || k == piece - 1 || k == piece || k == ring / 2 + 13 ||
            k + 1 == ring)
            lengths.push_back(3 * piece + k);
    for (const uint64_t length : lengths) {
        SCOPED_TRACE(std::to_string(length) + " bytes of other data first");
        tool_run run;
        run.input = fixture::filler(length, 2) + tail;
        run.in = stdin_kind::file;
        run.args = {"-v"};
        const reference_result model = reference_filter(run.input, false, true);
        expect_result(run_tool(tool::encrypt, run), model.out, model.report, 0);
        if (testing::Test::HasFailure())
            return; // one length's failures say enough
    }
}

// With the reader and the writer running, a piece that the caller hands out is written a little
// later by the writer; each report waits for it, so that the lines still come where a full
// output buffer puts them. The threads start at a payload of two pieces. In this input a piece
// is handed out in the very step before several lines, with no wait for input in between, so
// that a line that did not wait would come before that piece: a keyed container of three pieces
// at the start, whose payload ends it in a run of a whole piece; then other data up to 8 bytes
// past the next piece's end, whose last step hands that piece out; then a small keyed container
// and other data; then two containers copied unchanged (key length 0, then 31), each ending 8
// bytes past a piece's end, whose last step hands that piece out; then 5 bytes of other data.
// (Where the process may use one processor alone, the threads never start and the lines are the
// same.)
struct threaded_run {
    std::string input;
    std::vector<report_at> reports;
};

constexpr uint32_t SMALL_CONTAINER_SIZE = 104;
constexpr uint32_t UNCHANGED_SIZE = 96;

// A container of UNCHANGED_SIZE bytes whose key length (0, or over 30) has it copied unchanged.
std::string unchanged_container(int key_length)
{
    fixture::header_fields fields;
    fields.key = std::string(static_cast<size_t>(key_length), 'u');
    return fixture::container(fields, {fixture::chunk(fixture::OTHER_TAG, UNCHANGED_SIZE - 64)});
}

threaded_run threaded_input(bool encrypt)
{
    const uint64_t piece = tool_piece_size();
    const auto long_size = static_cast<uint32_t>(3 * piece);
    const uint32_t payload = long_size - 88; // behind the header and the stream chunk's fields
    const std::string long_one =
        fixture::container("threads", {fixture::stream_chunk(24 + payload, 24, payload)});
    const uint64_t small_at = 4 * piece + 8;
    const std::string small = fixture::container("key", {fixture::stream_chunk(40, 24, 16)});
    const uint64_t small_end = small_at + SMALL_CONTAINER_SIZE;
    const uint64_t unchanged_at[] = {6 * piece + 8 - UNCHANGED_SIZE,
                                     7 * piece + 8 - UNCHANGED_SIZE};
    threaded_run run;
    run.input = long_one + fixture::filler(small_at - long_size, 5) + small +
                fixture::filler(unchanged_at[0] - small_end, 6) + unchanged_container(0) +
                fixture::filler(unchanged_at[1] - unchanged_at[0] - UNCHANGED_SIZE, 7) +
                unchanged_container(31) + fixture::filler(5, 6);
    run.reports = {
        {long_size, keyed_line(0, long_size, 7, 1, encrypt), true},
        {small_at, other_line(small_at - long_size)},
        {small_end, keyed_line(small_at, SMALL_CONTAINER_SIZE, 3, 1, encrypt)},
        {unchanged_at[0], other_line(unchanged_at[0] - small_end)},
        {unchanged_at[0] + UNCHANGED_SIZE, unkeyed_line(unchanged_at[0], UNCHANGED_SIZE, 0)},
        {unchanged_at[1], other_line(unchanged_at[1] - unchanged_at[0] - UNCHANGED_SIZE)},
        {unchanged_at[1] + UNCHANGED_SIZE, unkeyed_line(unchanged_at[1], UNCHANGED_SIZE, 31)}};
    return run;
}

// Read late, the pipe is full when the first line is due, so that the writer cannot have put the
// piece before it out yet; read at once, the pipe still holds much of the piece before the first
// line when the next one is handed out, right before the second line. The case does not depend
// on how late: only a line said too early does.
TEST(Threads, ReportsComeBehindTheOutputThatTheWriterWasHanded)
{
    for (int late_ms : {0, 100}) {
        for (tool which : {tool::encrypt, tool::decrypt}) {
            const bool encrypt = which == tool::encrypt;
            const threaded_run run = threaded_input(encrypt);
            tool_run both = both_streams(run.input);
            both.stdout_late_ms = late_ms;
            expect_result(run_tool(which, both),
                          interleaved(reference_filter(run.input, false, encrypt).out, run.reports,
                                      other_line(5)),
                          "", 0);
        }
    }
}

// The first piece's write fails in the writer, and the first report waits for that piece: the
// run ends with "write error" alone, as a plain filter's does when its first write fails.
TEST(Threads, AFailingOutputEndsTheRunBeforeAnyReport)
{
    for (stdout_kind out : {stdout_kind::dev_full, stdout_kind::closed_pipe}) {
        for (tool which : {tool::encrypt, tool::decrypt}) {
            tool_run run = both_streams(threaded_input(which == tool::encrypt).input);
            run.stderr_to_stdout = false;
            run.out = out;
            expect_result(run_tool(which, run), "", "write error\n", 2);
        }
    }
}

} // namespace
