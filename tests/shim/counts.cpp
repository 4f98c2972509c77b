// Preloaded into a tool by bench/guard.sh and the end-to-end suite: counts what the process
// did, and at exit appends one line of it to the file named by KTSR_COUNTS:
//   threads N sleeps N wakes N
// threads: threads started; sleeps: futex waits, each a thread going to sleep on a word (or
// finding it changed just before); wakes: futex wake calls, each a system call that a waker paid
// for. The tool makes both through syscall(), which this library stands in front of.
// With KTSR_PROCESSORS=N, the process may run on N processors as far as it asks (the first N),
// whatever the machine has, so that a count is taken on the processors that a case names.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>

namespace {

using create_function = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
using syscall_function = long (*)(long, ...);
using affinity_function = int (*)(pid_t, size_t, cpu_set_t *);

std::atomic<uint64_t> threads{0};
std::atomic<uint64_t> sleeps{0};
std::atomic<uint64_t> wakes{0};

template <typename function> function next(const char *name)
{
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

// Runs after the tool's own static destructors, which join its threads.
struct report_at_exit {
    ~report_at_exit()
    {
        const char *path = std::getenv("KTSR_COUNTS");
        if (path == nullptr)
            return;
        if (FILE *file = std::fopen(path, "a")) {
            std::fprintf(file, "threads %llu sleeps %llu wakes %llu\n",
                         static_cast<unsigned long long>(threads.load()),
                         static_cast<unsigned long long>(sleeps.load()),
                         static_cast<unsigned long long>(wakes.load()));
            std::fclose(file);
        }
    }
} report;

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                              void *arg)
{
    static const auto real = next<create_function>("pthread_create");
    const int result = real(thread, attr, start, arg);
    if (result == 0)
        threads.fetch_add(1, std::memory_order_relaxed);
    return result;
}

// Every system call takes at most six word-sized arguments, passed on as they came.
extern "C" long syscall(long number, ...)
{
    static const auto real = next<syscall_function>("syscall");
    va_list list;
    va_start(list, number);
    long a[6];
    for (long &x : a)
        x = va_arg(list, long);
    va_end(list);
    if (number == SYS_futex) {
        const long op = a[1] & FUTEX_CMD_MASK;
        if (op == FUTEX_WAIT)
            sleeps.fetch_add(1, std::memory_order_relaxed);
        else if (op == FUTEX_WAKE)
            wakes.fetch_add(1, std::memory_order_relaxed);
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

extern "C" int sched_getaffinity(pid_t pid, size_t size, cpu_set_t *set)
{
    static const auto real = next<affinity_function>("sched_getaffinity");
    const char *processors = std::getenv("KTSR_PROCESSORS");
    if (processors == nullptr || *processors == '\0')
        return real(pid, size, set);
    const unsigned long count = std::strtoul(processors, nullptr, 10);
    CPU_ZERO_S(size, set);
    for (unsigned long cpu = 0; cpu < count && cpu < 8 * size; ++cpu)
        CPU_SET_S(cpu, size, set);
    return 0;
}
