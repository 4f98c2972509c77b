// The input window's refill rules, driven in-process over in-memory streams and seen only
// through what the operations return and the bytes they give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/window.h"
#include "support/process.h"

namespace {

// Binds the window to an in-memory input and output for one test.
class Window : public testing::Test {
  protected:
    void attach(const std::string &data)
    {
        input_data = data;
        input = fmemopen(input_data.data(), input_data.size(), "rb");
        output = open_memstream(&output_bytes, &output_size);
        window_attach(input, output);
    }
    std::string written()
    {
        std::fflush(output);
        return std::string(output_bytes, output_size);
    }
    // The next n bytes at the read position.
    static std::string at_read_position(size_t n)
    {
        return std::string(reinterpret_cast<char *>(window_data()), n);
    }
    void TearDown() override
    {
        std::fclose(input);
        std::fclose(output);
        std::free(output_bytes);
    }
    std::string input_data;
    FILE *input = nullptr;
    FILE *output = nullptr;
    char *output_bytes = nullptr;
    size_t output_size = 0;
};

std::string counting(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

TEST_F(Window, ShortInputEndsAtTheFirstRefill)
{
    const std::string data = counting(10);
    attach(data);
    EXPECT_EQ(window_ensure(0), 0u); // nothing asked, nothing read
    EXPECT_EQ(window_ensure(64), 10u);
    window_consume(4);
    EXPECT_EQ(window_ensure(64), 6u);
    EXPECT_EQ(at_read_position(6), data.substr(4));
    EXPECT_EQ(window_stream_offset(), 4u);
}

TEST_F(Window, NoRefillWhileEnoughBytesAreAvailable)
{
    // More than the 64 asked, and fewer than a window, so that a refill would show.
    constexpr uint64_t left = WINDOW_SIZE > 100 ? 100 : WINDOW_SIZE - 1;
    if (left < 64)
        GTEST_SKIP() << "a window of 64 bytes leaves no room between the request and a refill";
    const std::string data = counting(3 * WINDOW_SIZE);
    attach(data);
    ASSERT_EQ(window_ensure(64), WINDOW_SIZE);
    window_consume(WINDOW_SIZE - left);
    // A refill would have moved the bytes left to the front and read more behind them.
    EXPECT_EQ(window_ensure(64), left);
    EXPECT_EQ(window_ensure(0), left);
    EXPECT_EQ(at_read_position(left), data.substr(WINDOW_SIZE - left, left));
}

TEST_F(Window, ExactlyOneWindowEndsOnlyAtTheNextRefill)
{
    const std::string data = counting(WINDOW_SIZE);
    attach(data);
    ASSERT_EQ(window_ensure(64), WINDOW_SIZE);
    window_consume(WINDOW_SIZE - 10);
    // The 10 bytes left move to the front; the read brings nothing and ends the input.
    EXPECT_EQ(window_ensure(64), 10u);
    EXPECT_EQ(at_read_position(10), data.substr(data.size() - 10));
    EXPECT_EQ(window_stream_offset(), WINDOW_SIZE - 10);
    window_consume(10);
    EXPECT_EQ(window_ensure(1), 0u);
}

TEST_F(Window, AHeaderAcrossTheBufferEndComesTogether)
{
    const std::string data = counting(WINDOW_SIZE + 54);
    attach(data);
    ASSERT_EQ(window_ensure(64), WINDOW_SIZE);
    window_consume(WINDOW_SIZE - 10);
    EXPECT_EQ(window_ensure(64), 64u);
    EXPECT_EQ(at_read_position(64), data.substr(WINDOW_SIZE - 10));
}

TEST_F(Window, CopyThroughPassesExactlyWhatTheInputHolds)
{
    const std::string data = counting(2 * WINDOW_SIZE + 77);
    attach(data);
    copy_through(0);
    EXPECT_EQ(window_ensure(0), 0u); // nothing read
    copy_through(WINDOW_SIZE + 5);
    copy_through(UINT64_MAX); // more than there is: stops at the end, no message
    EXPECT_EQ(written(), data);
    EXPECT_EQ(window_stream_offset(), data.size());
}

// The end-to-end suite places its refill cases by the window that it is told the tools have.
TEST(WindowSize, IsTheOneTheEndToEndSuitePlacesItsCasesBy)
{
    EXPECT_EQ(tool_window_size(), WINDOW_SIZE);
}

} // namespace
