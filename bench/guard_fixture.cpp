// What bench/guard.sh --self-check runs in place of the tool: a copier of standard input to
// standard output that misbehaves as KTSR_GUARD_FIXTURE says, so that each of the guard's rows
// is seen to fail on what it guards against. The setting is a list of words, comma-separated:
//   threads=N     starts N threads (each ends at once) before it copies
//   role=R        copies on a thread of its own named as the tool names its thread of role R
//                 (reader, writer or worker), so that what the copying counts is that role's;
//                 else on the process's first thread, the caller
//   wakes=N       makes N futex wake-up calls a MiB copied, on a word nobody sleeps on
//   sleeps=N      makes N futex waits a MiB copied, each on a word that no longer holds what
//                 it waits for, so that each returns at once
//   reads=N       reads at most a MiB / N at a time, so N reads a MiB or more
//   writes=N      writes at most a MiB / N at a time, so N writes a MiB or more
//   spin          waits for input by looking again at once (the input made non-blocking), so
//                 that it spends the time it waits on a processor
//   widen_in=N    widens the pipe on standard input to N bytes before its first read
//   widen_out=N   widens the pipe on standard output to N bytes before its first write
//   slow=S        ends no sooner than S seconds after it started
//   hang          sleeps on a word that nobody wakes once it has copied everything
// Linux only, as the guard is.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct fixture_settings {
    uint32_t threads = 0;
    std::string role;
    uint64_t wakes = 0;
    uint64_t sleeps = 0;
    uint64_t reads = 1;
    uint64_t writes = 1;
    bool spin = false;
    int widen_in = 0;
    int widen_out = 0;
    double slow = 0;
    bool hang = false;
};

fixture_settings fixture_read_settings(const char *text)
{
    fixture_settings s;
    std::string all = text != nullptr ? text : "";
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(',', at);
        if (end == std::string::npos)
            end = all.size();
        const std::string word = all.substr(at, end - at);
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const char *value = equals == std::string::npos ? "" : word.c_str() + equals + 1;
        if (name == "threads")
            s.threads = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        else if (name == "role")
            s.role = value;
        else if (name == "wakes")
            s.wakes = std::strtoull(value, nullptr, 10);
        else if (name == "sleeps")
            s.sleeps = std::strtoull(value, nullptr, 10);
        else if (name == "reads")
            s.reads = std::max<uint64_t>(1, std::strtoull(value, nullptr, 10));
        else if (name == "writes")
            s.writes = std::max<uint64_t>(1, std::strtoull(value, nullptr, 10));
        else if (name == "spin")
            s.spin = true;
        else if (name == "widen_in")
            s.widen_in = std::atoi(value);
        else if (name == "widen_out")
            s.widen_out = std::atoi(value);
        else if (name == "slow")
            s.slow = std::strtod(value, nullptr);
        else if (name == "hang")
            s.hang = true;
        else if (!name.empty()) {
            std::fprintf(stderr, "guard_fixture: no setting %s\n", name.c_str());
            std::exit(2);
        }
        at = end + 1;
    }
    return s;
}

void *fixture_thread(void *)
{
    return nullptr;
}

uint32_t fixture_word = 0; // what the wake-up calls wake, and the hang sleeps on

long fixture_futex(int op, uint32_t value)
{
    return syscall(SYS_futex, &fixture_word, op, value, nullptr, nullptr, 0);
}

constexpr uint64_t MIB = 1048576;

bool fixture_write_all(const char *data, size_t n, size_t most)
{
    while (n != 0) {
        const ssize_t done = write(1, data, std::min(n, most));
        if (done <= 0)
            return false;
        data += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

// One read of at most n bytes; a spinning copier looks again at once while nothing has come.
ssize_t fixture_read(char *data, size_t n, bool spin)
{
    for (;;) {
        const ssize_t got = read(0, data, n);
        if (got >= 0 || !spin || (errno != EAGAIN && errno != EWOULDBLOCK))
            return got;
    }
}

// Copies standard input to standard output as the settings say, a MiB at a time (gathered
// from reads as small as they say); false when a read or a write failed.
bool fixture_copy(const fixture_settings &s)
{
    if (s.spin)
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    static char buffer[MIB];
    const size_t read_most = static_cast<size_t>(std::max<uint64_t>(1, MIB / s.reads));
    const size_t write_most = static_cast<size_t>(std::max<uint64_t>(1, MIB / s.writes));
    uint64_t copied = 0;
    uint64_t woken = 0; // wake-up calls made so far
    uint64_t slept = 0; // and waits
    for (bool ended = false; !ended;) {
        size_t held = 0;
        while (held < sizeof buffer) {
            const ssize_t n =
                fixture_read(buffer + held, std::min(read_most, sizeof buffer - held), s.spin);
            if (n < 0)
                return false;
            if (n == 0) {
                ended = true;
                break;
            }
            held += static_cast<size_t>(n);
        }
        if (!fixture_write_all(buffer, held, write_most))
            return false;
        copied += held;
        for (; woken < copied * s.wakes / MIB; ++woken)
            fixture_futex(FUTEX_WAKE_PRIVATE, 1);
        for (; slept < copied * s.sleeps / MIB; ++slept)
            fixture_futex(FUTEX_WAIT_PRIVATE, 1); // the word holds 0: back at once
    }
    return true;
}

struct fixture_copier {
    const fixture_settings *settings;
    bool copied;
};

void *fixture_copy_thread(void *given)
{
    auto *copier = static_cast<fixture_copier *>(given);
    const std::string name = "ktsr " + copier->settings->role;
    pthread_setname_np(pthread_self(), name.c_str());
    copier->copied = fixture_copy(*copier->settings);
    return nullptr;
}

} // namespace

int main()
{
    const auto started = std::chrono::steady_clock::now();
    const fixture_settings s = fixture_read_settings(std::getenv("KTSR_GUARD_FIXTURE"));
    std::vector<pthread_t> threads(s.threads);
    for (pthread_t &thread : threads)
        if (pthread_create(&thread, nullptr, fixture_thread, nullptr) != 0)
            return 2;
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
    if (s.widen_in > 0)
        fcntl(0, F_SETPIPE_SZ, s.widen_in);
    if (s.widen_out > 0)
        fcntl(1, F_SETPIPE_SZ, s.widen_out);

    bool copied = false;
    if (s.role.empty()) {
        copied = fixture_copy(s);
    } else {
        fixture_copier copier{&s, false};
        pthread_t thread;
        if (pthread_create(&thread, nullptr, fixture_copy_thread, &copier) != 0)
            return 2;
        pthread_join(thread, nullptr);
        copied = copier.copied;
    }
    if (!copied)
        return 2;
    if (s.slow > 0)
        std::this_thread::sleep_until(started + std::chrono::duration<double>(s.slow));
    while (s.hang)
        fixture_futex(FUTEX_WAIT_PRIVATE, 0);
    return 0;
}
