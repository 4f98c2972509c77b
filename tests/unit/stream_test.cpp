// The stream, driven in-process over in-memory files: requests met together wherever they fall
// in the ring, payloads enciphered where they lie (across the ring's end too), output leaving in
// whole pieces at the moments a full output buffer would let them go, and the run with threads
// giving what the run alone gives.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "blowfish/blowfish.h"
#include "stream/state.h"
#include "stream/stream.h"
#include "support/cases.h"
#include "support/memory_file.h"
#include "support/process.h"

namespace {

constexpr uint64_t PIECE = RING_PIECE_SIZE;
constexpr uint64_t RING = RING_SIZE;
constexpr uint32_t ALONE = 1;
constexpr uint32_t THREADED = 4;

const uint8_t KEY[] = {'s', 't', 'r', 'e', 'a', 'm', ' ', 'k', 'e', 'y'};

std::string counting(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

// data with [at, at + n) through the cipher under KEY, as the stream should leave it.
void encipher(std::string &data, uint64_t at, uint64_t n)
{
    blowfish_ctx ctx;
    blowfish_init(&ctx, KEY, sizeof KEY);
    blowfish_ecb_one_block(&ctx, reinterpret_cast<uint8_t *>(data.data()) + at, n,
                           blowfish_direction::encrypt);
}

// Binds a stream to an in-memory input and output; whatever a test leaves, the run is finished
// (its threads joined) and the files closed before the next one.
class Stream : public testing::Test {
  protected:
    stream *s = nullptr;

    // With more than one processor, the test asks for two pieces through the cipher first, so
    // that the threads start at once.
    void attach(const std::string &data, uint32_t processors = ALONE)
    {
        detach();
        input = memory_file(data);
        output = memory_file("");
        s = stream_open(input, output, processors);
        attached = true;
    }
    off_t input_position() const // how far the stream has read its input
    {
        return lseek(input, 0, SEEK_CUR);
    }
    std::string written() const
    {
        return memory_file_bytes(output);
    }
    std::string finish()
    {
        attached = false;
        EXPECT_EQ(stream_close(s), stream_status::ok);
        return written();
    }
    std::string at_read_position(size_t n) const
    {
        return std::string(reinterpret_cast<const char *>(stream_data(s)), n);
    }
    // Consumes bytes, unchanged, up to the input offset to, in runs of at most step.
    void pass_to(uint64_t to, uint64_t step = UINT64_MAX)
    {
        while (stream_offset(s) < to) {
            const uint64_t available = stream_ensure(s, 1);
            ASSERT_NE(available, 0u);
            uint64_t n = to - stream_offset(s);
            n = n < available ? n : available;
            stream_consume(s, n < step ? n : step);
        }
    }
    void cipher(uint64_t n)
    {
        stream_cipher(s, KEY, sizeof KEY, n, blowfish_direction::encrypt);
    }
    void detach()
    {
        if (attached) {
            // A test cut short leaves input unread: with the threads, the reader would wait on a
            // full ring for ever, and stream_close with it.
            stream_pass(s, UINT64_MAX);
            stream_close(s);
        }
        attached = false;
        if (input >= 0)
            close(input);
        if (output >= 0)
            close(output);
        input = output = -1;
    }
    void TearDown() override
    {
        detach();
    }
    int input = -1;
    int output = -1;
    bool attached = false;
};

TEST_F(Stream, ShortInputEndsAtTheFirstRead)
{
    const std::string data = counting(10);
    attach(data);
    EXPECT_EQ(stream_ensure(s, 0), 0u); // nothing asked, nothing read
    EXPECT_EQ(input_position(), 0);
    EXPECT_EQ(stream_ensure(s, 64), 10u);
    stream_consume(s, 4);
    EXPECT_EQ(stream_ensure(s, 64), 6u);
    EXPECT_EQ(at_read_position(6), data.substr(4));
    EXPECT_EQ(stream_offset(s), 4u);
    EXPECT_EQ(finish(), data.substr(0, 4)); // only what was consumed goes out
}

TEST_F(Stream, NothingIsReadWhileEnoughBytesAreAvailable)
{
    attach(counting(3 * RING));
    ASSERT_GE(stream_ensure(s, 64), 64u);
    const off_t position = input_position(); // what the first read brought
    pass_to(static_cast<uint64_t>(position) - 64);
    EXPECT_EQ(stream_ensure(s, 64), 64u);
    EXPECT_EQ(input_position(), position);
    stream_consume(s, 1);
    EXPECT_GE(stream_ensure(s, 64), 64u); // now it reads
    EXPECT_GT(input_position(), position);
}

// Every request up to the largest comes together wherever it falls, the ring's end included;
// a payload that starts in the bytes a request copied before the ring's start, or whose block
// straddles the ring's end, leaves enciphered; alone and with the threads alike, each a case.
struct processors_case {
    const char *name;
    uint32_t processors;
};
using cases::PrintTo;

class AcrossTheRingsEnd : public Stream, public testing::WithParamInterface<processors_case> {};

TEST_P(AcrossTheRingsEnd, RequestsAndPayloadsComeTogether)
{
    const uint32_t processors = GetParam().processors;
    for (uint64_t before_end : {1u, 7u, 8u, 12u, 33u, 63u, 64u, 65u}) {
        SCOPED_TRACE("read position " + std::to_string(before_end) + " before the ring's end, " +
                     std::to_string(processors) + " processor(s)");
        const std::string data = counting(2 * RING + 100);
        attach(data, processors);
        std::string expected = data;
        cipher(2 * PIECE); // threads, where allowed, start here
        encipher(expected, 0, 2 * PIECE);
        const uint64_t at = RING - before_end;
        pass_to(at);
        ASSERT_GE(stream_ensure(s, STREAM_MAX_REQUEST), STREAM_MAX_REQUEST);
        ASSERT_EQ(at_read_position(64), data.substr(at, 64));
        cipher(64);
        encipher(expected, at, 64);
        // And one whose block straddles the ring's end a second time round.
        pass_to(2 * RING - 3);
        cipher(16);
        encipher(expected, 2 * RING - 3, 16);
        stream_pass(s, UINT64_MAX);
        const std::string got = finish();
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, AcrossTheRingsEnd,
                         testing::Values(processors_case{"alone", ALONE},
                                         processors_case{"threaded", THREADED}),
                         cases::case_name{});

// A piece leaves when the byte behind it is consumed, not at its own last byte: a full
// buffer is written only when more comes.
TEST_F(Stream, APieceLeavesWhenTheByteBehindItIsConsumed)
{
    const std::string data = counting(3 * PIECE + 5);
    attach(data);
    pass_to(PIECE);
    EXPECT_EQ(written().size(), 0u);
    pass_to(PIECE + 1);
    EXPECT_EQ(written(), data.substr(0, PIECE));
    pass_to(3 * PIECE);
    EXPECT_EQ(written().size(), 2 * PIECE);
    pass_to(data.size());
    EXPECT_EQ(finish(), data);
}

// A run of a whole piece that starts the buffer a plain filter would have just filled goes out
// as one write does onto a full buffer: at once, at its last byte.
TEST_F(Stream, AWholePieceInOneRunLeavesAtItsLastByte)
{
    const std::string data = counting(3 * PIECE);
    attach(data);
    pass_to(PIECE, PIECE / 3 + 1);
    stream_pass(s, PIECE);
    EXPECT_EQ(written(), data.substr(0, 2 * PIECE));
    // Not so for a run that starts elsewhere.
    pass_to(2 * PIECE + 1);
    stream_pass(s, PIECE - 1);
    EXPECT_EQ(written().size(), 2 * PIECE);
    EXPECT_EQ(finish(), data);
}

TEST_F(Stream, PassGivesExactlyWhatTheInputHolds)
{
    const std::string data = counting(2 * RING + 77);
    attach(data);
    stream_pass(s, 0);
    EXPECT_EQ(input_position(), 0); // nothing read
    stream_pass(s, PIECE + 5);
    stream_pass(s, UINT64_MAX); // more than there is: stops at the end, no message
    EXPECT_EQ(stream_offset(s), data.size());
    EXPECT_EQ(finish(), data);
}

// A payload cut short by the end of the input: its whole blocks through the cipher, the last 1
// to 7 bytes unchanged.
TEST_F(Stream, APayloadCutByTheInputsEndLeavesItsLastBytesUnchanged)
{
    for (const uint32_t processors : {ALONE, THREADED}) {
        SCOPED_TRACE(std::to_string(processors) + " processor(s)");
        const std::string data = counting(3 * PIECE + 13);
        attach(data, processors);
        cipher(UINT64_MAX & ~uint64_t{7});
        std::string expected = data;
        encipher(expected, 0, data.size());
        EXPECT_EQ(stream_offset(s), data.size());
        EXPECT_TRUE(finish() == expected);
    }
}

// With the threads, the stream gives the same bytes, and a piece is out once stream_settle
// returns.
TEST_F(Stream, ThreadsGiveWhatTheRunAloneGives)
{
    const std::string data = counting(5 * RING + 999);
    attach(data, THREADED);
    std::string expected = data;
    cipher(2 * PIECE);
    encipher(expected, 0, 2 * PIECE);
    pass_to(3 * PIECE + 3);
    stream_settle(s);
    EXPECT_TRUE(written() == expected.substr(0, 3 * PIECE));
    for (uint64_t at = RING - 40; at + 200 < data.size(); at += RING) {
        pass_to(at);
        cipher(200);
        encipher(expected, at, 200);
    }
    pass_to(data.size());
    EXPECT_EQ(stream_ensure(s, 64), 0u);
    EXPECT_TRUE(finish() == expected);
}

TEST_F(Stream, AReadErrorEndsTheInputAndIsKept)
{
    input = open("/", O_RDONLY | O_DIRECTORY);
    output = memory_file("");
    s = stream_open(input, output, ALONE);
    EXPECT_EQ(stream_ensure(s, 64), 0u);
    EXPECT_EQ(stream_close(s), stream_status::read_failed);
    EXPECT_EQ(written(), "");
}

// The moments at which pieces may leave, as offsets alone: pieces of 100 bytes here.
struct leave_case {
    const char *name;
    leave_plan plan;
    uint64_t handed_end;
    uint64_t consumed;
    uint64_t expected;
};
using cases::PrintTo;

class Leave : public testing::TestWithParam<leave_case> {};

TEST_P(Leave, HandsEveryPieceWhoseTimeHasCome)
{
    const leave_case &c = GetParam();
    EXPECT_EQ(leave_handed_end(&c.plan, c.handed_end, c.consumed, 100), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, Leave,
    testing::Values(leave_case{"nothingConsumed", {0, 0}, 0, 0, 0},
                    leave_case{"insideTheFirstPiece", {0, 0}, 0, 99, 0},
                    leave_case{"atItsLastByte", {0, 0}, 0, 100, 0},
                    leave_case{"theByteBehindIt", {0, 0}, 0, 101, 100},
                    leave_case{"severalAtOnce", {0, 0}, 0, 350, 300},
                    leave_case{"atAPieceEndAfterOthers", {0, 0}, 100, 300, 200},
                    leave_case{"directAtItsLastByte", {100, 200}, 100, 200, 200},
                    leave_case{"directMarkedForAnEarlierPiece", {0, 100}, 0, 200, 100},
                    leave_case{"neverBack", {0, 0}, 300, 150, 300}),
    cases::case_name{});

// Where the plain filter's input buffer fills afresh, and which runs leave at their last byte.
TEST(LeavePlan, FillsWhereAPlainBufferWouldAndMarksWholePieceRuns)
{
    leave_plan plan{0, 0};
    leave_on_request(&plan, 60, 40, 100); // 60 + 40 fits the buffer [0, 100)
    EXPECT_EQ(plan.plain_start, 0u);
    EXPECT_EQ(leave_plain_limit(&plan, 60, 100), 40u);
    leave_on_request(&plan, 61, 40, 100); // it does not: filled afresh from 61
    EXPECT_EQ(plan.plain_start, 61u);
    leave_on_run(&plan, 61, 500, 100); // not at a piece boundary
    EXPECT_EQ(plan.direct_end, 0u);
    leave_on_request(&plan, 200, 1, 100);
    leave_on_run(&plan, 200, 99, 100); // shorter than a piece
    EXPECT_EQ(plan.direct_end, 0u);
    leave_on_run(&plan, 200, 100, 100);
    EXPECT_EQ(plan.direct_end, 300u);
}

// The end-to-end suite places its refill cases by the piece that it is told the tools have.
TEST(StreamSizes, AreTheOnesTheEndToEndSuitePlacesItsCasesBy)
{
    EXPECT_EQ(tool_piece_size(), PIECE);
    EXPECT_EQ(tool_ring_size(), RING);
}

} // namespace
