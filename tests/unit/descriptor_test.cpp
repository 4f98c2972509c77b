// Reads and writes on descriptors go on where an interrupted call stopped: a signal that ends
// a read early is no end of the input, and a write cut short by one sends the rest.
#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/descriptor.h"
#include "support/fixture.h"

namespace {

void ignore_signal(int) {}

// A handler without SA_RESTART, so that the signal cuts a waiting call short.
class Descriptor : public testing::Test {
  protected:
    void SetUp() override
    {
        struct sigaction action {};
        action.sa_handler = ignore_signal;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
        ASSERT_EQ(pipe(ends), 0);
    }
    void TearDown() override
    {
        sigaction(SIGUSR1, &saved, nullptr);
        close(ends[0]);
        close(ends[1]);
    }
    struct sigaction saved {};
    int ends[2] = {-1, -1};
};

void pause_a_little()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST_F(Descriptor, AReadCutShortByASignalWaitsOnForTheData)
{
    const pthread_t reader = pthread_self();
    std::thread other([&] {
        pause_a_little();
        pthread_kill(reader, SIGUSR1); // while the read waits on the empty pipe
        pause_a_little();
        ASSERT_EQ(write(ends[1], "abc", 3), 3);
    });
    uint8_t data[16];
    const int64_t count = descriptor_read(ends[0], data, sizeof data);
    other.join();
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 3), "abc");
}

TEST_F(Descriptor, AWriteCutShortByASignalSendsTheRest)
{
    std::string data(fixture::MIB, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 + i / 4099);
    const pthread_t writer = pthread_self();
    std::string received;
    std::thread other([&] {
        pause_a_little();
        pthread_kill(writer, SIGUSR1); // while the write waits on the full pipe
        pause_a_little();
        char buffer[65536];
        for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<size_t>(n));
    });
    const int32_t all_written =
        descriptor_write(ends[1], reinterpret_cast<const uint8_t *>(data.data()), data.size());
    close(ends[1]);
    ends[1] = -1;
    other.join();
    EXPECT_EQ(all_written, 1);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

} // namespace
