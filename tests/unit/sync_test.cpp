// The word that threads hand work over with: the sleeper and the waker never both miss each
// other, a sleeper wakes for exactly the value it waits for, one store wakes every sleeper it
// reaches, and a wake-up of one, passed on, reaches them all. A lost wake-up hangs these tests,
// and CTest's timeout fails them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sync/sync.h"

namespace {

// The ways a waker raises a word to a value, each with its own read-modify-write.
struct waker {
    const char *name;
    void (*raise)(sync_word &word, uint64_t to);
};

const waker WAKERS[] = {
    {"sync_store", [](sync_word &word, uint64_t to) { sync_store(word, to); }},
    {"sync_add", [](sync_word &word, uint64_t to) { sync_add(word, to - sync_load(word)); }},
    {"sync_store_wake_one", [](sync_word &word, uint64_t to) { sync_store_wake_one(word, to); }},
    {"sync_compare_store",
     [](sync_word &word, uint64_t to) { sync_compare_store(word, sync_load(word), to); }},
};

// Holds two threads until both have come to round `round`, so that what follows runs on both
// at the same moment. It spins, unlike any wait of the tools: a sleep would put microseconds
// between the two.
void meet(std::atomic<uint64_t> &arrived, uint64_t round)
{
    arrived.fetch_add(1);
    while (arrived.load() < 2 * (round + 1)) {
    }
}

// The sleeper reads wakes, announces its target and loads the value; the waker raises the
// value, loads the target and, having seen it, raises wakes. A sleeper that found the value
// short while wakes stayed as it read them would sleep through the wake-up: that is the two
// missing each other, which under qemu-aarch64 a plain store in place of either side's
// read-modify-write lets happen in tens to hundreds of these rounds.
TEST(SyncCrosswise, SleeperAndWakerNeverBothMissEachOther)
{
#ifdef __SANITIZE_THREAD__
    constexpr uint64_t ROUNDS = 10000; // every atomic access a call into ThreadSanitizer
#else
    constexpr uint64_t ROUNDS = 100000;
#endif
    for (const waker &wake : WAKERS) {
        SCOPED_TRACE(wake.name);
        const std::unique_ptr<sync_word[]> words(new sync_word[ROUNDS]);
        std::vector<sync_look> looks(ROUNDS);
        std::atomic<uint64_t> arrived{0};
        std::thread sleeper([&] {
            for (uint64_t i = 0; i < ROUNDS; ++i) {
                meet(arrived, i);
                looks[i] = sync_announce(words[i], 1);
            }
        });
        for (uint64_t i = 0; i < ROUNDS; ++i) {
            meet(arrived, i);
            wake.raise(words[i], 1);
        }
        sleeper.join();
        uint64_t both_missed = 0;
        for (uint64_t i = 0; i < ROUNDS; ++i)
            both_missed += looks[i].value == 0 && words[i].wakes.load() == looks[i].wakes;
        EXPECT_EQ(both_missed, 0u) << "of " << ROUNDS << " rounds";
    }
}

// Two threads hand a round back and forth, each waiting for exactly the value the other then
// stores: a waker that took "reached" for "passed" would leave both asleep.
TEST(SyncWake, ASleeperWakesForExactlyTheValueItWaitsFor)
{
    constexpr uint64_t ROUNDS = 2000;
    for (const waker &wake : WAKERS) {
        SCOPED_TRACE(wake.name);
        sync_word ping;
        sync_word pong;
        std::thread other([&] {
            for (uint64_t round = 1; round <= ROUNDS; ++round) {
                EXPECT_EQ(sync_wait_for(ping, round), round);
                wake.raise(pong, round);
            }
        });
        for (uint64_t round = 1; round <= ROUNDS; ++round) {
            wake.raise(ping, round);
            EXPECT_EQ(sync_wait_for(pong, round), round);
        }
        other.join();
    }
}

// Sleepers on one word with targets of their own: each store wakes those it reaches, and a
// sleeper that wakes before its target (woken with the others) sleeps again.
TEST(SyncWake, EachStoreWakesTheSleepersItReaches)
{
    constexpr uint64_t SLEEPERS = 11;
    constexpr uint64_t ROUNDS = 200;
    sync_word word;
    sync_word gone; // targets reached and gone past
    std::vector<std::thread> sleepers;
    for (uint64_t k = 0; k < SLEEPERS; ++k) {
        sleepers.emplace_back([&, k] {
            for (uint64_t round = 0; round < ROUNDS; ++round) {
                const uint64_t target = round * SLEEPERS + k + 1;
                EXPECT_GE(sync_wait_for(word, target), target);
                sync_add(gone, 1);
            }
        });
    }
    for (uint64_t value = 1; value <= ROUNDS * SLEEPERS; ++value) {
        sync_store(word, value);
        sync_wait_for(gone, value); // the sleeper whose target this is has gone
    }
    for (std::thread &sleeper : sleepers)
        sleeper.join();
    EXPECT_EQ(sync_load(gone), ROUNDS * SLEEPERS);
}

// Returns once n threads are in a wait on word, and most of them asleep in the system rather
// than on their way into the sleep: a wake-up of one then finds several to choose from. (The
// cases hold whatever the moment; it only makes them find more.)
void await_sleepers(const sync_word &word, uint32_t n)
{
    while (word.sleepers.load() != n)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A wake-up of one, passed on by each sleeper that it wakes, reaches every sleeper; once all
// have gone, a store makes no wake-up for nobody. Between rounds the sleepers wait on another
// word, so that none is back on the first while it is looked at.
TEST(SyncWake, AWakeUpOfOnePassedOnReachesEverySleeper)
{
    constexpr uint32_t SLEEPERS = 11;
    constexpr uint64_t ROUNDS = 300;
    sync_word word;
    sync_word gone;
    sync_word next;
    std::vector<std::thread> sleepers;
    for (uint32_t k = 0; k < SLEEPERS; ++k) {
        sleepers.emplace_back([&] {
            for (uint64_t round = 1; round <= ROUNDS; ++round) {
                sync_wait_for(word, round);
                sync_wake_one(word); // passes it on
                sync_add(gone, 1);
                sync_wait_for(next, round);
            }
        });
    }
    for (uint64_t round = 1; round <= ROUNDS; ++round) {
        await_sleepers(word, SLEEPERS);
        sync_store_wake_one(word, round);
        sync_wait_for(gone, round * SLEEPERS);
        const uint32_t wakes = word.wakes.load();
        sync_add(word, 0);
        EXPECT_EQ(word.wakes.load(), wakes) << "round " << round;
        sync_store(next, round);
    }
    for (std::thread &sleeper : sleepers)
        sleeper.join();
}

// Sleepers that a wake-up of one left asleep, when none passed it on, are still known to the
// word: the next store wakes them.
TEST(SyncWake, SleepersAWakeUpOfOneLeftAreWokenByTheNextStore)
{
    constexpr uint32_t SLEEPERS = 6;
    constexpr uint64_t ROUNDS = 300;
    sync_word word;
    sync_word gone;
    std::vector<std::thread> sleepers;
    for (uint32_t k = 0; k < SLEEPERS; ++k) {
        sleepers.emplace_back([&] {
            for (uint64_t round = 1; round <= ROUNDS; ++round) {
                sync_wait_for(word, round);
                sync_add(gone, 1);
            }
        });
    }
    for (uint64_t round = 1; round <= ROUNDS; ++round) {
        await_sleepers(word, SLEEPERS);
        sync_store_wake_one(word, round);
        sync_store(word, round);
        sync_wait_for(gone, round * SLEEPERS);
    }
    for (std::thread &sleeper : sleepers)
        sleeper.join();
}

// Two threads take turns on one word, each adding one and then waiting for the other's next
// add (so the adds alternate): each comes into its wait just as the other goes out of one, and
// is often the only sleeper left then.
TEST(SyncWake, ASleeperThatComesAsTheLastGoesIsWoken)
{
    constexpr uint64_t TURNS = 100000;
    sync_word word;
    const auto take_turns = [&] {
        for (uint64_t turn = 1; turn <= TURNS; ++turn) {
            const uint64_t mine = sync_add(word, 1) + 1;
            if (turn < TURNS)
                sync_wait_for(word, mine + 1);
        }
    };
    std::thread first(take_turns);
    std::thread second(take_turns);
    first.join();
    second.join();
    EXPECT_EQ(sync_load(word), 2 * TURNS);
}

} // namespace
