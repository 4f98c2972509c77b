// Waits on an address, where the system has them: a thread sleeps on a 32-bit word while it
// holds a value, and a waker wakes the threads sleeping on it, with no lock between them.
#pragma once

#include <atomic>
#include <cstdint>

// True where the system has them (Linux; Windows 8 and later); elsewhere the two below do
// nothing.
bool platform_has_address_waits();

// Sleeps while *word holds seen; may return early, for no reason.
void platform_wait_while(std::atomic<uint32_t> *word, uint32_t seen);

// Wakes up to count of the threads sleeping on *word: one, or all of them (any other count).
void platform_wake(std::atomic<uint32_t> *word, uint32_t count);
