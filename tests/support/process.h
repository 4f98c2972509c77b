// Runs a tool under test as a separate process and collects what it does. The program is a
// setting: KTSR_TEST_ENCRYPT and KTSR_TEST_DECRYPT name the executables (by default the
// ones just built) and KTSR_TEST_RUNNER an optional command put in front of them, such as
// "wine"; KTSR_TEST_PLATFORM=windows marks a Windows build, for the cases that differ there.
// A runner may stand between the tool and its pipes (tests/wine.sh saves standard input to a
// file and collects the output in files); runs that watch the pipes while the tool runs take
// KTSR_TEST_LIVE_RUNNER in its place where that is set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// encrypt_faulty: a test-only ktsr-encrypt with one cipher table word wrong (KTSR_TEST_FAULTY).
enum class tool { encrypt, decrypt, encrypt_faulty };

enum class stdin_kind {
    bytes,     // a pipe carrying run.zeros zero bytes, then run.input
    closed,    // no descriptor 0 at all
    directory, // a directory, which cannot be read
    // A TCP connection over loopback carrying run.input, reset by its other end once the tool
    // has read every byte: a read that fails after real data.
    reset_socket,
    // A regular file holding run.input, its open file description shared with the test, which
    // reads where its offset stands once the tool has exited (result.in_offset).
    file,
};

enum class stdout_kind {
    capture,     // a pipe read into result.out
    dev_full,    // every write fails with "no space"
    closed_pipe, // a pipe whose reader is gone
    dev_null,
    full_file, // a file that takes file_limit bytes, then fails as a full disk does
    closed,    // no descriptor 1 at all (>&-)
};

// What a stdin_kind::bytes pipe carries once run.input is fed.
enum class input_end {
    closed,    // nothing: the pipe is closed, which the tool reads as the end of its input
    held_open, // nothing, and the pipe stays open until the tool has exited
    endless,   // "y\n" over and over, as from yes(1), until the tool has exited or closed its input
};

struct tool_run {
    std::vector<std::string> args;
    std::string input;
    uint64_t zeros = 0; // zero bytes fed in front of input, made on the fly: gigabytes cost nothing
    stdin_kind in = stdin_kind::bytes;
    input_end then = input_end::closed;
    stdout_kind out = stdout_kind::capture;
    bool stderr_to_stdout = false; // 2>&1: both streams into whatever stdout is
    int stdout_late_ms = 0;        // a captured stdout is not read before this many ms
    uint64_t file_limit = 0;       // for stdout_kind::full_file; its bytes come back in out
    // A captured stdout's first out_skip bytes are only counted, so that an output of gigabytes
    // is checked in little memory: out holds the bytes behind them.
    uint64_t out_skip = 0;
    std::string directory; // the tool's working directory; empty: the test's own
    // The tool may run on the first this many processors that the test may use, and no others
    // (on one, it runs alone, without its threads); 0: on every one.
    uint32_t processors = 0;
    // Its pipes are watched while it runs: KTSR_TEST_LIVE_RUNNER, where set, starts it.
    bool live_pipes = false;
};

struct tool_result {
    std::string out;
    std::string err;
    int status = -1;                  // the exit status, or 128 + the signal that ended the process
    uint64_t out_skipped = 0;         // the bytes of stdout not kept (tool_run::out_skip)
    uint64_t out_skipped_nonzero = 0; // how many of them were not zero bytes
    int64_t in_offset = -1;           // stdin_kind::file: the file's offset after the run
};

tool_result run_tool(tool which, const tool_run &run);

// Shorthand for the common case: input bytes in, options, everything captured.
tool_result run_tool(tool which, const std::string &input, std::vector<std::string> args = {});

// The name the tool sees as argv[0], for the usage text.
std::string tool_argv0(tool which);

bool testing_windows_build();

// The output piece of the tools under test in bytes, as the build gives it to them
// (KTSR_PIECE_SIZE, by default 1 MiB), which is also the input buffer of a plain filter. Cases
// about edges place bytes by it.
uint64_t tool_piece_size();

// The tools' ring of four pieces: input wraps round to its start at every multiple of this,
// and standard output leaves in whole pieces.
uint64_t tool_ring_size();

// Text as a text stream of the tool's platform carries it: standard error, and standard
// output under -t, keep the mode the process started with, which on Windows ends lines
// with CR LF.
std::string as_text_stream(const std::string &text);
