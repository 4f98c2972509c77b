#include "sync/sync.h"

#include <chrono>

namespace {

// A sleeper sets wake_at before it looks at the value, and a waker looks at wake_at after it
// changes the value (both in one total order): so either the sleeper sees the new value, or
// the waker sees the sleeper's target. wake_at changes only under the lock; a woken sleeper
// whose target is not reached sets it again.
void wake_reached(sync_word &word, uint64_t value)
{
    if (value < word.wake_at.load(std::memory_order_seq_cst))
        return;
    {
        const std::lock_guard<std::mutex> held(word.lock);
        word.wake_at.store(UINT64_MAX, std::memory_order_relaxed);
    }
    word.reached.notify_all();
}

} // namespace

void sync_store(sync_word &word, uint64_t value)
{
    word.value.store(value, std::memory_order_seq_cst);
    wake_reached(word, value);
}

uint64_t sync_add(sync_word &word, uint64_t delta)
{
    const uint64_t before = word.value.fetch_add(delta, std::memory_order_seq_cst);
    wake_reached(word, before + delta);
    return before;
}

uint64_t sync_wait_for(sync_word &word, uint64_t target)
{
    if (const uint64_t now = sync_load(word); now >= target)
        return now;
    std::unique_lock<std::mutex> held(word.lock);
    for (;;) {
        if (target < word.wake_at.load(std::memory_order_relaxed))
            word.wake_at.store(target, std::memory_order_seq_cst);
        const uint64_t now = word.value.load(std::memory_order_seq_cst);
        if (now >= target)
            return now;
        // A sleeper looks again now and then of its own accord: a wake-up lost anywhere below
        // (the system, an emulator) then costs a few milliseconds, never the run.
        word.reached.wait_for(held, std::chrono::milliseconds(10));
    }
}

void sync_store_wake_one(sync_word &word, uint64_t value)
{
    sync_store(word, value);
}

void sync_wake_one(sync_word &word)
{
    wake_reached(word, word.value.load(std::memory_order_seq_cst));
}

bool sync_compare_store(sync_word &word, uint64_t expected, uint64_t value)
{
    if (!word.value.compare_exchange_strong(expected, value, std::memory_order_seq_cst))
        return false;
    wake_reached(word, value);
    return true;
}

void sync_reset(sync_word &word, uint64_t value)
{
    word.value.store(value, std::memory_order_relaxed);
    word.wake_at.store(UINT64_MAX, std::memory_order_relaxed);
}
