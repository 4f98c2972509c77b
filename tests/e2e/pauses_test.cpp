// Standard input that comes in pieces with pauses between them, as from a source that stops
// now and then: at each pause, what has left is exactly what a full output buffer of one piece
// would have let go by then, the whole pieces below what the filter has consumed of the input
// come so far (and the one that ends there, where a whole piece in one run lets it go at once),
// and the -v lines said by then; no less (nothing waits for input that it does not need) and no
// more. The bytes that have come decide it, whatever the filter has read ahead, at pieces' ends
// too. Each case runs on one processor, alone, and on two and on every
// processor that the test may use, where the threads start once two pieces of payload have come:
// on two, the fewest cipher workers share the processors with the caller, the reader and the
// writer. Each gives exactly what the model gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/cases.h"
#include "support/expect.h"
#include "support/fixture.h"
#include "support/interleave.h"
#include "support/paced.h"
#include "support/process.h"
#include "support/reference.h"

namespace {

using fixture::filler;

const uint64_t PIECE = tool_piece_size();

// Long enough for the tool to show what it should not have let out yet, short enough that
// the file runs in seconds.
constexpr int PAUSE_MS = 30;
// A source that pauses for seconds while the threads run: nothing is left to wake them but the
// input that comes after.
constexpr int LONG_PAUSE_MS = 2500;

// A pause late in the k-th piece: far enough into it that what the filter holds back (at most
// 63 bytes) leaves its start behind, and short of its end.
uint64_t late_in(uint64_t k)
{
    return k * PIECE + PIECE - 20;
}

// A pause in each piece from the `from`-th to the one before `to`, each a little earlier in its
// piece than the last, from late in the first to an eighth of a piece and 8 bytes into the last:
// every step is shorter than a piece. A filter that waits for a piece more input than it needs
// is then still waiting at the next pause, where the piece before it has to leave, unless it
// started waiting early in a piece, which no later pause lets it do again. Pauses after the
// first must lie in a payload, which holds back no more than its last block.
std::vector<uint64_t> steps_short_of_a_piece(uint64_t from, uint64_t to)
{
    const uint64_t last = PIECE / 8 + 8;
    const uint64_t step = to - from > 1 ? (PIECE - 20 - last) / (to - from - 1) : 0;
    std::vector<uint64_t> pauses;
    for (uint64_t k = from; k < to; ++k)
        pauses.push_back(late_in(k) - (k - from) * step);
    return pauses;
}

// A keyed container holding one stream chunk whose payload of n bytes (a multiple of 8) starts
// 24 bytes into it and ends it: 88 + n bytes.
std::string payload_container(const std::string &key, uint64_t n)
{
    const auto payload = static_cast<uint32_t>(n);
    return fixture::container(key, {fixture::stream_chunk(24 + payload, 24, payload)});
}

struct paced_input {
    std::string input;
    std::vector<uint64_t> pauses; // how much input has come at each pause
    bool both_streams;            // 2>&1
    uint64_t long_pause = 0;      // the pause that lasts LONG_PAUSE_MS where threads run; 0: none
    bool encrypt_only = false;
};

// Each case makes its input when it runs: megabytes for every case at start-up would cost each
// case seconds under the sanitizers.
struct paced_case {
    const char *name;
    paced_input (*make)();
};
using cases::PrintTo;

// count pauses spread over the input, each late in its piece.
std::vector<uint64_t> spread(uint64_t input_size, uint64_t count)
{
    const uint64_t pieces = input_size / PIECE;
    std::vector<uint64_t> pauses;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = late_in(i * (pieces - 1) / (count - 1));
        if (at < input_size && (pauses.empty() || at > pauses.back()))
            pauses.push_back(at);
    }
    return pauses;
}

// A payload of seven pieces in one container, with pauses in every piece of it.
paced_input long_payload()
{
    return {filler(40) + payload_container("long payload", 7 * PIECE) + filler(30, 3),
            steps_short_of_a_piece(0, 7), true};
}

// Containers of 4 KiB (where pieces are small, a little more than one), four pieces of them at
// least: the threads start once two pieces of payload have come, on in the middle.
paced_input many_small(bool key_each, bool both_streams)
{
    const uint64_t size = PIECE >= 65536 ? 4096 : 136;
    const uint64_t count = std::max<uint64_t>(4 * PIECE / size, 12);
    std::string input = filler(100);
    for (uint64_t i = 0; i < count; ++i)
        input += payload_container(key_each ? "key " + std::to_string(i) : "one key", size - 88);
    input += filler(50, 3);
    return {input, spread(input.size(), 5), both_streams};
}

paced_input many_small_under_one_key()
{
    return many_small(false, false);
}

paced_input many_small_with_a_key_each()
{
    return many_small(true, true);
}

paced_input other_data_only()
{
    return {filler(4 * PIECE + 37), {late_in(0), late_in(1), late_in(2), late_in(3)}, false};
}

// Behind a payload of two pieces, which starts the threads: three small containers, each
// across a piece's end, with its header, its chunk's fields or its payload there, and one that
// starts 8 bytes past a piece's end, so that the step of other data that hands that piece out
// comes right before the line said for the other data. The pauses fall in those and right
// behind each container, where the piece before the edge has left and the container's line is
// said.
paced_input across_piece_edges()
{
    // A piece apart where a piece holds a small container, two where it does not.
    const uint64_t gap = PIECE > 152 ? PIECE : 2 * PIECE;
    const uint64_t edge[] = {4 * PIECE, 4 * PIECE + gap, 4 * PIECE + 2 * gap, 4 * PIECE + 3 * gap};
    std::string input = payload_container("edges", 2 * PIECE);
    const std::string small = payload_container("edge", 64); // 152 bytes, the payload from 88
    for (const uint64_t at : {edge[0] - 30, edge[1] - 70, edge[2] - 100, edge[3] + 8})
        input += filler(at - input.size(), 7) + small;
    input += filler(40, 8);
    return {input,
            {edge[0] + 20, edge[0] + 122, edge[1] + 10, edge[1] + 82, edge[2] + 20, edge[2] + 72,
             edge[3] + 180},
            true};
}

// The input ends inside a payload of four pieces, half a piece into its fourth. The pauses lie
// early in the pieces of the payload, each an eighth of a piece and 8 bytes in, so that most of
// the piece that leaves at a pause came in the step before it: a writer that did not wait for
// its payload to be enciphered would have little of it enciphered yet.
paced_input cut_inside_a_container()
{
    const std::string whole = payload_container("cut", 4 * PIECE);
    std::vector<uint64_t> pauses;
    for (uint64_t k = 1; k < 4; ++k)
        pauses.push_back(k * PIECE + PIECE / 8 + 8);
    return {filler(50) + whole.substr(0, 88 + 3 * PIECE + PIECE / 2), pauses, true};
}

// Pauses on the edges of pieces, where what has left is decided by one byte more or less: the
// filter must have done all it can with the bytes that have come, and nothing more. Each step from
// one pause to the next brings exactly the bytes that a request waiting at the first one asks
// for, so that a filter that waits for a byte more than it needs hangs at the second.

// A payload that fills the container at the input's start up to three pieces' end, other data
// behind it. Its blocks meet the pieces' ends; its runs from the second piece on start where a
// plain filter's buffer has just filled, at a piece's start, so each of those pieces leaves at
// once at its last byte, and the container's line, said at the third piece's end, comes behind
// the third piece. The first piece leaves only once the byte behind it has come.
paced_input whole_piece_runs()
{
    const uint64_t end = 3 * PIECE;
    return {payload_container("whole pieces", end - 88) + filler(200, 4),
            {PIECE, PIECE + 4, PIECE + 8, 2 * PIECE - 3, 2 * PIECE, end - 3, end},
            true};
}

// A payload 4 bytes off the pieces' ends, so that a block lies across each of them: the piece
// before leaves once that block has come whole, not before (at the piece's end exactly, the
// block is half there). Long enough to start the threads.
paced_input blocks_across_piece_ends()
{
    return {filler(4) + payload_container("across", 4 * PIECE) + filler(30, 5),
            {PIECE, PIECE + 4, 2 * PIECE - 1, 2 * PIECE, 2 * PIECE + 4},
            false};
}

// Behind a payload of two pieces, which starts the threads: other data over the next piece's
// end. At that end exactly, and while it lies in the 63 bytes that the scan keeps for a later
// pass, the piece before stays; it leaves once the byte at the end is searched, with the 64th
// byte from it.
paced_input hold_back_across_a_piece_end()
{
    const uint64_t end = 3 * PIECE;
    return {payload_container("hold back", 2 * PIECE) +
                filler(end + PIECE + 100 - 2 * PIECE - 88, 6),
            {end, end + 20, end + 63, end + 64},
            true};
}

// The smallest multiple of the piece at or above n.
uint64_t piece_end_from(uint64_t n)
{
    return (n + PIECE - 1) / PIECE * PIECE;
}

// Behind a payload of two pieces, which starts the threads: lines said exactly at pieces' ends. A
// small container that ends at one (its line said once its last bytes have come, before the piece
// that it ends, which waits for the byte behind it); other data up to the next piece's end, where
// a container starts (the line for the other data is said once the header has come whole, before
// the piece that the other data ends, which leaves right behind it as the header is consumed); and
// a container of a header alone, whose key length 0 passes it, ending at a piece's end.
paced_input lines_at_piece_ends()
{
    std::string input = payload_container("lines", 2 * PIECE);
    const std::string small = payload_container("line", 8); // 96 bytes
    const uint64_t first = piece_end_from(input.size() + small.size() + 1);
    input += filler(first - small.size() - input.size(), 7) + small;
    const uint64_t second = first + PIECE;
    input += filler(second - input.size(), 8) + small;
    const uint64_t third = piece_end_from(input.size() + fixture::HEADER_SIZE + 1);
    input += filler(third - fixture::HEADER_SIZE - input.size(), 9) +
             fixture::unkeyed_container(fixture::HEADER_SIZE) + filler(100, 10);
    return {input, {first - 3, first, second + 63, second + 64, third - 1, third}, true};
}

// A pause of seconds in the middle of a long payload, once the threads run.
paced_input long_pause()
{
    paced_input c{payload_container("long pause", 4 * PIECE) + filler(10),
                  steps_short_of_a_piece(1, 4), false};
    c.long_pause = c.pauses[1];
    c.encrypt_only = true;
    return c;
}

class Paced : public testing::TestWithParam<paced_case> {};

TEST_P(Paced, LetsOutWhatAFullBufferWouldHaveLetGo)
{
    const paced_input c = GetParam().make();
    const std::vector<uint64_t> consumed = reference_consumed(c.input, false, c.pauses);
    const std::vector<uint64_t> direct = reference_direct_ends(c.input, false, PIECE);
    for (tool which : {tool::encrypt, tool::decrypt}) {
        if (c.encrypt_only && which == tool::decrypt)
            continue;
        SCOPED_TRACE(which == tool::encrypt ? "encrypt" : "decrypt");
        const reference_result model = reference_filter(c.input, false, which == tool::encrypt);
        std::vector<paced_pause> pauses;
        for (size_t i = 0; i < c.pauses.size(); ++i) {
            const run_view v = view_at_pause(model, consumed[i], c.pauses[i], direct);
            pauses.push_back({c.pauses[i], PAUSE_MS, c.both_streams ? v.both : v.out,
                              c.both_streams ? "" : v.err});
        }
        const run_view end = view_at_end(model, direct);
        for (const uint32_t processors : {1u, 2u, 0u}) {
            SCOPED_TRACE(processors == 1   ? "on one processor"
                         : processors == 2 ? "on two processors"
                                           : "on every processor");
            tool_run run;
            run.input = c.input;
            run.args = {"-v"};
            run.stderr_to_stdout = c.both_streams;
            run.processors = processors;
            for (paced_pause &p : pauses)
                p.ms = processors == 0 && p.fed == c.long_pause ? LONG_PAUSE_MS : PAUSE_MS;
            const paced_result got = run_paced(which, run, pauses);
            for (size_t i = 0; i < pauses.size(); ++i) {
                EXPECT_TRUE(same_bytes(got.pauses[i].out, pauses[i].out))
                    << "standard output by the pause at " << pauses[i].fed;
                EXPECT_EQ(got.pauses[i].err, pauses[i].err)
                    << "standard error by the pause at " << pauses[i].fed;
            }
            EXPECT_TRUE(same_bytes(got.end.out, c.both_streams ? end.both : end.out))
                << "standard output at the end";
            EXPECT_EQ(got.end.err, c.both_streams ? "" : end.err) << "standard error at the end";
            EXPECT_EQ(got.end.status, 0) << "exit status";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Paced,
    testing::Values(paced_case{"longPayload", long_payload},
                    paced_case{"manySmallContainersUnderOneKey", many_small_under_one_key},
                    paced_case{"manySmallContainersWithAKeyEach", many_small_with_a_key_each},
                    paced_case{"otherDataOnly", other_data_only},
                    paced_case{"containersAcrossPieceEdges", across_piece_edges},
                    paced_case{"inputEndsInsideAContainer", cut_inside_a_container},
                    paced_case{"wholePieceRunsPausedAtPieceEnds", whole_piece_runs},
                    paced_case{"aPayloadBlockAcrossEachPieceEnd", blocks_across_piece_ends},
                    paced_case{"theHoldBackAcrossAPieceEnd", hold_back_across_a_piece_end},
                    paced_case{"linesSaidExactlyAtPieceEnds", lines_at_piece_ends},
                    paced_case{"aLongPauseWhileTheThreadsRun", long_pause}),
    cases::case_name());

} // namespace
