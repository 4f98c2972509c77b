// A word that one thread changes and others wait on. A wait spins briefly, since the change it
// waits for is often only microseconds away, and then sleeps until the word changes.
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
    std::atomic<uint32_t> sleepers{0};
    std::mutex lock;
    std::condition_variable changed;
};

// The word's value; what the thread that stored it did before is visible after this.
inline uint64_t sync_load(const sync_word &word)
{
    return word.value.load(std::memory_order_acquire);
}

// Stores value and wakes the threads that sleep on the word.
void sync_store(sync_word &word, uint64_t value);

// Adds delta (wrapping) and wakes the sleepers; returns the value before.
uint64_t sync_add(sync_word &word, uint64_t delta);

// Waits until the word holds something other than seen; returns what it holds then. Spins
// for about spins pauses first (a few microseconds for 1000): long where the wait holds up
// the run, short where it does not.
uint64_t sync_wait_change(sync_word &word, uint64_t seen, int32_t spins);

inline constexpr int32_t SYNC_SPIN_LONG = 4096;
inline constexpr int32_t SYNC_SPIN_SHORT = 64;
