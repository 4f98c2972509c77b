// Sleeping on a 32-bit word while it holds a value, and waking the threads that sleep on it.
// Linux: a private futex. Windows: WaitOnAddress (Windows 8 and later), looked up at run time,
// since it lives in an API set that the executables may not import (they import KERNEL32 and
// msvcrt alone).
#include "platform/address_wait.h"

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

bool platform_has_address_waits()
{
#if defined(__linux__)
    return true;
#elif defined(_WIN32)
    return system_waits().wait != nullptr;
#else
    return false;
#endif
}

void platform_wait_while(std::atomic<uint32_t> *word, uint32_t seen)
{
#if defined(__linux__)
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    // Returns at once where the word no longer holds seen, and on a signal.
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT_PRIVATE, seen, nullptr,
            nullptr, 0);
#elif defined(_WIN32)
    system_waits().wait(word, &seen, sizeof seen, INFINITE);
#else
    (void)word;
    (void)seen;
#endif
}

void platform_wake(std::atomic<uint32_t> *word, uint32_t count)
{
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE_PRIVATE,
            count == 1 ? 1 : INT32_MAX, nullptr, nullptr, 0);
#elif defined(_WIN32)
    if (count == 1)
        system_waits().wake_one(word);
    else
        system_waits().wake_all(word);
#else
    (void)word;
    (void)count;
#endif
}
