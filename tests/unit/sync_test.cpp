// The word that threads hand work over with: the sleeper and the waker never both miss each
// other, a sleeper wakes for exactly the value it waits for, one store wakes every sleeper it
// reaches, and a wake-up of one, passed on, reaches them all. A lost wake-up hangs these tests,
// and CTest's timeout fails them. And the wake-up system calls that each waker makes, read from
// the word's wakes (raised once before each): none for values short of every target, one for a
// value that reaches one sleeper or several (and at most one more for the value behind it), at
// most one a sleeper for a wake-up of one passed on; and a wake-up of one wakes one sleeper,
// leaving the others to the next store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sync/announce.h"
#include "sync/sync.h"

namespace {

// The ways a waker raises a word to a value, each with its own read-modify-write. The last
// raises the value as another writer that wakes nobody would, and passes a wake-up on.
struct waker {
    const char *name;
    void (*raise)(sync_word &word, uint64_t to);
    bool wakes_one; // only for sleepers that all wait for the same condition
};

const waker WAKERS[] = {
    {"sync_store, reached",
     [](sync_word &word, uint64_t to) { sync_store(word, to, sync_wakes::reached); }, false},
    {"sync_add", [](sync_word &word, uint64_t to) { sync_add(word, to - sync_load(word)); }, false},
    {"sync_store, one", [](sync_word &word, uint64_t to) { sync_store(word, to, sync_wakes::one); },
     true},
    {"sync_store, nobody, then sync_wake_one",
     [](sync_word &word, uint64_t to) {
         sync_store(word, to, sync_wakes::nobody);
         sync_wake_one(word);
     },
     true},
};

uint32_t wake_calls(const sync_word &word)
{
    return word.wakes.load();
}

// Returns once n threads are in a wait on word, and most of them asleep in the system rather
// than on their way into the sleep: a wake-up of one then finds several to choose from. (The
// cases hold whatever the moment; it only makes them find more.) It looks now and then rather
// than spinning, which would keep from the processors the threads it waits for.
void await_sleepers(const sync_word &word, uint32_t n)
{
    while (word.sleepers.load() != n)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Threads numbered 0 to n - 1, each running body(k, round) for rounds 1 to `rounds` in turn,
// k its number, until joined.
struct round_threads {
    std::vector<std::thread> threads;

    template <typename Body> round_threads(uint32_t n, uint64_t rounds, Body body)
    {
        for (uint32_t k = 0; k < n; ++k)
            threads.emplace_back([=] {
                for (uint64_t round = 1; round <= rounds; ++round)
                    body(k, round);
            });
    }

    void join()
    {
        for (std::thread &thread : threads)
            thread.join();
    }
};

// Holds two threads until both have come to round `round`, so that what follows runs on both
// at the same moment; false once stop is set, the other thread coming to no more rounds. It spins,
// unlike any wait of the tools (a sleep would put microseconds between the two), but only for a
// while before each yield: where the other thread is not running, a crowded machine gets to run it.
bool meet(std::atomic<uint64_t> &arrived, uint64_t round, const std::atomic<bool> &stop)
{
    constexpr uint32_t SPINS = 4096; // far more than two running threads take to meet
    arrived.fetch_add(1);
    for (uint32_t spins = 0; arrived.load() < 2 * (round + 1); ++spins) {
        if (stop.load())
            return arrived.load() >= 2 * (round + 1); // it may have come to this one first
        if (spins >= SPINS)
            std::this_thread::yield();
    }
    return true;
}

// The sleeper reads wakes, announces its target and loads the value; the waker raises the
// value, loads the target and, having seen it, raises wakes. A sleeper that found the value
// short while wakes stayed as it read them would sleep through the wake-up: that is the two
// missing each other, which under qemu-aarch64 a plain store in place of either side's
// read-modify-write lets happen in tens to hundreds of these rounds. The rounds end at a count
// or after a while, whichever comes first, so that a crowded machine, where the two threads
// seldom run at once, makes the test no longer, only fewer of its rounds count.
TEST(SyncCrosswise, SleeperAndWakerNeverBothMissEachOther)
{
#ifdef __SANITIZE_THREAD__
    constexpr uint64_t ROUNDS = 10000; // every atomic access a call into ThreadSanitizer
#else
    constexpr uint64_t ROUNDS = 100000;
#endif
    constexpr auto WHILE = std::chrono::seconds(2);
    for (const waker &wake : WAKERS) {
        SCOPED_TRACE(wake.name);
        const std::unique_ptr<sync_word[]> words(new sync_word[ROUNDS]);
        std::vector<sync_look> looks(ROUNDS);
        std::atomic<uint64_t> arrived{0};
        std::atomic<bool> stop{false};
        std::thread sleeper([&] {
            for (uint64_t i = 0; i < ROUNDS && meet(arrived, i, stop); ++i)
                looks[i] = sync_announce(words[i], 1);
        });
        const auto until = std::chrono::steady_clock::now() + WHILE;
        uint64_t rounds = 0;
        for (; rounds < ROUNDS; ++rounds) {
            if (rounds % 256 == 0 && std::chrono::steady_clock::now() > until)
                break;
            meet(arrived, rounds, stop);
            wake.raise(words[rounds], 1);
        }
        stop.store(true); // the sleeper, held at the round the waker did not come to, goes
        sleeper.join();
        uint64_t both_missed = 0;
        for (uint64_t i = 0; i < rounds; ++i)
            both_missed += looks[i].value == 0 && words[i].wakes.load() == looks[i].wakes;
        EXPECT_EQ(both_missed, 0u) << "of " << rounds << " rounds";
    }
}

// The last sleeper out clears wake_at, and a sleeper that came meanwhile may have announced its
// target just before: it must not sleep through the store that reaches that target. Each place
// of the newcomer's steps (count in, look) among the last one's (count out, clear), in one
// thread: after both, either wake_at lets a store that reaches the target wake, or wakes has
// moved since the newcomer's look, so that its sleep ends at once.
TEST(SyncCrosswise, ASleeperThatComesAsTheLastGoesIsNeverLeftAsleep)
{
    constexpr uint64_t TARGET = 5;
    const char *const WHERE[] = {"before the count out", "between the count out and the clearing",
                                 "after the clearing"};
    for (int at = 0; at < 3; ++at) {
        SCOPED_TRACE(WHERE[at]);
        sync_word word;
        word.sleepers.store(1); // the last sleeper, its target reached
        sync_look look{};
        const auto come = [&] {
            word.sleepers.fetch_add(1);
            look = sync_announce(word, TARGET);
        };
        if (at == 0)
            come();
        const bool last = sync_count_out(word);
        if (at == 1)
            come();
        if (last)
            sync_last_out(word);
        if (at == 2)
            come();
        EXPECT_TRUE(word.wake_at.load() <= TARGET || word.wakes.load() != look.wakes);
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
    round_threads sleepers(SLEEPERS, ROUNDS, [&](uint32_t k, uint64_t round) {
        const uint64_t target = (round - 1) * SLEEPERS + k + 1;
        EXPECT_GE(sync_wait_for(word, target), target);
        sync_add(gone, 1);
    });
    for (uint64_t value = 1; value <= ROUNDS * SLEEPERS; ++value) {
        sync_store(word, value, sync_wakes::reached);
        sync_wait_for(gone, value); // the sleeper whose target this is has gone
    }
    sleepers.join();
    EXPECT_EQ(sync_load(gone), ROUNDS * SLEEPERS);
}

// A wake-up of one, passed on by each sleeper that it wakes, reaches every sleeper, a call for
// each at most: the waker's, then one from each sleeper but the last, which finds nobody left
// (and one more where a sleeper, not yet asleep, saw the value itself and went first). Once all
// have gone, a store makes no wake-up for nobody. Between rounds the sleepers wait on another
// word, so that none is back on the first while it is looked at.
TEST(SyncWake, AWakeUpOfOnePassedOnReachesEverySleeperACallEach)
{
    constexpr uint32_t SLEEPERS = 11;
    constexpr uint64_t ROUNDS = 300;
    for (const waker &wake : WAKERS) {
        if (!wake.wakes_one)
            continue;
        SCOPED_TRACE(wake.name);
        sync_word word;
        sync_word gone;
        sync_word next;
        round_threads sleepers(SLEEPERS, ROUNDS, [&](uint32_t, uint64_t round) {
            sync_wait_for(word, round);
            sync_wake_one(word); // passes it on
            sync_add(gone, 1);
            sync_wait_for(next, round);
        });
        for (uint64_t round = 1; round <= ROUNDS; ++round) {
            await_sleepers(word, SLEEPERS);
            const uint32_t before = wake_calls(word);
            wake.raise(word, round);
            sync_wait_for(gone, round * SLEEPERS);
            const uint32_t after = wake_calls(word);
            EXPECT_LE(after - before, SLEEPERS + 1) << "round " << round;
            sync_add(word, 0);
            EXPECT_EQ(wake_calls(word), after) << "round " << round << ": a store for nobody";
            sync_store(next, round, sync_wakes::reached);
        }
        sleepers.join();
    }
}

// A wake-up of one wakes one sleeper: the others, still asleep a while later, are still known
// to the word, and the next store wakes them. A wake-up of one that woke them all would have
// them gone by then in most rounds; a sleeper that was not yet asleep sees the value itself and
// goes too, which a few rounds may show.
TEST(SyncWake, AWakeUpOfOneLeavesTheOtherSleepersToTheNextStore)
{
    constexpr uint32_t SLEEPERS = 6;
    constexpr uint64_t ROUNDS = 100;
    for (const waker &wake : WAKERS) {
        if (!wake.wakes_one)
            continue;
        SCOPED_TRACE(wake.name);
        sync_word word;
        sync_word gone;
        round_threads sleepers(SLEEPERS, ROUNDS, [&](uint32_t, uint64_t round) {
            sync_wait_for(word, round);
            sync_add(gone, 1);
        });
        uint64_t more_than_one = 0; // rounds in which the wake-up of one let several go
        for (uint64_t round = 1; round <= ROUNDS; ++round) {
            await_sleepers(word, SLEEPERS);
            const uint64_t before = (round - 1) * SLEEPERS;
            wake.raise(word, round);
            sync_wait_for(gone, before + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // for others to go
            more_than_one += sync_load(gone) > before + 1;
            sync_store(word, round, sync_wakes::reached);
            sync_wait_for(gone, round * SLEEPERS);
        }
        sleepers.join();
        EXPECT_LE(more_than_one, ROUNDS / 2) << "of " << ROUNDS << " rounds";
    }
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

// One sleeper, raised to by each waker in turn one value at a time: the values short of its
// target cost the waker no wake-up call, the one that reaches it a call at most (none where the
// sleeper sees it before it sleeps).
TEST(SyncWakeCalls, ValuesShortOfTheTargetCostNoCallAndTheOneThatReachesItOne)
{
    constexpr uint64_t GAP = 16;
    constexpr uint64_t ROUNDS = 50;
    for (const waker &wake : WAKERS) {
        SCOPED_TRACE(wake.name);
        sync_word word;
        sync_word gone;
        round_threads sleeper(1, ROUNDS, [&](uint32_t, uint64_t round) {
            sync_wait_for(word, round * GAP);
            sync_add(gone, 1);
        });
        for (uint64_t round = 1; round <= ROUNDS; ++round) {
            await_sleepers(word, 1);
            const uint32_t before = wake_calls(word);
            for (uint64_t value = (round - 1) * GAP + 1; value < round * GAP; ++value)
                wake.raise(word, value);
            EXPECT_EQ(wake_calls(word), before) << "round " << round << ": short of the target";
            wake.raise(word, round * GAP);
            sync_wait_for(gone, round);
            EXPECT_LE(wake_calls(word) - before, 1u) << "round " << round;
        }
        sleeper.join();
    }
}

// Several sleepers waiting for the same value: the waker that reaches it wakes them all with
// one call. (One that woke a single sleeper would leave the rest asleep: the test hangs, and
// CTest's timeout fails it.) Not for the wakers of one, whose sleepers pass it on.
TEST(SyncWakeCalls, OneCallWakesEverySleeperThatAValueReaches)
{
    constexpr uint32_t SLEEPERS = 6;
    constexpr uint64_t ROUNDS = 100;
    for (const waker &wake : WAKERS) {
        if (wake.wakes_one)
            continue;
        SCOPED_TRACE(wake.name);
        sync_word word;
        sync_word gone;
        sync_word next;
        round_threads sleepers(SLEEPERS, ROUNDS, [&](uint32_t, uint64_t round) {
            sync_wait_for(word, round);
            sync_add(gone, 1);
            sync_wait_for(next, round);
        });
        for (uint64_t round = 1; round <= ROUNDS; ++round) {
            await_sleepers(word, SLEEPERS);
            const uint32_t before = wake_calls(word);
            wake.raise(word, round);
            sync_wait_for(gone, round * SLEEPERS);
            EXPECT_LE(wake_calls(word) - before, 1u) << "round " << round;
            sync_store(next, round, sync_wakes::reached);
        }
        sleepers.join();
    }
}

// A store that wakes nobody makes no wake-up call though it reaches the sleeper's target, and
// leaves it asleep until a later store that wakes; a sleeper that had not yet gone to sleep sees
// the value itself, which only makes a round show less.
TEST(SyncWakeCalls, AStoreThatWakesNobodyMakesNoCallAndLeavesTheSleeperToTheNextStore)
{
    constexpr uint64_t ROUNDS = 50;
    sync_word word;
    sync_word gone;
    round_threads sleeper(1, ROUNDS, [&](uint32_t, uint64_t round) {
        sync_wait_for(word, 2 * round - 1);
        sync_add(gone, 1);
    });
    for (uint64_t round = 1; round <= ROUNDS; ++round) {
        await_sleepers(word, 1);
        const uint32_t before = wake_calls(word);
        sync_store(word, 2 * round - 1, sync_wakes::nobody);
        EXPECT_EQ(wake_calls(word), before) << "round " << round;
        sync_store(word, 2 * round, sync_wakes::reached);
        sync_wait_for(gone, round);
    }
    sleeper.join();
}

// Sleepers waiting for targets of their own, GAP apart, and a waker that raises the word one
// value at a time through all of them, letting each sleeper go before it goes on: a value
// that reaches a target costs a call, and so may the value behind it (the sleeper it woke
// looks again, announcing its target once more, before it sees the value and goes), the
// others none: at most two calls a sleeper. A wake-up of all must let the word forget the
// target it served, which every sleeper still short of its own announces again: one that left
// the word waking at the old target would pay a call for every value behind it. Not for the
// wakers of one, whose sleepers all wait for the same value.
TEST(SyncWakeCalls, ValuesBetweenTheSleepersTargetsCostNoCall)
{
    constexpr uint32_t SLEEPERS = 4;
    constexpr uint64_t GAP = 16;
    constexpr uint64_t ROUNDS = 25;
    for (const waker &wake : WAKERS) {
        if (wake.wakes_one)
            continue;
        SCOPED_TRACE(wake.name);
        sync_word word;
        sync_word gone;
        sync_word next;
        round_threads sleepers(SLEEPERS, ROUNDS, [&](uint32_t k, uint64_t round) {
            sync_wait_for(word, ((round - 1) * SLEEPERS + k + 1) * GAP);
            sync_add(gone, 1);
            sync_wait_for(next, round);
        });
        for (uint64_t round = 1; round <= ROUNDS; ++round) {
            await_sleepers(word, SLEEPERS);
            const uint32_t before = wake_calls(word);
            for (uint32_t k = 0; k < SLEEPERS; ++k) {
                const uint64_t target = ((round - 1) * SLEEPERS + k + 1) * GAP;
                for (uint64_t value = target - GAP + 1; value <= target; ++value)
                    wake.raise(word, value);
                sync_wait_for(gone, (round - 1) * SLEEPERS + k + 1);
            }
            EXPECT_LE(wake_calls(word) - before, 2 * SLEEPERS) << "round " << round;
            sync_store(next, round, sync_wakes::reached);
        }
        sleepers.join();
    }
}

} // namespace
