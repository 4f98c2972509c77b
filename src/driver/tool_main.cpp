// The main routine: the options, then either the self-test, the usage text, or the stream
// set-up, the scan loop and the end-of-run checks that give the exit status.
#include "driver/tool_main.h"

#include <cstdio>
#include <cstring>

#include "blowfish/blowfish.h"
#include "driver/report.h"
#include "driver/scan.h"
#include "io/ring.h"
#include "platform/platform.h"
#include "stream/stream.h"

namespace {

constexpr char USAGE[] =
    "usage: %s [-a] [-v] [-t] < in > out\n"
    "  %s KTSR stream containers (and only those) on stdin, passing all other\n"
    "  bytes through unchanged.  -a: any KTSR type hash   -v: report on stderr\n"
    "  -t: self-test.  Use the same options for the matching tool in the other direction.\n";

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
            if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
                ring_say_write_error();
                return 2;
            }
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
    const uint32_t processors = platform_processor_count();
    const int input = platform_descriptor(stdin);
    const int output = platform_descriptor(stdout);
    platform_widen_pipe(input, RING_PIECE_SIZE);
    platform_widen_pipe(output, RING_PIECE_SIZE);
    static stream the_stream; // the ring: a few MiB, neither on the stack nor from the heap
    stream *s = &the_stream;
    stream_attach(s, input, output, processors);

    const uint64_t other_data_count = scan_run(s, direction, options);

    if (!stream_finish(s))
        return 2; // it has said "write error"
    if (options.verbose)
        report_other_data(s, other_data_count);
    // A failed read looks like the end of the input to the stream; say so rather than let a
    // short output pass for a complete one.
    if (stream_read_failed(s)) {
        std::fprintf(stderr, "read error\n");
        return 2;
    }
    return 0;
}
