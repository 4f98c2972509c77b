// The input window and its output, driven in-process over in-memory files: requests met
// together wherever they fall in the ring, bytes changed in place leaving as changed, output
// leaving in whole pieces at the moment a full output buffer would let them go, and the run
// with threads giving what the run alone gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "io/window.h"
#include "support/memory_file.h"
#include "support/process.h"

namespace {

constexpr uint64_t PIECE = WINDOW_PIECE_SIZE;
constexpr uint64_t RING = WINDOW_RING_SIZE;

std::string counting(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

window the_window; // a few MiB: not on the stack

// Binds the window to an in-memory input and output; whatever a test leaves, the run is
// finished (its threads joined) and the files closed before the next one.
class Window : public testing::Test {
  protected:
    window *w = &the_window;

    void attach(const std::string &data, bool threads = false)
    {
        detach();
        input = memory_file(data);
        output = memory_file("");
        window_attach(w, input, output, threads);
        window_expect_work(w, UINT64_MAX); // the threads, where allowed, start at once
        attached = true;
    }
    off_t input_position() const // how far the window has read its input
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
        EXPECT_TRUE(window_finish(w));
        return written();
    }
    std::string at_read_position(size_t n) const
    {
        return std::string(reinterpret_cast<char *>(window_data(w)), n);
    }
    // Passes bytes through, unchanged, up to the input offset to, in runs of at most step.
    void pass_to(uint64_t to, uint64_t step = UINT64_MAX)
    {
        while (window_stream_offset(w) < to) {
            const uint64_t available = window_ensure(w, 1);
            ASSERT_NE(available, 0u);
            uint64_t n = to - window_stream_offset(w);
            n = n < available ? n : available;
            window_consume(w, n < step ? n : step);
        }
    }
    void detach()
    {
        if (attached)
            window_finish(w);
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

TEST_F(Window, ShortInputEndsAtTheFirstRead)
{
    const std::string data = counting(10);
    attach(data);
    EXPECT_EQ(window_ensure(w, 0), 0u); // nothing asked, nothing read
    EXPECT_EQ(input_position(), 0);
    EXPECT_EQ(window_ensure(w, 64), 10u);
    window_consume(w, 4);
    EXPECT_EQ(window_ensure(w, 64), 6u);
    EXPECT_EQ(at_read_position(6), data.substr(4));
    EXPECT_EQ(window_stream_offset(w), 4u);
    EXPECT_EQ(finish(), data.substr(0, 4)); // only what was consumed goes out
}

TEST_F(Window, NothingIsReadWhileEnoughBytesAreAvailable)
{
    attach(counting(3 * RING));
    const uint64_t first = window_ensure(w, 64);
    ASSERT_GE(first, 64u);
    const off_t position = input_position();
    window_consume(w, first - 64);
    EXPECT_EQ(window_ensure(w, 64), 64u);
    EXPECT_EQ(input_position(), position);
    window_consume(w, 1);
    EXPECT_GE(window_ensure(w, 64), 64u); // now it reads
    EXPECT_GT(input_position(), position);
}

// Every request up to the largest comes together wherever it falls, the ring's end included,
// and bytes rewritten in place leave as rewritten; alone and with the threads alike.
TEST_F(Window, RequestsComeTogetherAcrossTheRingsEnd)
{
    for (const bool threads : {false, true}) {
        for (uint64_t before_end : {1u, 7u, 8u, 33u, 63u, 64u, 65u}) {
            SCOPED_TRACE("read position " + std::to_string(before_end) + " before the ring's end" +
                         (threads ? ", with threads" : ""));
            const std::string data = counting(2 * RING + 100);
            attach(data, threads);
            const uint64_t at = RING - before_end;
            pass_to(at);
            ASSERT_GE(window_ensure(w, WINDOW_MAX_REQUEST), WINDOW_MAX_REQUEST);
            ASSERT_EQ(at_read_position(64), data.substr(at, 64));
            for (uint64_t i = 0; i < 64; ++i)
                window_data(w)[i] ^= 0xFF;
            window_consume(w, 64);
            pass_to(data.size());
            std::string expected = data;
            for (uint64_t i = at; i < at + 64; ++i)
                expected[i] = static_cast<char>(expected[i] ^ 0xFF);
            const std::string got = finish();
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected);
        }
    }
}

// A piece leaves when the byte behind it is consumed, not at its own last byte: a full
// buffer is written only when more comes.
TEST_F(Window, APieceLeavesWhenTheByteBehindItIsConsumed)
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

// A run of a whole piece that starts the window a plain filter would have just filled goes out
// as one write does onto a full buffer: at once, at its last byte, however it is consumed.
TEST_F(Window, AWholePieceInOneRunLeavesAtItsLastByte)
{
    const std::string data = counting(3 * PIECE);
    attach(data);
    pass_to(PIECE);
    window_ensure(w, 1); // a plain filter's window, empty here, fills afresh from this byte
    window_begin_run(w, 2 * PIECE);
    pass_to(2 * PIECE, PIECE / 3 + 1);
    EXPECT_EQ(written(), data.substr(0, 2 * PIECE));
    // Not so for a run that starts elsewhere, nor for a shorter one.
    pass_to(2 * PIECE + 1);
    window_begin_run(w, PIECE);
    pass_to(3 * PIECE);
    EXPECT_EQ(written().size(), 2 * PIECE);
    EXPECT_EQ(finish(), data);
}

TEST_F(Window, CopyThroughPassesExactlyWhatTheInputHolds)
{
    const std::string data = counting(2 * RING + 77);
    attach(data);
    copy_through(w, 0);
    EXPECT_EQ(input_position(), 0); // nothing read
    copy_through(w, PIECE + 5);
    copy_through(w, UINT64_MAX); // more than there is: stops at the end, no message
    EXPECT_EQ(window_stream_offset(w), data.size());
    EXPECT_EQ(finish(), data);
}

// With the reader and the writer, the window gives the same bytes, and a piece is out once
// window_settle returns.
TEST_F(Window, ThreadsGiveWhatTheRunAloneGives)
{
    const std::string data = counting(5 * RING + 999);
    attach(data, true);
    pass_to(3 * PIECE + 3);
    window_settle(w);
    EXPECT_EQ(written(), data.substr(0, 3 * PIECE));
    for (uint64_t at = RING - 40; at < data.size(); at += RING) {
        pass_to(at);
        ASSERT_GE(window_ensure(w, 64), 64u);
        window_data(w)[63] ^= 0x5A;
        window_consume(w, 64);
    }
    pass_to(data.size());
    EXPECT_EQ(window_ensure(w, 64), 0u);
    std::string expected = data;
    for (uint64_t at = RING - 40; at < data.size(); at += RING)
        expected[at + 63] = static_cast<char>(expected[at + 63] ^ 0x5A);
    EXPECT_TRUE(finish() == expected);
}

TEST_F(Window, AReadErrorEndsTheInputAndIsKept)
{
    attach("");
    close(input);
    input = open("/", O_RDONLY | O_DIRECTORY);
    window_attach(w, input, output, false);
    EXPECT_EQ(window_ensure(w, 64), 0u);
    EXPECT_TRUE(window_read_failed(w));
    EXPECT_EQ(finish(), "");
}

// The end-to-end suite places its refill cases by the piece that it is told the tools have.
TEST(WindowSize, IsTheOneTheEndToEndSuitePlacesItsCasesBy)
{
    EXPECT_EQ(tool_piece_size(), PIECE);
    EXPECT_EQ(tool_ring_size(), RING);
}

} // namespace
