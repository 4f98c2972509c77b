// A word that one thread raises and others wait on: a counter that only grows, and a waiter
// that sleeps until it reaches a value. The waker makes a system call only when a sleeper's
// value has been reached, so that a counter moved often costs its waiters nothing meanwhile.
// (Measured against a mutex and condition variables on the cipher stage: bench/NOTES.md.)
//
// A store is a release and a load an acquire: whatever the storing thread wrote before the
// store (the bytes of a read into the ring, the bytes a cipher run changed) is visible to the
// thread that loads the new value, and whatever the loading thread does after the load comes
// after everything the storer did before.
//
// A sleeper sleeps on the word itself: a futex on Linux, WaitOnAddress on Windows where the
// system has it, elsewhere a mutex and a condition variable.
#pragma once

#include <atomic>
#include <cstdint>
#ifndef __linux__
#include <condition_variable>
#include <mutex>
#endif

struct sync_word {
    std::atomic<uint64_t> value{0};
    std::atomic<uint64_t> wake_at{UINT64_MAX}; // no sleeper waits for less
    std::atomic<uint32_t> wakes{0};            // raised before each wake-up: what sleepers sleep on
    std::atomic<uint32_t> sleepers{0};         // threads inside sync_wait_for's sleep
#ifndef __linux__
    std::mutex lock; // where the system has no wait on an address
    std::condition_variable woken;
#endif
};

// Whom a store wakes.
enum class sync_wakes {
    reached, // every sleeper whose target it reaches
    // At most one of them, with one system call: only for a word whose sleepers all wait for the
    // same condition, where a woken sleeper passes the wake-up on (sync_wake_one) while there is
    // more for the others; a sleeper not woken sleeps on until a later store wakes it.
    one,
    // Nobody: a sleeper whose target it reaches sleeps on until a later store that wakes. For a
    // writer sure to make such a store soon, whatever happens.
    nobody,
};

// The word's value; what the thread that stored it did before is visible after this.
inline uint64_t sync_load(const sync_word &word)
{
    return word.value.load(std::memory_order_acquire);
}

// Stores value, waking as wakes says. The value must not be below the word's value: the word is
// a counter that only grows (sync_reset starts it again).
void sync_store(sync_word &word, uint64_t value, sync_wakes wakes);

// Adds delta and wakes every sleeper it reaches; returns the value before. For a word that
// several threads raise.
uint64_t sync_add(sync_word &word, uint64_t delta);

// The passing on, by a woken sleeper that leaves more for others (or by any thread that sees
// more for a sleeper): wakes one more sleeper where the value reaches a target, storing nothing.
void sync_wake_one(sync_word &word);

// Waits until the word holds target or more, asleep; returns what it holds then. No wait spins:
// where one was measured, it cost more processor time than it saved in wall time. Nor does it
// look again of its own accord: a wake-up lost would hang, not slow, the run.
uint64_t sync_wait_for(sync_word &word, uint64_t target);

// Sets the value, lower than before if need be, of a word on which no thread waits or will wait
// meanwhile: before the threads that wait on it start, or while the one thread that waits on it
// is the caller.
void sync_reset(sync_word &word, uint64_t value);
