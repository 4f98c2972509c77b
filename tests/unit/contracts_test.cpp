// Contracts that the headers state fail at once, naming themselves, where a caller breaks them:
// each misuse here would otherwise hang the run or go on wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "blowfish/blowfish.h"
#include "io/ring.h"
#include "stream/cipher.h"
#include "stream/state.h"
#include "stream/stream.h"
#include "support/memory_file.h"
#include "sync/sync.h"

namespace {

const uint8_t KEY[] = {'c', 'o', 'n', 't', 'r', 'a', 'c', 't'};

// A stream over an in-memory input of n counting bytes, with the processors given.
stream *open_over(uint64_t n, uint32_t processors = 1)
{
    std::string data(n, '\0');
    for (uint64_t i = 0; i < n; ++i)
        data[i] = static_cast<char>(i * 13);
    return stream_open(memory_file(data), memory_file(""), processors);
}

#if !KTSR_CONTRACTS
#define TEST_IF_CHECKED(suite, name) TEST(suite, DISABLED_##name)
#else
#define TEST_IF_CHECKED(suite, name) TEST(suite, name)
#endif

// A ring and a stage alone, as the stream holds them: a few MiB, not on the stack.
struct stage_alone {
    std::unique_ptr<ring> bytes = std::make_unique<ring>();
    std::unique_ptr<cipher_stage> stage = std::make_unique<cipher_stage>();
    stage_alone()
    {
        cipher_reset(stage.get(), bytes.get());
    }
};

// Before the check, a run of 13 bytes through the cipher spun for ever on its last 5.
TEST_IF_CHECKED(Contracts, ACipherRunIsWholeBlocks)
{
    EXPECT_DEATH(stream_cipher(open_over(1000), KEY, sizeof KEY, 13, blowfish_direction::encrypt),
                 "contract broken: a cipher run is whole blocks");
}

TEST_IF_CHECKED(Contracts, ARequestIsOfAtMostTheLargest)
{
    EXPECT_DEATH(stream_ensure(open_over(1000), STREAM_MAX_REQUEST + 1),
                 "contract broken: a request is of at most STREAM_MAX_REQUEST bytes");
}

TEST_IF_CHECKED(Contracts, ACallerConsumesOnlyBytesThatAreThere)
{
    EXPECT_DEATH(
        {
            stream *s = open_over(100);
            stream_consume(s, stream_ensure(s, 1) + 1);
        },
        "contract broken: a caller consumes only bytes that are there");
}

TEST_IF_CHECKED(Contracts, OneStreamIsOpenAtATime)
{
    EXPECT_DEATH(
        {
            open_over(10);
            open_over(10);
        },
        "contract broken: one stream is open at a time");
}

// With the threads running, a close before the input's end would wait for a reader that waits
// for room that nobody makes.
TEST_IF_CHECKED(Contracts, TheInputEndsBeforeTheThreadsStop)
{
    EXPECT_DEATH(
        {
            stream *s = open_over(4 * RING_SIZE, 4);
            stream_cipher(s, KEY, sizeof KEY, 2 * RING_PIECE_SIZE, blowfish_direction::encrypt);
            stream_close(s);
        },
        "contract broken: the input has ended before the threads stop");
}

// A schedule that nobody keys leaves the next keying of its place waiting for ever: each key
// taken without a job under it, until the first place comes round.
TEST_IF_CHECKED(Contracts, AScheduleTakenHasAJobBeforeItsPlaceIsTakenAgain)
{
    EXPECT_DEATH(
        {
            stage_alone alone;
            for (uint8_t i = 0; i <= CIPHER_SCHEDULES; ++i)
                cipher_take_schedule(alone.stage.get(), &i, 1);
        },
        "contract broken: a schedule taken has a job before its place is taken again");
}

TEST_IF_CHECKED(Contracts, ACipherRangeLiesInOnePiece)
{
    EXPECT_DEATH(
        {
            stage_alone alone;
            const uint32_t schedule = cipher_take_schedule(alone.stage.get(), KEY, sizeof KEY);
            cipher_add(alone.stage.get(), RING_PIECE_SIZE - 8, 16, schedule,
                       blowfish_direction::encrypt);
        },
        "contract broken: a cipher range lies in one piece but for a block that straddles its end");
}

// A value lowered under a sleeper's target would leave it asleep past what it waits for.
TEST_IF_CHECKED(Contracts, ASyncWordOnlyGrows)
{
    EXPECT_DEATH(
        {
            sync_word word;
            sync_store(word, 5, sync_wakes::reached);
            sync_store(word, 4, sync_wakes::reached);
        },
        "contract broken: a sync word only grows");
}

TEST_IF_CHECKED(Contracts, ASyncWordIsResetOnlyWhereNobodyWaits)
{
    EXPECT_DEATH(
        {
            sync_word word;
            std::thread sleeper([&] { sync_wait_for(word, 1); });
            while (word.sleepers.load() == 0)
                std::this_thread::yield();
            sync_reset(word, 0);
        },
        "contract broken: a sync word is reset only where nobody waits on it");
}

// A read of no room would look like the input's end.
TEST_IF_CHECKED(Contracts, AReadHasRoomInTheRing)
{
    EXPECT_DEATH(
        {
            stage_alone alone;
            alone.bytes->input = memory_file("some input");
            ring_read(alone.bytes.get(), RING_SIZE, 0);
        },
        "contract broken: a read has room in the ring");
}

} // namespace
