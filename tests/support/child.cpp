/*
 * Runs a tool in a forked child whose standard streams are wired as the run asks, and hands the
 * parent its ends. The pipes, the socket connection and the memory files are made before the fork,
 * so a failure there throws in the parent. The child then puts its ends on 0, 1 and 2, applies the
 * limits, closes the rest and execs. A failure on that side cannot throw across processes, so it
 * becomes a message and an exit status.
 */
#include "support/child.h"

#include "support/memory_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The runner's words are split at white space with no quoting, so "a -b" gives a, -b and then the
// tool's path. With live_pipes the live runner's setting wins and the plain one is its fallback.
std::vector<std::string> tool_command(tool which, bool live_pipes)
{
    std::vector<std::string> words;
    const std::string plain = setting("KTSR_TEST_RUNNER", "");
    std::istringstream runner(live_pipes ? setting("KTSR_TEST_LIVE_RUNNER", plain.c_str()) : plain);
    for (std::string word; runner >> word;)
        words.push_back(word);
    words.push_back(tool_path(which));
    return words;
}

[[noreturn]] void setup_failed(const char *what)
{
    dprintf(2, "test runner: %s: %s\n", what, std::strerror(errno));
    // _exit rather than exit: the exit handlers and unflushed stdio buffers here are copies of the
    // parent's and must not run twice.
    _exit(CHILD_SETUP_FAILED);
}

// Puts fd in place of target; fd is the result of the call that made it, checked here.
void put(int fd, int target, const char *what)
{
    if (fd < 0 || dup2(fd, target) < 0)
        setup_failed(what);
}

// The first n processors that this process may run on, which need not be processor 0 and on (a
// container or a CI runner may be given others), as the only ones; the tool inherits them through
// exec.
void pin_to_first_processors(uint32_t n)
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        setup_failed("sched_getaffinity");
    cpu_set_t first;
    CPU_ZERO(&first);
    // With processors 2, 3 and 5 allowed and n at 2, first holds 2 and 3; when fewer than n are
    // allowed, all of them are taken.
    for (size_t cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &first);
            ++taken;
        }
    }
    if (sched_setaffinity(0, sizeof first, &first) != 0)
        setup_failed("sched_setaffinity");
}

[[noreturn]] void child(const std::vector<std::string> &command, const tool_run &run, int in_read,
                        int in_file, int out_write, int err_write, int out_file)
{
    // Stderr goes first, so that a failure in the steps below is reported on the pipe.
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
    case stdin_kind::file:
        put(in_file, 0, "stdin");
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
        // The signal's default action would kill the tool; an ignored signal stays ignored through
        // exec, so the tool sees a failed write instead.
        std::signal(SIGXFSZ, SIG_IGN);
        break;
    }
    case stdout_kind::closed:
        close(1);
        break;
    case stdout_kind::closed_pipe: {
        int gone[2];
        if (pipe(gone) != 0)
            setup_failed("pipe");
        close(gone[0]);
        put(gone[1], 1, "the closed pipe");
        break;
    }
    }
    // Comes after the switch, so that 2 follows whatever 1 has become.
    if (run.stderr_to_stdout)
        put(1, 2, "2>&1");
    if (run.processors != 0)
        pin_to_first_processors(run.processors);
    // The child also holds copies of the parent's ends. Were the write end of the stdin pipe left
    // open here, the tool would never see the end of its input.
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
    if (!run.directory.empty() && chdir(run.directory.c_str()) != 0)
        setup_failed(run.directory.c_str());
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
    // Bound to port 0, the listener gets a free port from the kernel; getsockname writes it into
    // address, which any still points at, so connect below finds it.
    const auto *any = reinterpret_cast<sockaddr *>(&address);
    if (listener < 0 || bind(listener, any, sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("loopback listener failed");
    ours = socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the connection into the listen queue, so one thread can connect first
    // and accept afterwards.
    if (ours < 0 || connect(ours, any, sizeof address) != 0)
        throw std::runtime_error("loopback connect failed");
    theirs = accept(listener, nullptr, nullptr);
    if (theirs < 0)
        throw std::runtime_error("loopback accept failed");
    close(listener);
}

} // namespace

child_streams child_start(tool which, const tool_run &run)
{
    std::vector<std::string> command = tool_command(which, run.live_pipes);
    command.insert(command.end(), run.args.begin(), run.args.end());

    int in[2], out[2], err[2];
    if (run.in == stdin_kind::reset_socket)
        loopback_connection(in[1], in[0]);
    else if (pipe(in) != 0)
        throw std::runtime_error("pipe failed");
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    const int out_file = run.out == stdout_kind::full_file ? memory_file("") : -1;
    // The child's stdin is a duplicate of this descriptor and shares its offset, so the parent can
    // tell from its own copy how far the tool read.
    const int in_file = run.in == stdin_kind::file ? memory_file(run.input) : -1;
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        child(command, run, in[0], in_file, out[1], err[1], out_file);
    child_streams c{pid, in[1], -1, out[0], err[0], out_file, in_file};
    if (run.in == stdin_kind::reset_socket)
        c.in_tool_end = in[0];
    else
        close(in[0]);
    // Reads of out[0] and err[0] reach end of file only once no write end is open, so the parent
    // gives up its copies.
    close(out[1]);
    close(err[1]);
    return c;
}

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
