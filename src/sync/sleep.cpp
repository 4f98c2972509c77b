// A sleeper sleeps on the 32-bit word wakes, which the waker raises before it wakes: a sleeper
// that read wakes before the raise either sleeps and is woken, or finds it changed and does not
// sleep. (A futex has 32 bits, the counters 64; only 2^32 raises between a sleeper's read and
// its sleep would fool it.) On the system's waits on an address where it has them
// (platform/address_wait.h); a mutex and a condition variable where it has not.
#include "sync/sleep.h"

#include "platform/address_wait.h"

namespace {

#ifndef __linux__

void sleep_on_condition(sync_word &word, uint32_t seen)
{
    std::unique_lock<std::mutex> held(word.lock);
    while (word.wakes.load(std::memory_order_relaxed) == seen)
        word.woken.wait(held);
}

// The lock taken after the raise: a sleeper that saw wakes unchanged under the lock is waiting
// on the condition by now.
void wake_on_condition(sync_word &word, uint32_t count)
{
    word.lock.lock();
    word.lock.unlock();
    if (count == 1)
        word.woken.notify_one();
    else
        word.woken.notify_all();
}

#endif

} // namespace

void sync_sleep_while(sync_word &word, uint32_t seen)
{
#ifndef __linux__
    if (!platform_has_address_waits()) {
        sleep_on_condition(word, seen);
        return;
    }
#endif
    platform_wait_while(&word.wakes, seen);
}

void sync_wake_sleepers(sync_word &word, uint32_t count)
{
#ifndef __linux__
    if (!platform_has_address_waits()) {
        wake_on_condition(word, count);
        return;
    }
#endif
    platform_wake(&word.wakes, count);
}
