// What the filter needs of the operating system and its runtime beyond standard C, besides
// the descriptors' reads and writes (descriptor.h), the waits on an address (address_wait.h)
// and the contracts' check (contract.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Once at start-up: where writing to a closed pipe raises a signal, ignore it, so that such a
// write fails and takes the write-error path instead of ending the process silently.
void platform_startup();

// Switches a standard stream to binary mode, so that no byte is translated. Windows opens
// them as text streams; elsewhere streams have no text mode and this does nothing.
void platform_binary_mode(FILE *stream);

// The descriptor under a standard stream, for reading and writing it directly.
int platform_descriptor(FILE *stream);

// Where fd is a pipe whose size can be set and that holds less, makes it hold size bytes (a
// whole output piece), so that the other end moves a piece per wake-up rather than 64 KiB;
// elsewhere nothing.
void platform_widen_pipe(int fd, uint64_t size);

// The size of the pages that memory aligned to it may be backed by where the system offers
// them (Linux's transparent huge pages); elsewhere a cache line, which asks nothing of the
// linker.
#ifdef __linux__
inline constexpr uint64_t PLATFORM_LARGE_PAGE_SIZE = 2097152;
#else
inline constexpr uint64_t PLATFORM_LARGE_PAGE_SIZE = 64;
#endif

// Asks that the size bytes at memory (aligned to PLATFORM_LARGE_PAGE_SIZE, not touched yet) be
// backed by large pages where the system offers them, so that their first touch costs a fault
// a large page rather than one every 4 KiB; elsewhere, or where the system declines, nothing.
void platform_advise_large_pages(void *memory, uint64_t size);

// Whether a read of fd may have to wait for its source: true unless bytes (or the end) are
// known to be there already. Where the system cannot tell, true.
bool platform_read_may_wait(int fd);

// Names the calling thread (at most 15 characters) where the system keeps names of threads, so
// that a process viewer, a profiler or a preloaded counter can tell the threads apart.
void platform_name_thread(const char *name);

// The processors this process may run on (its affinity, not the machine's count); at least 1.
uint32_t platform_processor_count();

// Ends the process at once with status, running nothing behind it: no destructor, no handler
// (another thread may be waiting in a read that never ends).
[[noreturn]] void platform_exit_now(int status);
