#include "support/process.h"

#include "support/memory_file.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

std::string setting(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string tool_path(tool which)
{
    switch (which) {
    case tool::encrypt:
        return setting("KTSR_TEST_ENCRYPT", KTSR_DEFAULT_ENCRYPT);
    case tool::decrypt:
        return setting("KTSR_TEST_DECRYPT", KTSR_DEFAULT_DECRYPT);
    case tool::encrypt_faulty:
        break;
    }
    return setting("KTSR_TEST_FAULTY", KTSR_DEFAULT_FAULTY);
}

std::vector<std::string> tool_command(tool which)
{
    std::vector<std::string> words;
    std::istringstream runner(setting("KTSR_TEST_RUNNER", ""));
    for (std::string word; runner >> word;)
        words.push_back(word);
    words.push_back(tool_path(which));
    return words;
}

// A set-up step of the child that fails ends it with this status, after saying why on the
// stderr pipe; the parent turns that into an exception, so that no test runs the tool on the
// wrong streams.
constexpr int CHILD_SETUP_FAILED = 125;

[[noreturn]] void setup_failed(const char *what)
{
    dprintf(2, "test runner: %s: %s\n", what, std::strerror(errno));
    _exit(CHILD_SETUP_FAILED);
}

// Puts fd in place of target; fd is the result of the call that made it, checked here.
void put(int fd, int target, const char *what)
{
    if (fd < 0 || dup2(fd, target) < 0)
        setup_failed(what);
}

[[noreturn]] void child(const std::vector<std::string> &command, const tool_run &run, int in_read,
                        int out_write, int err_write, int out_file)
{
    put(err_write, 2, "stderr");
    switch (run.in) {
    case stdin_kind::closed:
        close(0);
        break;
    case stdin_kind::directory:
        put(open("/", O_RDONLY | O_DIRECTORY), 0, "opening / as stdin");
        break;
    case stdin_kind::bytes:
    case stdin_kind::reset_socket:
        put(in_read, 0, "stdin");
        break;
    }
    switch (run.out) {
    case stdout_kind::capture:
        put(out_write, 1, "stdout");
        break;
    case stdout_kind::dev_full:
        put(open("/dev/full", O_WRONLY), 1, "opening /dev/full");
        break;
    case stdout_kind::dev_null:
        put(open("/dev/null", O_WRONLY), 1, "opening /dev/null");
        break;
    case stdout_kind::full_file: {
        put(out_file, 1, "stdout");
        // A write that meets the limit is cut short, and the next one fails with EFBIG.
        const rlimit limit{run.file_limit, run.file_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            setup_failed("setrlimit");
        std::signal(SIGXFSZ, SIG_IGN);
        break;
    }
    case stdout_kind::closed_pipe: {
        int gone[2];
        if (pipe(gone) != 0)
            setup_failed("pipe");
        close(gone[0]);
        put(gone[1], 1, "the closed pipe");
        break;
    }
    }
    if (run.stderr_to_stdout)
        put(1, 2, "2>&1");
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
    // The tool starts as a shell would start it: a write to a closed pipe raises SIGPIPE
    // unless the tool itself ignores it. The parent's own ignoring is not inherited.
    std::signal(SIGPIPE, SIG_DFL);
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    setup_failed(argv[0]);
}

// A TCP connection over loopback: ours to write, theirs for the tool's standard input.
void loopback_connection(int &ours, int &theirs)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const auto *any = reinterpret_cast<sockaddr *>(&address);
    if (listener < 0 || bind(listener, any, sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("loopback listener failed");
    ours = socket(AF_INET, SOCK_STREAM, 0);
    if (ours < 0 || connect(ours, any, sizeof address) != 0)
        throw std::runtime_error("loopback connect failed");
    theirs = accept(listener, nullptr, nullptr);
    if (theirs < 0)
        throw std::runtime_error("loopback accept failed");
    close(listener);
}

// The input end: writes what the pipe or socket takes. Once everything is fed, or the tool has
// closed its input, a pipe is closed, which the tool reads as the end of its input. A socket is
// reset instead, once the tool has read every byte, so that the tool's next read fails.
struct feeder {
    int fd;
    const tool_run &run;
    int tool_end = -1; // the tool's end of a socket, kept to see what it has not read yet
    uint64_t fed = 0;

    uint64_t total() const
    {
        return run.zeros != 0 ? run.zeros : run.input.size();
    }

    bool open() const
    {
        return fd >= 0;
    }

    bool all_fed() const
    {
        return fed == total();
    }

    void close_input()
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

    // Nothing sent waits for the tool's side, and the tool has read everything that arrived.
    bool tool_has_read_all() const
    {
        int unsent = 0;
        int unread = 0;
        return ioctl(fd, SIOCOUTQ, &unsent) == 0 && ioctl(tool_end, FIONREAD, &unread) == 0 &&
               unsent == 0 && unread == 0;
    }

    void feed()
    {
        static const std::string zero_block(1 << 16, '\0');
        if (!all_fed()) {
            const char *data = run.zeros != 0 ? zero_block.data() : run.input.data() + fed;
            size_t want = static_cast<size_t>(total() - fed);
            if (run.zeros != 0 && want > zero_block.size())
                want = zero_block.size();
            const ssize_t n = write(fd, data, want);
            if (n > 0)
                fed += static_cast<uint64_t>(n);
            if (n < 0 && errno != EAGAIN) {
                close_input(); // the tool has closed its input
                return;
            }
        }
        if (all_fed() && (tool_end < 0 || tool_has_read_all()))
            close_input();
    }
};

// Reads what an output pipe holds into sink; closes it (fd becomes -1) at its end.
void drain(int &fd, std::string &sink)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            sink.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            close(fd);
            fd = -1;
        }
        return;
    }
}

// A tool started on its streams: its process and the parent's ends of them.
struct started_tool {
    pid_t pid;
    feeder input;
    int out_fd;
    int err_fd;
    int out_file; // stdout_kind::full_file: the file, read back at the end
};

// The set-up: the streams that the run asks for, and the tool started on them.
started_tool start_tool(tool which, const tool_run &run)
{
    std::signal(SIGPIPE, SIG_IGN); // a tool that stops reading must not end the test
    std::vector<std::string> command = tool_command(which);
    command.insert(command.end(), run.args.begin(), run.args.end());

    int in[2], out[2], err[2];
    if (run.in == stdin_kind::reset_socket)
        loopback_connection(in[1], in[0]);
    else if (pipe(in) != 0)
        throw std::runtime_error("pipe failed");
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    const int out_file = run.out == stdout_kind::full_file ? memory_file("") : -1;
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        child(command, run, in[0], out[1], err[1], out_file);
    started_tool t{pid, feeder{in[1], run}, out[0], err[0], out_file};
    if (run.in == stdin_kind::reset_socket)
        t.input.tool_end = in[0];
    else
        close(in[0]);
    close(out[1]);
    close(err[1]);
    for (int fd : {t.input.fd, t.out_fd, t.err_fd})
        fcntl(fd, F_SETFL, O_NONBLOCK);
    if (t.input.all_fed())
        t.input.feed(); // nothing to feed: closed, or reset, at once
    return t;
}

// The poll loop: feeds standard input and drains standard output and standard error together,
// so that no pipe fills up and stalls, until the tool has exited. An emulator may leave helper
// processes behind that hold the pipes open, so their end is not awaited.
tool_result await_tool(started_tool &t)
{
    tool_result result;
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
            drain(t.out_fd, result.out);
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
            drain(t.err_fd, result.err);
        exited = waitpid(t.pid, &status, WNOHANG) == t.pid;
    }
    // Everything the tool wrote before it exited is in the pipes now.
    for (auto [fd, sink] : {std::pair{&t.out_fd, &result.out}, std::pair{&t.err_fd, &result.err}}) {
        if (*fd >= 0)
            drain(*fd, *sink);
        if (*fd >= 0)
            close(*fd);
    }
    if (t.input.open())
        t.input.close_input();
    if (t.out_file >= 0) {
        result.out = memory_file_bytes(t.out_file);
        close(t.out_file);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (result.status == CHILD_SETUP_FAILED)
        throw std::runtime_error("could not start the tool: " + result.err);
    return result;
}

} // namespace

tool_result run_tool(tool which, const tool_run &run)
{
    started_tool t = start_tool(which, run);
    return await_tool(t);
}

tool_result run_tool(tool which, const std::string &input, std::vector<std::string> args)
{
    tool_run run;
    run.input = input;
    run.args = std::move(args);
    return run_tool(which, run);
}

std::string tool_argv0(tool which)
{
    // Windows passes the program's own Windows path; the emulator maps / to drive Z:.
    std::string path = tool_path(which);
    if (testing_windows_build() && !path.empty() && path[0] == '/') {
        for (char &c : path)
            if (c == '/')
                c = '\\';
        path = "Z:" + path;
    }
    return path;
}

uint64_t tool_window_size()
{
#ifdef KTSR_TOOL_WINDOW_SIZE
    return KTSR_TOOL_WINDOW_SIZE;
#else
    return 1048576; // the tools' own default
#endif
}

uint64_t tool_ring_size()
{
    return 4 * tool_window_size();
}

bool testing_windows_build()
{
    return setting("KTSR_TEST_PLATFORM", "") == "windows";
}

std::string as_text_stream(const std::string &text)
{
    if (!testing_windows_build())
        return text;
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
