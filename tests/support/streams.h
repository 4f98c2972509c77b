// The parent's side of a tool started on its streams: feeding its standard input, draining its
// standard output and standard error, and awaiting its end. Internal to the process runners
// (process.cpp runs a tool in one go, paced.cpp in timed pieces).
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "support/process.h"

// The input end: writes what the pipe or socket takes. Once everything is fed, or the tool has
// closed its input, a pipe is closed, which the tool reads as the end of its input. A socket is
// reset instead, once the tool has read every byte, so that the tool's next read fails.
struct feeder {
    int fd;
    const tool_run &run;
    int tool_end = -1; // the tool's end of a socket, kept to see what it has not read yet
    uint64_t fed = 0;
    // Nothing past this offset (zeros counted) is fed: a paced run moves it on at each pause.
    uint64_t limit = UINT64_MAX;

    // The bytes to feed: none where standard input is a file that already holds them.
    uint64_t total() const;
    bool open() const;
    bool all_fed() const;
    // Fed up to the limit, or everything.
    bool fed_to_limit() const;
    void close_input();
    // Nothing sent waits for the tool's side, and the tool has read everything that arrived.
    bool tool_has_read_all() const;
    // One write of what the input end takes; closes it once everything is fed (and read, for a
    // socket) or once the tool has closed its input.
    void feed();
};

// Where an output stream's bytes go: into bytes, but for the first `skip` of them, which are
// only counted, and the nonzero ones among them.
struct sink {
    std::string &bytes;
    uint64_t skip = 0;
    uint64_t skipped = 0;
    uint64_t skipped_nonzero = 0;

    void take(const char *data, size_t n);
};

// Reads what an output pipe holds into its sink; closes it (fd becomes -1) at its end.
void drain(int &fd, sink &to);

// A tool started on its streams: its process and the parent's ends of them.
struct started_tool {
    pid_t pid;
    feeder input;
    int out_fd;
    int err_fd;
    int out_file; // stdout_kind::full_file: the file, read back at the end
    int in_file;  // stdin_kind::file: the file, whose offset is read at the end
};

// The tool started on the streams that the run asks for (run must outlive it), the parent's
// ends non-blocking, its standard input fed at once when there is nothing to feed.
started_tool start_tool(tool which, const tool_run &run);

// Feeds what is left of standard input and drains standard output and standard error together,
// so that no pipe fills up and stalls, until the tool has exited; the bytes they carry from now
// on, and its status.
tool_result await_tool(started_tool &t);
