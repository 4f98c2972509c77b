#include "support/paced.h"

#include "support/streams.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <stdexcept>

namespace {

// Once a pause has waited this long for what it expects, it says so on standard error (and
// waits on): what had come and what was expected show in the log of a run that hangs.
constexpr int SAY_WAITING_MS = 10000;

struct collected {
    std::string out;
    std::string err;
};

// One wait on the tool's streams, at most timeout_ms (-1: none): feeds its input when `feeding`
// and the pipe takes more, and drains whatever its output pipes hold. Returns false when the wait
// ran out with nothing to do.
bool step(started_tool &t, collected &got, bool feeding, int timeout_ms)
{
    const bool feed = feeding && t.input.open() && !t.input.fed_to_limit();
    pollfd fds[3] = {
        {feed ? t.input.fd : -1, POLLOUT, 0}, {t.out_fd, POLLIN, 0}, {t.err_fd, POLLIN, 0}};
    const int ready = poll(fds, 3, timeout_ms);
    if (ready < 0 && errno != EINTR)
        throw std::runtime_error("poll failed");
    if (ready <= 0)
        return ready < 0;
    if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))
        t.input.feed();
    sink out{got.out};
    sink err{got.err};
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
        drain(t.out_fd, out);
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
        drain(t.err_fd, err);
    return true;
}

bool outputs_open(const started_tool &t)
{
    return t.out_fd >= 0 || t.err_fd >= 0;
}

void pause_at(started_tool &t, collected &got, const paced_pause &p, size_t number)
{
    // The input up to the pause, the output drained meanwhile so that the tool never waits on
    // a full pipe.
    t.input.limit = t.input.run.zeros + p.fed;
    while (t.input.open() && !t.input.fed_to_limit())
        step(t, got, true, -1);
    // What is expected: waited for without a limit, unless the tool has ended.
    bool said = false;
    while ((got.out.size() < p.out.size() || got.err.size() < p.err.size()) && outputs_open(t)) {
        if (!step(t, got, false, SAY_WAITING_MS) && !said) {
            std::fprintf(stderr,
                         "pause %zu (input fed to %llu): still waiting, stdout %zu of %zu bytes, "
                         "stderr %zu of %zu\n",
                         number, static_cast<unsigned long long>(p.fed), got.out.size(),
                         p.out.size(), got.err.size(), p.err.size());
            said = true;
        }
    }
    // The rest of the pause, read to its end: anything more is what left too early.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(p.ms);
    while (outputs_open(t)) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        step(t, got, false, static_cast<int>(left.count()));
    }
}

} // namespace

paced_result run_paced(tool which, tool_run run, const std::vector<paced_pause> &pauses)
{
    for (size_t i = 1; i < pauses.size(); ++i)
        if (pauses[i].fed <= pauses[i - 1].fed)
            throw std::invalid_argument("each pause must come behind more input than the last");
    run.out = stdout_kind::capture;
    run.live_pipes = true;
    started_tool t = start_tool(which, run);
    paced_result result;
    collected got;
    for (size_t i = 0; i < pauses.size(); ++i) {
        pause_at(t, got, pauses[i], i);
        result.pauses.push_back({got.out, got.err});
    }
    t.input.limit = UINT64_MAX;
    result.end = await_tool(t);
    result.end.out = got.out + result.end.out;
    result.end.err = got.err + result.end.err;
    return result;
}
