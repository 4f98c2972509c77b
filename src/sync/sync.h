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
// acquire are what keep a reader from seeing a piece half written.
//
// The sleeper and the waker meet crosswise: the sleeper writes its target and then reads the
// value, the waker writes the value and then reads the target, so either the sleeper sees the
// new value or the waker sees the target. Every such write is a read-modify-write, never a
// plain store, even where a plain sequentially consistent store would do by the language's
// rules: qemu-aarch64 (7.2) lets such a store pass a later load, and the two sides then miss
// each other; a read-modify-write is a locked instruction on the host, which nothing passes.
// (A fence between the store and the load would do as well; the waker's add is a
// read-modify-write anyway, and on x86-64 a read-modify-write costs no more than the store.)
//
// A sleeper sleeps on the word itself: a futex on Linux, WaitOnAddress on Windows where the
// system has it, so that waking many sleepers makes none of them take a lock behind the
// others; elsewhere a mutex and a condition variable. (Not the standard library's atomic wait:
// libstdc++ 12 waits on a 64-bit atomic through a table of waiters that unrelated words share,
// and on mingw through a mutex and a condition variable, which is the herd again.)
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

// The word's value; what the thread that stored it did before is visible after this.
inline uint64_t sync_load(const sync_word &word)
{
    return word.value.load(std::memory_order_acquire);
}

// Stores value and wakes every sleeper whose target it reaches. The value must not be below
// the word's value: the word is a counter that only grows (sync_reset starts it again).
void sync_store(sync_word &word, uint64_t value);

// Stores value and wakes nobody: a sleeper whose target it reaches sleeps on until a later
// store that wakes. For a writer that is sure to make such a store soon, whatever happens.
void sync_store_quietly(sync_word &word, uint64_t value);

// Adds delta and wakes as sync_store does; returns the value before.
uint64_t sync_add(sync_word &word, uint64_t delta);

// sync_store, waking at most one sleeper, where a sleeper's target is reached: one system call
// whatever the number of sleepers. Only for a word whose sleepers all wait for the same
// condition, and where a woken sleeper passes the wake-up on (sync_wake_one) while there is
// more for the others; a sleeper that is not woken stays asleep until a later store or add
// wakes it.
void sync_store_wake_one(sync_word &word, uint64_t value);

// The passing on, by a woken sleeper that leaves more for others: wakes one more sleeper where
// the value reaches a target, without storing anything (the word may have another writer).
void sync_wake_one(sync_word &word);

// Stores value where the word holds expected, and wakes as sync_store does; returns whether it
// did. For a word that several threads raise, each by one step that it owns.
bool sync_compare_store(sync_word &word, uint64_t expected, uint64_t value);

// Waits until the word holds target or more, asleep; returns what it holds then. No wait spins:
// where one was measured, it cost more processor time than it saved in wall time. Nor does it
// look again of its own accord: a wake-up lost would hang, not slow, the run.
uint64_t sync_wait_for(sync_word &word, uint64_t target);

// Sets the value, lower than before if need be, of a word on which no thread waits or will wait
// meanwhile: before the threads that wait on it start, or while the one thread that waits on it
// is the caller.
void sync_reset(sync_word &word, uint64_t value);

// The sleeper's look before each sleep, on its own for the tests: reads wakes, announces the
// target (lowers wake_at to it where it is higher), then loads the value. A sleeper that finds
// the value short of its target sleeps while wakes still holds what it read.
struct sync_look {
    uint64_t value;
    uint32_t wakes;
};
sync_look sync_announce(sync_word &word, uint64_t target);
