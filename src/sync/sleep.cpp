// A sleeper sleeps on the 32-bit word wakes, which the waker raises before it wakes: a sleeper
// that read wakes before the raise either sleeps and is woken, or finds it changed and does not
// sleep. Linux: a private futex. Windows: WaitOnAddress where the system has it (Windows 8 and
// later), looked up at run time, since it lives in an API set that the executables may not
// import (they import KERNEL32 and msvcrt alone); a mutex and a condition variable where it is
// missing, and on every other system.
#include "sync/sleep.h"

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

#ifdef __linux__

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

uint32_t *futex_address(sync_word &word)
{
    return reinterpret_cast<uint32_t *>(&word.wakes);
}

#else

void sleep_on_condition(sync_word &word, uint32_t seen)
{
    std::unique_lock<std::mutex> held(word.lock);
    while (word.wakes.load(std::memory_order_relaxed) == seen)
        word.woken.wait(held);
}

// The lock taken after the raise: a sleeper that saw wakes unchanged under the lock is waiting
// on the condition by now.
void wake_on_condition(sync_word &word, bool one)
{
    word.lock.lock();
    word.lock.unlock();
    if (one)
        word.woken.notify_one();
    else
        word.woken.notify_all();
}

#endif

#ifdef _WIN32

struct address_waits {
    BOOL(WINAPI *wait)(volatile VOID *address, PVOID compare, SIZE_T size, DWORD milliseconds);
    VOID(WINAPI *wake_all)(PVOID address);
    VOID(WINAPI *wake_one)(PVOID address);
};

// A function's address as the type it has (through void (*)(), which any function pointer
// converts to without a warning).
template <typename F> F function_at(HMODULE module, const char *name)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// kernelbase.dll is loaded in every process that kernel32.dll is, which forwards to it.
address_waits look_up_address_waits()
{
    address_waits found{};
    const HMODULE module = GetModuleHandleW(L"kernelbase.dll");
    if (module == nullptr)
        return found;
    found.wait = function_at<decltype(found.wait)>(module, "WaitOnAddress");
    found.wake_all = function_at<decltype(found.wake_all)>(module, "WakeByAddressAll");
    found.wake_one = function_at<decltype(found.wake_one)>(module, "WakeByAddressSingle");
    if (found.wait == nullptr || found.wake_all == nullptr || found.wake_one == nullptr)
        return address_waits{};
    return found;
}

const address_waits &system_waits()
{
    static const address_waits waits = look_up_address_waits();
    return waits;
}

#endif

} // namespace

void sync_sleep_while(sync_word &word, uint32_t seen)
{
#if defined(__linux__)
    // Returns at once where wakes no longer holds seen, and on a signal.
    syscall(SYS_futex, futex_address(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#elif defined(_WIN32)
    if (const address_waits &waits = system_waits(); waits.wait != nullptr)
        waits.wait(&word.wakes, &seen, sizeof seen, INFINITE);
    else
        sleep_on_condition(word, seen);
#else
    sleep_on_condition(word, seen);
#endif
}

void sync_wake_sleepers(sync_word &word, bool one)
{
#if defined(__linux__)
    syscall(SYS_futex, futex_address(word), FUTEX_WAKE_PRIVATE, one ? 1 : INT32_MAX, nullptr,
            nullptr, 0);
#elif defined(_WIN32)
    if (const address_waits &waits = system_waits(); waits.wait == nullptr)
        wake_on_condition(word, one);
    else if (one)
        waits.wake_one(&word.wakes);
    else
        waits.wake_all(&word.wakes);
#else
    wake_on_condition(word, one);
#endif
}
