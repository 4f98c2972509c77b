#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string setting(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string tool_path(tool which)
{
    return which == tool::encrypt ? setting("KTSR_TEST_ENCRYPT", KTSR_DEFAULT_ENCRYPT)
                                  : setting("KTSR_TEST_DECRYPT", KTSR_DEFAULT_DECRYPT);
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

[[noreturn]] void child(const std::vector<std::string> &command, const tool_run &run, int in_read,
                        int out_write, int err_write)
{
    if (run.in == stdin_kind::closed) {
        close(0);
    } else if (run.in == stdin_kind::directory) {
        dup2(open("/", O_RDONLY | O_DIRECTORY), 0);
    } else {
        dup2(in_read, 0);
    }
    switch (run.out) {
    case stdout_kind::capture:
        dup2(out_write, 1);
        break;
    case stdout_kind::dev_full:
        dup2(open("/dev/full", O_WRONLY), 1);
        break;
    case stdout_kind::dev_null:
        dup2(open("/dev/null", O_WRONLY), 1);
        break;
    case stdout_kind::closed_pipe: {
        int gone[2];
        if (pipe(gone) != 0)
            _exit(126);
        close(gone[0]);
        dup2(gone[1], 1);
        break;
    }
    }
    dup2(err_write, 2);
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

} // namespace

tool_result run_tool(tool which, const tool_run &run)
{
    std::signal(SIGPIPE, SIG_IGN); // a tool that stops reading must not end the test
    std::vector<std::string> command = tool_command(which);
    command.insert(command.end(), run.args.begin(), run.args.end());

    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        child(command, run, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    // Feed stdin and drain stdout and stderr together, so that no pipe fills up and stalls.
    tool_result result;
    static const std::string zero_block(1 << 16, '\0');
    uint64_t fed = 0;
    const uint64_t to_feed = run.zeros != 0 ? run.zeros : run.input.size();
    int in_fd = in[1];
    if (to_feed == 0) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out[0];
    int err_fd = err[0];
    fcntl(out_fd, F_SETFL, O_NONBLOCK);
    fcntl(err_fd, F_SETFL, O_NONBLOCK);
    int *readers[2] = {&out_fd, &err_fd};
    std::string *sinks[2] = {&result.out, &result.err};
    // Reads what is there; closes a reader at its end.
    auto drain = [&](int i) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(*readers[i], buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(*readers[i]);
                *readers[i] = -1;
            }
            return;
        }
    };
    // Until the tool has exited: an emulator may leave helper processes behind that hold
    // the pipes open, so their end is not awaited.
    int status = 0;
    for (bool exited = false; !exited;) {
        pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        if (poll(fds, 3, 5) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        if (in_fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const char *data = run.zeros != 0 ? zero_block.data() : run.input.data() + fed;
            size_t want = static_cast<size_t>(to_feed - fed);
            if (run.zeros != 0 && want > zero_block.size())
                want = zero_block.size();
            const ssize_t n = write(in_fd, data, want);
            if (n > 0)
                fed += static_cast<uint64_t>(n);
            if ((n < 0 && errno != EAGAIN) || fed == to_feed) {
                close(in_fd); // done, or the tool closed its input
                in_fd = -1;
            }
        }
        for (int i = 0; i < 2; ++i)
            if (*readers[i] >= 0 && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                drain(i);
        exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    // Everything the tool wrote before it exited is in the pipes now.
    for (int i = 0; i < 2; ++i)
        if (*readers[i] >= 0) {
            drain(i);
            if (*readers[i] >= 0)
                close(*readers[i]);
        }
    if (in_fd >= 0)
        close(in_fd);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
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
