#include "sync/sync.h"

namespace {

void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A sleeper counts itself before it looks at the value under the lock, and a changer looks at
// the count after it changes the value (both in one total order): so either the sleeper sees
// the new value, or the changer sees the sleeper and wakes it under the lock.
void wake_sleepers(sync_word &word)
{
    if (word.sleepers.load(std::memory_order_seq_cst) == 0)
        return;
    {
        const std::lock_guard<std::mutex> held(word.lock);
    }
    word.changed.notify_all();
}

} // namespace

void sync_store(sync_word &word, uint64_t value)
{
    word.value.store(value, std::memory_order_seq_cst);
    wake_sleepers(word);
}

uint64_t sync_add(sync_word &word, uint64_t delta)
{
    const uint64_t before = word.value.fetch_add(delta, std::memory_order_seq_cst);
    wake_sleepers(word);
    return before;
}

uint64_t sync_wait_change(sync_word &word, uint64_t seen, int32_t spins)
{
    for (int32_t spin = 0; spin < spins; ++spin) {
        const uint64_t now = sync_load(word);
        if (now != seen)
            return now;
        spin_pause();
    }
    word.sleepers.fetch_add(1, std::memory_order_seq_cst);
    std::unique_lock<std::mutex> held(word.lock);
    uint64_t now;
    while ((now = word.value.load(std::memory_order_seq_cst)) == seen)
        word.changed.wait(held);
    held.unlock();
    word.sleepers.fetch_sub(1, std::memory_order_relaxed);
    return now;
}
