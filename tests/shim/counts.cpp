// Preloaded into a tool by bench/guard.sh and the end-to-end suite: counts what the process
// did, and at exit appends one line of it to the file named by KTSR_COUNTS:
//   threads N sleeps N wakes N reads N writes N, then for each role R (caller, reader, writer,
//   worker, other): R_threads N R_sleeps N R_wakes N R_reads N R_writes N R_cpu S
// threads: threads started; sleeps: futex waits, each a thread going to sleep on a word (or
// finding it changed just before); wakes: futex wake calls, each a system call that a waker paid
// for. The tool makes both through syscall(), which this library stands in front of; and its
// reads and writes through read() and write() (the C library's own, for its streams, go past).
// A thread's role is the name it gives itself (pthread_setname_np: "ktsr reader", "ktsr writer",
// "ktsr worker"); the process's first thread is the caller, any other thread is other. R_cpu:
// the processor time, user and system, in seconds, of the role's threads, each taken as it ends
// (the caller's at exit); a thread that has not ended by then is not in it.
// With KTSR_PROCESSORS=N, the process may run on N processors as far as it asks (the first N),
// whatever the machine has, so that a count is taken on the processors that a case names.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using create_function = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
using name_function = int (*)(pthread_t, const char *);
using syscall_function = long (*)(long, ...);
using read_function = ssize_t (*)(int, void *, size_t);
using read_check_function = ssize_t (*)(int, void *, size_t, size_t);
using write_function = ssize_t (*)(int, const void *, size_t);
using affinity_function = int (*)(pid_t, size_t, cpu_set_t *);

enum counts_role : uint32_t { caller, reader, writer, worker, other, roles };
constexpr const char *role_names[roles] = {"caller", "reader", "writer", "worker", "other"};
// The names the tool's threads give themselves, by role.
constexpr const char *thread_names[roles] = {nullptr, "ktsr reader", "ktsr writer", "ktsr worker",
                                             nullptr};

struct role_counts {
    std::atomic<uint64_t> threads{0};
    std::atomic<uint64_t> sleeps{0};
    std::atomic<uint64_t> wakes{0};
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> writes{0};
    std::atomic<uint64_t> cpu_us{0}; // processor time of its threads that ended
};

role_counts counts[roles];
// The process's first thread never starts through pthread_create: it is the caller. (Initial
// exec: the library is loaded with the process, and the tools' builds compile it as -fPIE.)
__attribute__((tls_model("initial-exec"))) thread_local counts_role my_role = caller;

// The function that this library stands in front of, looked up at the first call and kept in
// slot, a static set up before the program runs. Not a static initialised at its first use: the
// guard of that makes waiting threads sleep through syscall(), which is this library's, so two
// threads meeting in a first call went round the guard and syscall() until the stack ran out.
// Two lookups find the same function.
template <typename function> function next(std::atomic<function> &slot, const char *name)
{
    function found = slot.load(std::memory_order_relaxed);
    if (found == nullptr) {
        found = reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
        slot.store(found, std::memory_order_relaxed);
    }
    return found;
}

void tally(std::atomic<uint64_t> role_counts::*what)
{
    (counts[my_role].*what).fetch_add(1, std::memory_order_relaxed);
}

// This thread's processor time so far, added to its role's.
void add_thread_time()
{
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return;
    const auto us = [](const timeval &t) {
        return static_cast<uint64_t>(t.tv_sec) * 1000000 + static_cast<uint64_t>(t.tv_usec);
    };
    counts[my_role].cpu_us.fetch_add(us(usage.ru_utime) + us(usage.ru_stime),
                                     std::memory_order_relaxed);
}

uint64_t sum(std::atomic<uint64_t> role_counts::*what)
{
    uint64_t total = 0;
    for (const role_counts &r : counts)
        total += (r.*what).load();
    return total;
}

unsigned long long value(const std::atomic<uint64_t> &v)
{
    return static_cast<unsigned long long>(v.load());
}

// Runs after the tool's own static destructors, which join its threads, on the thread that
// ends the process: the caller.
struct report_at_exit {
    ~report_at_exit()
    {
        const char *path = std::getenv("KTSR_COUNTS");
        if (path == nullptr)
            return;
        add_thread_time();
        FILE *file = std::fopen(path, "a");
        if (file == nullptr)
            return;
        std::fprintf(file, "threads %llu sleeps %llu wakes %llu reads %llu writes %llu",
                     static_cast<unsigned long long>(sum(&role_counts::threads)),
                     static_cast<unsigned long long>(sum(&role_counts::sleeps)),
                     static_cast<unsigned long long>(sum(&role_counts::wakes)),
                     static_cast<unsigned long long>(sum(&role_counts::reads)),
                     static_cast<unsigned long long>(sum(&role_counts::writes)));
        for (uint32_t r = 0; r < roles; ++r) {
            const role_counts &c = counts[r];
            const char *n = role_names[r];
            std::fprintf(file,
                         " %s_threads %llu %s_sleeps %llu %s_wakes %llu %s_reads %llu"
                         " %s_writes %llu %s_cpu %.6f",
                         n, value(c.threads), n, value(c.sleeps), n, value(c.wakes), n,
                         value(c.reads), n, value(c.writes), n,
                         static_cast<double>(c.cpu_us.load()) / 1e6);
        }
        std::fprintf(file, "\n");
        std::fclose(file);
    }
} report;

struct start_routine {
    void *(*start)(void *);
    void *arg;
};

// A thread's life as its creator gave it, between the role it starts in and the count of its
// processor time as it ends.
void *counted_start(void *given)
{
    const start_routine routine = *static_cast<start_routine *>(given);
    delete static_cast<start_routine *>(given);
    my_role = other;
    void *result = routine.start(routine.arg);
    add_thread_time();
    return result;
}

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                              void *arg)
{
    constinit static std::atomic<create_function> slot{nullptr};
    const auto real = next(slot, "pthread_create");
    auto *routine = new start_routine{start, arg};
    const int result = real(thread, attr, counted_start, routine);
    if (result != 0) {
        delete routine;
        return result;
    }
    counts[other].threads.fetch_add(1, std::memory_order_relaxed);
    return result;
}

// A thread that names itself as one of the tool's takes that role from here on.
extern "C" int pthread_setname_np(pthread_t thread, const char *name)
{
    constinit static std::atomic<name_function> slot{nullptr};
    const auto real = next(slot, "pthread_setname_np");
    if (pthread_equal(thread, pthread_self()) && my_role == other) {
        for (uint32_t r = 0; r < roles; ++r) {
            if (thread_names[r] != nullptr && std::strcmp(name, thread_names[r]) == 0) {
                counts[other].threads.fetch_sub(1, std::memory_order_relaxed);
                counts[r].threads.fetch_add(1, std::memory_order_relaxed);
                my_role = static_cast<counts_role>(r);
            }
        }
    }
    return real(thread, name);
}

// Every system call takes at most six word-sized arguments, passed on as they came.
extern "C" long syscall(long number, ...)
{
    constinit static std::atomic<syscall_function> slot{nullptr};
    const auto real = next(slot, "syscall");
    va_list list;
    va_start(list, number);
    long a[6];
    for (long &x : a)
        x = va_arg(list, long);
    va_end(list);
    if (number == SYS_futex) {
        const long op = a[1] & FUTEX_CMD_MASK;
        if (op == FUTEX_WAIT)
            tally(&role_counts::sleeps);
        else if (op == FUTEX_WAKE)
            tally(&role_counts::wakes);
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

extern "C" ssize_t read(int fd, void *data, size_t n)
{
    constinit static std::atomic<read_function> slot{nullptr};
    const auto real = next(slot, "read");
    tally(&role_counts::reads);
    return real(fd, data, n);
}

// The fortified read, where a build knows the buffer's size.
extern "C" ssize_t __read_chk(int fd, void *data, size_t n, size_t room)
{
    constinit static std::atomic<read_check_function> slot{nullptr};
    const auto real = next(slot, "__read_chk");
    tally(&role_counts::reads);
    return real(fd, data, n, room);
}

extern "C" ssize_t write(int fd, const void *data, size_t n)
{
    constinit static std::atomic<write_function> slot{nullptr};
    const auto real = next(slot, "write");
    tally(&role_counts::writes);
    return real(fd, data, n);
}

extern "C" int sched_getaffinity(pid_t pid, size_t size, cpu_set_t *set)
{
    constinit static std::atomic<affinity_function> slot{nullptr};
    const auto real = next(slot, "sched_getaffinity");
    const char *processors = std::getenv("KTSR_PROCESSORS");
    if (processors == nullptr || *processors == '\0')
        return real(pid, size, set);
    const unsigned long count = std::strtoul(processors, nullptr, 10);
    CPU_ZERO_S(size, set);
    for (unsigned long cpu = 0; cpu < count && cpu < 8 * size; ++cpu)
        CPU_SET_S(cpu, size, set);
    return 0;
}
