#include "sync/sync.h"

#include "platform/contract.h"
#include "sync/announce.h"
#include "sync/sleep.h"

// The sleeper counts itself among the sleepers, reads wakes, announces its target, then loads
// the value, and sleeps on wakes as read unless the value reaches its target. The waker changes
// the value, then loads wake_at, and where the value reaches it, raises wakes and wakes. So a
// sleeper that missed the new value was seen by the waker, and the raise comes after the
// sleeper's read of wakes: its sleep ends or never starts. Each side's write before its load of
// the other's word is a read-modify-write, which no later load passes (bench/NOTES.md: the
// sync word).
//
// wake_at only falls but when it goes back to UINT64_MAX: a waker that wakes every sleeper
// clears it first (those whose target is not reached announce again), and so does the last
// sleeper to leave, which then wakes everyone where another sleeper came meanwhile. A waker of
// one leaves it as it is, since the others sleep on for the same condition: a store may then
// wake a sleeper that sleeps again, a system call too many, never a wake-up lost.
namespace {

void wake_all(sync_word &word)
{
    word.wakes.fetch_add(1, std::memory_order_seq_cst);
    sync_wake_sleepers(word, SYNC_ALL);
}

void wake_reached(sync_word &word, uint64_t value, sync_wakes wakes)
{
    if (wakes == sync_wakes::nobody || value < word.wake_at.load(std::memory_order_seq_cst))
        return;
    if (wakes == sync_wakes::one) {
        word.wakes.fetch_add(1, std::memory_order_seq_cst);
        sync_wake_sleepers(word, 1);
        return;
    }
    word.wake_at.exchange(UINT64_MAX, std::memory_order_seq_cst);
    wake_all(word);
}

void leave(sync_word &word)
{
    if (sync_count_out(word))
        sync_last_out(word);
}

} // namespace

void sync_store(sync_word &word, uint64_t value, sync_wakes wakes)
{
    const uint64_t before = word.value.exchange(value, std::memory_order_seq_cst);
    CONTRACT(before <= value, "a sync word only grows");
    wake_reached(word, value, wakes);
}

uint64_t sync_add(sync_word &word, uint64_t delta)
{
    const uint64_t before = word.value.fetch_add(delta, std::memory_order_seq_cst);
    CONTRACT(before + delta >= before, "a sync word only grows");
    wake_reached(word, before + delta, sync_wakes::reached);
    return before;
}

void sync_wake_one(sync_word &word)
{
    wake_reached(word, word.value.load(std::memory_order_seq_cst), sync_wakes::one);
}

bool sync_count_out(sync_word &word)
{
    return word.sleepers.fetch_sub(1, std::memory_order_seq_cst) == 1;
}

// The last sleeper out and one that comes meanwhile meet crosswise too: the newcomer counts
// itself and then announces, the last one clears and then counts.
void sync_last_out(sync_word &word)
{
    word.wake_at.exchange(UINT64_MAX, std::memory_order_seq_cst);
    if (word.sleepers.load(std::memory_order_seq_cst) != 0)
        wake_all(word);
}

sync_look sync_announce(sync_word &word, uint64_t target)
{
    sync_look look;
    look.wakes = word.wakes.load(std::memory_order_seq_cst);
    uint64_t at = word.wake_at.load(std::memory_order_seq_cst);
    while (target < at &&
           !word.wake_at.compare_exchange_weak(at, target, std::memory_order_seq_cst)) {
    }
    look.value = word.value.load(std::memory_order_seq_cst);
    return look;
}

uint64_t sync_wait_for(sync_word &word, uint64_t target)
{
    if (const uint64_t now = sync_load(word); now >= target)
        return now;
    word.sleepers.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        const sync_look look = sync_announce(word, target);
        if (look.value >= target) {
            leave(word);
            return look.value;
        }
        sync_sleep_while(word, look.wakes);
        // Woken for its target, it goes without announcing it again, which would lower wake_at
        // for nobody and cost the next store a wake call.
        if (const uint64_t now = word.value.load(std::memory_order_seq_cst); now >= target) {
            leave(word);
            return now;
        }
    }
}

void sync_reset(sync_word &word, uint64_t value)
{
    CONTRACT(word.sleepers.load(std::memory_order_relaxed) == 0,
             "a sync word is reset only where nobody waits on it");
    word.value.store(value, std::memory_order_release);
}
