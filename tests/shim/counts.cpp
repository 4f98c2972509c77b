// Preloaded into a tool by bench/guard.sh: counts what the process did that load does not move,
// and at exit appends one line of it to the file named by KTSR_COUNTS:
//   threads N sleeps N timeouts N
// threads: threads started; sleeps: waits on a condition variable; timeouts: those that ran out
// their time rather than being woken. With KTSR_UNTIMED set, a wait with a time limit waits
// without one: where the tool looks again after a while of its own accord, a wake-up that it
// lost then hangs the run instead of slowing it, whatever the load.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

namespace {

using create_function = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
using wait_function = int (*)(pthread_cond_t *, pthread_mutex_t *);
using timed_wait_function = int (*)(pthread_cond_t *, pthread_mutex_t *, const timespec *);
using clock_wait_function = int (*)(pthread_cond_t *, pthread_mutex_t *, clockid_t,
                                    const timespec *);

std::atomic<uint64_t> threads{0};
std::atomic<uint64_t> sleeps{0};
std::atomic<uint64_t> timeouts{0};
const bool untimed = std::getenv("KTSR_UNTIMED") != nullptr;

template <typename function> function next(const char *name)
{
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

int plain_wait(pthread_cond_t *cond, pthread_mutex_t *mutex)
{
    static const auto real = next<wait_function>("pthread_cond_wait");
    sleeps.fetch_add(1, std::memory_order_relaxed);
    return real(cond, mutex);
}

int counted(int result)
{
    sleeps.fetch_add(1, std::memory_order_relaxed);
    if (result == ETIMEDOUT)
        timeouts.fetch_add(1, std::memory_order_relaxed);
    return result;
}

// Runs after the tool's own static destructors, which join its threads.
struct report_at_exit {
    ~report_at_exit()
    {
        const char *path = std::getenv("KTSR_COUNTS");
        if (path == nullptr)
            return;
        if (FILE *file = std::fopen(path, "a")) {
            std::fprintf(file, "threads %llu sleeps %llu timeouts %llu\n",
                         static_cast<unsigned long long>(threads.load()),
                         static_cast<unsigned long long>(sleeps.load()),
                         static_cast<unsigned long long>(timeouts.load()));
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

extern "C" int pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex)
{
    return plain_wait(cond, mutex);
}

extern "C" int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex,
                                      const timespec *until)
{
    static const auto real = next<timed_wait_function>("pthread_cond_timedwait");
    return untimed ? plain_wait(cond, mutex) : counted(real(cond, mutex, until));
}

extern "C" int pthread_cond_clockwait(pthread_cond_t *cond, pthread_mutex_t *mutex, clockid_t clock,
                                      const timespec *until)
{
    static const auto real = next<clock_wait_function>("pthread_cond_clockwait");
    return untimed ? plain_wait(cond, mutex) : counted(real(cond, mutex, clock, until));
}
