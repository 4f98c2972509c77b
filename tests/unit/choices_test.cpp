// The choices that keep the filter fast, seen as decisions and not as timings: a key that comes
// again is not scheduled again, payloads long or many go to the cipher workers when more than
// one processor is there, and the processor count is the process's own affinity. With the
// workers, the bytes are the model's all the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#endif

#include "blowfish/blowfish.h"
#include "driver/scan.h"
#include "platform/platform.h"
#include "stream/state.h"
#include "stream/stream.h"
#include "support/cases.h"
#include "support/fixture.h"
#include "support/memory_file.h"
#include "support/reference.h"

namespace {

struct run_result {
    std::string out;
    uint64_t key_schedules;
    uint64_t worker_jobs;
};

// Runs the scan loop and the transform in-process over the input, on a stream that may use
// `processors` processors.
run_result filter(const std::string &input, uint32_t processors)
{
    const int in = memory_file(input);
    const int out = memory_file("");
    stream *s = stream_open(in, out, processors);
    scan_run(s, blowfish_direction::encrypt, {false, false});
    EXPECT_EQ(stream_close(s), stream_status::ok);
    run_result result{memory_file_bytes(out), stream_key_schedules(s), stream_worker_jobs(s)};
    close(in);
    close(out);
    return result;
}

std::string container_with_key(const std::string &key, uint32_t payload = 16)
{
    return fixture::container(key, {fixture::stream_chunk(24 + payload, 24, payload)});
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
    std::string input;
    uint64_t expected = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        input += container_with_key(steps[i].key);
        expected += steps[i].schedules;
        EXPECT_EQ(filter(input, 1).key_schedules, expected) << "through step " << i;
    }
}

TEST(Choices, ManyContainersUnderOneKeyAreOneSchedule)
{
    std::string input;
    for (int i = 0; i < 500; ++i)
        input += container_with_key("one key for all");
    EXPECT_EQ(filter(input, 1).key_schedules, 1u);
    EXPECT_EQ(filter(input, 4).key_schedules, 1u);
}

// Work on every byte of two pieces or more goes to the workers, as one long payload or as
// many small ones, of one key or of a key each (a case each); on one processor the caller does
// it all. The bytes are the model's either way, the ring's ends, the jobs' places and the
// schedules' places all coming round many times.
struct work_case {
    const char *name;
    std::string (*input)();
};
using cases::PrintTo;

std::string one_long()
{
    return container_with_key("long key", static_cast<uint32_t>(3 * RING_PIECE_SIZE + 40));
}

// Threads start at two pieces of payload; past CIPHER_JOBS jobs and CIPHER_SCHEDULES keys
// their places come round.
std::string many_one_key()
{
    std::string input;
    for (uint64_t payload = 0, i = 0; payload < 2 * RING_PIECE_SIZE + 8192 || i < 2 * CIPHER_JOBS;
         ++i) {
        const auto length = 200 + 8 * static_cast<uint32_t>(i % 7);
        input += container_with_key("one key", length);
        payload += length;
    }
    return input;
}

std::string many_keys()
{
    std::string input;
    for (uint64_t payload = 0, i = 0; payload < 2 * RING_PIECE_SIZE + 8192 || i < 2 * CIPHER_JOBS;
         ++i) {
        input += container_with_key("key " + std::to_string(i), 4000);
        payload += 4000;
    }
    return input;
}

class Work : public testing::TestWithParam<work_case> {};

TEST_P(Work, LongOrManyGoesToTheWorkersAndGivesTheModelsBytes)
{
    const std::string input = GetParam().input();
    const std::string expected = reference_filter(input, false, true).out;
    const run_result alone = filter(input, 1);
    EXPECT_EQ(alone.worker_jobs, 0u) << "one processor";
    EXPECT_TRUE(alone.out == expected) << "one processor";
    const run_result threaded = filter(input, 4);
    EXPECT_GT(threaded.worker_jobs, 0u) << "four processors";
    EXPECT_TRUE(threaded.out == expected) << "four processors";
    EXPECT_EQ(threaded.key_schedules, alone.key_schedules);
}

INSTANTIATE_TEST_SUITE_P(Choices, Work,
                         testing::Values(work_case{"oneLongPayload", one_long},
                                         work_case{"manyUnderOneKey", many_one_key},
                                         work_case{"manyWithAKeyEach", many_keys}),
                         cases::case_name{});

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
