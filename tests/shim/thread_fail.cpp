// Preloaded into a tool under test: the Nth thread the process starts (KTSR_FAIL_THREAD=N,
// counted from 1) fails to start as it would when the system has no room for it, and every
// other one starts as usual. The tools must run on without it, with the same output.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

namespace {

using create_function = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

int calls = 0;

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                              void *arg)
{
    static const auto real = reinterpret_cast<create_function>(dlsym(RTLD_NEXT, "pthread_create"));
    const char *fail = std::getenv("KTSR_FAIL_THREAD");
    if (fail != nullptr && std::atoi(fail) == ++calls)
        return EAGAIN;
    return real(thread, attr, start, arg);
}
