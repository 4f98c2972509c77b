#include "support/streams.h"

#include "support/child.h"
#include "support/fixture.h"
#include "support/memory_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

uint64_t feeder::total() const
{
    if (run.in == stdin_kind::file)
        return 0;
    return run.then == input_end::endless ? UINT64_MAX : run.zeros + run.input.size();
}

bool feeder::open() const
{
    return fd >= 0;
}

bool feeder::all_fed() const
{
    return fed == total();
}

bool feeder::fed_to_limit() const
{
    return fed >= std::min(limit, total());
}

void feeder::close_input()
{
    if (tool_end >= 0) {
        const linger reset{1, 0}; // closing sends a reset rather than the end of the stream
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(tool_end);
        tool_end = -1;
    }
    close(fd);
    fd = -1;
}

bool feeder::tool_has_read_all() const
{
    int unsent = 0;
    int unread = 0;
    return ioctl(fd, SIOCOUTQ, &unsent) == 0 && ioctl(tool_end, FIONREAD, &unread) == 0 &&
           unsent == 0 && unread == 0;
}

namespace {

// A widened pipe's worth of "y\n", and one byte more, so that a write may start at either byte.
const std::string &yes_block()
{
    static const std::string block = [] {
        std::string b;
        while (b.size() <= fixture::MIB)
            b += "y\n";
        return b;
    }();
    return block;
}

} // namespace

void feeder::feed()
{
    static const std::string zero_block(fixture::MIB, '\0'); // what a widened pipe holds
    if (!fed_to_limit()) {
        const uint64_t input_end = run.zeros + run.input.size();
        const char *data = nullptr;
        uint64_t segment_end = 0; // where the bytes that data starts lie end
        if (fed < run.zeros) {
            data = zero_block.data();
            segment_end = std::min<uint64_t>(run.zeros, fed + zero_block.size());
        } else if (fed < input_end) {
            data = run.input.data() + (fed - run.zeros);
            segment_end = input_end;
        } else { // endless: the "y\n" after the input, from the byte that is due
            data = yes_block().data() + (fed - input_end) % 2;
            segment_end = fed + fixture::MIB;
        }
        const auto want = static_cast<size_t>(std::min(segment_end, limit) - fed);
        const ssize_t n = write(fd, data, want);
        if (n > 0)
            fed += static_cast<uint64_t>(n);
        if (n < 0 && errno != EAGAIN) {
            close_input(); // the tool has closed its input
            return;
        }
    }
    if (all_fed() && run.then == input_end::closed && (tool_end < 0 || tool_has_read_all()))
        close_input();
}

void sink::take(const char *data, size_t n)
{
    static const char zeros[fixture::MIB] = {};
    const auto skipping = static_cast<size_t>(std::min<uint64_t>(n, skip - skipped));
    skipped += skipping;
    // Gigabytes of zeros pass here: compared whole first, so that a build under a sanitizer
    // checks them at the speed of the C library's memcmp rather than a byte at a time.
    for (size_t at = 0; at < skipping; at += sizeof zeros) {
        const size_t length = std::min(skipping - at, sizeof zeros);
        if (std::memcmp(data + at, zeros, length) != 0)
            skipped_nonzero +=
                length - static_cast<size_t>(std::count(data + at, data + at + length, '\0'));
    }
    bytes.append(data + skipping, n - skipping);
}

void drain(int &fd, sink &to)
{
    static thread_local char buffer[fixture::MIB]; // a widened pipe at once
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            to.take(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            close(fd);
            fd = -1;
        }
        return;
    }
}

started_tool start_tool(tool which, const tool_run &run)
{
    std::signal(SIGPIPE, SIG_IGN); // a tool that stops reading must not end the test
    const child_streams c = child_start(which, run);
    const feeder input{c.in_fd, run, c.in_tool_end};
    started_tool t{c.pid, input, c.out_fd, c.err_fd, c.out_file, c.in_file};
    for (int fd : {t.input.fd, t.out_fd, t.err_fd})
        fcntl(fd, F_SETFL, O_NONBLOCK);
    if (t.input.all_fed())
        t.input.feed(); // nothing to feed: closed, or reset, at once
    return t;
}

// An emulator may leave helper processes behind that hold the pipes open, so their end is not
// awaited: the loop ends when the tool has exited.
tool_result await_tool(started_tool &t)
{
    tool_result result;
    sink out{result.out, t.input.run.out_skip};
    sink err{result.err};
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    for (bool exited = false; !exited;) {
        const bool read_out = std::chrono::steady_clock::now() - start >=
                              std::chrono::milliseconds(t.input.run.stdout_late_ms);
        // Fed but not yet reset: the poll's timeout paces the look at what the tool has read.
        const short input_events = t.input.all_fed() ? 0 : POLLOUT;
        pollfd fds[3] = {{t.input.fd, input_events, 0},
                         {read_out ? t.out_fd : -1, POLLIN, 0},
                         {t.err_fd, POLLIN, 0}};
        if (poll(fds, 3, 5) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        if (t.input.open() &&
            (t.input.all_fed() || (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))))
            t.input.feed();
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
            drain(t.out_fd, out);
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
            drain(t.err_fd, err);
        exited = waitpid(t.pid, &status, WNOHANG) == t.pid;
    }
    // Everything the tool wrote before it exited is in the pipes now.
    for (auto [fd, to] : {std::pair{&t.out_fd, &out}, std::pair{&t.err_fd, &err}}) {
        if (*fd >= 0)
            drain(*fd, *to);
        if (*fd >= 0)
            close(*fd);
    }
    if (t.input.open())
        t.input.close_input();
    if (t.out_file >= 0) {
        result.out = memory_file_bytes(t.out_file);
        close(t.out_file);
    }
    if (t.in_file >= 0) {
        result.in_offset = lseek(t.in_file, 0, SEEK_CUR);
        close(t.in_file);
    }
    result.out_skipped = out.skipped;
    result.out_skipped_nonzero = out.skipped_nonzero;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (result.status == CHILD_SETUP_FAILED)
        throw std::runtime_error("could not start the tool: " + result.err);
    return result;
}
