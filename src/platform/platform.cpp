// The platform layer: binary mode, SIGPIPE, the standard streams' descriptors and the
// processor count, each done the way the platform needs, Windows first and POSIX behind it.
#include "platform/platform.h"

#include <cstdlib>

#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <bit>

// mingw-w64's start-up code expands wildcards in the arguments when this is nonzero. The filter
// takes its arguments as given: a `*` is no option and gets the usage text, never the names of
// whatever files the working folder holds. Off here whatever the toolchain's default.
extern "C" {
int _dowildcard = 0;
}

void platform_startup() {}

void platform_widen_pipe(int, uint64_t) {}

void platform_advise_large_pages(void *, uint64_t) {}

bool platform_read_may_wait(int)
{
    return true;
}

void platform_binary_mode(FILE *stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

int platform_descriptor(FILE *stream)
{
    return _fileno(stream);
}

void platform_exit_now(int status)
{
    // The runtime's _Exit is ExitProcess, which stops the other threads and then runs the
    // libraries' detach code behind them; under wine, a thread that ends meanwhile can have the
    // process killed instead of given its status. Nothing is left to run, so end it here.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

void platform_name_thread(const char *) {}

uint32_t platform_processor_count()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) ||
        process_mask == 0)
        return 1;
    return static_cast<uint32_t>(std::popcount(static_cast<uint64_t>(process_mask)));
}

#else

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mman.h>

void platform_startup()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void platform_widen_pipe(int fd, uint64_t size)
{
#ifdef F_SETPIPE_SZ
    const int now = fcntl(fd, F_GETPIPE_SZ);
    if (now >= 0 && static_cast<uint64_t>(now) < size)
        fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
#else
    (void)fd;
    (void)size;
#endif
}

void platform_advise_large_pages(void *memory, uint64_t size)
{
#ifdef MADV_HUGEPAGE
    madvise(memory, size, MADV_HUGEPAGE); // a hint: declined, the pages stay small
#else
    (void)memory;
    (void)size;
#endif
}

bool platform_read_may_wait(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, 0) != 1;
}

void platform_binary_mode(FILE *) {}

int platform_descriptor(FILE *stream)
{
    return fileno(stream);
}

void platform_exit_now(int status)
{
    std::_Exit(status);
}

void platform_name_thread(const char *name)
{
#ifdef __linux__
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

uint32_t platform_processor_count()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<uint32_t>(count) : 1;
}

#endif
