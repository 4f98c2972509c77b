// How many threads a run starts, counted by a preloaded library (tests/shim/counts.cpp) that
// also tells the tool how many processors it may use, so that every count is taken on the
// processors a case names, whatever the machine has: none for the self-test, none for other
// data or for payloads of fewer than two pieces in all, and for two pieces or more, long or
// many, a reader, a writer and a cipher worker a processor up to the most the tool starts
// (on one processor, none). Every input runs on past the point where the threads would start
// by more than the ring and a widened pipe hold, so that the tool cannot have seen the end of
// its input there: what decides is the work alone. Natively on Linux only, where the library
// can be preloaded into the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/expect.h"
#include "support/fixture.h"
#include "support/process.h"
#include "support/reference.h"

namespace {

#ifdef KTSR_COUNTS_SHIM

// The threads that the rule gives for payload bytes of work on the processors.
uint32_t threads_for(uint64_t payload, uint32_t processors)
{
    if (processors <= 1 || payload < 2 * tool_piece_size())
        return 0;
    return 2 + std::min<uint32_t>(processors, KTSR_CIPHER_MAX_WORKERS);
}

// Other data behind the work: more than the ring, a widened pipe and a piece more hold.
std::string tail()
{
    const uint64_t pipe = std::max<uint64_t>(tool_piece_size(), 65536);
    return fixture::filler(tool_ring_size() + pipe + tool_piece_size(), 9);
}

std::string payload_container(uint32_t payload)
{
    return fixture::container("counted key", {fixture::stream_chunk(24 + payload, 24, payload)});
}

// Containers of 4 KiB, with a payload of SMALL_PAYLOAD bytes each.
constexpr uint32_t SMALL_PAYLOAD = 4008;

std::string small_containers(uint64_t count)
{
    std::string input;
    for (uint64_t i = 0; i < count; ++i)
        input += payload_container(SMALL_PAYLOAD);
    return input;
}

struct count_case {
    const char *name;
    std::string input;
    std::vector<std::string> args;
    uint64_t payload; // bytes of work in it
    uint32_t processors;
};

std::vector<count_case> count_cases()
{
    const uint64_t piece = tool_piece_size();
    const auto two_pieces = static_cast<uint32_t>(2 * piece);
    const auto three_pieces = static_cast<uint32_t>(3 * piece);
    const uint64_t smalls = (two_pieces + SMALL_PAYLOAD - 1) / SMALL_PAYLOAD;
    std::vector<count_case> cases = {
        {"the self-test", "", {"-t"}, 0, 4},
        {"other data only", fixture::filler(3 * piece, 5) + tail(), {}, 0, 4},
        {"a payload of 2 KiB", payload_container(2048) + tail(), {}, 2048, 4},
        {"a payload a block short of two pieces",
         payload_container(two_pieces - 8) + tail(),
         {},
         two_pieces - 8,
         4},
        {"a payload of two pieces", payload_container(two_pieces) + tail(), {}, two_pieces, 4},
        {"two pieces of payload in 4 KiB containers",
         small_containers(smalls) + tail(),
         {},
         smalls * SMALL_PAYLOAD,
         4},
    };
    for (uint32_t processors : {1u, 2u, 4u, 16u})
        cases.push_back({"a payload of three pieces",
                         payload_container(three_pieces) + tail(),
                         {},
                         three_pieces,
                         processors});
    return cases;
}

// Sets an environment variable for the tools run meanwhile.
struct variable {
    const char *name;
    variable(const char *n, const std::string &value) : name(n)
    {
        setenv(name, value.c_str(), 1);
    }
    ~variable()
    {
        unsetenv(name);
    }
};

// The threads counted in one run; -1 when the library wrote no count.
long counted_threads(const std::string &path)
{
    std::ifstream file(path);
    std::string word;
    long threads = -1;
    while (file >> word)
        if (word == "threads")
            file >> threads;
    return threads;
}

TEST(ThreadCount, IsWhatTheWorkAndTheProcessorsGive)
{
    if (testing_windows_build() || std::getenv("KTSR_TEST_RUNNER") != nullptr)
        GTEST_SKIP() << "the library preloads into the tools only when they run natively";
    std::string path = testing::TempDir() + "ktsr-counts-XXXXXX";
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0) << path;
    close(fd);
    const variable preload("LD_PRELOAD", KTSR_COUNTS_SHIM);
    const variable counts("KTSR_COUNTS", path);
    for (const count_case &c : count_cases()) {
        SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(c.processors) + " processor(s)");
        const variable processors("KTSR_PROCESSORS", std::to_string(c.processors));
        std::remove(path.c_str());
        const tool_result run = run_tool(tool::encrypt, c.input, c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        if (c.args.empty()) { // the bytes are the model's however many threads ran
            EXPECT_TRUE(same_bytes(run.out, reference_filter(c.input, false, true).out));
        }
        EXPECT_EQ(counted_threads(path), threads_for(c.payload, c.processors));
    }
    std::remove(path.c_str());
}

#else

TEST(ThreadCount, IsWhatTheWorkAndTheProcessorsGive)
{
    GTEST_SKIP() << "no counting library in this build (the sanitizers' run-times come first)";
}

#endif

} // namespace
