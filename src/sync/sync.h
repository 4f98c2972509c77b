// A word that one thread raises and others wait on: a counter that only grows, and a waiter
// that sleeps until it reaches a value. The waker makes a system call only when a sleeper's
// value has been reached, so that a counter moved often costs its waiters nothing meanwhile.
//
// Orders of memory. A store is a release and a load an acquire: whatever the storing thread
// wrote before the store (the bytes of a read into the ring, the bytes a cipher run changed,
// the slices a worker encrypted) is visible to the thread that loads the new value, and
// whatever the loading thread does after the load (overwriting bytes, writing them out) comes
// after everything the storer did before. The ring's bytes depend on exactly these two orders:
// on x86-64 every plain store and load has them anyway, but on aarch64 the release and the
// acquire are what keep a reader from seeing a piece half written. The sleeper's target and the
// word are stored and then read crosswise by the two sides, so those accesses are sequentially
// consistent: either the sleeper sees the new value, or the waker sees the sleeper's target.
//
// (The standard library's own atomic waits are not used: on some platforms they can miss a
// wake-up.)
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct sync_word {
    std::atomic<uint64_t> value{0};
    std::atomic<uint64_t> wake_at{UINT64_MAX}; // the least value a sleeper waits for
    std::mutex lock;
    std::condition_variable reached;
};

// The word's value; what the thread that stored it did before is visible after this.
inline uint64_t sync_load(const sync_word &word)
{
    return word.value.load(std::memory_order_acquire);
}

// Stores value, which must not be below the word's value, and wakes the sleepers whose value
// it reaches.
void sync_store(sync_word &word, uint64_t value);

// Adds delta and wakes as sync_store does; returns the value before.
uint64_t sync_add(sync_word &word, uint64_t delta);

// Stores value, which must not be below the word's value, where the waker knows that every
// sleeper waits for the same thing and that a woken one passes the wake-up on when there is more
// for others (sync_wake_one): wakes at most one.
void sync_store_wake_one(sync_word &word, uint64_t value);

// Wakes one more sleeper whose target the word's value reaches, if any: the passing on.
void sync_wake_one(sync_word &word);

// Stores value where the word holds expected (value not below it), waking as sync_store does;
// returns whether it did.
bool sync_compare_store(sync_word &word, uint64_t expected, uint64_t value);

// Sets the value of a word that nobody waits on (before the threads that use it start), below
// its value or not.
void sync_reset(sync_word &word, uint64_t value);

// Waits until the word holds target or more, asleep; returns what it holds then. No wait spins:
// where one was measured, it cost more processor time than it saved in wall time.
uint64_t sync_wait_for(sync_word &word, uint64_t target);
