// The main routine: the options, then either the self-test, the usage text, or the stream
// set-up, the scan loop and the end-of-run checks that give the exit status.
#include "driver/tool_main.h"

#include <cstdio>
#include <cstring>

#include "blowfish/blowfish.h"
#include "driver/report.h"
#include "driver/scan.h"
#include "platform/platform.h"
#include "stream/stream.h"

namespace {

constexpr char USAGE[] =
    "usage: %s [-a] [-v] [-t] < in > out\n"
    "  %s KTSR stream containers (and only those) on stdin, passing all other\n"
    "  bytes through unchanged.  -a: any KTSR type hash   -v: report on stderr\n"
    "  -t: self-test.  Use the same options for the matching tool in the other direction.\n";

// "write error", from wherever a write failed, and the end of the run at once: a thread of the
// stream may still be waiting in a read that never ends.
[[noreturn]] void end_after_write_error()
{
    std::fprintf(stderr, "write error\n");
    std::fflush(stderr);
    platform_exit_now(2);
}

} // namespace

int32_t tool_main(int32_t argc, char **argv, blowfish_direction direction)
{
    platform_startup();

    // Left to right; the first -t or non-option ends the reading, and neither touches stdin.
    scan_options options{false, false};
    for (int32_t i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-a") == 0) {
            options.any_type = true;
        } else if (std::strcmp(argv[i], "-v") == 0) {
            options.verbose = true;
        } else if (std::strcmp(argv[i], "-t") == 0) {
            const bool passed = blowfish_self_test();
            std::printf("blowfish self-test: %s\n", passed ? "OK" : "FAILED");
            // A verdict that never arrived is no success.
            if (std::fflush(stdout) != 0 || std::ferror(stdout))
                end_after_write_error();
            return passed ? 0 : 1;
        } else {
            std::fprintf(stderr, USAGE, argv[0],
                         direction == blowfish_direction::encrypt ? "Encrypts" : "Decrypts");
            return 1;
        }
    }

    platform_binary_mode(stdin);
    platform_binary_mode(stdout);
    // Where there is more than one processor and long work comes, a reading and a writing
    // thread beside the caller, and payloads enciphered on as many cores as the process may use.
    stream *s = stream_open(platform_descriptor(stdin), platform_descriptor(stdout),
                            platform_processor_count());

    const uint64_t other_data_count = scan_run(s, direction, options);

    // Closing standard output is its last write: an error that shows only there is a write
    // error too.
    const stream_status status = stream_close(s);
    if (status == stream_status::write_failed || std::fclose(stdout) != 0)
        end_after_write_error();
    if (options.verbose)
        report_other_data_at_end(other_data_count);
    // A failed read looks like the end of the input to the stream; say so rather than let a
    // short output pass for a complete one.
    if (status == stream_status::read_failed) {
        std::fprintf(stderr, "read error\n");
        return 2;
    }
    return 0;
}
