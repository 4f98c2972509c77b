// The choices that keep the filter fast, seen as decisions and not as timings: a key that comes
// again is not scheduled again, long payloads go to the worker threads when more than one is
// allowed, and the processor count is the process's own affinity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#endif

#include "blowfish/blowfish.h"
#include "blowfish/pool.h"
#include "driver/platform.h"
#include "io/window.h"
#include "ktsr/ktsr.h"
#include "support/fixture.h"
#include "support/memory_file.h"

namespace {

window the_window; // a few MiB: not on the stack

// Runs the transform in-process over back-to-back containers.
void transform_all(const std::string &containers)
{
    window *w = &the_window;
    const int in = memory_file(containers);
    const int out = memory_file("");
    window_attach(w, in, out, false);
    while (window_ensure(w, KTSR_HEADER_SIZE) >= KTSR_HEADER_SIZE) {
        ASSERT_TRUE(ktsr_is_container(window_data(w), false));
        ktsr_transform_container(w, blowfish_direction::encrypt);
    }
    EXPECT_TRUE(window_finish(w));
    close(in);
    close(out);
}

std::string container_with_key(const std::string &key)
{
    return fixture::container(key, {fixture::stream_chunk(40, 24, 16)});
}

TEST(Choices, AKeyThatComesAgainIsScheduledOnce)
{
    struct step {
        std::string key;
        uint64_t schedules; // new schedules for this container
    };
    // The kept schedule stands for every byte of its key and for its length.
    const std::vector<step> steps = {
        {"abc", 1}, {"abc", 0}, {"abc", 0},  {std::string(3, '\0'), 1},
        {"abc", 1}, {"ab", 1},  {"abcd", 1}, {"abcd", 0},
        {"abc", 1}, {"abc", 0},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const uint64_t before = ktsr_key_schedule_count();
        transform_all(container_with_key(steps[i].key));
        EXPECT_EQ(ktsr_key_schedule_count() - before, steps[i].schedules) << "step " << i;
    }
}

TEST(Choices, ManyContainersUnderOneKeyAreOneSchedule)
{
    std::string input;
    for (int i = 0; i < 500; ++i)
        input += container_with_key("one key for all");
    const uint64_t before = ktsr_key_schedule_count();
    transform_all(input);
    EXPECT_LE(ktsr_key_schedule_count() - before, 1u);
}

TEST(Choices, LongPayloadsGoToTheWorkersWhenMoreThreadsAreAllowed)
{
    constexpr uint32_t payload = 256 * 1024;
    if (WINDOW_PIECE_SIZE < 2 * BLOWFISH_PARALLEL_MIN_LENGTH)
        GTEST_SKIP() << "a piece of " << WINDOW_PIECE_SIZE << " bytes holds no run long enough";
    const std::string input =
        fixture::container("pool key", {fixture::stream_chunk(24 + payload, 24, payload)});

    blowfish_pool_allow(1);
    uint64_t before = blowfish_pool_shared_jobs();
    transform_all(input);
    EXPECT_EQ(blowfish_pool_shared_jobs(), before) << "one thread allowed";

    blowfish_pool_allow(4);
    before = blowfish_pool_shared_jobs();
    transform_all(input);
    EXPECT_GT(blowfish_pool_shared_jobs(), before) << "four threads allowed";
    blowfish_pool_allow(1);
}

#ifdef __linux__
TEST(Choices, TheProcessorCountIsTheAffinityMask)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(platform_processor_count(), static_cast<uint32_t>(CPU_COUNT(&all)));
    EXPECT_GE(platform_processor_count(), 1u);

    size_t first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const uint32_t pinned = platform_processor_count();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(pinned, 1u);
}
#endif

} // namespace
