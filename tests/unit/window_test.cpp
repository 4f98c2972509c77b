// The input window's refill rules, driven in-process over in-memory streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/window.h"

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
    attach(counting(10));
    EXPECT_EQ(window_ensure(64), 10u);
    EXPECT_EQ(input_window.end_of_input, 1);
    window_consume(4);
    EXPECT_EQ(window_ensure(64), 6u);
    EXPECT_EQ(stream_offset, 4u);
}

TEST_F(Window, NoRefillWhileEnoughBytesAreAvailable)
{
    attach(counting(3 * WINDOW_SIZE));
    ASSERT_EQ(window_ensure(64), WINDOW_SIZE);
    window_consume(WINDOW_SIZE - 100);
    EXPECT_EQ(window_ensure(64), 100u);
    EXPECT_EQ(input_window.read_pos, WINDOW_SIZE - 100);
    EXPECT_EQ(window_ensure(0), 100u);
}

TEST_F(Window, ExactlyOneWindowEndsOnlyAtTheNextRefill)
{
    const std::string data = counting(WINDOW_SIZE);
    attach(data);
    ASSERT_EQ(window_ensure(64), WINDOW_SIZE);
    EXPECT_EQ(input_window.end_of_input, 0);
    window_consume(WINDOW_SIZE - 10);
    // The 10 bytes left move to the front, the read brings nothing and ends the input.
    EXPECT_EQ(window_ensure(64), 10u);
    EXPECT_EQ(input_window.end_of_input, 1);
    EXPECT_EQ(input_window.read_pos, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(window_data()), 10),
              data.substr(data.size() - 10));
    EXPECT_EQ(stream_offset, WINDOW_SIZE - 10);
}

TEST_F(Window, AHeaderAcrossTheBufferEndComesTogether)
{
    const std::string data = counting(WINDOW_SIZE + 54);
    attach(data);
    ASSERT_EQ(window_ensure(64), WINDOW_SIZE);
    window_consume(WINDOW_SIZE - 10);
    EXPECT_EQ(window_ensure(64), 64u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(window_data()), 64),
              data.substr(WINDOW_SIZE - 10));
}

TEST_F(Window, CopyThroughPassesExactlyWhatTheInputHolds)
{
    const std::string data = counting(2 * WINDOW_SIZE + 77);
    attach(data);
    copy_through(0);
    EXPECT_EQ(input_window.fill_length, 0u); // nothing read
    copy_through(WINDOW_SIZE + 5);
    copy_through(UINT64_MAX); // more than there is: stops at the end, no message
    EXPECT_EQ(written(), data);
    EXPECT_EQ(stream_offset, data.size());
}

} // namespace
