// The input window and the output writer, driven in-process over in-memory files: requests
// met together wherever they fall in the ring, bytes changed in place leaving as changed,
// output leaving in whole pieces, and the threaded window giving what the plain one gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "io/window.h"
#include "support/memory_file.h"
#include "support/process.h"

namespace {

constexpr uint64_t RING_SIZE = WINDOW_RING_PIECES * WINDOW_SIZE;

std::string counting(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

// Binds the window to an in-memory input and output for one test.
class Window : public testing::Test {
  protected:
    void attach(const std::string &data, int32_t threaded = 0)
    {
        input = memory_file(data);
        output = memory_file("");
        window_attach(input, output, threaded);
    }
    // How far the window has read its input.
    off_t input_position() const
    {
        return lseek(input, 0, SEEK_CUR);
    }
    std::string written() const
    {
        return memory_file_bytes(output);
    }
    std::string finish()
    {
        EXPECT_EQ(output_finish(), 1);
        return written();
    }
    void TearDown() override
    {
        close(input);
        close(output);
    }
    int input = -1;
    int output = -1;
};

std::string at_read_position(size_t n)
{
    return std::string(reinterpret_cast<char *>(window_data()), n);
}

// Passes bytes through, unchanged, up to the input offset to.
void pass_to(uint64_t to)
{
    while (window_stream_offset() < to) {
        const uint64_t available = window_ensure(1);
        ASSERT_NE(available, 0u);
        const uint64_t n =
            available < to - window_stream_offset() ? available : to - window_stream_offset();
        output_write(window_data(), n);
        window_consume(n);
    }
}

TEST_F(Window, ShortInputEndsAtTheFirstRead)
{
    const std::string data = counting(10);
    attach(data);
    EXPECT_EQ(window_ensure(0), 0u); // nothing asked, nothing read
    EXPECT_EQ(input_position(), 0);
    EXPECT_EQ(window_ensure(64), 10u);
    window_consume(4);
    EXPECT_EQ(window_ensure(64), 6u);
    EXPECT_EQ(at_read_position(6), data.substr(4));
    EXPECT_EQ(window_stream_offset(), 4u);
    EXPECT_EQ(finish(), data.substr(0, 4)); // only what was consumed goes out
}

TEST_F(Window, NothingIsReadWhileEnoughBytesAreAvailable)
{
    attach(counting(3 * RING_SIZE));
    const uint64_t first = window_ensure(64);
    ASSERT_GE(first, 64u);
    const off_t position = input_position();
    window_consume(first - 64);
    EXPECT_EQ(window_ensure(64), 64u);
    EXPECT_EQ(input_position(), position);
    window_consume(1);
    EXPECT_GE(window_ensure(64), 64u); // now it reads
    EXPECT_GT(input_position(), position);
}

// Every request up to 64 bytes comes together wherever it falls, the ring's end included, and
// bytes rewritten in place leave as rewritten.
TEST_F(Window, RequestsComeTogetherAcrossTheRingsEnd)
{
    for (uint64_t before_end : {1u, 7u, 8u, 33u, 63u, 64u, 65u}) {
        SCOPED_TRACE("read position " + std::to_string(before_end) + " before the ring's end");
        const std::string data = counting(2 * RING_SIZE + 100);
        attach(data);
        const uint64_t at = RING_SIZE - before_end;
        pass_to(at);
        ASSERT_GE(window_ensure(64), 64u);
        ASSERT_EQ(at_read_position(64), data.substr(at, 64));
        for (uint64_t i = 0; i < 64; ++i)
            window_data()[i] ^= 0xFF;
        output_write(window_data(), 64);
        window_consume(64);
        pass_to(data.size());
        std::string expected = data;
        for (uint64_t i = at; i < at + 64; ++i)
            expected[i] = static_cast<char>(expected[i] ^ 0xFF);
        const std::string got = finish();
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        TearDown();
    }
}

TEST_F(Window, OutputLeavesInWholePiecesAsSoonAsTheyAreDone)
{
    const std::string data = counting(3 * WINDOW_SIZE + 5);
    attach(data);
    pass_to(WINDOW_SIZE - 1);
    EXPECT_EQ(written().size(), 0u);
    pass_to(WINDOW_SIZE);
    EXPECT_EQ(written(), data.substr(0, WINDOW_SIZE));
    pass_to(3 * WINDOW_SIZE + 4);
    EXPECT_EQ(written().size(), 3 * WINDOW_SIZE);
    pass_to(data.size());
    EXPECT_EQ(finish(), data);
}

TEST_F(Window, CopyThroughPassesExactlyWhatTheInputHolds)
{
    const std::string data = counting(2 * RING_SIZE + 77);
    attach(data);
    copy_through(0);
    EXPECT_EQ(input_position(), 0); // nothing read
    copy_through(WINDOW_SIZE + 5);
    copy_through(UINT64_MAX); // more than there is: stops at the end, no message
    EXPECT_EQ(window_stream_offset(), data.size());
    EXPECT_EQ(finish(), data);
}

// With a reader and a writer beside it, the window gives the same bytes, and a piece is out
// once output_settle returns.
TEST_F(Window, ThreadsGiveWhatThePlainWindowGives)
{
    const std::string data = counting(5 * RING_SIZE + 999);
    attach(data, 1);
    pass_to(2 * WINDOW_SIZE + 3);
    output_settle();
    EXPECT_EQ(written(), data.substr(0, 2 * WINDOW_SIZE));
    for (uint64_t at = RING_SIZE - 40; at < data.size(); at += RING_SIZE) {
        pass_to(at);
        ASSERT_GE(window_ensure(64), 64u);
        window_data()[63] ^= 0x5A;
        output_write(window_data(), 64);
        window_consume(64);
    }
    pass_to(data.size());
    EXPECT_EQ(window_ensure(64), 0u);
    std::string expected = data;
    for (uint64_t at = RING_SIZE - 40; at < data.size(); at += RING_SIZE)
        expected[at + 63] = static_cast<char>(expected[at + 63] ^ 0x5A);
    EXPECT_TRUE(finish() == expected);
}

TEST_F(Window, AReadErrorEndsTheInputAndIsKept)
{
    input = open("/", O_RDONLY | O_DIRECTORY);
    output = memory_file("");
    window_attach(input, output, 0);
    EXPECT_EQ(window_ensure(64), 0u);
    EXPECT_EQ(window_read_failed(), 1);
    EXPECT_EQ(output_finish(), 1);
}

// The end-to-end suite places its refill cases by the window that it is told the tools have.
TEST(WindowSize, IsTheOneTheEndToEndSuitePlacesItsCasesBy)
{
    EXPECT_EQ(tool_window_size(), WINDOW_SIZE);
    EXPECT_EQ(tool_ring_size(), RING_SIZE);
}

} // namespace
