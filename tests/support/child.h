// Starting a tool under test: the streams that a run asks for, the child's dup2s and the exec.
// Internal to the process runner, which feeds and drains the parent's ends (process.cpp).
#pragma once

#include <string>
#include <sys/types.h>

#include "support/process.h"

// A set-up step of the child that fails ends it with this status, after saying why on the
// stderr pipe; the parent turns that into an exception, so that no test runs the tool on the
// wrong streams.
inline constexpr int CHILD_SETUP_FAILED = 125;

// A tool started on its streams: its process and the parent's ends of them.
struct child_streams {
    pid_t pid;
    int in_fd;       // ours to write: a pipe, or our end of a socket
    int in_tool_end; // stdin_kind::reset_socket: the tool's end, kept open; otherwise -1
    int out_fd;      // the read ends of the stdout and stderr pipes
    int err_fd;
    int out_file; // stdout_kind::full_file: the file, read back at the end; otherwise -1
    int in_file;  // stdin_kind::file: the file, whose offset is read at the end; otherwise -1
};

// Makes the streams that the run asks for and starts the tool on them; throws if that fails.
child_streams child_start(tool which, const tool_run &run);

// An environment variable, or the fallback when it is unset or empty.
std::string setting(const char *name, const char *fallback);

// The executable under test.
std::string tool_path(tool which);
